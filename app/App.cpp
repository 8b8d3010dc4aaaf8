#include "app/App.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "foundation/Component.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/Task.h"
#include "platform/TaskController.h"

namespace Lumaro::App {

namespace fs = std::filesystem;

namespace {

std::string DefaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return (fs::path(xdg) / "lumaro").string();
    if (const char* home = std::getenv("HOME"); home && *home) {
        return (fs::path(home) / ".local" / "share" / "lumaro").string();
    }
    return (fs::current_path() / "lumaro-data").string();
}

}  // namespace

struct App::Impl {
    AppOptions options;
    platform::TaskController taskController;
    platform::FrameLoop loop{platform::SystemClock::Instance(), taskController};
    ComponentRegistry registry{loop};
    platform::TaskScope tasks{loop.Tasks()};

    platform::Task StopAfter(double seconds) {
        co_await platform::WaitForSeconds(seconds);
        platform::Debug::Log("App: run time over, stopping.");
        loop.Stop();
    }
};

App::App(AppOptions options) : mImpl(std::make_unique<Impl>()) {
    mImpl->options = std::move(options);
    if (mImpl->options.dataDir.empty()) mImpl->options.dataDir = DefaultDataDir();
    platform::TaskController::SetMain(&mImpl->taskController);
}

App::~App() {
    mImpl->tasks.StopAll();
    mImpl->registry.DestroyAll();
    platform::TaskController::SetMain(nullptr);
}

bool App::Initialise() {
    std::error_code ec;
    fs::create_directories(mImpl->options.dataDir, ec);
    if (ec) {
        std::fprintf(stderr, "lumaro: cannot create the data directory %s: %s\n", mImpl->options.dataDir.c_str(),
                     ec.message().c_str());
        return false;
    }
    mImpl->registry.StartAll();
    return true;
}

int App::Run() {
    Impl& m = *mImpl;
    m.registry.InitAll();
    if (m.options.runForSeconds) m.tasks.Start(m.StopAfter(*m.options.runForSeconds));
    m.loop.Run();
    // Leaving like a phone app going to the background: everything is written out first.
    m.registry.PauseAll(true);
    return 0;
}

void App::RequestStop() {
    // Runs on the signal watcher thread; the loop stops after the current frame.
    mImpl->loop.Stop();
}

}  // namespace Lumaro::App
