/*
 * Converts between the profile's date texts and instants counted in 100-nanosecond ticks. The
 * parsing helpers share one cursor, `pos`: each consumes its part and moves the cursor on, and a
 * failed step makes the parser give up on the whole text. Parse builds on DateAt, adds the time
 * and takes the offset off to reach UTC, while ParseCalendarDate keeps the date as written. Format
 * goes the other way and writes local time with its offset.
 */
#include "accounts/ProfileDates.h"

#include <fmt/format.h>

#include <ctime>

namespace Lumaro::Client::Users::Data::ProfileDates {

namespace {

using namespace std::chrono;

// Reads exactly `count` decimal digits at `pos`.
bool Digits(std::string_view text, size_t& pos, size_t count, int& value) {
    // Checked before any character is read, so a text that is too short fails instead of being
    // read past its end. `pos` moves only after all digits are accepted, but `value` may hold a
    // partial number after a failure.
    if (pos + count > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// Consumes `c` if it is next. On a mismatch `pos` stays put, which lets Parse use it for an
// optional colon as well.
bool Expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

std::optional<year_month_day> DateAt(std::string_view text, size_t& pos) {
    int y = 0, m = 0, d = 0;
    if (!Digits(text, pos, 4, y) || !Expect(text, pos, '-') || !Digits(text, pos, 2, m) ||
        !Expect(text, pos, '-') || !Digits(text, pos, 2, d))
        return std::nullopt;
    year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    // ok() rejects dates that do not exist, such as 2023-02-29 or month 13. Year 0000 is valid to
    // chrono, so it needs its own test.
    if (!date.ok() || y < 1)
        return std::nullopt;
    return date;
}

}  // namespace

std::string Format(system_clock::time_point utc) {
    // floor, unlike a plain cast, rounds towards the past, so the fraction stays between 0 and
    // 9999999 before 1970 too: tick -1 becomes second -1 with fraction 9999999.
    const auto ticks = floor<Ticks>(utc.time_since_epoch());
    const auto wholeSeconds = floor<seconds>(ticks);
    const std::time_t secs = static_cast<std::time_t>(wholeSeconds.count());
    std::tm local{};
    localtime_r(&secs, &local);
    const long offset = local.tm_gmtoff;
    const long absOffset = offset < 0 ? -offset : offset;
    const int64_t fraction = (ticks - wholeSeconds).count();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}{}{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction,
                       offset < 0 ? '-' : '+', absOffset / 3600, (absOffset % 3600) / 60);
}

std::optional<Instant> Parse(std::string_view text) {
    size_t pos = 0;
    auto date = DateAt(text, pos);
    if (!date)
        return std::nullopt;
    // Midnight UTC of the date, and the complete result when no time follows.
    Instant instant{sys_days(*date).time_since_epoch()};
    if (pos == text.size())
        return instant;

    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')
        return std::nullopt;
    ++pos;
    int h = 0, mi = 0, s = 0;
    if (!Digits(text, pos, 2, h) || !Expect(text, pos, ':') || !Digits(text, pos, 2, mi))
        return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!Digits(text, pos, 2, s))
            return std::nullopt;
    }
    // Second 60 is refused too, so a leap second such as 23:59:60 does not parse.
    if (h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    Ticks fraction{0};
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        size_t digits = 0;
        int64_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits after the seventh are consumed but dropped, not rounded, because one tick is
            // the seventh decimal place.
            if (digits < 7) {
                value = value * 10 + (text[pos] - '0');
                ++digits;
            }
            ++pos;
        }
        if (digits == 0)
            return std::nullopt;
        // Scales short fractions up to ticks: ".5" reads as 5 and becomes 5000000, half a second.
        for (size_t i = digits; i < 7; ++i)
            value *= 10;
        fraction = Ticks{value};
    }
    instant += hours{h} + minutes{mi} + seconds{s};
    instant += fraction;
    if (pos == text.size())
        return instant;

    if (text[pos] == 'Z' || text[pos] == 'z')
        return pos + 1 == text.size() ? std::optional(instant) : std::nullopt;
    if (text[pos] != '+' && text[pos] != '-')
        return std::nullopt;
    const bool negative = text[pos] == '-';
    ++pos;
    int oh = 0, om = 0;
    if (!Digits(text, pos, 2, oh))
        return std::nullopt;
    if (pos < text.size()) {
        // The result is ignored on purpose: the colon is optional, so "+0530" and "+05:30" both
        // work.
        Expect(text, pos, ':');
        if (!Digits(text, pos, 2, om))
            return std::nullopt;
    }
    if (pos != text.size() || oh > 14 || om > 59)
        return std::nullopt;
    const auto offset = hours{oh} + minutes{om};
    // Local time is UTC plus the offset, so the offset is taken off again: 18:30-04:00 becomes
    // 22:30 UTC.
    return negative ? instant + offset : instant - offset;
}

std::optional<year_month_day> ParseCalendarDate(std::string_view text) {
    size_t pos = 0;
    auto date = DateAt(text, pos);
    if (!date)
        return std::nullopt;
    // Text after the date must make the whole a valid date-time, but the result is the written
    // date, not the UTC one: "1990-04-30T23:30:00-04:00" gives 30 April.
    if (pos != text.size() && !Parse(text))
        return std::nullopt;
    return date;
}

}  // namespace Lumaro::Client::Users::Data::ProfileDates
