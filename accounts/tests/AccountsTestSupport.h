#pragma once
// The app's account components against the stand-in token service and portal on a loopback port,
// with a stepped clock: frames advance the loop time and the clock together, HTTP is real.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "accounts/Portal.h"
#include "devstack/PortalService.h"
#include "devstack/Services.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "platform/Crypto.h"
#include "platform/FrameLoop.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/testing/FixedReachability.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"
#include "ui/LoggingDialogController.h"

namespace Lumaro::Client::testing {

using Authentication::AuthController;
using Authentication::CredentialStorage;
using Authentication::OAuthCredentials;
using Networking::FormFields;
using Networking::HeaderMap;
using Networking::Portal;
using Networking::WebRequestCallBack;
using Users::DeviceUserContext;
using Json = nlohmann::json;

inline constexpr const char* kUserName = "player@lumaro.example";
inline constexpr const char* kUserPassword = "correct-horse";
inline constexpr const char* kUserUid = "4f9d2c8e-0000-4000-8000-00000000c0de";
inline constexpr const char* kLocale = "fr-ca";

// Every result a callback received, in order.
struct Outcome {
    std::vector<bool> results;
    std::vector<int> statuses;
    std::vector<std::string> bodies;
    WebRequestCallBack Callback() {
        return [this](const platform::HttpResponse* r, bool ok) {
            results.push_back(ok);
            statuses.push_back(r ? r->statusCode : -1);
            bodies.push_back(r ? r->body : std::string{});
        };
    }
    size_t Count() const { return results.size(); }
};

class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("LUMARO_TEST_ECHO"))
            platform::Debug::SetEchoToStderr(true);
        // Deployment values of this run, made up here: nothing is built in.
        mGuestPassword = platform::NewGuid();
        std::string credential(128, '\0');
        platform::RandomBytes(
            std::span(reinterpret_cast<std::uint8_t*>(credential.data()), credential.size()));
        mClientAuthorization = "Basic " + platform::Base64Encode(credential);

        DevStack::PortalStackOptions options;
        options.tokens.guestPassword = mGuestPassword;
        options.portal.clientAuthorization = mClientAuthorization;
        mStack = std::make_unique<DevStack::PortalStack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        mStack->Tokens().AddUser({kUserName, kUserPassword, kUserUid});
        Configure(mStack->AuthUrl());

        mLog = std::make_unique<Client::Log>(mDataDir.Path().string(), "0.0.0", "", "test-device",
                                             mDeviceInfo, mClock);
    }

    void TearDown() override {
        DestroyApp();
        if (mLog) {
            mLog->WriteToDisk();
            ExpectNoIssuedSecretInLogs();
            mLog.reset();
        }
        mStack.reset();
        Config::Reset();
    }

    // Selects the "local" environment on the stand-ins, with the token service at `authUrl`.
    void Configure(const std::string& authUrl) {
        Settings settings;
        settings.hasLocal = true;
        settings.local.baseUrl = mStack->BaseUrl();
        settings.local.accounts.portalUrl = mStack->PortalUrl();
        settings.local.accounts.authUrl = authUrl;
        settings.local.accounts.guestPassword = mGuestPassword;
        settings.portalV2Authorization = mClientAuthorization;
        mPrefs.SetString(EnvironmentConfig::EnvironmentKey, EnvironmentConfig::LocalKey);
        mPrefs.SetString(EnvironmentConfig::EnvironmentHotfixKey, "true");
        Config::Reset();
        Config::Initialise(mPrefs, settings);
        ASSERT_EQ(Config::AuthUrl(), authUrl);
    }

    void CreateApp() {
        mUsers = std::make_unique<DeviceUserContext>(mStorage);
        mAuth = std::make_unique<AuthController>(mHttp, *mUsers, mClock, mTokenTimeout);
        mPortal = std::make_unique<Portal>(
            mHttp, mLoop.Tasks(), mClock, *mAuth, *mUsers, mDialogs, mReachability, mPrefs,
            [] { return std::string(kLocale); }, Networking::RuntimePlatform::LinuxDesktop);
    }
    void StartApp() {
        CreateApp();
        mAuth->Start();
    }
    void DestroyApp() {
        mPortal.reset();
        mAuth.reset();
        mUsers.reset();
    }

    // Runs frames without moving time until `done` holds (HTTP answers arrive in real time).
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
    // Lets answers in flight arrive without moving time.
    void Settle(double seconds = 0.3) {
        PumpUntil([] { return false; }, seconds);
    }
    // Moves the clock and the loop together.
    void Step(double seconds) {
        mClock.Advance(seconds);
        mLoop.RunFrame(static_cast<float>(seconds));
    }

    // Token grants the token service answered, by grant type ("client_credentials", "password",
    // "refresh_token").
    size_t Grants(const std::string& grant) const {
        size_t n = 0;
        for (const auto& r : mStack->GetRecords().Get(DevStack::RecordKind::Token))
            n += r["grant"] == grant;
        return n;
    }
    // Token requests the app sent (answered by the service or by a scripted fault).
    int TokenRequests() const {
        return mCapture.Count(platform::LogType::Log,
                              "AuthController: sendRequest - " + Config::AuthUrl() + "token");
    }
    void ForgetRecord(const std::string& uid) { mSecrets.Delete(OAuthCredentials::StorageKey(uid)); }
    // The portal's records of the requests it received (on `path` when given).
    std::vector<Json> PortalRequests(const std::string& path = {}) const {
        std::vector<Json> out;
        for (auto& r : mStack->GetRecords().Get(DevStack::RecordKind::Portal)) {
            if (path.empty() || r["path"] == path)
                out.push_back(Json::parse(r.dump()));
        }
        return out;
    }
    std::string ApiPath(const std::string& path) const { return std::string("/api/v2") + path; }

    // A stored token record for the uid, as an earlier run would have left it.
    void StoreRecord(const std::string& uid, const std::string& scope, int64_t lifetime) {
        OAuthCredentials record(mClock);
        record.AccessToken = "Bearer " + mStack->Tokens().IssueAccessToken(uid, scope, lifetime);
        record.TokenType = "Bearer";
        record.ExpiresIn = std::to_string(lifetime);
        record.Scope = scope;
        ASSERT_TRUE(OAuthCredentials::Save(mStorage, record, uid));
    }
    std::string DeviceId() { return mPrefs.GetString(DeviceUserContext::KEY_DEVICE_ID); }

    // A token answer the stand-in would give, with the lifetime text the test wants.
    std::string TokenAnswer(const std::string& sub, const std::string& scope, const Json& expiresIn) {
        return Json{{"access_token", mStack->Tokens().IssueAccessToken(sub, scope, 3600)},
                    {"token_type", "Bearer"},
                    {"expires_in", expiresIn},
                    {"scope", scope}}
            .dump();
    }
    // A scripted fault on a path: answer `status` with `body` (0: serve as usual) after `delay`
    // seconds, for `count` requests (-1: until cleared).
    void AddFault(const std::string& path, int status, std::string body = "{}", double delay = 0,
                  int count = -1) {
        DevStack::Fault fault;
        fault.path = path;
        fault.status = status;
        fault.body = std::move(body);
        fault.delaySeconds = delay;
        fault.count = count;
        mStack->GetFaults().Add(std::move(fault));
    }
    static Users::Data::FacebookData Facebook(std::string token, std::string userId, std::string email) {
        Users::Data::FacebookData fb;
        fb.AccessToken = std::move(token);
        fb.UserId = std::move(userId);
        fb.Email = std::move(email);
        return fb;
    }
    static Users::Data::AppleData Apple(std::string token) {
        Users::Data::AppleData data;
        data.AccessToken = std::move(token);
        return data;
    }
    std::string TokenPath() const { return std::string(DevStack::Routes::Auth) + "/token"; }
    std::string PortalPath(const std::string& apiPath) const {
        return std::string(DevStack::Routes::Portal) + "/api/v2" + apiPath;
    }

    // No token the stand-ins issued, nor its signature or its payload's unique id, is in any log
    // file of this run.
    void ExpectNoIssuedSecretInLogs() {
        std::string logs;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mDataDir.Path())) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            logs += text.str();
        }
        ASSERT_FALSE(logs.empty()) << "the run wrote no log";
        for (const std::string& secret : mStack->IssuedSecrets()) {
            if (secret.size() < 16)
                continue;  // made-up answers of the tests
            EXPECT_EQ(logs.find(secret), std::string::npos) << "a token is in the log";
            auto dot = secret.rfind('.');
            if (dot == std::string::npos || secret.size() - dot < 16)
                continue;
            EXPECT_EQ(logs.find(secret.substr(dot + 1)), std::string::npos)
                << "a token signature is in the log";
            auto payload = Authentication::AuthController::DecodeTokenPayload(secret);
            if (payload && payload->contains("jti")) {
                EXPECT_EQ(logs.find((*payload)["jti"].get<std::string>()), std::string::npos)
                    << "a decoded token payload is in the log";
            }
        }
    }

    platform::testing::TempDirectory mDataDir;
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    platform::testing::FixedReachability mReachability{true};
    platform::linux_impl::LinuxDeviceInfo mDeviceInfo;
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    CredentialStorage mStorage{mSecrets, mPrefs, mClock};
    UI::LoggingDialogController mDialogs;
    platform::testing::LogCapture mCapture;

    double mTokenTimeout = Config::RequestTimeout;  // of the token requests, in real seconds
    std::string mGuestPassword;
    std::string mClientAuthorization;
    std::unique_ptr<DevStack::PortalStack> mStack;
    std::unique_ptr<Client::Log> mLog;
    std::unique_ptr<DeviceUserContext> mUsers;
    std::unique_ptr<AuthController> mAuth;
    std::unique_ptr<Portal> mPortal;
};

}  // namespace Lumaro::Client::testing
