// A cold download of the demo show's packages and pictures through the asset controller (manifest,
// web client, templates, web assets, pictures, digests, unpacking, configuration rewrite), next to
// fetching the same files with `curl --parallel --parallel-max 3`, checking them with md5sum and
// unpacking them with unzip, measured in the same run. Wall time and CPU time, median of the runs.
//
// The stand-in services run in a child process, so this process's CPU time is the app side alone,
// and the reference's CPU time is that of its own child processes.
//
//   lumaro_assets_bench [runs]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asset_store/Trace.h"
#include "assets/AssetController.h"
#include "devstack/Devstack.h"
#include "platform/Crypto.h"
#include "platform/Debug.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/TempDirectory.h"

namespace {

namespace fs = std::filesystem;
using namespace Lumaro::Client;
using Networking::AssetController;
using Steady = std::chrono::steady_clock;

// Adds user and system time for `who`, so 1 s + 500000 us of user time and 0 s + 250000 us of
// system time give 1.75. RUSAGE_SELF covers this process with all its threads, RUSAGE_CHILDREN the
// child processes already waited for. Both are running totals, so callers subtract two readings.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Works on its own copy, so the caller's order is kept. An even count averages the two middle
// values: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. Needs at least one value, which main ensures by
// clamping the number of runs.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Makes one shell word. Within single quotes the shell treats just the closing quote specially, so
// each quote in the text closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The package list and the manifest carry digests in base64 while md5sum prints lower-case hex, so
// RunReference converts before comparing: "AP8=" becomes "00ff". Input that does not decode gives
// an empty string.
std::string Hex(const std::string& base64) {
    auto bytes = platform::Base64Decode(base64).value_or("");
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// The stand-ins in a child process; answers the base URL, the join code and a guest credential.
struct Stack {
    pid_t pid = -1;
    int keepAlive = -1;  // closing it stops the child
    std::string baseUrl, joinCode, credential;

    // Forks the services and reads their greeting. The pipe `up` carries three lines from child to
    // parent; `down` carries no data, its end-of-file is the signal to stop.
    bool Start() {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            close(up[0]);
            // The child has to drop its copy of the write end, or its own read on `down` would not
            // see end-of-file when the parent closes keepAlive.
            close(down[1]);
            Lumaro::DevStack::DevstackOptions options;
            options.runShow = false;
            Lumaro::DevStack::Devstack stack(options);
            std::string error;
            // Success and failure both send three lines, so the parent parses them the same way.
            // On failure the first is "error" and the second the message, which therefore lands in
            // joinCode.
            std::string hello = stack.Start(&error) ? stack.BaseUrl() + "\n" + stack.JoinCode() + "\n" +
                                                          stack.GuestAuthorization("bench-device") + "\n"
                                                    : "error\n" + error + "\n\n";
            if (write(up[1], hello.data(), hello.size()) < 0)
                _exit(1);
            // The parent reads until end-of-file, so this end must be closed before the child
            // settles down to wait.
            close(up[1]);
            char c;
            // Blocks here for as long as the parent holds keepAlive open; the services run
            // meanwhile.
            while (read(down[0], &c, 1) > 0) {
            }
            stack.Stop();
            // _exit leaves out the exit handlers and the stdio buffers that fork copied from the
            // parent.
            _exit(0);
        }
        // Without closing this copy of the write end, the read loop below would wait forever,
        // since the parent itself would still count as a writer.
        close(up[1]);
        close(down[0]);
        keepAlive = down[1];
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(up[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(up[0]);
        std::istringstream lines(text);
        std::getline(lines, baseUrl);
        std::getline(lines, joinCode);
        std::getline(lines, credential);
        if (baseUrl == "error") {
            std::fprintf(stderr, "devstack: %s\n", joinCode.c_str());
            return false;
        }
        return !baseUrl.empty();
    }
    ~Stack() {
        // Closing comes before waiting: the child leaves its read loop on this end-of-file, so the
        // opposite order would deadlock.
        if (keepAlive >= 0)
            close(keepAlive);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

// Synchronous requests on a task queue of their own.
struct Http {
    // Declared before the client that refers to it, so it is also destroyed after it.
    platform::TaskController tasks;
    platform::linux_impl::CurlHttpClient client{tasks};
    std::string credential;

    // Sends with the credential and pumps the queue until the callback has stored the response.
    // The callback captures a local by reference, so the function must not return earlier. An
    // unsuccessful response or a body that is not JSON throws, which main reports.
    nlohmann::json Json(platform::HttpRequest request) {
        request.headers.emplace_back("Authorization", credential);
        std::optional<platform::HttpResponse> response;
        client.Send(std::move(request), [&](const platform::HttpResponse& r) { response = r; });
        while (!response) {
            tasks.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!response->Ok())
            throw std::runtime_error(response->url + ": " + response->error);
        return nlohmann::json::parse(response->body);
    }
};

// The md5 stays in base64, as the services give it, until RunReference converts it.
struct File {
    std::string url, name, md5, unpackTo;  // unpackTo: empty for pictures
};

// Both in seconds; main scales them to milliseconds for the table.
struct Figures {
    double wall, cpu;
};

// Each call builds a new temporary directory, preferences and controller, so nothing from an
// earlier run can shorten the download. Set-up and the checks of the result lie outside the
// measured span. Throws if a file is missing afterwards.
Figures RunController(const Networking::FixedAssetSession& session, const Data::AssetManifestData& manifest,
                      const Data::ResourceData& resources, uint64_t* frames) {
    platform::testing::TempDirectory dir;
    platform::TaskController tasks;
    platform::FrameLoop loop(platform::SystemClock::Instance(), tasks);
    // The queue is a local, so this registration is taken back at the end, before the queue is
    // destroyed.
    platform::TaskController::SetMain(&tasks);
    platform::linux_impl::CurlHttpClient http(tasks);
    platform::testing::MemoryPreferences preferences;
    AnalyticsManager analytics;
    platform::linux_impl::LibZipArchiveOpener zip;
    Storage::LocalStorageController storage(dir.Path().string(), platform::SystemClock::Instance());
    AssetController controller(loop, http, preferences, storage, analytics, zip, session, {});
    controller.Start();
    loop.Add(&controller);

    bool templatesDone = false;
    // An event that arrives before the templates are done, or while downloads are still pending,
    // does not end the run.
    auto subscription = controller.PlaylistDownloadCompleted.Subscribe([&] {
        if (templatesDone && controller.PendingDownloads().empty())
            loop.Stop();
    });
    // Ends a stuck run after 600 x 100 ms = 60 s, so that the checks below report what is missing
    // instead of the loop running on. After a normal stop it notices within about 100 ms.
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !loop.Stopping(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        loop.Stop();
    });

    const auto wall0 = Steady::now();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    // The rest of the work starts from the completion callback, so it follows the templates.
    // templatesDone is set first so that an event raised during DownloadPlaylist already passes
    // the subscription's test.
    controller.DownloadTemplates([&] {
        templatesDone = true;
        controller.CopyWebClient();
        controller.OnFetchManifest(manifest);
        controller.DownloadPlaylist(resources);
    });
    loop.Run();
    // Both readings are taken before joining the watchdog, whose last sleep would otherwise add up
    // to 100 ms of wall time. The join must still come before the return, because the thread
    // refers to the local loop.
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const double wall = std::chrono::duration<double>(Steady::now() - wall0).count();
    watchdog.join();
    *frames = loop.FrameCount();

    for (const auto& a : manifest.Data) {
        if (!storage.HasWebAsset(a.Uid, a.FileName, a.Md5))
            throw std::runtime_error("missing picture " + a.Uid);
    }
    // Packages count as delivered when their directory exists, pictures when the storage knows
    // them under the expected digest.
    for (const auto& [key, info] : controller.TemplateManifest()) {
        if (!fs::is_directory(dir.Path() / "WebClient/games" / key))
            throw std::runtime_error("not unpacked: " + key);
    }
    if (!fs::exists(dir.Path() / "config/config.json"))
        throw std::runtime_error("web client not configured");
    // Taken out of the loop before it is torn down, so the loop keeps no pointer to a finished
    // controller.
    loop.Remove(&controller);
    controller.OnDestroy();
    platform::TaskController::SetMain(nullptr);
    return {wall, cpu};
}

// Builds one shell command joined by &&, so the first failing step makes the whole status
// non-zero. A package and a picture give: cd, curl -o f0 -o f1, md5sum f0 f1 > sums, mkdir and
// unzip of f0.
Figures RunReference(const std::vector<File>& files) {
    platform::testing::TempDirectory dir;
    std::string command =
        "cd " + Quote(dir.Path().string()) +
        " && curl --silent --no-progress-meter --show-error --fail --parallel --parallel-max 3";
    // Numbered output names cannot collide or contain slashes, and the number leads back to the
    // entry in `files` when digests are compared.
    for (size_t i = 0; i < files.size(); ++i)
        command += " -o f" + std::to_string(i) + " " + Quote(files[i].url);
    command += " && md5sum";
    for (size_t i = 0; i < files.size(); ++i)
        command += " f" + std::to_string(i);
    command += " > sums";
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].unpackTo.empty()) {
            // The -o lets unzip overwrite without asking; a prompt would stall the run.
            command += " && mkdir -p " + Quote(files[i].unpackTo) + " && unzip -q -o f" + std::to_string(i) +
                       " -d " + Quote(files[i].unpackTo);
        }
    }
    const auto wall0 = Steady::now();
    // std::system waits for the shell, which has waited for its tools, so their time is in the
    // total at the second reading. The services' child is not waited for until ~Stack, so its time
    // stays out.
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const int status = std::system(command.c_str());
    const double cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
    const double wall = std::chrono::duration<double>(Steady::now() - wall0).count();
    if (status != 0)
        throw std::runtime_error("the reference command failed: " + command);

    std::ifstream sums(dir.Path() / "sums");
    std::map<std::string, std::string> byFile;
    std::string hex, name;
    // md5sum prints the digest, then the name, so two whitespace-separated reads take one line:
    // "<hex>  f0" fills byFile["f0"].
    while (sums >> hex >> name)
        byFile[name] = hex;
    for (size_t i = 0; i < files.size(); ++i) {
        if (byFile["f" + std::to_string(i)] != Hex(files[i].md5))
            throw std::runtime_error("digest of " + files[i].url);
    }
    return {wall, cpu};
}

}  // namespace

int main(int argc, char** argv) {
    // No argument means 7 runs. Zero, a negative number or text that atoi reads as 0 becomes 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // fork copies just the calling thread, so a lock held by another would stay locked in the
    // child. Declared outside the try block, the services also outlive everything that talks to
    // them.
    Stack stack;  // before any thread exists
    if (!stack.Start())
        return 1;
    MobileAssetStore::Trace::SetSink([](const std::string&) {});
    platform::Debug::AddHandler([](platform::LogType, const std::string&, const std::string&) {});  // quiet

    try {
        Http http;
        http.credential = stack.credential;
        // Joining the room yields its id and the service addresses that the following requests and
        // the controller's session use.
        auto join = http.Json(platform::HttpRequest::Put(
            stack.baseUrl + "/dispatch/app/join/" + stack.joinCode,
            R"({"id": "bench-device", "nickname": "Bench"})", "application/json"))["data"];
        Networking::FixedAssetSession session;
        session.Addresses = Networking::AssetServiceAddresses{
            join["roomId"], join["appConfig"]["assetManagerUrl"], join["appConfig"]["gameRoomUrl"],
            join["appConfig"]["packageServiceUrl"]};
        session.RoomId = join["roomId"];
        session.UserId = "bench-device";
        session.Credential = stack.credential;

        auto resources = http.Json(platform::HttpRequest::Get(session.Addresses->GameRoomUrl + "/room/" +
                                                              session.RoomId))["data"]["data"]["resources"]
                             .get<Data::ResourceData>();
        // The manifest is requested by uid, so the uids of the room's resources are collected
        // first.
        nlohmann::json uids = nlohmann::json::array();
        for (const auto& a : resources.Assets)
            uids.push_back(a.Uid);
        auto manifest =
            http.Json(platform::HttpRequest::Post(session.Addresses->AssetManagerUrl + "/assets/",
                                                  nlohmann::json{{"uid", uids}}.dump(), "application/json"))
                .get<Data::AssetManifestData>();
        auto packages =
            http.Json(platform::HttpRequest::Get(session.Addresses->PackageServiceUrl + "/games/html"));

        std::vector<File> files;
        for (const auto& p : packages) {
            const std::string name = p["Name"];
            const std::string key = platform::ToLowerAscii(name);
            // A package named "Quiz" unpacks to WebClient/games/quiz; the two web client packages
            // have places of their own, "." being the run's directory. The comparison is on the
            // lower-cased name.
            const std::string to = key == "webclient"         ? "WebClient"
                                   : key == "webclientassets" ? "."
                                                              : "WebClient/games/" + key;
            files.push_back({p["Url"], name, p["Md5"], to});
        }
        for (const auto& a : manifest.Data)
            files.push_back({a.StorageUrl, a.FileName, a.Md5, ""});

        std::vector<double> wallA, cpuA, wallR, cpuR;
        uint64_t frames = 0;
        RunReference(files);  // warm-up: page cache, connections
        // The figures of both warm-up calls are dropped.
        RunController(session, manifest, resources, &frames);
        for (int i = 0; i < runs; ++i) {
            // The two sides alternate, so a slow change in the machine's load affects both rather
            // than one.
            Figures a = RunController(session, manifest, resources, &frames);
            Figures r = RunReference(files);
            wallA.push_back(a.wall);
            cpuA.push_back(a.cpu);
            wallR.push_back(r.wall);
            cpuR.push_back(r.cpu);
        }
        const double wa = Median(wallA) * 1e3, ca = Median(cpuA) * 1e3, wr = Median(wallR) * 1e3,
                     cr = Median(cpuR) * 1e3;
        std::printf("Cold download of the demo show: %zu packages and %zu pictures, median of %d runs\n",
                    packages.size(), manifest.Data.size(), runs);
        std::printf("%-44s %10s %10s\n", "", "wall ms", "cpu ms");
        std::printf("%-44s %10.1f %10.1f\n", "AssetController", wa, ca);
        std::printf("%-44s %10.1f %10.1f\n", "curl --parallel-max 3 + md5sum + unzip", wr, cr);
        // Above 1 the controller is the slower one: 300 ms against 200 ms prints 1.50.
        std::printf("%-44s %10.2f %10.2f\n", "ratio (controller / reference)", wa / wr, ca / cr);
        // Each controller run overwrites `frames`, so this is the count of the last one, not a
        // median.
        std::printf(
            "Frames run by the controller per download: %llu (at most one download starts per frame)\n",
            static_cast<unsigned long long>(frames));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumaro_assets_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
