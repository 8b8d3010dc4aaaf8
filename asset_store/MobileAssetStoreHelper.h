#pragma once
// File and date helpers of the asset store.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace MobileAssetStore {

// 100-nanosecond ticks: the resolution of the stored dates. Wide enough for year 1 to 9999, which a
// nanosecond system_clock::time_point is not.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
using DateTime = std::chrono::time_point<std::chrono::system_clock, Ticks>;

class MobileAssetStoreHelper {
public:
    MobileAssetStoreHelper() = delete;

    // Writes `text` as the file's whole content, UTF-8 without a byte-order mark. The new content
    // replaces the old one in one step, so a concurrent reader sees either, never a mix.
    static bool WriteAllText(const std::string& path, std::string_view text, std::string* error = nullptr);

    // The 64-bit date encoding of "lastused.txt": the low 62 bits count ticks from
    // 0001-01-01 00:00:00, the top two bits give the kind (bit 62 UTC, bit 63 local, neither
    // unspecified). Local dates carry the UTC tick count of the instant, so the value is negative.
    static int64_t ToBinaryDate(DateTime instant);
    // The instant a value denotes; absent when its ticks lie outside years 1 to 9999. Unspecified
    // dates are read as local wall-clock times.
    static std::optional<DateTime> FromBinaryDate(int64_t value);
    // A decimal text of such a value; absent when it is not a whole signed 64-bit number.
    static std::optional<DateTime> ParseBinaryDate(std::string_view text);

    static constexpr int64_t TicksAtUnixEpoch = 621'355'968'000'000'000;
    static constexpr int64_t MaxTicks = 3'155'378'975'999'999'999;  // 9999-12-31 23:59:59.9999999

    // Whether `name` can be used as one path component: not empty, not "." or "..", no "/", "\"
    // or NUL. Names from outside input become directory and file names only when they pass.
    static bool IsPlainName(std::string_view name);
};

}  // namespace MobileAssetStore
