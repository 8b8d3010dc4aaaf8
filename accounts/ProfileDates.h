#pragma once
// The profile's date texts: ISO 8601 with seven fractional digits and the local offset
// (2024-05-01T18:30:12.1234567-04:00), compared as instants.
#include <chrono>
#include <cstdint>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>

namespace Lumaro::Client::Users::Data {

// 100-nanosecond ticks on the UTC time line: enough range for the minimum date (year 1).
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
using Instant = std::chrono::time_point<std::chrono::system_clock, Ticks>;

namespace ProfileDates {

// The date of a record that was never edited: older than any portal copy.
inline constexpr const char* MIN_DATE = "0001-01-01T00:00:00.0000000";

// `utc` written in local time with the local offset.
std::string Format(std::chrono::system_clock::time_point utc);

// An ISO 8601 date-time: "YYYY-MM-DD", optionally followed by "T" (or a blank) and
// "hh:mm[:ss[.fraction]]", optionally followed by "Z" or an offset "+hh:mm", "+hhmm" or "+hh".
// A text without an offset is read as UTC. Absent for anything else, or for a date or time that
// does not exist.
std::optional<Instant> Parse(std::string_view text);

// The calendar date at the start of such a text ("1990-04-30" or "1990-04-30T00:00:00Z"); absent
// when it does not start with an existing date.
std::optional<std::chrono::year_month_day> ParseCalendarDate(std::string_view text);

}  // namespace ProfileDates

}  // namespace Lumaro::Client::Users::Data
