#pragma once
// The player's offers as the portal lists them, and the pieces of a row that follow from one:
// the status mark's colour, the expiry line and the sort order.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/Translate.h"

namespace Lumaro::Offers {

struct Offer {
    int32_t id = 0;
    std::string title;
    std::string status;  // "new", "viewed", "redeemed", "entered", "expiring Soon"
    std::string expires_at;
    std::string rewarded_at;
    std::string image_sm_url;
    std::string image_lg;
};

struct OffersData {
    std::vector<Offer> offers;
};

// Keys are matched ignoring case; a missing key keeps the field's default. None (with `error`)
// when the text is not JSON or the list is not a list of objects.
std::optional<OffersData> ParseOffers(const std::string& body, std::string* error = nullptr);

// ISO 8601 ("2026-12-24T18:30:00Z", "+01:00", fractions) and "2026-12-24 18:30:00"; a time without a
// zone is device-local time. None when it does not parse.
std::optional<std::chrono::system_clock::time_point> ParseDate(const std::string& text);

// Red, green, blue, alpha.
struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};
inline constexpr Rgba GREY{159, 159, 159, 255};
inline constexpr Rgba GREEN{171, 232, 16, 255};
inline constexpr Rgba BLUE{57, 90, 255, 255};
inline constexpr Rgba RED{255, 78, 96, 255};

// The status mark; an unknown status logs a warning and is red.
Rgba StatusColor(const std::string& status);

struct ExpiryLine {
    std::string text;
    Rgba color = RED;
};
// "Expires in 3 hours" for the span from `now` to the offer's expiry (red, grey from a day on).
// An expiry that does not parse gives an empty line.
ExpiryLine ExpiryText(const std::string& expiresAt, std::chrono::system_clock::time_point now,
                      const UI::TextSource& text);

// Newest `rewarded_at` first; equal (and unparsable, read as the earliest) dates keep their order.
void SortByRewardedAt(std::vector<Offer>& offers);

}  // namespace Lumaro::Offers
