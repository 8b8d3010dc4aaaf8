#pragma once
// The user model, the token controller and the portal pipeline against the stand-in token service
// and portal on a loopback port. Frames move the loop time and the clock together; HTTP is real.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/INamesDataSource.h"
#include "accounts/Portal.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "devstack/PortalService.h"
#include "foundation/Config.h"
#include "platform/Crypto.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/testing/FixedReachability.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"
#include "ui/LoggingDialogController.h"

namespace Lumaro::Client::testing {

// A name list in memory; the random pool hands out its ids in turn.
class ListNames final : public Users::INamesDataSource {
public:
    ListNames(std::map<int, std::string> names, std::vector<int> pool)
        : mNames(std::move(names)), mPool(std::move(pool)) {}
    std::optional<std::string> GetName(int id) override {
        auto it = mNames.find(id);
        return it == mNames.end() ? std::nullopt : std::optional(it->second);
    }
    int GetRandomNameId() override { return mPool[mNext++ % mPool.size()]; }

private:
    std::map<int, std::string> mNames;
    std::vector<int> mPool;
    size_t mNext = 0;
};

inline constexpr const char* kPlayerName = "player@lumaro.example";
inline constexpr const char* kPlayerPassword = "correct-horse";
inline constexpr const char* kPlayerUid = "6a1e7c7e-0000-4000-8000-0000000000aa";

class UserModelTest : public ::testing::Test {
protected:
    using Json = nlohmann::json;

    // The clock starts at the real time moved by `offset`, so local edits can be made older or
    // newer than what the stand-in portal stamps with its own clock.
    explicit UserModelTest(std::chrono::seconds offset = std::chrono::seconds{0})
        : mClock(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset) {}

    void SetUp() override {
        if (std::getenv("LUMARO_TEST_ECHO"))
            platform::Debug::SetEchoToStderr(true);
        mGuestPassword = platform::NewGuid();
        std::string credential(128, '\0');
        platform::RandomBytes(
            std::span(reinterpret_cast<std::uint8_t*>(credential.data()), credential.size()));
        mClientAuthorization = "Basic " + platform::Base64Encode(credential);

        DevStack::PortalStackOptions options;
        options.tokens.guestPassword = mGuestPassword;
        options.portal.clientAuthorization = mClientAuthorization;
        mFilterAuthorization = "Bearer " + platform::NewGuid();
        options.contentFilterAuthorization = mFilterAuthorization;
        options.contentFilterWords = {"GRUMP"};
        mStack = std::make_unique<DevStack::PortalStack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        mStack->Tokens().AddUser({kPlayerName, kPlayerPassword, kPlayerUid});

        Settings settings;
        settings.hasLocal = true;
        settings.local.baseUrl = mStack->BaseUrl();
        settings.local.accounts.portalUrl = mStack->PortalUrl();
        settings.local.accounts.authUrl = mStack->AuthUrl();
        settings.local.accounts.guestPassword = mGuestPassword;
        settings.portalV2Authorization = mClientAuthorization;
        settings.contentFilterAuthorization = mFilterAuthorization;
        settings.local.gatewayUrl = mStack->BaseUrl() + "/gateway";
        mPrefs.SetString(EnvironmentConfig::EnvironmentKey, EnvironmentConfig::LocalKey);
        mPrefs.SetString(EnvironmentConfig::EnvironmentHotfixKey, "true");
        Config::Reset();
        Config::Initialise(mPrefs, settings);
    }

    void TearDown() override {
        DestroyApp();
        mStack.reset();
        Config::Reset();
    }

    // The account components in the order the app creates them.
    void CreateApp() {
        mUsers = std::make_unique<Users::UserManager>(Users::UserManager::Collaborators{
            mPrefs, mSecrets, mClock, mLoop.Tasks(), mDeviceInfo, mAnalytics, mDataDir.Path().string()});
        mUsers->SetNamesDataSource(&mNames);
        mAuth = std::make_unique<Authentication::AuthController>(mHttp, *mUsers, mClock);
        mPortal = std::make_unique<Networking::Portal>(
            mHttp, mLoop.Tasks(), mClock, *mAuth, *mUsers, mDialogs, mReachability, mPrefs,
            [] { return std::string("en"); }, Networking::RuntimePlatform::LinuxDesktop);
        mUsers->SetPortal(mPortal.get());
    }
    // Starts them and waits for the guest token.
    void StartApp() {
        CreateApp();
        mUsers->Start();
        mAuth->Start();
        ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); })) << "no guest token";
    }
    void DestroyApp() {
        mPortal.reset();
        mAuth.reset();
        mUsers.reset();
    }

    // Signs in by e-mail and waits for the user token.
    void SignIn() {
        std::optional<bool> result;
        mAuth->LoginWithEmail(kPlayerName, kPlayerPassword,
                              [&](const platform::HttpResponse*, bool ok) { result = ok; });
        ASSERT_TRUE(PumpUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(*result);
        ASSERT_TRUE(mUsers->CurrentUser().IsLoggedIn());
        ASSERT_TRUE(PumpUntil([&] { return mPortal->IsReadyToSendRequests(); }));
    }

    // Runs the user's profile sync and waits for its outcome.
    bool Sync(bool isLogin) {
        std::optional<bool> result;
        mUsers->CurrentUser().SyncWithPortal([&](bool ok) { result = ok; }, isLogin);
        EXPECT_TRUE(PumpUntil([&] { return result.has_value(); }));
        Settle();
        return result.value_or(false);
    }

    // Runs frames without moving time until `done` holds (answers arrive in real time).
    template <class Predicate>
    bool PumpUntil(Predicate done, double seconds = 10) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            mLoop.RunFrame(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void Settle(double seconds = 0.2) {
        PumpUntil([] { return false; }, seconds);
    }
    // Moves the clock and the loop by `seconds` in frames of `frame` seconds, letting answers in.
    void Advance(double seconds, double frame = 0.25) {
        for (double done = 0; done < seconds - 1e-9; done += frame) {
            mClock.Advance(frame);
            mLoop.RunFrame(static_cast<float>(frame));
            Settle(0.01);
        }
    }

    // Requests the app sent to the portal for an API path, by method.
    size_t PortalRequests(const std::string& method, const std::string& apiPath) const {
        size_t n = 0;
        for (const auto& r : mStack->GetRecords().Get(DevStack::RecordKind::Portal))
            n += r["method"] == method && r["path"] == "/api/v2" + apiPath;
        return n;
    }
    // A change another device makes to the portal's copy of the player's profile.
    void EditOnAnotherDevice(const std::vector<std::pair<std::string, std::string>>& fields) {
        platform::UrlEncodedForm form;
        for (const auto& [key, value] : fields)
            form.Add(key, value);
        platform::HttpRequest request;
        request.method = platform::HttpMethod::Post;
        request.url = mStack->PortalUrl() + "/api/v2/player/profile";
        const std::string token =
            mStack->Tokens().IssueAccessToken(kPlayerUid, "public user_read user_write", 3600);
        request.headers = {{"Authorization", "Bearer " + token}};
        request.SetForm(form);
        std::optional<int> status;
        mHttp.Send(std::move(request), [&](const platform::HttpResponse& r) { status = r.statusCode; });
        ASSERT_TRUE(PumpUntil([&] { return status.has_value(); }));
        ASSERT_EQ(*status, 200);
    }
    void AddFault(DevStack::Fault fault) { mStack->GetFaults().Add(std::move(fault)); }

    platform::testing::TempDirectory mDataDir;
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    platform::testing::FixedReachability mReachability{true};
    platform::linux_impl::LinuxDeviceInfo mDeviceInfo;
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    AnalyticsManager mAnalytics;
    UI::LoggingDialogController mDialogs;
    ListNames mNames{{{1, "SWIFT FOX"}, {2, "BRAVE OWL"}, {3, "LUCKY CAT"}}, {3, 2}};
    platform::testing::LogCapture mCapture;

    std::string mGuestPassword;
    std::string mClientAuthorization;
    std::string mFilterAuthorization;
    std::unique_ptr<DevStack::PortalStack> mStack;
    std::unique_ptr<Users::UserManager> mUsers;
    std::unique_ptr<Authentication::AuthController> mAuth;
    std::unique_ptr<Networking::Portal> mPortal;
};

}  // namespace Lumaro::Client::testing
