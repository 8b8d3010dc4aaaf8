// The user model without the portal: dates, the profile's setters and post data, the display
// nickname, the device id and its migrations, and where the sign-in records are kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "accounts/LumaroUserData.h"
#include "accounts/ProfileDates.h"
#include "accounts/UserManager.h"
#include "accounts/tests/UserTestSupport.h"
#include "platform/linux/SqlitePreferences.h"

namespace Lumaro::Client::testing {
namespace {

using namespace std::chrono;
using Users::Data::Instant;
using Users::Data::LumaroUserData;
namespace ProfileDates = Users::Data::ProfileDates;

// Builds a UTC instant from calendar parts. A tick is a ten-millionth of a second, so 5000000
// ticks are half a second.
Instant At(int y, unsigned m, unsigned d, int h, int mi, int s, int64_t ticks = 0) {
    return Instant{sys_days(year_month_day{year{y}, month{m}, day{d}}).time_since_epoch()} + hours{h} +
           minutes{mi} + seconds{s} + Users::Data::Ticks{ticks};
}

TEST(ProfileDatesTest, ReadsIsoDateTimesAsInstants) {
    struct Case {
        const char* text;
        std::optional<Instant> expected;
    };
    // The offset is subtracted to reach UTC: 18:30:12 at -04:00 becomes 22:30:12, and 22:30:12.5
    // at +0130 becomes 21:00:12.5. Text without an offset is taken as UTC, and missing time parts
    // are zero. Digits beyond the seventh are cut, not rounded, so .123456789 gives 1234567 ticks.
    // Impossible dates, hour 24, trailing text and unpadded numbers are refused.
    const Case cases[] = {
        {"2024-05-01T18:30:12.1234567-04:00", At(2024, 5, 1, 22, 30, 12, 1234567)},
        {"2024-05-01T22:30:12.1234567+00:00", At(2024, 5, 1, 22, 30, 12, 1234567)},
        {"2024-05-01T22:30:12Z", At(2024, 5, 1, 22, 30, 12)},
        {"2024-05-01T22:30:12.5+0130", At(2024, 5, 1, 21, 0, 12, 5000000)},
        {"2024-05-01T22:30:12.123456789Z", At(2024, 5, 1, 22, 30, 12, 1234567)},
        {"2024-05-01 22:30", At(2024, 5, 1, 22, 30, 0)},
        {"2024-05-01", At(2024, 5, 1, 0, 0, 0)},
        {ProfileDates::MIN_DATE, At(1, 1, 1, 0, 0, 0)},
        {"", std::nullopt},
        {"last tuesday", std::nullopt},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T22:30:12+25:00", std::nullopt},
        {"2024-05-01T22:30:12Zjunk", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"0000-01-01", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileDates::Parse(c.text), c.expected) << c.text;

    // What is written reads back as the same instant, with seven fractional digits and an offset.
    const auto now = floor<Users::Data::Ticks>(system_clock::now());
    const std::string text = ProfileDates::Format(now);
    // Ten characters of date, the T, eight of time, the point, seven digits and six of offset make
    // 33. The point therefore sits at index 19.
    ASSERT_EQ(text.size(), 33u) << text;
    EXPECT_EQ(text[19], '.');
    EXPECT_EQ(ProfileDates::Parse(text), Instant(now));
}

TEST(ProfileDatesTest, BirthDatesAreCalendarDates) {
    EXPECT_EQ(ProfileDates::ParseCalendarDate("1990-04-30"), year_month_day(year{1990}, month{4}, day{30}));
    // A time after the date is dropped, but it has to be readable: "Tnoon" below spoils an
    // otherwise good date.
    EXPECT_EQ(ProfileDates::ParseCalendarDate("1990-04-30T00:00:00Z"),
              year_month_day(year{1990}, month{4}, day{30}));
    for (const char* bad : {"1990-13-45", "30/04/1990", "1990-04-30Tnoon", ""})
        EXPECT_FALSE(ProfileDates::ParseCalendarDate(bad)) << bad;
}

TEST(LumaroUserDataTest, SetAcceptsTheProfileFieldsOnly) {
    platform::testing::ManualClock clock;
    LumaroUserData data(clock);
    std::vector<std::pair<std::string, std::string>> changes;
    // Each accepted change is announced here as field name and text, so the number of entries
    // tells whether Set took the value.
    auto subscription = data.FieldChanged.Subscribe(
        [&](const std::string& f, const std::string& v) { changes.emplace_back(f, v); });

    struct Case {
        const char* field;
        const char* value;
        bool accepted;
    };
    // Flags take true or false in any letter case, and ids must be whole numbers, with empty text
    // clearing the nickname id. The uid, email and updated_at are part of the record but can't be
    // changed this way.
    const Case cases[] = {
        {"nickname", "River", true},         {"gender", "Female", true},
        {"receive_emails", "tRuE", true},    {"has_extended_profile", "False", true},
        {"nickname_id", "", true},           {"avatar_id", "12", true},
        {"avatar_id", "twelve", false},      {"nickname_id", "4x", false},
        {"receive_emails", "yes", false},    {"uid", "someone-else", false},
        {"email", "a@b.example", false},     {"updated_at", "2030-01-01", false},
        {"favourite_colour", "blue", false},
    };
    for (const auto& c : cases) {
        changes.clear();
        data.Set(c.field, std::string(c.value), false);
        EXPECT_EQ(changes.size(), c.accepted ? 1u : 0u) << c.field << "=" << c.value;
    }
    EXPECT_EQ(data.Nickname, "River");
    EXPECT_TRUE(data.ReceiveEmails);
    // The later "twelve" was refused without disturbing the 12 set before it.
    EXPECT_EQ(data.AvatarId, 12);
    EXPECT_FALSE(data.NicknameId);
    EXPECT_TRUE(data.Uid.empty());
    // Every call so far passed false as the last argument, so the modification date hasn't moved.
    EXPECT_EQ(data.UpdatedAt, ProfileDates::MIN_DATE);

    // Numbers can be passed directly, and listeners still receive them as text.
    data.Set(LumaroUserData::NICKNAME_ID, 7, false);
    EXPECT_EQ(changes.back(), (std::pair<std::string, std::string>{"nickname_id", "7"}));
    data.Set("gender", 3, true);  // not a number field: only the date moves
    // The clock's time is cut to ticks before comparing, since the date is stored with that
    // precision.
    EXPECT_EQ(data.GetUpdatedAt(), Instant(floor<Users::Data::Ticks>(clock.UtcNow())));
}

TEST(LumaroUserDataTest, PostDataKeepsThePortalsOrderAndBothFlags) {
    LumaroUserData data;
    data.Nickname = "River";
    data.AvatarId = 3;
    data.Gender = "";
    // With false, every field is listed in a fixed order, whether or not it has a value.
    const Networking::FormFields all = data.GetPostData(false);
    std::vector<std::string> keys;
    for (const auto& f : all)
        keys.push_back(f.first);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"avatar_id", "nickname_id", "nickname", "avatar_url", "gender",
                                        "birthdate", "postal_code", "first_name", "last_name",
                                        "receive_emails", "has_extended_profile", "nickname_verification"}));
    // With true, fields without content are left out, including the gender that was set to empty
    // text. The two flags always go along, written as "False" when they were never set.
    EXPECT_EQ(data.GetPostData(true), (Networking::FormFields{{"avatar_id", "3"},
                                                              {"nickname", "River"},
                                                              {"receive_emails", "False"},
                                                              {"has_extended_profile", "False"}}));
}

TEST(LumaroUserDataTest, APortalNicknameIdOfMinusOneClearsTheLocalOne) {
    LumaroUserData local;
    local.NicknameId = 5;
    auto portal = platform::Json::Parse<Users::Data::LumaroUserFields>(
        R"({"uid":"other","device_id":"d","nickname_id":-1,"avatar_id":2,"updated_at":"2024-01-01T00:00:00Z"})");
    ASSERT_TRUE(portal);
    local.Uid = "mine";
    // Takes over the portal's values except the uid, which stays "mine" although the portal sent
    // "other". An id of -1 means no list nickname, so the local 5 is removed rather than kept.
    local.CopyFromPortal(*portal);
    EXPECT_FALSE(local.NicknameId);
    EXPECT_EQ(local.AvatarId, 2);
    EXPECT_EQ(local.Uid, "mine");
}

// A user manager over in-memory stores, without a portal.
class UserManagerTest : public ::testing::Test {
protected:
    // The stores belong to the caller or the fixture, not to the manager. Dropping a manager and
    // creating another over the same store therefore acts as a restart.
    std::unique_ptr<Users::UserManager> Create(platform::IPreferences& prefs) {
        auto users = std::make_unique<Users::UserManager>(Users::UserManager::Collaborators{
            prefs, mSecrets, mClock, mLoop.Tasks(), mDeviceInfo, mAnalytics, mDataDir.Path().string()});
        users->SetNamesDataSource(&mNames);
        return users;
    }
    std::unique_ptr<Users::UserManager> Create() { return Create(mPrefs); }
    Users::Data::UserDataStorage Storage() { return {mPrefs, mSecrets}; }

    platform::testing::TempDirectory mDataDir;
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    // Members are initialised in the order they are declared, so the clock and the task controller
    // have to stand above the loop that takes them.
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    platform::linux_impl::LinuxDeviceInfo mDeviceInfo;
    AnalyticsManager mAnalytics;
    ListNames mNames{{{1, "SWIFT FOX"}, {2, "BRAVE OWL"}, {3, "LUCKY CAT"}}, {3, 2}};
    platform::testing::LogCapture mCapture;
};

TEST_F(UserManagerTest, TheDeviceIdSurvivesRestartsAndMovesFromTheLegacyKey) {
    const std::string file = mDataDir / "prefs.db";
    std::string first;
    {
        // A real database file, closed at the end of the block, so the second block can only learn
        // the id from what was written to disk.
        platform::linux_impl::SqlitePreferences prefs(file);
        first = Create(prefs)->DeviceId();
    }
    EXPECT_TRUE(platform::IsGuidText(first));
    EXPECT_EQ(first, platform::ToLowerAscii(first));
    {
        platform::linux_impl::SqlitePreferences prefs(file);
        auto users = Create(prefs);
        EXPECT_EQ(users->DeviceId(), first);
        // With no active user stored, the default user takes the device id as its uid.
        EXPECT_EQ(users->CurrentUser().Uid(), first);
    }
    // Two starts, one creation: the second found the stored id.
    EXPECT_EQ(mCapture.Count(platform::LogType::Log, "UserManager: created new device ID"), 1);

    // An installation of an earlier version: the old key, a nickname id and no active user.
    mPrefs.SetString(Users::UserManager::KEY_LEGACY_DEVICE_ID, "legacy-device-7");
    // Both legacy values must be in place before Create, which reads them while it builds the
    // default user. The nickname id 2 then shows up as BRAVE OWL from the names list.
    mPrefs.SetInt(Users::UserManager::KEY_LEGACY_NICK_ID, 2);
    {
        auto users = Create();
        EXPECT_EQ(users->DeviceId(), "legacy-device-7");
        EXPECT_EQ(users->CurrentUser().Uid(), "legacy-device-7");
        EXPECT_EQ(users->CurrentUser().NicknameId(), 2);
        EXPECT_EQ(users->CurrentUser().Nickname(), "BRAVE OWL");
        // Taken over, not edited: the portal's copy still counts as newer.
        EXPECT_EQ(users->CurrentUser().UserData().UpdatedAt, ProfileDates::MIN_DATE);
    }
    // The id is moved, not copied: the old key goes away and the new one holds the same text,
    // which also becomes the active uid.
    EXPECT_FALSE(mPrefs.HasKey(Users::UserManager::KEY_LEGACY_DEVICE_ID));
    EXPECT_EQ(mPrefs.GetString(Users::UserManager::KEY_DEVICE_ID), "legacy-device-7");
    EXPECT_EQ(mPrefs.GetString(Users::UserManager::KEY_ACTIVE_UID), "legacy-device-7");
    EXPECT_TRUE(mCapture.Contains("UserManager: transferred legacy device ID"));

    // The legacy nickname id is applied to a new default user only.
    mPrefs.SetInt(Users::UserManager::KEY_LEGACY_NICK_ID, 3);
    auto users = Create();
    // The user was stored by the previous start, so the 3 written above is ignored and 2 stays.
    EXPECT_EQ(users->CurrentUser().NicknameId(), 2);
    EXPECT_TRUE(std::filesystem::is_directory(users->CacheFolder()));
}

TEST_F(UserManagerTest, AnUnreadableStoredProfileIsReplacedByANewOne) {
    mPrefs.SetString(Users::UserManager::KEY_ACTIVE_UID, "player-1");
    // The active user is known but its profile can't be parsed, so the manager has to keep the uid
    // and rebuild everything else.
    mPrefs.SetString(Users::Data::UserData::Key("Lumaro", "player-1"), "{not json");
    auto users = Create();
    EXPECT_TRUE(mCapture.Contains("User: failed to load data - will create new"));
    const auto& data = users->CurrentUser().UserData();
    EXPECT_EQ(data.Uid, "player-1");
    EXPECT_EQ(data.DeviceId, users->DeviceId());
    // The oldest possible date marks the new profile as never edited, so a copy from the portal
    // counts as newer.
    EXPECT_EQ(data.UpdatedAt, ProfileDates::MIN_DATE);
    // Loading from the store works again, which shows that the replacement was saved over the
    // broken text and not just held in memory.
    EXPECT_TRUE(LumaroUserData::Load(Storage(), "player-1", mClock));
}

TEST_F(UserManagerTest, DisplayNicknameRules) {
    struct Case {
        const char* name;
        std::optional<int> nicknameId;
        const char* custom;
        const char* verification;
        const char* expected;
        int idAfterwards;
    };
    // A custom name counts only with a verification, and is then shown in capitals, accented
    // letters included. Without one, the name for the list id is shown: 1 gives SWIFT FOX. An id
    // the list doesn't have, such as 99, is replaced by a picked one, here 3, and the user keeps
    // that new id. With neither id nor name the result is empty, and the id reads as -1.
    const Case cases[] = {
        {"VerifiedCustomInUpperCase", 1, "José Rivière", "v-1", "JOSÉ RIVIÈRE", 1},
        {"PendingCustomFallsBackToTheListName", 1, "River", "", "SWIFT FOX", 1},
        {"IdMissingFromTheListTakesARandomOne", 99, "", "", "LUCKY CAT", 3},
        {"NoIdNoName", std::nullopt, "", "", "", -1},
    };
    for (const auto& c : cases) {
        // Clears the profile of the previous case, as all of them use the uid "p".
        mPrefs.DeleteAll();
        LumaroUserData stored;
        stored.Uid = "p";
        stored.NicknameId = c.nicknameId;
        stored.Nickname = c.custom;
        stored.NicknameVerification = c.verification;
        // The profile is saved straight to the store before the manager exists, so Create loads it
        // as if from an earlier run.
        ASSERT_TRUE(stored.Save(Storage()));
        mPrefs.SetString(Users::UserManager::KEY_ACTIVE_UID, "p");
        // The manager is given a pointer to this list, so the list is declared first and destroyed
        // last. Its second part supplies the picks, which makes the random choice predictable.
        ListNames names{{{1, "SWIFT FOX"}, {2, "BRAVE OWL"}, {3, "LUCKY CAT"}}, {3}};
        auto users = Create();
        users->SetNamesDataSource(&names);
        EXPECT_EQ(users->CurrentUser().Nickname(), c.expected) << c.name;
        EXPECT_EQ(users->CurrentUser().NicknameId(), c.idAfterwards) << c.name;
    }
}

TEST_F(UserManagerTest, SignInRecordsLiveInProtectedStorage) {
    // A record an earlier version left in the plain store.
    Users::Data::AppleData oldApple;
    oldApple.AccessToken = "apple-identity-token";
    auto users = Create();
    // The storage key contains the uid, so the manager has to exist before the old record can be
    // planted.
    const std::string uid = users->CurrentUser().Uid();
    mPrefs.SetString(Users::Data::UserData::Key("Apple", uid), platform::Json::Dump(oldApple));

    Users::User& user = users->CurrentUser();
    // Reading the record is what moves it: the value comes back intact, and the plain store no
    // longer has the key afterwards.
    ASSERT_TRUE(user.AppleData());
    EXPECT_EQ(user.AppleData()->AccessToken, "apple-identity-token");
    EXPECT_FALSE(mPrefs.HasKey(Users::Data::UserData::Key("Apple", uid)));

    Users::Data::FacebookData facebook;
    facebook.AccessToken = "facebook-access-token";
    facebook.Email = "fb@lumaro.example";
    // The record is filed under the current user, which also fills in its Uid; the test left that
    // unset.
    user.StoreData(facebook);
    EXPECT_FALSE(mPrefs.HasKey(Users::Data::UserData::Key("Facebook", uid)));
    auto secret = mSecrets.Get(Users::Data::UserData::Key("Facebook", uid));
    ASSERT_TRUE(secret);
    // The token is looked up in the secret store itself, to show where it went. The log checks
    // below make sure neither token was written out on the way.
    EXPECT_NE(secret->find("facebook-access-token"), std::string::npos);
    EXPECT_EQ(user.FacebookData()->Uid, uid);
    EXPECT_FALSE(mCapture.Contains("facebook-access-token"));
    EXPECT_FALSE(mCapture.Contains("apple-identity-token"));

    // Holding provider records isn't enough to count as signed in.
    EXPECT_EQ(user.AccountType(), Users::UserAccountType::Unauthenticated);
    user.OnLogout();
    EXPECT_FALSE(user.FacebookData());
    EXPECT_FALSE(user.AppleData()) << "a sign-out ends an Apple session as well";
}

TEST_F(UserManagerTest, RegisteredMeansAnyExtendedFieldIsSetEvenEmpty) {
    auto users = Create();
    Users::User& user = users->CurrentUser();
    EXPECT_FALSE(user.IsRegistered());
    // An empty postal code differs from one never set: the field now has a value, and that alone
    // makes the user registered.
    user.SetDataField(LumaroUserData::POSTAL_CODE, "");
    EXPECT_TRUE(user.IsRegistered());
    users->LoadUser("another");
    EXPECT_FALSE(users->CurrentUser().IsRegistered());
    // The second way to become registered: the flag by itself, with no extended field filled in.
    users->CurrentUser().SetHasExtendedProfile(true);
    EXPECT_TRUE(users->CurrentUser().IsRegistered());
    // The active user survives a restart.
    users.reset();
    // A new manager over the same stores opens the user chosen by LoadUser, not the default one
    // named after the device.
    EXPECT_EQ(Create()->CurrentUser().Uid(), "another");
}

}  // namespace
}  // namespace Lumaro::Client::testing
