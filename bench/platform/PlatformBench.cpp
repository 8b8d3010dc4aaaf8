// Platform I/O figures, each printed next to the command-line tools doing the same work on the same
// files in the same run:
//  - a 20 MB download over loopback HTTP, its MD5 digest and the written file
//    (our client + digest + atomic write, and our client streaming to a file + digest of the file),
//    next to `curl -o` + `md5sum`;
//  - unpacking a zip of about 20 MB (our ZipUtility, which tests the whole archive before it
//    writes), next to `unzip`, and next to `unzip -t` followed by `unzip` (the same two passes).
// Usage: lumaro_bench_platform [runs]   (default 5; the median is printed)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "assets/ZipUtility.h"
#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/testing/TempDirectory.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Sorts its own copy, so the caller's order is kept. An even count takes the upper of the two
// middle values: with 4 runs index 4 / 2 = 2 is the third smallest. The vector must not be empty;
// main makes sure of that by raising runs to at least 1.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times each call of `work` separately and returns the median in seconds, so one slow run does not
// shift the result as it would a mean.
double TimeRuns(int runs, const std::function<void()>& before, const std::function<void()>& work) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        // Runs before the clock starts, so clearing the previous run's output is not part of the
        // figure.
        before();
        auto t0 = Clock::now();
        work();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return Median(seconds);
}

// A reference command that fails would leave a meaningless time to compare with, so a non-zero
// result ends the whole bench.
void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The fixed seed gives the same bytes on every run, and random bytes hardly compress. Only whole
// 4-byte words are filled: with size 10 the loop writes at 0 and 4, and bytes 8 and 9 stay zero.
// The sizes used here are multiples of 4.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    // Written as i + 4 <= size because size - 4 would wrap round for a size below 4.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t v = random();
        std::memcpy(&out[i], &v, 4);
    }
    return out;
}

// Text that compresses like web content.
std::string TextBytes(size_t size, uint32_t seed) {
    static const char* words[] = {"function", "var",  "return", "lumaro", "player", "{",          "}",
                                  "(",        ")",    ";",      "\n",     "  ",     "controller", "=",
                                  "if",       "else", "game",   "score",  "0",      "1"};
    std::mt19937 random(seed);
    std::string out;
    // The 20 must match the number of entries in `words`. The last word may run past `size`, and
    // the resize below cuts it to the exact length.
    while (out.size() < size)
        out += std::string(words[random() % 20]) + " ";
    out.resize(size);
    return out;
}

// Runs main-thread work until `done`; woken by the client's postings, as the app's loop is.
void Pump(platform::TaskController& tasks, std::mutex& m, std::condition_variable& cv, const bool& done) {
    // `done` refers to a flag in the caller that the response callback sets under `m`, so it is
    // read here under the same lock.
    while (true) {
        // Runs before `m` is taken: a response callback run from here locks `m` itself, and
        // std::mutex cannot be locked twice by one thread.
        tasks.Update();
        std::unique_lock lk(m);
        if (done)
            return;
        // The wake handler notifies without holding `m`, so a notification can fall between the
        // check and the sleep. The 5 ms limit bounds what such a miss costs.
        cv.wait_for(lk, std::chrono::milliseconds(5), [&] { return tasks.HasPending() || done; });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max turns that or a negative count into 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    platform::testing::TempDirectory dir;
    const size_t kDownloadBytes = 20u << 20;
    std::string asset = RandomBytes(kDownloadBytes, 1);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server hands it out.
    std::ofstream(dir / "asset.bin", std::ios::binary) << asset;
    // Computed once from the bytes in memory; both of our download variants must arrive at this
    // digest or the bench exits with 2.
    const std::string expectedMd5 = platform::Md5Base64(asset);

    platform::linux_impl::MhdHttpServer server;
    platform::HttpServerOptions options;
    std::string error;
    // The handler ignores the request, so whatever path is asked for gets the same file.
    if (!server.Start(
            options,
            [&](const platform::HttpServerRequest&) {
                return platform::HttpServerResponse::File(dir / "asset.bin", "application/octet-stream");
            },
            &error)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 1;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/asset.bin";

    platform::TaskController tasks;
    std::mutex m;
    std::condition_variable cv;
    // Set before any request is sent, so that finished work wakes Pump instead of waiting for its
    // 5 ms limit.
    tasks.SetWakeHandler([&] { cv.notify_one(); });
    platform::linux_impl::CurlHttpClient client(tasks);

    // The digest and the file write happen inside the callback, so both fall within the timed
    // span. The locals captured by reference stay alive because Pump returns only after the
    // callback has set `done`.
    auto downloadDigestWrite = [&] {
        bool done = false;
        std::string digest;
        client.Send(platform::HttpRequest::Get(url), [&](const platform::HttpResponse& r) {
            digest = platform::Md5Base64(r.Text());
            platform::Files::WriteAllAtomic(dir / "ours.bin", r.Text());
            // `done` is set last, after the digest and the write, so Pump cannot return while
            // either is still under way.
            std::lock_guard g(m);
            done = true;
        });
        Pump(tasks, m, cv, done);
        if (digest != expectedMd5)
            std::exit(2);
    };
    // Here the body goes to a file through downloadPath, and the digest is made by reading that
    // file back, which is closer to what curl followed by md5sum does.
    auto streamDigest = [&] {
        bool done = false;
        std::string digest;
        platform::HttpRequest request = platform::HttpRequest::Get(url);
        request.downloadPath = dir / "streamed.bin";
        client.Send(std::move(request), [&](const platform::HttpResponse& r) {
            digest = platform::Md5Base64OfFile(r.downloadPath).value_or("");
            std::lock_guard g(m);
            done = true;
        });
        Pump(tasks, m, cv, done);
        if (digest != expectedMd5)
            std::exit(2);
    };
    auto none = [] {};
    double oursMemory = TimeRuns(runs, none, downloadDigestWrite);
    double oursStream = TimeRuns(runs, none, streamDigest);
    // The time includes starting a shell and the two tools. --noproxy keeps a proxy set in the
    // environment out of the loopback transfer.
    double curlMd5 = TimeRuns(runs, none, [&] {
        Shell("curl -s --noproxy '*' -o '" + (dir / "curl.bin") + "' '" + url + "' && md5sum '" +
              (dir / "curl.bin") + "' > /dev/null");
    });

    // A package like a web client: pictures that do not compress and text that does.
    std::string zipPath = dir / "package.zip";
    // 100 pictures of 180 KiB and 50 scripts of 80 KiB make 22,528,000 bytes, printed as 21.5 MB.
    uint64_t unpackedBytes = 0;
    {
        platform::linux_impl::ZipWriter writer(zipPath);
        for (int i = 0; i < 100; ++i) {
            std::string data = RandomBytes(180 << 10, 100 + i);
            // Counted before the move below, which may leave `data` empty.
            unpackedBytes += data.size();
            writer.AddFile("assets/img" + std::to_string(i) + ".png", std::move(data), false);
        }
        for (int i = 0; i < 50; ++i) {
            std::string data = TextBytes(80 << 10, 200 + i);
            unpackedBytes += data.size();
            writer.AddFile("js/part" + std::to_string(i) + ".js", std::move(data));
        }
        if (!writer.Close()) {
            std::fprintf(stderr, "zip: %s\n", writer.Error().c_str());
            return 1;
        }
    }
    platform::linux_impl::LibZipArchiveOpener opener;
    Lumaro::Client::Util::ZipUtility zip(opener);
    std::string outOurs = dir / "unz-ours", outUnzip = dir / "unz-unzip", outBoth = dir / "unz-both";
    // The returned closure holds its own copy of the folder name. On the first run the folder does
    // not exist yet, which remove_all does not treat as an error.
    auto clear = [&](const std::string& folder) { return [folder] { fs::remove_all(folder); }; };
    // The utility logs a line per entry; the log stream goes to stderr when nobody listens.
    int quiet = platform::Debug::AddHandler([](platform::LogType, const std::string&, const std::string&) {});
    double oursZip = TimeRuns(runs, clear(outOurs), [&] {
        if (!zip.UnZip(zipPath, outOurs))
            std::exit(3);
    });
    platform::Debug::RemoveHandler(quiet);
    // -o overwrites without asking; a prompt would stop the bench to wait for input.
    double unzipOnly = TimeRuns(runs, clear(outUnzip),
                                [&] { Shell("unzip -o -q '" + zipPath + "' -d '" + outUnzip + "'"); });
    double unzipBoth = TimeRuns(runs, clear(outBoth), [&] {
        Shell("unzip -tq '" + zipPath + "' > /dev/null && unzip -o -q '" + zipPath + "' -d '" + outBoth +
              "'");
    });

    std::printf("platform I/O, median of %d runs (lower is better; ratio = ours / reference)\n\n", runs);
    std::printf("download %.1f MB over loopback HTTP, MD5, write the file\n", kDownloadBytes / 1048576.0);
    std::printf("  %-48s %8.1f ms\n", "curl -o + md5sum (reference)", curlMd5 * 1e3);
    std::printf("  %-48s %8.1f ms   ratio %.2f\n", "ours: to memory, MD5, atomic write (fsync)",
                oursMemory * 1e3, oursMemory / curlMd5);
    std::printf("  %-48s %8.1f ms   ratio %.2f\n", "ours: streamed to file, MD5 of the file",
                oursStream * 1e3, oursStream / curlMd5);
    // The 150 is fixed text and has to follow the two loops that add 100 and 50 entries.
    std::printf("\nunzip %.1f MB archive (%.1f MB unpacked, 150 entries)\n",
                fs::file_size(zipPath) / 1048576.0, unpackedBytes / 1048576.0);
    std::printf("  %-48s %8.1f ms\n", "unzip (reference)", unzipOnly * 1e3);
    std::printf("  %-48s %8.1f ms\n", "unzip -t, then unzip (reference, same passes)", unzipBoth * 1e3);
    // The first ratio is against plain unzip, the second against test plus unzip. At 300 ms
    // against 200 and 300 ms it prints 1.50 / 1.00.
    std::printf("  %-48s %8.1f ms   ratio %.2f / %.2f\n", "ours: ZipUtility::UnZip (test pass + unpack)",
                oursZip * 1e3, oursZip / unzipOnly, oursZip / unzipBoth);
    server.Stop();
    return 0;
}
