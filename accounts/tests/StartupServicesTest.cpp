// Remote configuration, the upgrade check and the country lookup against the stand-in portal.
#include <gtest/gtest.h>

#include "accounts/CheckUpgrade.h"
#include "accounts/GetCountry.h"
#include "accounts/RemoteConfig.h"
#include "accounts/tests/UserTestSupport.h"
#include "ui/LoggingForceUpgradeView.h"

namespace Lumaro::Client::testing {
namespace {

TEST(CompareVersionsTest, ComparesPartsAsNumbersThenByCount) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> expected;
    };
    // Parts are compared from the left and the first difference decides. 3.2.0 is below 3.12
    // because 2 is less than 12, although text order would say otherwise. When all shared parts
    // match, the longer version is the higher. An unreadable part matters only if it's reached:
    // 3.1 against 4.x is settled by 3 and 4, while 3.x against 3.1 gets as far as the x and has no
    // answer.
    const Case cases[] = {
        {"3.12", "3.12.1", -1},        {"3.2.0", "3.12", -1},     {"4", "3.99.99", 1},
        {"3.12.1", "3.12.1", 0},       {"3.12.1", "3.12", 1},     {"10.0", "9.9", 1},
        {"3.x", "3.1", std::nullopt},  {"", "3.1", std::nullopt}, {"3..1", "3.0.1", std::nullopt},
        {"-1.0", "1.0", std::nullopt}, {"3.1", "4.x", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckUpgrade::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

class StartupServicesTest : public UserModelTest {
protected:
    // Runs the upgrade check of an app at `version` against what the portal publishes.
    std::unique_ptr<CheckUpgrade> RunUpgradeCheck(const std::string& version, const std::string& newest,
                                                  const std::string& minimum) {
        // Published before the check starts, since the check asks the portal as soon as Start is
        // called.
        mStack->Portal().SetAppVersion({{"id", 7},
                                        {"partner_id", 1},
                                        {"platform", "Android"},
                                        {"app_version", newest},
                                        {"created_at", "2024-01-01T00:00:00Z"},
                                        {"updated_at", "2024-01-01T00:00:00Z"},
                                        {"download_url", "https://store.lumaro.example/app"},
                                        {"min_app_version", minimum}});
        CheckUpgrade::Options options;
        options.CurrentVersion = version;
        options.OpenUrl = [this](const std::string& url) { mOpened.push_back(url); };
        auto check = std::make_unique<CheckUpgrade>(*mPortal, mDialogs, mForceView, options);
        // Log lines pile up over a test, so the count is taken before Start. Otherwise the line
        // from an earlier check would end the wait below at once.
        const int answered = mCapture.Count(platform::LogType::Log, "CheckUpgrade: currentVersion:");
        check->Start();
        // A local build sends nothing: give it the time an answer would take.
        PumpUntil(
            [&] {
                return mCapture.Count(platform::LogType::Log, "CheckUpgrade: currentVersion:") > answered;
            },
            version == "0.0.0" ? 0.5 : 10);
        // The caller owns the check and must keep it while it presses buttons or asks for the
        // popup.
        return check;
    }
    size_t UpgradeRequests() const { return PortalRequests("GET", "/app_versions"); }

    UI::LoggingForceUpgradeView mForceView;
    std::vector<std::string> mOpened;
};

TEST_F(StartupServicesTest, UpgradeCheckOutcomes) {
    StartApp();
    struct Case {
        const char* version;
        const char* newest;
        const char* minimum;
        bool forced;
        OutStandingPopup status;
    };
    // The newest version is looked at first. An app that equals or exceeds it is left alone even
    // under a minimum of 3.99. An app behind it is forced when it's also below the minimum, as
    // 3.12.1 is below 3.13, and gets the optional popup when it meets the minimum, as with 3.0.
    const Case cases[] = {
        {"3.12.1", "3.13", "3.13", true, OutStandingPopup::None},  // the minimum equals the newest
        {"3.12.1", "3.13", "3.0", false, OutStandingPopup::Optional},
        {"3.12.1", "3.12.1", "3.99", false, OutStandingPopup::None},  // the newest, as text
        {"3.12.1", "3.12.0", "3.0", false, OutStandingPopup::None},
        {"3.12.1", "3.13", "three", false, OutStandingPopup::None},  // not a version: logged, no crash
        {"3.12.1", "3.beta", "3.0", false, OutStandingPopup::None},
    };
    for (const auto& c : cases) {
        // Without a fresh view, the forced screen of the first case would still count as shown in
        // the later ones.
        mForceView = UI::LoggingForceUpgradeView();
        auto check = RunUpgradeCheck(c.version, c.newest, c.minimum);
        EXPECT_EQ(mForceView.IsShown(), c.forced) << c.newest << " / " << c.minimum;
        EXPECT_EQ(check->PopupStatus(), c.status) << c.newest << " / " << c.minimum;
    }
    EXPECT_EQ(UpgradeRequests(), std::size(cases));
    // One warning each for the minimum "three" and the newest "3.beta". Neither leads to a forced
    // screen or a popup.
    EXPECT_EQ(mCapture.Count(platform::LogType::Warning, "CheckUpgrade: cannot compare"), 2);
    EXPECT_TRUE(mCapture.Contains("CheckUpgrade: currentVersion:3.12.1 Max:3.13 Min:3.0"));
}

TEST_F(StartupServicesTest, ALocalBuildNeverAsks) {
    StartApp();
    // A newest and minimum of 9.0 would force any lower version that asked, so silence here shows
    // that 0.0.0 never sends the request.
    auto check = RunUpgradeCheck("0.0.0", "9.0", "9.0");
    EXPECT_EQ(UpgradeRequests(), 0u);
    EXPECT_FALSE(mForceView.IsShown());
    EXPECT_FALSE(check->ShowOutStandingPopup());
}

TEST_F(StartupServicesTest, UpgradeButtonsOpenTheDownloadAddress) {
    StartApp();
    // 3.1 is below the minimum 3.2, so the forced screen appears and no optional popup is left
    // waiting.
    auto forced = RunUpgradeCheck("3.1", "3.5", "3.2");
    ASSERT_TRUE(mForceView.Press());
    EXPECT_EQ(mOpened, (std::vector<std::string>{"https://store.lumaro.example/app"}));
    EXPECT_FALSE(forced->ShowOutStandingPopup());

    // With the minimum at 3.0 the same app may go on, and the upgrade is offered in a dialog when
    // ShowOutStandingPopup is called.
    auto optional = RunUpgradeCheck("3.1", "3.5", "3.0");
    EXPECT_TRUE(optional->ShowOutStandingPopup());
    ASSERT_EQ(mDialogs.Open().size(), 1u);
    EXPECT_EQ(mDialogs.Open()[0].title, "App Upgrade!");
    EXPECT_EQ(mDialogs.Open()[0].body, "An App Upgrade is recommended to continue");
    ASSERT_TRUE(mDialogs.Confirm());
    EXPECT_EQ(mOpened.size(), 2u);
    // The popup is used up once it has been answered, so a second call shows nothing.
    EXPECT_FALSE(optional->ShowOutStandingPopup());

    // The address comes from the network: only web addresses reach the browser.
    mStack->Portal().SetAppVersion(
        {{"app_version", "3.5"}, {"min_app_version", "3.2"}, {"download_url", "file:///etc/passwd"}});
    // The wait below ends when the view is shown, and the view still holds the first forced check,
    // so it has to start afresh.
    mForceView = UI::LoggingForceUpgradeView();
    CheckUpgrade::Options options;
    options.CurrentVersion = "3.1";
    options.OpenUrl = [this](const std::string& url) { mOpened.push_back(url); };
    // Built by hand because RunUpgradeCheck would publish its own https address over the file
    // address set above.
    CheckUpgrade check(*mPortal, mDialogs, mForceView, options);
    check.Start();
    ASSERT_TRUE(PumpUntil([&] { return mForceView.IsShown(); }));
    // The screen appears and its button can be pressed, but the count stays at the two earlier
    // openings.
    mForceView.Press();
    EXPECT_EQ(mOpened.size(), 2u);
}

TEST_F(StartupServicesTest, RemoteConfigurationServesItsGroupsOnceArrived) {
    mStack->Portal().SetClientConfiguration("leaderboard", {{"refresh", "30"}, {"title", "Top players"}});
    StartApp();
    RemoteConfig config(*mPortal);
    int received = 0;
    auto subscription = config.OnRemoteConfigReceived.Subscribe([&] { ++received; });
    ASSERT_EQ(RemoteConfig::Instance(), &config);
    config.Start();
    // The loop hasn't been pumped since Start, so no answer has been taken in yet. A read this
    // early returns nothing and logs an error, with a different text from the one for an unknown
    // group further down.
    EXPECT_FALSE(config.GetRemoteConfig("leaderboard"));
    EXPECT_EQ(mCapture.Count(platform::LogType::Error,
                             "RemoteConfig: GetRemoteConfig - Couldn't get config for "
                             "leaderboard. Not yet initialized from server."),
              1);

    ASSERT_TRUE(PumpUntil([&] { return config.IsInitialized(); }));
    EXPECT_EQ(received, 1);
    auto group = config.GetRemoteConfig("leaderboard");
    ASSERT_TRUE(group);
    EXPECT_EQ(*group, (RemoteConfig::Group{{"refresh", "30"}, {"title", "Top players"}}));
    EXPECT_FALSE(config.GetRemoteConfig("offers"));
    EXPECT_TRUE(mCapture.Contains("Couldn't get config for offers. Key not found in config data."));
    // Reading groups, even a missing one, uses the data already received and doesn't ask the
    // portal again.
    EXPECT_EQ(PortalRequests("GET", "/client_configurations"), 1u);
}

TEST_F(StartupServicesTest, AnUnreadableConfigurationRaisesNothing) {
    StartApp();
    // Three ways to be unreadable: no JSON at all, a group that is text instead of an object, and
    // a value inside a group that is a list.
    for (const char* body :
         {"not json", R"({"leaderboard": "30"})", R"({"leaderboard": {"refresh": [30]}})"}) {
        // The status is 200, so the request itself succeeds and only reading the body can fail.
        // Each fault answers one request, which leaves the next round to its own body.
        AddFault(DevStack::Fault::Answer("/portal/api/v2/client_configurations", 200, body).Times(1));
        RemoteConfig config(*mPortal);
        int received = 0;
        auto subscription = config.OnRemoteConfigReceived.Subscribe([&] { ++received; });
        const int errorsBefore = mCapture.Count(platform::LogType::Error, "RemoteConfig: ");
        config.Start();
        ASSERT_TRUE(PumpUntil(
            [&] { return mCapture.Count(platform::LogType::Error, "RemoteConfig: ") > errorsBefore; }));
        // Keeps the loop running a little after the error, so that a late event would be caught by
        // the checks below.
        Settle();
        EXPECT_FALSE(config.IsInitialized()) << body;
        EXPECT_EQ(received, 0) << body;
    }
    // Numbers and flags in a group are kept as their text.
    AddFault(DevStack::Fault::Answer("/portal/api/v2/client_configurations", 200,
                                     R"({"chat": {"enabled": true, "limit": 5, "topic": null}})")
                 .Times(1));
    RemoteConfig config(*mPortal);
    config.Start();
    ASSERT_TRUE(PumpUntil([&] { return config.IsInitialized(); }));
    // A null value keeps its key with empty text, unlike the list above, which spoils the whole
    // configuration.
    EXPECT_EQ(*config.GetRemoteConfig("chat"),
              (RemoteConfig::Group{{"enabled", "true"}, {"limit", "5"}, {"topic", ""}}));
}

TEST_F(StartupServicesTest, TheCountryLookupKeepsTheReportedCountry) {
    mStack->Portal().SetCountry("CA");
    StartApp();
    Users::GetCountry lookup(*mPortal, *mUsers);
    lookup.Start();
    ASSERT_TRUE(PumpUntil([&] { return mUsers->Location().has_value(); }));
    EXPECT_EQ(mUsers->Location()->Country, "CA");
    EXPECT_TRUE(mCapture.Contains("GetCountry: reported country code is 'CA'"));

    AddFault(DevStack::Fault::Answer("/portal/api/v2/ip_location", 500, "{}").Times(1));
    Users::GetCountry failing(*mPortal, *mUsers);
    failing.Start();
    // The location already holds CA from the first lookup and can't signal the end of this one, so
    // the test waits for the log line.
    ASSERT_TRUE(
        PumpUntil([&] { return mCapture.Contains("GetCountry: get IP location failed with error: "); }));
    // A failed lookup leaves the last known country in place.
    EXPECT_EQ(mUsers->Location()->Country, "CA");
}

}  // namespace
}  // namespace Lumaro::Client::testing
