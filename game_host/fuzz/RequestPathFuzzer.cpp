// Feeds arbitrary request targets (paths with queries, percent escapes, dot segments) to the local
// web server's request handling, with a small served tree and links planted beside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "game_host/HttpServer.h"

namespace {

namespace fs = std::filesystem;
using namespace Lumaro::Client::GameHost;

// Does nothing on each call, so an input that reaches a route has no effect outside the server.
struct Targets : IRmbSink, IWebClientCommands, IVibration {
    void SendRMBMessage(const std::string&, const std::string&) override {}
    void OnWebClientLoaded() override {}
    void StartAcceleration(double) override {}
    void StopAcceleration() override {}
    void Vibrate() override {}
};

struct Fixture {
    Fixture() {
        // The process id keeps fuzzers running side by side out of each other's trees.
        root = fs::temp_directory_path() / ("lumaro-path-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(root / "WebClient/games/quiz");
        std::ofstream(root / "WebClient/index.html") << "<html>";
        std::ofstream(root / "WebClient/games/quiz/controller.js") << "x";
        std::ofstream(root / "secret.txt") << "outside the served tree";
        std::error_code ec;
        // A link inside the served tree that points out of it. The error code overload keeps a
        // failed creation from throwing.
        fs::create_symlink("/etc/passwd", root / "WebClient/link", ec);
        HttpServer::Options options;
        options.DocumentRoot = root.string();
        // The same value as in the lumaro_local cookie that each request below carries.
        options.Capability = "c";
        server = std::make_unique<HttpServer>(options, "en", tasks, targets, targets);
    }
    ~Fixture() {
        // The server goes first, before the tree it serves is deleted.
        server.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    platform::TaskController tasks;
    // Declared before the server, which is built with tasks and targets and must be destroyed
    // before them.
    Targets targets;
    std::unique_ptr<HttpServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and shared by all later ones, so the server keeps its state between
    // inputs.
    static Fixture fixture;
    const std::string input(reinterpret_cast<const char*>(data), size);
    platform::HttpServerRequest request;
    // The first byte picks the method and is also the first byte of the target.
    request.method = size > 0 && data[0] % 3 == 0 ? "POST" : "GET";
    request.target = input;
    // Without a '?' find gives npos, and the whole input is the path.
    request.path = input.substr(0, input.find('?'));
    request.headers.emplace_back("Host", "127.0.0.1:" + std::to_string(fixture.server->Port()));
    request.headers.emplace_back("Cookie", "lumaro_local=c");
    request.remoteAddress = "127.0.0.1";
    const platform::HttpServerResponse response = fixture.server->Handle(request);
    if (!response.filePath.empty()) {
        std::error_code ec;
        // Resolves links and dot segments on both sides, so the comparison sees where the file
        // really lies.
        const fs::path served = fs::weakly_canonical(response.filePath, ec);
        const fs::path tree = fs::weakly_canonical(fixture.root / "WebClient", ec);
        const auto relative = served.lexically_relative(tree);
        // From the served tree, secret.txt is "../secret.txt", whose first component is "..".
        if (relative.empty() || *relative.begin() == "..")
            __builtin_trap();  // a file outside the served tree
    }
    fixture.tasks.Update();
    return 0;
}
