// The token record: lifetimes, token answers, protected storage and the moves out of the formats
// of earlier versions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/OAuthCredentials.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"

namespace Lumaro::Client::Authentication {
namespace {

using nlohmann::json;

// The four stores and the log are members, so each test starts with an empty set of its own.
// mStorage is built from mSecrets, mPrefs and mClock and must stay declared below them, because
// members are initialised in order of declaration. Tests write to mSecrets or mPrefs directly and
// then read through mStorage, or the other way round.
class OAuthCredentialsTest : public ::testing::Test {
protected:
    platform::testing::ManualClock mClock;
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    CredentialStorage mStorage{mSecrets, mPrefs, mClock};
    platform::testing::LogCapture mLog;

    // Builds a token answer, turns it into text and parses it as a real one would be, so a number
    // and a string in expires_in stay different inputs. A null leaves the field out. If parsing
    // fails, the test is marked failed and an empty record comes back, so the caller has something
    // to go on with.
    OAuthCredentials Answer(const json& expiresIn) {
        json answer = {{"access_token", "abc.def.ghi"}, {"token_type", "Bearer"}, {"scope", "public"}};
        if (!expiresIn.is_null())
            answer["expires_in"] = expiresIn;
        auto record = OAuthCredentials::FromTokenAnswer(answer.dump(), mClock);
        EXPECT_TRUE(record.has_value());
        return record.value_or(OAuthCredentials(mClock));
    }
};

// Both limits include their boundary. With a lifetime of 15, 10.1 seconds remain at 4.9 and
// nothing is due, exactly 10 remain at 5 and the record is expiring soon, and 0 remain at 15 and
// it is expired.
TEST_F(OAuthCredentialsTest, LifetimeDecidesExpiryWithTenSecondsOfPadding) {
    struct Case {
        json expiresIn;
        double after;  // seconds since the answer
        bool expired, expiringSoon;
    };
    // A lifetime counts only as a whole number, given as a number or as digits. A fraction, a
    // leading space, a word, an empty string or a missing field makes the record expired from the
    // start, not endless.
    const Case cases[] = {
        {3600, 0, false, false}, {"3600", 0, false, false}, {15, 4.9, false, false},  {15, 5, false, true},
        {15, 15, true, true},    {"0", 0, true, true},      {0, 0, true, true},       {"soon", 0, true, true},
        {"12.5", 0, true, true}, {"", 0, true, true},       {nullptr, 0, true, true}, {" 60", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiresIn.dump() + " after " + std::to_string(c.after));
        OAuthCredentials record = Answer(c.expiresIn);
        mClock.Advance(c.after);
        EXPECT_EQ(record.IsExpired(), c.expired);
        EXPECT_EQ(record.IsExpiringSoon(), c.expiringSoon);
        // The clock is shared by the rows, so it goes back and the next row starts from the same
        // time.
        mClock.Advance(-c.after);
    }
    // Five rows hold no readable whole number: "soon", "12.5", the empty string, the missing field
    // and " 60". It is a lower bound because one record may be asked, and may log, more than once.
    EXPECT_GE(
        mLog.Count(platform::LogType::Error, "OAuthCredentials: error parsing credentials expiry duration."),
        5);
}

TEST_F(OAuthCredentialsTest, TokenAnswerGetsTheSchemeWordAndAFreshAge) {
    OAuthCredentials record = Answer(3600);
    // AccessToken holds the whole header value, token_type and token joined by a space.
    EXPECT_EQ(record.AccessToken, "Bearer abc.def.ghi");
    EXPECT_EQ(record.ExpiresIn, "3600");
    mClock.Advance(100);
    // The age counts from the moment the answer was parsed: 3600 - 100 = 3500.
    EXPECT_DOUBLE_EQ(record.TimeRemaining(), 3500);
}

TEST_F(OAuthCredentialsTest, AnswersThatAreNotTokenRecordsDoNotParse) {
    // The rows go from text that is no JSON, through JSON that is no object, to objects whose
    // token is missing, empty or not a string, or whose other fields have the wrong type. The last
    // one breaks off inside the token, where a JSON parser's own message would quote what it had
    // read.
    for (const char* text :
         {"", "not json", "[]", "\"text\"", R"({"expires_in":3600})", R"({"access_token":""})",
          R"({"access_token":7})", R"({"access_token":"a","scope":["x"]})",
          R"({"access_token":"a","expires_in":{}})", R"({"access_token":"secret-token)"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(OAuthCredentials::FromTokenAnswer(text, mClock, &error).has_value());
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("secret-token"), std::string::npos) << "the reason never quotes the answer";
    }
}

TEST_F(OAuthCredentialsTest, SavedRecordLivesInProtectedStorageOnly) {
    OAuthCredentials record = Answer("3600");
    record.RefreshToken = "refresh-1";
    ASSERT_TRUE(OAuthCredentials::Save(mStorage, record, "uid-1"));
    auto stored = mSecrets.Get("credentials:oauth:uid-1");
    ASSERT_TRUE(stored.has_value());
    // Parsed JSON is compared, so the order of the keys is free, but an extra or missing field
    // fails.
    EXPECT_EQ(json::parse(*stored),
              json::parse(R"({"access_token":"Bearer abc.def.ghi","token_type":"Bearer","expires_in":"3600",
                              "refresh_token":"refresh-1","scope":"public"})"));
    EXPECT_FALSE(mPrefs.HasKey("credentials:oauth:uid-1"));
    EXPECT_TRUE(OAuthCredentials::Exists(mStorage, "uid-1"));
    EXPECT_FALSE(OAuthCredentials::Exists(mStorage, "uid-2"));

    auto loaded = OAuthCredentials::Load(mStorage, "uid-1");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->AccessToken, "Bearer abc.def.ghi");
    EXPECT_EQ(loaded->RefreshToken, "refresh-1");
    EXPECT_FALSE(loaded->IsExpired());
    EXPECT_FALSE(OAuthCredentials::Load(mStorage, "uid-2").has_value());
    EXPECT_TRUE(mLog.Contains("OAuthCredentials: failed to load credentials for uid: uid-2"));
}

TEST_F(OAuthCredentialsTest, RefusedSaveIsReported) {
    mSecrets.SetFailWrites(true);
    OAuthCredentials record = Answer(3600);
    EXPECT_FALSE(OAuthCredentials::Save(mStorage, record, "uid-1"));
    EXPECT_FALSE(mPrefs.HasKey("credentials:oauth:uid-1")) << "never falls back to the plain store";
}

TEST_F(OAuthCredentialsTest, LegacyKeysMoveToOneProtectedRecord) {
    // The oldest format: five separate keys with no uid in them, so they go to the uid that is
    // being loaded.
    const std::pair<const char*, const char*> legacy[] = {{"access_token", "Bearer old"},
                                                          {"expires_in", "7200"},
                                                          {"scope", "public user"},
                                                          {"token_type", "bearer"},
                                                          {"refresh_token", "old-refresh"}};
    for (auto [key, value] : legacy)
        mPrefs.SetString(key, value);
    auto record = OAuthCredentials::Load(mStorage, "uid-1");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->AccessToken, "Bearer old");
    EXPECT_EQ(record->RefreshToken, "old-refresh");
    EXPECT_TRUE(record->HasScope("user"));
    for (auto [key, value] : legacy)
        EXPECT_FALSE(mPrefs.HasKey(key)) << key;
    // Five keys became one record, not five protected entries.
    EXPECT_EQ(mSecrets.Count(), 1u);
    ASSERT_TRUE(mSecrets.Get("credentials:oauth:uid-1").has_value());
    EXPECT_EQ(json::parse(*mSecrets.Get("credentials:oauth:uid-1"))["refresh_token"], "old-refresh");
    EXPECT_TRUE(mLog.Contains("OAuthCredentials: loading old credentials scheme..."));
}

TEST_F(OAuthCredentialsTest, LegacyKeysStayWhenProtectedStorageRefuses) {
    mPrefs.SetString("access_token", "Bearer old");
    mPrefs.SetString("expires_in", "7200");
    mSecrets.SetFailWrites(true);
    // The load still answers from the plain keys although the move failed. They may be deleted
    // only after the protected write has succeeded, or a refused write would lose the sign-in.
    EXPECT_TRUE(OAuthCredentials::Load(mStorage, "uid-1").has_value());
    EXPECT_TRUE(mPrefs.HasKey("access_token")) << "nothing is lost";
    mSecrets.SetFailWrites(false);
    // Since the keys stayed, the next load tries the move again and this time removes them.
    EXPECT_TRUE(OAuthCredentials::Load(mStorage, "uid-1").has_value());
    EXPECT_FALSE(mPrefs.HasKey("access_token"));
}

TEST_F(OAuthCredentialsTest, PlainStoreRecordMovesToProtectedStorage) {
    // The format between the two: one JSON record under today's key, but in the plain store.
    mPrefs.SetString(
        "credentials:oauth:uid-1",
        R"({"access_token":"Bearer t","token_type":"Bearer","expires_in":"60","scope":"public"})");
    auto record = OAuthCredentials::Load(mStorage, "uid-1");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->AccessToken, "Bearer t");
    EXPECT_FALSE(mPrefs.HasKey("credentials:oauth:uid-1"));
    EXPECT_TRUE(mSecrets.Get("credentials:oauth:uid-1").has_value());
}

TEST_F(OAuthCredentialsTest, UnreadableStoredRecordIsAbsent) {
    // The record is cut off inside the token, so it cannot be parsed.
    mSecrets.Set("credentials:oauth:uid-1", "{\"access_token\": \"Bearer secret-token");
    EXPECT_FALSE(OAuthCredentials::Load(mStorage, "uid-1").has_value());
    // The failure is logged once as an exception, and the log must not repeat any of the stored
    // token.
    EXPECT_EQ(mLog.Count(platform::LogType::Exception), 1);
    EXPECT_FALSE(mLog.Contains("secret-token"));
}

}  // namespace
}  // namespace Lumaro::Client::Authentication
