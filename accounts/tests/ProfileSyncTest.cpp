// The profile's sync with the stand-in portal over loopback: the quiet period, which side wins, the
// portal's texts that are not dates, and the shared player summary request.
#include <gtest/gtest.h>

#include "accounts/tests/UserTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

using namespace std::chrono_literals;
using Users::Data::LumaroUserData;

// The app's clock an hour ahead of the portal's: every local edit is the newer copy.
class LocalAheadTest : public UserModelTest {
protected:
    LocalAheadTest() : UserModelTest(3600s) {}
};

TEST_F(LocalAheadTest, ChangesWithinTheQuietPeriodSendOneSyncFiveSecondsAfterTheLast) {
    StartApp();
    Advance(6);  // the launch's quiet period ends while the player is still a guest
    EXPECT_TRUE(mCapture.Contains("UserManager: SyncUserCountdown UID - " + mUsers->DeviceId() +
                                  " logged in - False"));
    SignIn();
    const size_t before = PortalRequests("GET", "/player/profile");

    Users::User& user = mUsers->CurrentUser();
    user.SetNickname(2, true);
    Advance(2);
    user.SetAvatarId(5);
    Advance(4.75);  // 6.75 s after the first change, 4.75 s after the last
    EXPECT_EQ(PortalRequests("GET", "/player/profile"), before);
    Advance(0.25);
    ASSERT_TRUE(PumpUntil([&] { return PortalRequests("GET", "/player/profile") == before + 1; }));
    Advance(10);
    EXPECT_EQ(PortalRequests("GET", "/player/profile"), before + 1);
    EXPECT_EQ(mUsers->SyncCountdown(), -1.0f);
    // The local edits were the newer copy, so they reached the portal.
    ASSERT_TRUE(PumpUntil([&] { return PortalRequests("POST", "/player/profile") == 1; }));
    const auto profile = mStack->Portal().Profile(kPlayerUid);
    EXPECT_EQ(profile["avatar_id"], 5);
    EXPECT_EQ(profile["nickname_id"], 2);
}

TEST_F(UserModelTest, AGuestIsNeverSynchronised) {
    StartApp();
    std::optional<bool> result;
    mUsers->CurrentUser().SyncWithPortal([&](bool ok) { result = ok; }, false);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_EQ(mCapture.Count(platform::LogType::Warning, "User: cannot sync when not logged in"), 1);
    mUsers->CurrentUser().SetAvatarId(4);
    Advance(6);
    EXPECT_EQ(PortalRequests("GET", "/player/profile"), 0u);
}

struct SyncCase {
    const char* name;
    std::chrono::seconds clockOffset;  // of the app's clock against the portal's
    bool isLogin;
    const char* expectedGender;  // on both sides afterwards
    size_t expectedAppPosts;
};

class ProfileSyncDirectionTest : public UserModelTest, public ::testing::WithParamInterface<SyncCase> {
protected:
    ProfileSyncDirectionTest() : UserModelTest(GetParam().clockOffset) {}
};

TEST_P(ProfileSyncDirectionTest, TheNewerCopyWinsExceptAtSignIn) {
    const SyncCase& c = GetParam();
    StartApp();
    SignIn();
    mUsers->CurrentUser().SetGender("Female");                              // dated by the app's clock
    EditOnAnotherDevice({{"gender", "Male"}, {"postal_code", "H2X 1Y4"}});  // dated by the portal's

    ASSERT_TRUE(Sync(c.isLogin));
    ASSERT_TRUE(
        PumpUntil([&] { return PortalRequests("POST", "/player/profile") == 1 + c.expectedAppPosts; }));
    Settle();
    EXPECT_EQ(PortalRequests("POST", "/player/profile"), 1 + c.expectedAppPosts);
    const Users::User& user = mUsers->CurrentUser();
    EXPECT_EQ(user.Gender(), c.expectedGender);
    EXPECT_EQ(mStack->Portal().Profile(kPlayerUid)["gender"], c.expectedGender);
    if (c.expectedAppPosts == 0) {
        EXPECT_EQ(user.PostalCode(), "H2X 1Y4");
        EXPECT_EQ(user.UserData().UpdatedAt, mStack->Portal().Profile(kPlayerUid)["updated_at"]);
        EXPECT_TRUE(mCapture.Contains("LumaroUserData: successfully updated local data from Portal."));
    } else {
        EXPECT_TRUE(
            mCapture.Contains("LumaroUserData: local profile data is more recent... updating Portal."));
        ASSERT_TRUE(PumpUntil(
            [&] { return mCapture.Contains("LumaroUserData: successfully updated Portal data."); }));
    }
    // What was taken or sent is stored at once.
    auto stored = LumaroUserData::Load({mPrefs, mSecrets}, kPlayerUid, mClock);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Gender, c.expectedGender);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileSyncDirectionTest,
                         ::testing::Values(SyncCase{"LocalNewer", 3600s, false, "Female", 1},
                                           SyncCase{"PortalNewer", -3600s, false, "Male", 0},
                                           SyncCase{"SignInTakesThePortalsCopy", 3600s, true, "Male", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserModelTest, PortalTextsThatAreNotDatesAreTreatedAsAbsent) {
    StartApp();
    SignIn();
    Users::User& user = mUsers->CurrentUser();
    user.SetDataField(LumaroUserData::BIRTHDATE, "1990-04-30");
    const Json portalCopy = {{"uid", kPlayerUid},         {"email", kPlayerName},
                             {"created_at", 20240101},    {"updated_at", "last tuesday"},
                             {"nickname", "RIVER"},       {"nickname_verification", "v-1"},
                             {"birthdate", "1990-13-45"}, {"gender", "Male"},
                             {"receive_emails", true},    {"has_extended_profile", false}};
    AddFault(DevStack::Fault::Answer("/portal/api/v2/player/profile", 200, portalCopy.dump())
                 .Only("GET")
                 .Times(2));

    // A portal copy without a date is older than any edit: the local copy goes up.
    ASSERT_TRUE(Sync(false));
    EXPECT_TRUE(mCapture.Contains("LumaroUserData: local profile data is more recent... updating Portal."));
    EXPECT_EQ(user.BirthDate(), "1990-04-30");

    // At sign-in it is taken as it is, without the texts that are not dates.
    ASSERT_TRUE(Sync(true));
    EXPECT_EQ(user.Gender(), "Male");
    EXPECT_FALSE(user.UserData().BirthDate.has_value());
    EXPECT_EQ(user.UserData().UpdatedAt, Users::Data::ProfileDates::MIN_DATE);
    EXPECT_EQ(user.UserData().CreatedAt, Users::Data::ProfileDates::MIN_DATE);
    EXPECT_EQ(user.Nickname(), "RIVER");
    EXPECT_GE(mCapture.Count(platform::LogType::Warning, "LumaroUserData: 'updated_at' is not a date"), 1);
    EXPECT_GE(mCapture.Count(platform::LogType::Warning, "LumaroUserData: 'birthdate' is not a date"), 1);
}

TEST_F(UserModelTest, AProfileAnswerThatDoesNotParseFailsTheSyncAndKeepsTheLocalCopy) {
    StartApp();
    SignIn();
    Users::User& user = mUsers->CurrentUser();
    user.SetGender("Female");
    std::vector<bool> completions;
    auto subscription =
        mUsers->SyncWithPortalComplete().Subscribe([&](bool ok) { completions.push_back(ok); });
    for (const char* body : {"not json", R"({"avatar_id":"seven"})", "[1,2]"}) {
        AddFault(DevStack::Fault::Answer("/portal/api/v2/player/profile", 200, body).Only("GET").Times(1));
        EXPECT_FALSE(Sync(false)) << body;
        EXPECT_EQ(user.Gender(), "Female") << body;
    }
    AddFault(DevStack::Fault::Answer("/portal/api/v2/player/profile", 503, "{}").Only("GET").Times(1));
    EXPECT_FALSE(Sync(false));
    EXPECT_EQ(completions, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(
        mCapture.Count(platform::LogType::Warning, "LumaroUserData: get profile data failed with error: "),
        4);
    EXPECT_EQ(PortalRequests("POST", "/player/profile"), 0u);
}

TEST_F(LocalAheadTest, OneSummaryRequestAnswersEveryoneWaitingForIt) {
    StartApp();
    SignIn();
    mStack->Portal().SetNicknames({{2, "BRAVE OWL"}});
    mUsers->CurrentUser().SetNickname(2, true);
    std::vector<std::string> received;
    auto callback = [&](const Users::Data::PlayerSummary* summary) {
        received.push_back(summary ? summary->Nickname : "(none)");
    };
    // The profile edit has to reach the portal first for the summary to show it.
    mUsers->CurrentUser().SyncWithPortal(nullptr, false);
    ASSERT_TRUE(PumpUntil([&] { return PortalRequests("POST", "/player/profile") == 1; }));
    Settle();

    mUsers->CurrentUser().GetPlayerSummaryAsync(callback);
    mUsers->CurrentUser().GetPlayerSummaryAsync(callback);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<std::string>{"BRAVE OWL", "BRAVE OWL"}));
    EXPECT_EQ(PortalRequests("GET", "/player/summary"), 1u);

    // A failed request answers the waiting callers with none; the summary held stays.
    AddFault(DevStack::Fault::Answer("/portal/api/v2/player/summary", 500, "{}").Times(1));
    mUsers->CurrentUser().GetPlayerSummaryAsync(callback);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received.back(), "(none)");
    ASSERT_NE(mUsers->CurrentUser().PlayerSummary(), nullptr);
    EXPECT_EQ(mUsers->CurrentUser().PlayerSummary()->Nickname, "BRAVE OWL");
}

}  // namespace
}  // namespace Lumaro::Client::testing
