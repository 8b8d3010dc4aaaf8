#pragma once
// The leaderboard service against the stand-in leaderboard on a loopback port, with a stepped
// clock: frames advance the loop time and the clock together, HTTP is real.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "accounts/IAvatarsDataSource.h"
#include "devstack/Devstack.h"
#include "foundation/Config.h"
#include "foundation/Settings.h"
#include "leaderboards/LeaderboardService.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"
#include "tests/support/LocalEnvironment.h"

namespace Lumaro::Leaderboard::testing {

// 2026-12-20 12:00 UTC: the stand-in's season "36" (December 2026) is current, "37" starts on
// 2027-01-01.
inline constexpr int64_t kStartTime = 1797768000;
// Midnight UTC on 1 January, 993600 seconds (11.5 days) after kStartTime.
inline constexpr int64_t kNextSeasonStart = 1798761600;
inline constexpr const char* kUid = "5b0e2f7a-1111-4000-8000-00000000beef";

// An avatar source that records what it is asked and answers when told to.
class RecordingAvatars final : public Client::Users::IAvatarsDataSource {
public:
    struct Request {
        int32_t id;
        SpriteCallback callback;
        bool supressLogs;
    };
    // When false, requests stay in the list until the test passes them to Answer, in the order it
    // chooses.
    bool answerAtOnce = true;
    std::vector<Request> requests;

    // Builds a new image per call, so compare the Source text (id 7 gives "avatar:7") and not the
    // handles.
    static Client::ImageHandle Picture(int32_t id) {
        return std::make_shared<Client::Image>(Client::Image{"avatar:" + std::to_string(id), "png"});
    }
    void GetSpriteAsync(int32_t id, SpriteCallback callback, bool supressLogs) override {
        requests.push_back({id, callback, supressLogs});
        if (answerAtOnce)
            Answer(requests.back());
    }
    // The sprite is a local: the pointer given to the callback is valid only until the callback
    // returns.
    static void Answer(const Request& r) {
        Client::Users::AvatarSprite sprite{r.id, Picture(r.id)};
        r.callback(&sprite, true);
    }
    size_t Count(int32_t id) const {
        size_t n = 0;
        for (auto& r : requests)
            n += r.id == id;
        return n;
    }
};

class LeaderboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("LUMARO_TEST_ECHO"))
            platform::Debug::SetEchoToStderr(true);
        DevStack::DevstackOptions options;
        options.runShow = false;
        options.leaderboard.now = [this] { return mClock.UtcNow(); };
        options.leaderboard.winnersPerDay = 5;
        mStack = std::make_unique<DevStack::Devstack>(options);
        std::string error;
        // The environment is selected from the running stack, so the start comes first. A failure
        // ends SetUp here, with the pointers below still null.
        ASSERT_TRUE(mStack->Start(&error)) << error;
        Settings settings;
        ASSERT_TRUE(TestSupport::SelectLocalEnvironment(*mStack, (mDir.Path() / "settings.json").string(),
                                                        mPrefs, settings, error))
            << error;
        ASSERT_EQ(Config::LeaderboardUrl(), mStack->BaseUrl() + "/leaderboard/");
        mUsers = std::make_unique<Client::Users::DeviceUserContext>(mStorage);
        mAuth = std::make_unique<Client::Authentication::AuthController>(mHttp, *mUsers, mClock);
        mService = std::make_unique<LeaderboardService>(mHttp, mLoop.Tasks(), *mUsers, mAuth.get(), mClock);
        mService->DefaultSprite = mDefaultSprite;
    }
    void TearDown() override {
        // Reverse of the building order: the service was given the users and the authentication,
        // so it goes before them.
        mService.reset();
        mAuth.reset();
        mUsers.reset();
        mStack.reset();
        Config::Reset();
    }

    // Signs the context in as `uid` with a token of the stand-in (lifetime 0: already expired).
    void SignIn(const std::string& uid, int64_t lifetime = 3600) {
        mUsers->LoadUser(uid);
        mUsers->StoreCredentials(uid, Credential(uid, lifetime));
    }
    Client::Authentication::OAuthCredentials Credential(const std::string& sub, int64_t lifetime) {
        Client::Authentication::OAuthCredentials record(mClock);
        record.AccessToken = "Bearer " + mStack->Tokens().IssueAccessToken(sub, "public user", lifetime);
        record.TokenType = "Bearer";
        record.ExpiresIn = std::to_string(lifetime);
        record.Scope = "public user";
        record.ParseDates();
        return record;
    }

    // Runs frames without moving time until `done` holds (HTTP answers arrive in real time).
    template <class Predicate>
    bool PumpUntil(Predicate done, double seconds = 10) {
        // Real time, not mClock: the manual clock stands still while these frames run, so a
        // deadline on it would never pass.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mLoop.RunFrame(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The condition never holds, so frames run for the full time; tests use this to give an
    // unwanted request the chance to show up.
    void Settle(double seconds = 0.2) {
        PumpUntil([] { return false; }, seconds);
    }
    // Moves the clock and the loop together.
    void Step(double seconds) {
        // Clock first, so that code run in the frame already sees the new time.
        mClock.Advance(seconds);
        mLoop.RunFrame(static_cast<float>(seconds));
    }
    std::vector<nlohmann::ordered_json> Requests() const {
        return mStack->Recorded().Get(DevStack::RecordKind::Leaderboard);
    }
    std::string CurrentSeason() const { return mStack->Leaderboards().CurrentSeason(); }

    // Members are initialised in declaration order, so the clock and the tasks have to stay above
    // the loop, the HTTP client and the storage built from them.
    platform::testing::ManualClock mClock{
        std::chrono::system_clock::time_point{std::chrono::seconds{kStartTime}}};
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::testing::TempDirectory mDir;
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    Client::Authentication::CredentialStorage mStorage{mSecrets, mPrefs, mClock};
    platform::testing::LogCapture mLog;
    Client::ImageHandle mDefaultSprite = std::make_shared<Client::Image>(Client::Image{"default", "png"});
    std::unique_ptr<DevStack::Devstack> mStack;
    std::unique_ptr<Client::Users::DeviceUserContext> mUsers;
    std::unique_ptr<Client::Authentication::AuthController> mAuth;
    std::unique_ptr<LeaderboardService> mService;
};

}  // namespace Lumaro::Leaderboard::testing
