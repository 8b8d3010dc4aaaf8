/*
 * Runs an HTTP server on libmicrohttpd and passes requests to one handler. The library drives
 * everything through callbacks: a context is created when the request line arrives, body pieces
 * are gathered in it over repeated calls, the handler's answer is turned into a library response,
 * and the context is freed on completion. Handler and options are shared by the daemon's threads
 * without a lock, so they are set before the daemon starts and released after it stops. The
 * handler can run on several threads at once.
 */
#include "platform/linux/MhdHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/Debug.h"
#include "platform/LogThrottle.h"
#include "platform/Text.h"

namespace platform::linux_impl {

// Passed to the daemon as a raw pointer, so it must outlast the daemon.
struct MhdHttpServer::Shared {
    HttpHandler handler;
    HttpServerOptions options;
};

namespace {

// One request's state, from its first line to its completion.
struct RequestContext {
    std::string target;
    std::string body;
    bool started = false;
    bool tooLarge = false;
    bool dropBody = false;
};

// The raw target, query included, is saved here because the url argument of the request callback
// comes without the query. The returned pointer is what OnRequest finds in its context slot.
void* OnUri(void*, const char* uri, MHD_Connection*) {
    auto* context = new RequestContext();
    context->target = uri ? uri : "";
    return context;
}

void OnCompleted(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    delete static_cast<RequestContext*>(*context);
    *context = nullptr;
}

MHD_Result CollectHeader(void* out, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HttpHeaders*>(out)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

std::string RemoteAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* addr = info->client_addr;
    if (addr->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    } else if (addr->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    }
    return text;
}

MHD_Response* BufferResponse(const std::string& body) {
    // Copied, since the handler's answer is gone before the library has finished sending.
    return MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                           MHD_RESPMEM_MUST_COPY);
}

// Files up to this size are read and sent with their headers in one write: sent from the file, the
// headers and the body leave as two packets, which wakes the client twice for every small file.
constexpr uint64_t kSmallFileBytes = 64 * 1024;

// `size` bytes of a small file from `offset` as a response; none when they cannot be read in full
// (the file changed size).
MHD_Response* SmallFileResponse(int fd, uint64_t offset, uint64_t size) {
    // From malloc because MHD_RESPMEM_MUST_FREE releases it with free. An empty file asks for 1
    // byte, as malloc(0) may return null and look like a failure.
    void* data = std::malloc(size == 0 ? 1 : size);
    if (!data)
        return nullptr;
    size_t done = 0;
    while (done < size) {
        // pread can return fewer bytes than asked, hence the loop. Zero means that the file ended
        // early; an interrupted call is tried again.
        const ssize_t n =
            ::pread(fd, static_cast<char*>(data) + done, size - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    if (done != size) {
        std::free(data);
        return nullptr;
    }
    MHD_Response* response = MHD_create_response_from_buffer(size, data, MHD_RESPMEM_MUST_FREE);
    if (!response)
        std::free(data);
    return response;
}

// A streamed body: the handler's pieces, handed to the library as it asks.
struct StreamState {
    std::function<bool(std::string&)> next;
    std::string pending;
    size_t offset = 0;
};

// Copies out at most `max` bytes and remembers where it stopped: a 40-byte piece with a max of 16
// leaves in calls of 16, 16 and 8.
ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max) {
    auto* state = static_cast<StreamState*>(cls);
    // A loop, so that an empty piece from the handler leads to asking again and not to returning 0
    // bytes.
    while (state->offset >= state->pending.size()) {
        state->pending.clear();
        state->offset = 0;
        bool more = false;
        try {
            more = state->next(state->pending);
        } catch (const std::exception& e) {
            Debug::LogError(std::string("MhdHttpServer: a streamed body failed: ") + e.what());
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        // Bytes added together with a false result are not sent.
        if (!more)
            return MHD_CONTENT_READER_END_OF_STREAM;
    }
    const size_t n = std::min(max, state->pending.size() - state->offset);
    std::memcpy(buffer, state->pending.data() + state->offset, n);
    state->offset += n;
    return static_cast<ssize_t>(n);
}

void FreeStream(void* cls) {
    delete static_cast<StreamState*>(cls);
}

MHD_Result Queue(MHD_Connection* connection, int status, MHD_Response* response) {
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    // Queueing takes its own reference, so ours is dropped here whether or not it worked; the
    // caller must not use the response afterwards.
    MHD_destroy_response(response);
    return result;
}

MHD_Result QueueEmpty(MHD_Connection* connection, int status) {
    return Queue(connection, status, BufferResponse({}));
}

MHD_Result Answer(MhdHttpServer::Shared& shared, MHD_Connection* connection, const char* method,
                  RequestContext& context) {
    HttpServerRequest request;
    request.method = method ? method : "";
    request.target = context.target;
    size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos)
        request.query = ParseQuery(std::string_view(request.target).substr(question + 1));
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &request.headers);
    request.body = std::move(context.body);
    request.remoteAddress = RemoteAddress(connection);

    HttpServerResponse answer;
    try {
        answer = shared.handler(request);
    } catch (const std::exception& e) {
        Debug::LogError(std::string("MhdHttpServer: handler failed for ") + request.path + ": " + e.what());
        return QueueEmpty(connection, 500);
    } catch (...) {
        Debug::LogError("MhdHttpServer: handler failed for " + request.path);
        return QueueEmpty(connection, 500);
    }

    MHD_Response* response = nullptr;
    // The first body kind present wins: stream, opened file, path, then the plain body.
    if (answer.stream) {
        // FreeStream deletes the state once a response exists; when none could be made it is
        // deleted here. A body of unknown size goes to an HTTP/1.1 client in chunks.
        auto* state = new StreamState{std::move(answer.stream), {}, 0};
        response =
            MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &ReadStream, state, &FreeStream);
        if (!response)
            delete state;
    } else if (answer.openedFile) {
        const uint64_t size = answer.openedFile->Size();
        response = size <= kSmallFileBytes ? SmallFileResponse(answer.openedFile->Fd(), 0, size) : nullptr;
        // Reached for a large file and for a small one that could not be read in full. Release
        // gives up the descriptor, so it must then be handed to the response or closed.
        if (!response) {
            const int fd = answer.openedFile->Release();
            response = MHD_create_response_from_fd64(size, fd);  // owns fd now
            if (!response)
                ::close(fd);
        }
    } else if (!answer.filePath.empty()) {
        int fd = ::open(answer.filePath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // An offset past the end is refused, which keeps the subtraction below from wrapping. With
        // a 1000-byte file, offset 200 sends 800 bytes and offset 1000 sends an empty body.
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            answer.fileOffset > static_cast<uint64_t>(st.st_size)) {
            Debug::LogError("MhdHttpServer: cannot send " + answer.filePath + ": " +
                            (fd < 0 ? std::strerror(errno) : "not a regular file"));
            if (fd >= 0)
                ::close(fd);
            return QueueEmpty(connection, 500);
        }
        uint64_t size = static_cast<uint64_t>(st.st_size) - answer.fileOffset;
        if (size <= kSmallFileBytes) {
            response = SmallFileResponse(fd, answer.fileOffset, size);
            // The bytes are in memory now, so the descriptor is no longer needed; if the read
            // failed it stays open for the response made below.
            if (response)
                ::close(fd);
        }
        if (!response) {
            response = MHD_create_response_from_fd_at_offset64(size, fd, answer.fileOffset);  // owns fd now
            if (!response)
                ::close(fd);
        }
    } else {
        response = BufferResponse(answer.body);
    }
    // MHD_NO makes the library drop the connection without an answer.
    if (!response)
        return MHD_NO;
    for (const auto& [name, value] : answer.headers) {
        // The server computes the length itself; a second one would corrupt the answer.
        if (EqualsIgnoreCase(name, "Content-Length"))
            continue;
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    return Queue(connection, answer.status, response);
}

// Called several times for one request: first with the headers only, then for each body piece, and
// last with an upload size of 0, which is when the answer is queued. Setting *uploadSize to 0
// tells the library that the piece was consumed.
MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                     const char* uploadData, size_t* uploadSize, void** contextSlot) {
    auto& shared = *static_cast<MhdHttpServer::Shared*>(cls);
    auto* context = static_cast<RequestContext*>(*contextSlot);
    if (!context)
        return MHD_NO;
    if (!context->started) {
        // The first call carries the headers only; the body follows in later calls.
        context->started = true;
        if (shared.options.readsBody) {
            const std::string_view target = context->target;
            // The test gets the path without the query. A dropped body reaches the handler empty
            // and does not count against the size limit.
            context->dropBody = !shared.options.readsBody(target.substr(0, target.find('?')));
        }
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        if (context->dropBody) {
            *uploadSize = 0;
            return MHD_YES;
        }
        // With a limit of 100 and 60 bytes held, a piece of 50 would make 110, so everything is
        // thrown away. The flag is needed because the cleared body would let a later small piece
        // pass this test.
        if (context->body.size() + *uploadSize > shared.options.maxBodyBytes) {
            context->tooLarge = true;
            context->body.clear();
        } else if (!context->tooLarge) {
            context->body.append(uploadData, *uploadSize);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (context->tooLarge)
        return QueueEmpty(connection, 413);
    return Answer(shared, connection, method, *context);
}

void OnLog(void*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Clients can make the library complain at will (connection limits, bad requests).
    static LogThrottle throttle;
    throttle.Report(LogType::Log, "MhdHttpServer: ", line);
}

}  // namespace

MhdHttpServer::MhdHttpServer() = default;
MhdHttpServer::~MhdHttpServer() {
    Stop();
}

bool MhdHttpServer::Start(const HttpServerOptions& options, HttpHandler handler, std::string* error) {
    // Allows a restart; the old daemon must be gone before mShared is replaced, as its threads use
    // it.
    Stop();
    mShared = std::make_unique<Shared>();
    mShared->handler = std::move(handler);
    mShared->options = options;

    sockaddr_storage address{};
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    // Here a handler or stream that blocks holds up its own connection only; with the event loop
    // it holds up the others on that thread.
    if (options.threadPerConnection)
        flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                MHD_USE_ERROR_LOG;
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&address);
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Numeric addresses only: a host name such as localhost is refused. Both views share the
    // zeroed storage.
    if (inet_pton(AF_INET, options.bindAddress.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(options.port);
    } else if (inet_pton(AF_INET6, options.bindAddress.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(options.port);
        flags |= MHD_USE_IPv6;
    } else {
        if (error)
            *error = "not an IP address: " + options.bindAddress;
        mShared.reset();
        return false;
    }

    std::vector<MHD_OptionItem> limits;
    // A thread per connection takes no pool: naming one, even of size 0, makes the daemon warn.
    if (!options.threadPerConnection) {
        limits.push_back(
            {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(std::max(1u, options.threads)), nullptr});
    }
    if (options.maxConnections > 0)
        limits.push_back(
            {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(options.maxConnections), nullptr});
    if (options.connectionMemoryBytes > 0) {
        limits.push_back({MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                          static_cast<intptr_t>(options.connectionMemoryBytes), nullptr});
    }
    limits.push_back({MHD_OPTION_END, 0, nullptr});

    // Cleared so that a leftover error from earlier calls is not reported as the reason.
    errno = 0;
    mDaemon =
        MHD_start_daemon(flags, options.port, nullptr, nullptr, &OnRequest, mShared.get(),
                         MHD_OPTION_EXTERNAL_LOGGER, &OnLog, nullptr,  // first, or MHD logs before it
                         MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_URI_LOG_CALLBACK, &OnUri, nullptr,
                         MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
                         options.idleTimeoutSeconds, MHD_OPTION_ARRAY, limits.data(), MHD_OPTION_END);
    if (!mDaemon) {
        if (error) {
            *error = "cannot listen on " + options.bindAddress + ":" + std::to_string(options.port) +
                     (errno ? std::string(": ") + std::strerror(errno) : std::string());
        }
        mShared.reset();
        return false;
    }
    // Port 0 lets the system pick a free one, so the real port is asked from the daemon.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(mDaemon, MHD_DAEMON_INFO_BIND_PORT);
    mPort = info ? info->port : options.port;
    return true;
}

void MhdHttpServer::Stop() {
    // Stopping waits for the daemon's threads, so no callback can still use mShared when it is
    // freed.
    if (mDaemon)
        MHD_stop_daemon(mDaemon);
    mDaemon = nullptr;
    mShared.reset();
    mPort = 0;
}

}  // namespace platform::linux_impl
