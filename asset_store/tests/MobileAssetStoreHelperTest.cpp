/*
 * Checks the helper's three jobs: turning dates into the 64-bit numbers kept in control files and
 * back, judging whether a name may serve as a path component, and writing text files. The date
 * tests fix the process's time zone for their duration, because one kind of encoded date is read
 * as local wall-clock time. Expected values are given as Unix seconds and brought to ticks by one
 * small function.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "asset_store/MobileAssetStoreHelper.h"
#include "platform/Files.h"
#include "platform/testing/TempDirectory.h"

namespace MobileAssetStore {
namespace {

using H = MobileAssetStoreHelper;

// A second is 10,000,000 ticks, and DateTime counts them from the Unix epoch; the encoded numbers
// count from year 1 instead.
DateTime FromUnixSeconds(int64_t s) {
    return DateTime(Ticks(s * 10'000'000));
}

// Sets the process's time zone for one test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        // Copied at once, because the pointer from getenv may no longer be valid after setenv. An
        // absent mOld means the variable was not set and must be removed again at the end.
        if (const char* old = std::getenv("TZ"))
            mOld = old;
        setenv("TZ", tz, 1);
        // Makes the C library take up the changed variable.
        tzset();
    }
    ~ScopedTimeZone() {
        if (mOld)
            setenv("TZ", mOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> mOld;
};

TEST(MobileAssetStoreHelper, LocalDatesCarryUtcTicksWithTheTopBitSet) {
    ScopedTimeZone tz("EST5");  // the written value must not depend on the zone
    struct Case {
        int64_t unixSeconds;
        int64_t encoded;
    };
    // Setting the top bit of a non-negative number is the same as subtracting 2^63. This is
    // written as "- INT64_MAX - 1" because 2^63 itself does not fit in int64_t. For 1970 the
    // result is -8602016068854775808.
    const Case cases[] = {
        // 1970-01-01: 621355968000000000 ticks | 1 << 63
        {0, 621'355'968'000'000'000 - INT64_MAX - 1},
        // 2023-11-14 22:13:20 UTC
        {1'700'000'000, 621'355'968'000'000'000 + 17'000'000'000'000'000 - INT64_MAX - 1},
        // 0001-01-01 00:00:00 UTC
        {-62'135'596'800, INT64_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(H::ToBinaryDate(FromUnixSeconds(c.unixSeconds)), c.encoded) << c.unixSeconds;
        EXPECT_EQ(H::FromBinaryDate(c.encoded), FromUnixSeconds(c.unixSeconds)) << c.unixSeconds;
    }
}

TEST(MobileAssetStoreHelper, ReadsEveryKindAsTheInstantItDenotes) {
    // Five hours behind UTC with no daylight saving, so local midnight is 05:00 UTC, or 5 * 3600
    // seconds.
    ScopedTimeZone tz("EST5");
    const int64_t epochTicks = H::TicksAtUnixEpoch;
    const int64_t utcBit = int64_t(1) << 62;
    struct Case {
        const char* text;
        std::optional<int64_t> unixSeconds;
    };
    // Bit 62 marks UTC, and neither bit marks an unspecified kind. The strings are named because
    // the cases keep only pointers into them.
    const std::string utc = std::to_string(epochTicks | utcBit);
    const std::string unspecified = std::to_string(epochTicks);  // midnight on the local wall clock
    const std::string local = std::to_string(H::ToBinaryDate(FromUnixSeconds(3600)));
    const Case cases[] = {
        {utc.c_str(), 0},
        {unspecified.c_str(), 5 * 3600},
        {local.c_str(), 3600},
        {"", std::nullopt},
        {"12ab", std::nullopt},
        {" -1", std::nullopt},
        {"-1", std::nullopt},  // local bit with every tick bit set: past year 9999
        {"9223372036854775808", std::nullopt},
        {"3155378976000000000", std::nullopt},  // unspecified, one tick past year 9999
    };
    for (const Case& c : cases) {
        auto read = H::ParseBinaryDate(c.text);
        if (!c.unixSeconds) {
            EXPECT_FALSE(read) << c.text;
        } else {
            EXPECT_EQ(read, FromUnixSeconds(*c.unixSeconds)) << c.text;
        }
    }
    // Ordering follows the instants, whatever the kinds.
    EXPECT_LT(*H::ParseBinaryDate(utc), *H::ParseBinaryDate(local));
    EXPECT_LT(*H::ParseBinaryDate(local), *H::ParseBinaryDate(unspecified));
}

TEST(MobileAssetStoreHelper, PlainNamesAndTextFiles) {
    for (const char* good : {"webclient", "a.zip", "..a", "UID-123", "name with space"}) {
        EXPECT_TRUE(H::IsPlainName(good)) << good;
    }
    // Held as std::string with an explicit length, because a plain literal would end at the NUL
    // and leave "a", which is a good name.
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", std::string("a\0b", 3)}) {
        EXPECT_FALSE(H::IsPlainName(bad)) << bad;
    }
    platform::testing::TempDirectory dir;
    ASSERT_TRUE(H::WriteAllText(dir / "t.txt", "\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(platform::Files::ReadAll(dir / "t.txt"), "\xC3\xA9t\xC3\xA9")
        << "UTF-8 as given, no byte-order mark";
    std::string error;
    // Missing parent directories are not created; the write fails and fills `error`.
    EXPECT_FALSE(H::WriteAllText(dir / "no/such/dir.txt", "x", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace MobileAssetStore
