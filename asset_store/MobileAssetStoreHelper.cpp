/*
 * Converts times of last use to and from the 64-bit form the store keeps, and holds its file-write
 * and name-check helpers. Writing sets the local kind bit over a UTC tick count; reading goes
 * through the C library's time zone only when neither kind bit is set.
 */
#include "asset_store/MobileAssetStoreHelper.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "platform/Files.h"

namespace MobileAssetStore {

namespace {
constexpr uint64_t KIND_UTC = uint64_t(1) << 62;
constexpr uint64_t KIND_LOCAL = uint64_t(1) << 63;
constexpr uint64_t TICKS_MASK = KIND_UTC - 1;
constexpr int64_t TICKS_PER_SECOND = 10'000'000;

// Rounds down where C++ division truncates: FloorDiv(-15, 10) is -2, not -1, which keeps the
// remainder below from going negative for dates before 1970.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The instant at which the local wall clock shows `wallTicks` (ticks from year 1).
std::optional<DateTime> LocalWallToInstant(int64_t wallTicks) {
    int64_t sinceEpoch = wallTicks - MobileAssetStoreHelper::TicksAtUnixEpoch;
    int64_t seconds = FloorDiv(sinceEpoch, TICKS_PER_SECOND);
    int64_t rest = sinceEpoch - seconds * TICKS_PER_SECOND;
    std::time_t wall = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (!gmtime_r(&wall, &fields))
        return std::nullopt;
    // mktime reads the fields as local time and, given -1, works out itself whether daylight
    // saving applied.
    fields.tm_isdst = -1;
    std::time_t instant = std::mktime(&fields);
    if (instant == static_cast<std::time_t>(-1) && seconds != -1)
        return std::nullopt;
    return DateTime(Ticks(static_cast<int64_t>(instant) * TICKS_PER_SECOND + rest));
}
}  // namespace

bool MobileAssetStoreHelper::WriteAllText(const std::string& path, std::string_view text,
                                          std::string* error) {
    return platform::Files::WriteAllAtomic(path, text, error);
}

int64_t MobileAssetStoreHelper::ToBinaryDate(DateTime instant) {
    // Clamped before the offset is added, so the sum stays within 0 to MaxTicks and cannot
    // overflow. The Unix epoch encodes as -8602016068854775808.
    const int64_t ticks = std::clamp<int64_t>(instant.time_since_epoch().count(), -TicksAtUnixEpoch,
                                              MaxTicks - TicksAtUnixEpoch) +
                          TicksAtUnixEpoch;
    return static_cast<int64_t>((static_cast<uint64_t>(ticks) & TICKS_MASK) | KIND_LOCAL);
}

std::optional<DateTime> MobileAssetStoreHelper::FromBinaryDate(int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    const int64_t ticks = static_cast<int64_t>(bits & TICKS_MASK);
    if (ticks > MaxTicks)
        return std::nullopt;
    // Local dates carry the UTC tick count, like UTC ones.
    if (bits & (KIND_LOCAL | KIND_UTC))
        return DateTime(Ticks(ticks - TicksAtUnixEpoch));
    return LocalWallToInstant(ticks);
}

std::optional<DateTime> MobileAssetStoreHelper::ParseBinaryDate(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is not part of the number, so a trailing
    // newline fails the ptr test.
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    return FromBinaryDate(value);
}

bool MobileAssetStoreHelper::IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace MobileAssetStore
