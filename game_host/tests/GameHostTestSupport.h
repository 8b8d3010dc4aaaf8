/*
 * Builds the whole client in one test process against a local devstack. SetUp starts the stack,
 * points the settings at it, lets a test write resources and then creates the components, which
 * get references to the fixture's clock, loop, stores and HTTP client. Tests drive them with
 * PumpUntil and Settle, which run frames without moving the clock, or with Step, which moves both.
 * The join helpers play the page: StartJoin leads to the index load, CompletePageLoad reports it
 * finished, and JoinAndLoad does both and waits for the answer.
 */
#pragma once
// The game host against a devstack on loopback: the session's components as the app wires them,
// the HTML game controller with its real local web server on a port chosen at run time, and a
// scripted web view in which the test plays the page's part (finishing loads, answering scripts,
// calling the server's routes over real HTTP). Time is stepped: frames advance the loop and the
// clock together.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "accounts/Portal.h"
#include "analytics/AnalyticsManager.h"
#include "asset_store/Trace.h"
#include "assets/AssetController.h"
#include "assets/LocalStorageController.h"
#include "devstack/Devstack.h"
#include "devstack/PortalService.h"
#include "devstack/SettingsFile.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "game_host/GameViews.h"
#include "game_host/HtmlGameController.h"
#include "game_host/LanguageManager.h"
#include "native_bridge/DesktopNativeBridge.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/testing/FixedReachability.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/ScriptedWebView.h"
#include "platform/testing/TempDirectory.h"
#include "session/ConnectionController.h"
#include "session/IPlayerIdentity.h"
#include "session/LM3Services.h"
#include "session/SessionAssembly.h"
#include "session/SessionState.h"
#include "tests/support/LocalEnvironment.h"
#include "ui/LoggingDialogController.h"

namespace Lumaro::Client::GameHost::testing {

using Networking::ConnectionController;
using Networking::ConnectStatus;
using platform::LogType;
using platform::testing::ScriptedWebView;

// One answer of the local web server, read with libcurl (paths sent exactly as written).
struct Fetched {
    // Stays 0 when no response came; `error` then holds libcurl's message.
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string error;

    // Returns the first match, ignoring case. An absent header and an empty one both give an empty
    // string.
    std::string Header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (platform::EqualsIgnoreCase(key, name))
                return value;
        return {};
    }
    // Counts repeated headers, which Header would hide by returning the first.
    int HeaderCount(const std::string& name) const {
        int n = 0;
        for (const auto& h : headers)
            n += platform::EqualsIgnoreCase(h.first, name);
        return n;
    }
};

// libcurl may call this several times for one body, so the data is appended. Returning any other
// count than the one received would make it abort the transfer.
inline size_t CollectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Called once for each header line. The status line, such as "HTTP/1.1 200 OK", and the empty
// closing line have no colon and are skipped.
inline size_t CollectHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' '))
            value.erase(0, 1);
        // libcurl passes the line with its CRLF, which would otherwise break comparisons with the
        // value.
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        static_cast<Fetched*>(out)->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

// A blocking GET from the calling thread; `headers` as "Name: value" lines.
inline Fetched Fetch(const std::string& url, const std::vector<std::string>& headers = {}) {
    Fetched result;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Without this libcurl resolves "/../" and "/./" itself, and the server would never see such
    // paths.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // libcurl does not copy the list, so it is freed only after the transfer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
    // Bounds the blocking call: no frames run on the calling thread while it waits.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Ignores a proxy set in the environment, which could not reach this machine's loopback
    // server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        result.error = curl_easy_strerror(code);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return result;
}

// Tests adjust the setup by overriding StackOptions, ServerPort, DeviceLocale or PrepareResources.
// These are called from SetUp, when the derived object is complete, so the overrides take effect.
class GameHostTest : public ::testing::Test {
protected:
    virtual DevStack::DevstackOptions StackOptions() {
        DevStack::DevstackOptions options;
        options.runShow = false;
        options.httpThreadPerConnection = true;  // the template waits hold one picture back
        options.extraRoutes = DevStack::MountPortal(mPortalService);
        return options;
    }
    // The port the local web server asks for first (0: any free one).
    virtual uint16_t ServerPort() { return 0; }
    // The device locale the language manager reads.
    virtual std::string DeviceLocale() { return "fr-ca"; }

    void SetUp() override {
        if (std::getenv("LUMARO_TEST_ECHO"))
            platform::Debug::SetEchoToStderr(true);
        // An empty function that discards trace lines; TearDown clears the sink again.
        MobileAssetStore::Trace::SetSink([](const std::string&) {});
        mStack = std::make_unique<DevStack::Devstack>(StackOptions());
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        // Needs the started stack, and must come before CreateApp, whose components take the
        // preferences written here.
        ConfigureLocalEnvironment();
        PrepareResources();
        CreateApp();
    }
    // Writes packaged resources (mResources) before the app is created.
    virtual void PrepareResources() {}

    void TearDown() override {
        // The components go first, while the loop, the HTTP client and the stack they use still
        // exist. The frames after it let outstanding requests finish before the stack stops.
        mRegistry.DestroyAll();
        Settle(0.2);
        mStack->Stop();
        Config::Reset();
        MobileAssetStore::Trace::SetSink({});
    }

    void ConfigureLocalEnvironment() {
        std::string error;
        ASSERT_TRUE(
            TestSupport::SelectLocalEnvironment(*mStack, mData / "settings.json", mPrefs, mSettings, error))
            << error;
    }

    // Creates the components in dependency order, since each takes references to earlier ones.
    // Nothing is started until all exist, and the method returns once the guest credential has
    // arrived.
    void CreateApp() {
        mUsers = std::make_unique<Users::DeviceUserContext>(mStorage);
        mUsers->SetNickname("Tester");
        mAuth = &mRegistry.Create<Authentication::AuthController>(mHttp, *mUsers, mClock);
        mPortal = &mRegistry.Create<Networking::Portal>(
            mHttp, mLoop.Tasks(), mClock, *mAuth, *mUsers, mDialogs, mReachability, mPrefs,
            [] { return LanguageManager::GetCurrentLocale(); }, Networking::RuntimePlatform::LinuxDesktop);
        mLanguages = &mRegistry.Create<LanguageManager>(
            LanguageManager::Options{mResources.Path().string(), mData.Path().string()}, mPrefs,
            [this] { return DeviceLocale(); },
            [this](const std::string& locale, Networking::WebRequestCallBack callback) {
                // mPortal is read when a language is requested, not when the lambda is made.
                mPortal->GetLanguageUpgradeAsync(locale, std::move(callback));
            });
        mLocalStorage = &mRegistry.Create<Storage::LocalStorageController>(mData.Path().string(), mClock);
        HtmlGameController::Options options;
        options.PersistentDataPath = mData.Path().string();
        options.Port = ServerPort();
        // A factory rather than one listener, so the controller can make a new one when it
        // replaces its server.
        options.Listener = [] { return std::make_unique<platform::linux_impl::MhdHttpServer>(); };
        options.OsVersion = "Linux test";
        options.AppVersion = "0.0.0";
        options.Carrier = "none";
        auto session = Networking::AssembleSession(
            Networking::SessionCollaborators{mLoop, mRegistry, mHttp, mPrefs, mZip, *mUsers, mIdentity,
                                             *mAuth, *mLocalStorage, mAnalytics, mDialogs},
            Networking::SessionOptions{"1.2.3.4", mPackages.Path().string()},
            [&](const Networking::SessionParts& parts) -> IGameHost& {
                // The host needs the connection and assets that the assembly makes, and the
                // assembly needs the host, so the host is created in this callback.
                mHost = &mRegistry.Create<HtmlGameController>(
                    HtmlGameController::Collaborators{mLoop, mView, parts.connection, parts.assets, *mAuth,
                                                      *mUsers, mIdentity, mAnalytics, mNative, mMotion,
                                                      mMotion, mViews},
                    options);
                return *mHost;
            });
        mState = &session.state;
        mServices = &session.services;
        mAssets = &session.assets;
        mConnection = &session.connection;
        // Looks up mAnswer at each script, so a test can replace it at any time after SetUp.
        mView.SetResponder([this](const std::string& script) { return mAnswer(script); });
        mRegistry.StartAll();
        mRegistry.InitAll();
        ASSERT_TRUE(PumpUntil([this] { return mUsers->Credentials() && !mAuth->AuthenticationPending(); }))
            << "no guest credential";
    }

    // Frames without moving time until `done` holds (answers arrive in real time).
    template <class Predicate>
    bool PumpUntil(Predicate done, double seconds = 10) {
        // The deadline runs on the real clock, because the manual clock stands still here. Timers
        // in the app therefore do not fire, however long the wait takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The condition is checked before the deadline, so one that already holds succeeds without
        // running a frame.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mLoop.RunFrame(0);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return true;
    }
    // Runs frames until three in a row find no request in flight and no pending task. Reaching the
    // deadline is not a failure, so callers must check the outcome themselves.
    void Settle(double seconds = 5) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int quiet = 0;
        while (quiet < 3 && std::chrono::steady_clock::now() < deadline) {
            mLoop.RunFrame(0);
            const bool busy = mHttp.InFlight() > 0 || mTasks.HasPending();
            // A busy frame starts the count again, because an answer may queue more work: quiet,
            // quiet, busy leaves 0, not 2.
            quiet = busy ? 0 : quiet + 1;
            if (busy)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // One frame of `seconds`, moving the clock with it.
    void Step(double seconds) {
        // The clock moves first, so that code run in the frame sees the new time.
        mClock.Advance(seconds);
        mLoop.RunFrame(static_cast<float>(seconds));
    }

    // --- The page's part.
    std::string Url(const std::string& path) const { return mHost->Server()->BaseUrl() + path; }
    // A request the page makes to its own server.
    Fetched PageRequest(const std::string& pathAndQuery) {
        // Sends what a browser would send for a request from the page itself. The call blocks the
        // loop's thread, so its effects on the main loop show only in later frames.
        return Fetch(Url(pathAndQuery), {"Origin: " + mHost->Server()->Origin(),
                                         "Sec-Fetch-Site: same-origin", "Cookie: " + PageCookies()});
    }
    // The Cookie header the page's requests carry.
    std::string PageCookies() const { return mView.CookieHeader(Url("")); }
    std::string IndexUrl() const { return mHost->BaseUrl() + HtmlGameController::INDEX_PAGE; }
    // Loads of the index page the controller asked for.
    int IndexLoads() const {
        int n = 0;
        // rfind with position 0 tests for a prefix. The random number after it differs between
        // loads and is ignored.
        for (const auto& load : mView.Loads())
            n += load.kind == ScriptedWebView::Load::Kind::Url &&
                 load.url.rfind(IndexUrl() + "?random=", 0) == 0;
        return n;
    }
    // Scripts evaluated that start with `prefix`.
    std::vector<std::string> ScriptsStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& s : mView.Scripts())
            if (s.rfind(prefix, 0) == 0)
                out.push_back(s);
        return out;
    }

    // Starts joining the room; returns once the web client is downloaded and its index page was
    // asked for (the join then waits for the page).
    void StartJoin() {
        // The answer can come long after this method has returned, so it is kept in mJoinAnswer.
        mConnection->JoinWithCode(mStack->JoinCode(), [this](bool ok, const std::string& message) {
            mJoinAnswer = std::make_pair(ok, message);
        });
        // Allows 20 seconds of real time, since the web client is downloaded first.
        ASSERT_TRUE(PumpUntil([&] { return IndexLoads() > 0; }, 20)) << "the index page was not loaded";
        ASSERT_TRUE(mAssets->WebClientDownloaded());
    }
    // The page finishes loading and reports "load_complete"; waits until the web client is ready.
    void CompletePageLoad() {
        mView.FinishPage(200);
        // The status only shows that the server took the request; readiness follows in the frames
        // run below.
        ASSERT_EQ(PageRequest("load_complete").status, 200);
        ASSERT_TRUE(PumpUntil([&] { return mHost->WebClientReady(); }))
            << "the web client did not become ready";
    }
    // A whole join with the page loading as a browser would.
    void JoinAndLoad() {
        // A failed ASSERT leaves only the helper it stands in. This wrapper makes the caller stop
        // too.
        ASSERT_NO_FATAL_FAILURE(StartJoin());
        ASSERT_NO_FATAL_FAILURE(CompletePageLoad());
        ASSERT_TRUE(PumpUntil([&] { return mJoinAnswer.has_value(); }, 20)) << "the join did not answer";
        ASSERT_TRUE(mJoinAnswer->first) << mJoinAnswer->second;
    }

    platform::testing::LogCapture mLog;  // first, so it outlives everything that logs
    platform::testing::TempDirectory mData;
    platform::testing::TempDirectory mResources;
    platform::testing::TempDirectory mPackages;
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    // Members are destroyed in reverse order, so what holds references, such as this loop, is
    // declared after what it refers to.
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    platform::testing::FixedReachability mReachability{true};
    Authentication::CredentialStorage mStorage{mSecrets, mPrefs, mClock};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::linux_impl::LibZipArchiveOpener mZip;
    AnalyticsManager mAnalytics;
    UI::LoggingDialogController mDialogs;
    Users::LocalPlayerIdentity mIdentity;
    Native::DesktopNativeBridge mNative{Native::DesktopNativeBridge::Options{"", {}}};
    DesktopDeviceMotion mMotion;
    TrackedGameViews mViews;
    ScriptedWebView mView{&mTasks};
    // Every script succeeds unless a test says otherwise.
    std::function<std::optional<platform::WebViewScriptResult>(const std::string&)> mAnswer =
        [](const std::string&) { return platform::WebViewScriptResult{}; };
    Settings mSettings;
    // Declared before the stack, so it outlives the stack whose routes were mounted with it.
    std::unique_ptr<DevStack::PortalService> mPortalService;
    std::unique_ptr<DevStack::Devstack> mStack;
    std::unique_ptr<Users::DeviceUserContext> mUsers;
    // Declared after the services its components use. TearDown already destroys the components, so
    // the pointers below must not be used after that.
    Lumaro::ComponentRegistry mRegistry{mLoop};
    Authentication::AuthController* mAuth = nullptr;
    Networking::Portal* mPortal = nullptr;
    LanguageManager* mLanguages = nullptr;
    Storage::LocalStorageController* mLocalStorage = nullptr;
    Networking::SessionState* mState = nullptr;
    Networking::LM3Services* mServices = nullptr;
    Networking::AssetController* mAssets = nullptr;
    ConnectionController* mConnection = nullptr;
    HtmlGameController* mHost = nullptr;
    // Empty until the join has answered; then success and the message.
    std::optional<std::pair<bool, std::string>> mJoinAnswer;
};

}  // namespace Lumaro::Client::GameHost::testing
