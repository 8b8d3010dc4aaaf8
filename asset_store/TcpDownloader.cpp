/*
 * Runs one worker thread that turns queued requests into stored files. Run takes an item, Download
 * gives it up to two attempts, and each Attempt has Fetch receive the file into the temporary
 * directory, check its digest and pass it to the store. Failures come back as false or as an
 * exception, and the item then returns to the shared queue. The queue lock is taken before the
 * stop lock where both are needed, and neither is held during a transfer.
 */
#include "asset_store/TcpDownloader.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "asset_store/TcpAssetProtocol.h"
#include "asset_store/Trace.h"
#include "platform/Crypto.h"

namespace MobileAssetStore {

namespace fs = std::filesystem;

std::atomic<int> TcpDownloader::sNextId{0};

namespace {

// A connected socket, closed when it goes away.
class Socket {
public:
    explicit Socket(int fd) : mFd(fd) {}
    ~Socket() {
        if (mFd >= 0)
            ::close(mFd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return mFd; }

private:
    int mFd;
};

// True also when poll reports an error or hang-up, which the caller's next socket call then
// reveals. A signal restarts the wait with the full time-out.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// A non-blocking connect bounded by the time-out; -1 when no address answers.
int Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int result = -1;
    for (addrinfo* a = found; a && result < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        // Each address gets its own time-out, so two silent ones can take 20 seconds at the
        // default 10.
        if (r != 0 && errno == EINPROGRESS && WaitFor(fd, POLLOUT, timeout)) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            r = error == 0 ? 0 : -1;
        }
        if (r == 0) {
            // Back to blocking mode, because SendAll does not poll and would take a full send
            // buffer for a failure.
            const int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return result;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return; without it SIGPIPE could
        // end the process. A send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

TcpDownloader::TcpDownloader(TcpRequestQueue& queue, FileSystemStore& store, std::string host, uint16_t port,
                             std::string temporaryDirectory, int maxIdleTimeMs, FinishedCallback finished,
                             Timeouts timeouts)
    : mId(sNextId++),
      mMaxIdleTime(maxIdleTimeMs < 0 ? 0 : maxIdleTimeMs),
      mQueue(queue),
      mStore(store),
      mHost(std::move(host)),
      mPort(port),
      mTemporaryDirectory(std::move(temporaryDirectory)),
      mFinished(std::move(finished)),
      mTimeouts(timeouts) {}

TcpDownloader::~TcpDownloader() {
    Stop();
    Join();
}

void TcpDownloader::Start() {
    mThread = std::thread([this] { Run(); });
}

void TcpDownloader::Stop() {
    {
        std::lock_guard g(mStopLock);
        // Set under the lock, so that Run cannot miss the notification between testing the flag
        // and going to sleep.
        mStop = true;
    }
    mStopCv.notify_all();
}

void TcpDownloader::Join() {
    // A thread that joined itself would deadlock, so a call from the worker's own thread does
    // nothing.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
        mThread.join();
}

void TcpDownloader::Run() {
    int idle = 0;
    for (;;) {
        std::optional<DownloadRequestItem> request;
        {
            std::lock_guard g(mQueue.Lock);
            bool stop;
            {
                std::lock_guard s(mStopLock);
                stop = mStop;
            }
            // Stop wins over waiting work: the remaining items stay in the queue.
            if (!stop && !mQueue.Items.empty()) {
                request = std::move(mQueue.Items.front());
                mQueue.Items.pop_front();
            } else if (stop || idle >= mMaxIdleTime) {
                // Leaving under the queue lock: a request queued from now on makes a new worker.
                --mQueue.Accepting;
                break;
            }
        }
        if (!request) {
            // The idle time adds up over the worker's life.
            const int step = std::max(1, mMaxIdleTime / 10);
            std::unique_lock s(mStopLock);
            // Only Stop wakes this wait; a newly queued request is noticed when the step runs out.
            mStopCv.wait_for(s, std::chrono::milliseconds(step), [&] { return mStop; });
            idle += step;
            continue;
        }
        // An exception leaving the thread function would end the process. One thrown by the
        // completion callback lands here, and its request is not queued again.
        try {
            Download(std::move(*request));
        } catch (const std::exception& e) {
            Trace::WriteLine("TcpDownloader " + std::to_string(mId) + ": " + e.what());
        }
    }
    // Must stay the last step and run without the queue lock: the owner may now join and free this
    // worker.
    if (mFinished)
        mFinished(*this);
}

void TcpDownloader::Download(DownloadRequestItem request) {
    for (int attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
        if (Attempt(request)) {
            // The last argument is false for a fresh download; an asset the store already had is
            // reported with true.
            if (request.Completed)
                request.Completed(request.AssetUId, true, false);
            return;
        }
    }
    // Going to the back lets other requests have their turn. The callback has not run and travels
    // with the item.
    std::lock_guard g(mQueue.Lock);
    mQueue.Items.push_back(std::move(request));
}

bool TcpDownloader::Attempt(const DownloadRequestItem& request) {
    const std::string temporaryFile =
        (fs::path(mTemporaryDirectory) / (request.AssetUId + "_" + request.FileName)).string();
    bool ok = false;
    try {
        ok = Fetch(request, temporaryFile);
    } catch (const std::exception& e) {
        Trace::WriteLine("TcpDownloader " + std::to_string(mId) + ": " + e.what());
    }
    // Covers exceptions as well as plain failures, so no partial file is left for the next
    // attempt.
    if (!ok) {
        std::error_code ec;
        fs::remove(temporaryFile, ec);
    }
    return ok;
}

bool TcpDownloader::Fetch(const DownloadRequestItem& request, const std::string& temporaryFile) {
    Socket socket(Connect(mHost, mPort, mTimeouts.Connect));
    if (socket.Fd() < 0)
        return false;
    const std::string requestBytes = TcpAssetProtocol::EncodeRequest(request.AssetUId);
    if (requestBytes.empty() || !SendAll(socket.Fd(), requestBytes))
        return false;

    std::ofstream out(temporaryFile, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot create " + temporaryFile);
    TcpAssetResponseReader reader;
    uint8_t chunk[TcpAssetProtocol::READ_CHUNK];
    for (;;) {
        // The time-out limits each silence, not the whole transfer, so a large file may take far
        // longer.
        if (!WaitFor(socket.Fd(), POLLIN, mTimeouts.Read))
            return false;
        const ssize_t n = ::recv(socket.Fd(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // The end of the stream is the only end mark, so a file cut short shows up only in the
        // digest check.
        if (n == 0)
            break;
        const auto file = reader.Feed({chunk, static_cast<size_t>(n)});
        if (reader.HasStatus() && !reader.Delivered())
            return false;
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // Closing flushes the last bytes, so the digest covers the whole file and a late write error
    // shows in the test of out.
    out.close();
    if (!reader.Delivered() || !out)
        return false;
    const auto digest = platform::Md5Base64OfFile(temporaryFile);
    if (!digest || *digest != request.ExpectedMd5) {
        Trace::WriteLine("TcpDownloader " + std::to_string(mId) + ": " + request.AssetUId +
                         " does not match its digest");
        return false;
    }
    // Held until the return, so the existence check sees the store as Store left it.
    std::lock_guard storeLock(mStore);
    const std::string stored =
        mStore.Store(StoreItem{request.AssetUId, temporaryFile, std::chrono::system_clock::now()});
    std::error_code ec;
    return !stored.empty() && fs::exists(stored, ec);
}

}  // namespace MobileAssetStore
