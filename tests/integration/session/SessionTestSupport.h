#pragma once
// The session's components against a devstack on loopback: real HTTP, a real bus, a guest token
// from the stand-in token service. Time is stepped: frames advance the loop and the clock
// together, and every step waits until the HTTP answers it started have arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "analytics/AnalyticsManager.h"
#include "asset_store/Trace.h"
#include "assets/AssetController.h"
#include "assets/LocalStorageController.h"
#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "foundation/Component.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "game_host/HeadlessGameHost.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"
#include "session/ConnectionController.h"
#include "session/IPlayerIdentity.h"
#include "session/LM3Services.h"
#include "session/SessionAssembly.h"
#include "session/SessionState.h"
#include "tests/support/LocalEnvironment.h"
#include "ui/LoggingDialogController.h"

namespace Lumaro::Client::testing {

using DevStack::Fault;
namespace RecordKind = DevStack::RecordKind;
namespace Routes = DevStack::Routes;
using GameHost::HeadlessGameHost;
using Networking::ConnectionController;
using Networking::ConnectStatus;
using Networking::LM3Services;

// Every line of the platform log while alive, in order.
class LogLines {
public:
    LogLines() {
        mId = platform::Debug::AddHandler(
            [this](platform::LogType type, const std::string& message, const std::string& stack) {
                std::lock_guard g(mLock);
                mLines.push_back({type, message + (stack.empty() ? "" : "\n" + stack)});
            });
    }
    ~LogLines() { platform::Debug::RemoveHandler(mId); }
    struct Line {
        platform::LogType type;
        std::string text;
    };
    std::vector<Line> Lines() const {
        std::lock_guard g(mLock);
        return mLines;
    }
    // Lines of the type that contain `part`.
    int Count(const std::string& part, platform::LogType type = platform::LogType::Log) const {
        std::lock_guard g(mLock);
        int n = 0;
        for (const auto& l : mLines)
            n += l.type == type && l.text.find(part) != std::string::npos;
        return n;
    }
    int CountAny(const std::string& part) const {
        std::lock_guard g(mLock);
        int n = 0;
        for (const auto& l : mLines)
            n += l.text.find(part) != std::string::npos;
        return n;
    }
    // The index of the first line containing `part`, -1 when none.
    int Find(const std::string& part) const {
        std::lock_guard g(mLock);
        for (size_t i = 0; i < mLines.size(); ++i)
            if (mLines[i].text.find(part) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

private:
    int mId = 0;
    mutable std::mutex mLock;  // guards mLines
    std::vector<Line> mLines;
};

// A join's outcomes as its callback reported them.
struct JoinOutcome {
    std::vector<std::pair<bool, std::string>> calls;
    std::vector<ConnectStatus> statusAtCall;
    ConnectionController::ConnectionCallback Callback(ConnectionController* cc = nullptr) {
        return [this, cc](bool ok, const std::string& message) {
            calls.emplace_back(ok, message);
            if (cc)
                statusAtCall.push_back(cc->ConnectionStatus());
        };
    }
};

class SessionTest : public ::testing::Test {
protected:
    // Options of the devstack; the show runs only where a test asks for it.
    virtual DevStack::DevstackOptions StackOptions() {
        DevStack::DevstackOptions options;
        options.runShow = false;
        return options;
    }
    // The headless host's options; by default it answers nothing.
    virtual HeadlessGameHost::Options HostOptions() {
        HeadlessGameHost::Options options;
        options.PersistentDataPath = mData.Path().string();
        options.AppVersion = "0.0.0";
        options.OsVersion = "Linux test";
        return options;
    }

    void SetUp() override {
        if (std::getenv("LUMARO_TEST_ECHO"))
            platform::Debug::SetEchoToStderr(true);
        MobileAssetStore::Trace::SetSink([](const std::string&) {});
        mStack = std::make_unique<DevStack::Devstack>(StackOptions());
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        ConfigureLocalEnvironment();
        CreateApp();
    }

    void TearDown() override {
        mStatuses.Reset();
        mRegistry.DestroyAll();
        mConnection = nullptr;
        mHost = nullptr;
        Settle(0.2);
        mStack->Stop();
        Config::Reset();
        MobileAssetStore::Trace::SetSink({});
    }

    // The app's "local" environment pointing at this devstack, read from the settings file the
    // devstack writes, as the app would read it.
    void ConfigureLocalEnvironment() {
        std::string error;
        ASSERT_TRUE(
            TestSupport::SelectLocalEnvironment(*mStack, mData / "settings.json", mPrefs, mSettings, error))
            << error;
    }

    void CreateApp() {
        mUsers = std::make_unique<Users::DeviceUserContext>(mStorage);
        mUsers->SetNickname("Tester");
        mAuth = &mRegistry.Create<Authentication::AuthController>(mHttp, *mUsers, mClock);
        mLocalStorage = &mRegistry.Create<Storage::LocalStorageController>(mData.Path().string(), mClock);
        CreateSession();
        mRegistry.StartAll();
        mRegistry.InitAll();
        ASSERT_TRUE(PumpUntil([this] { return mUsers->Credentials() && !mAuth->AuthenticationPending(); }))
            << "no guest credential";
        mCredential = mUsers->Credentials()->AccessToken;
    }

    // The session's components, wired as the app wires them.
    virtual void CreateSession() {
        auto session = Networking::AssembleSession(
            Networking::SessionCollaborators{mLoop, mRegistry, mHttp, mPrefs, mZip, *mUsers, mIdentity,
                                             *mAuth, *mLocalStorage, mAnalytics, mDialogs},
            Networking::SessionOptions{"1.2.3.4", ""},
            [this](const Networking::SessionParts& parts) -> GameHost::IGameHost& {
                mHost = &mRegistry.Create<HeadlessGameHost>(mLoop, parts.connection, parts.assets, *mUsers,
                                                            mIdentity, mAnalytics, HostOptions());
                return *mHost;
            });
        mState = &session.state;
        mServices = &session.services;
        mAssets = &session.assets;
        mConnection = &session.connection;
        mStatuses = mConnection->OnStatusChanged.Subscribe([this](ConnectStatus s) { mSeen.push_back(s); });
    }

    // Frames without moving time until `done` holds (answers arrive in real time).
    template <class Predicate>
    bool PumpUntil(Predicate done, double seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mLoop.RunFrame(0);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return true;
    }
    // Frames without moving time until no HTTP request, bus connect or posted work is left (at most
    // `seconds`).
    void Settle(double seconds = 5) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int quiet = 0;
        while (quiet < 3 && std::chrono::steady_clock::now() < deadline) {
            mLoop.RunFrame(0);
            const bool busy = mHttp.InFlight() > 0 || mTasks.HasPending() || BusConnecting();
            quiet = busy ? 0 : quiet + 1;
            if (busy)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // A bus connect is under way (its outcome arrives from the connect thread).
    bool BusConnecting() const {
        const auto* bus = mConnection ? mConnection->Bus() : nullptr;
        const auto* connection = bus ? bus->Connection() : nullptr;
        return connection && (connection->State() == BusClient::ConnectionState::Connecting ||
                              connection->State() == BusClient::ConnectionState::Disconnecting);
    }
    // Moves the loop and the clock by `seconds` in frames of `step`, letting every answer arrive.
    void Advance(double seconds, double step = 0.1) {
        for (double t = 0; t < seconds - 1e-9; t += step) {
            mClock.Advance(step);
            mLoop.RunFrame(static_cast<float>(step));
            Settle();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // Joins and runs until the callback has answered.
    void Join(JoinOutcome& outcome, double seconds = 15) {
        mConnection->JoinWithCode(mStack->JoinCode(), outcome.Callback(mConnection));
        ASSERT_TRUE(PumpUntil([&] { return !outcome.calls.empty(); }, seconds)) << "the join did not answer";
    }
    void JoinAndConnect() {
        JoinOutcome outcome;
        Join(outcome);
        ASSERT_EQ(outcome.calls.size(), 1u);
        ASSERT_TRUE(outcome.calls[0].first) << outcome.calls[0].second;
        ASSERT_TRUE(PumpUntil([&] { return mLog.Count("ConnectionController: SendPlayerInfo - ") > 0; }));
    }

    std::string RoomPath(const std::string& rest = {}) const {
        return std::string(Routes::RoomService) + "/room/" + mStack->RoomId() + rest;
    }
    void AddFault(Fault fault) { mStack->HttpFaults().Add(std::move(fault)); }
    size_t Records(const char* kind) const { return mStack->Recorded().Count(kind); }
    // Room requests the services queue sent, by the end of their address.
    int Sent(const std::string& urlEnd) const {
        int n = 0;
        for (const auto& line : mLog.Lines()) {
            const std::string prefix = "LM3Services: sendWebRequest ";
            if (line.text.rfind(prefix, 0) == 0 && line.text.size() >= urlEnd.size() &&
                line.text.compare(line.text.size() - urlEnd.size(), urlEnd.size(), urlEnd) == 0)
                ++n;
        }
        return n;
    }
    // The player's peer at the stand-in bus.
    std::optional<DevStack::BusServer::PeerInfo> PlayerPeer() {
        return mStack->Bus().WaitForPeer([](const DevStack::BusServer::PeerInfo& p) {
            return p.type == BusClient::PeerType::Player && p.connected;
        });
    }

    LogLines mLog;  // first, so it outlives everything that logs
    platform::testing::TempDirectory mData;
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    Authentication::CredentialStorage mStorage{mSecrets, mPrefs, mClock};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::linux_impl::LibZipArchiveOpener mZip;
    AnalyticsManager mAnalytics;
    UI::LoggingDialogController mDialogs;
    Users::LocalPlayerIdentity mIdentity;
    Settings mSettings;
    std::unique_ptr<DevStack::Devstack> mStack;
    std::unique_ptr<Users::DeviceUserContext> mUsers;
    Lumaro::ComponentRegistry mRegistry{mLoop};
    Authentication::AuthController* mAuth = nullptr;
    Storage::LocalStorageController* mLocalStorage = nullptr;
    Networking::SessionState* mState = nullptr;
    LM3Services* mServices = nullptr;
    Networking::AssetController* mAssets = nullptr;
    ConnectionController* mConnection = nullptr;
    HeadlessGameHost* mHost = nullptr;
    Lumaro::Subscription mStatuses;
    std::vector<ConnectStatus> mSeen;
    std::string mCredential;
};

}  // namespace Lumaro::Client::testing
