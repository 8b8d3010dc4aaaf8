/*
 * Turns the server's offers answer into records and derives what a row shows from them: a status
 * colour, an expiry line and the sort order. ParseOffers copies the date fields as raw text
 * without checking them. ParseDate reads that text later, for both ExpiryText and
 * SortByRewardedAt, so a bad date costs an offer its expiry line or its place in the order but
 * does not fail the answer.
 */
#include "offers/OfferRecords.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Offers {

namespace {

using Json = nlohmann::json;

// Keys match without regard to case, and the first match in the object's order wins. The caller
// must pass an object, as key() throws for other values, and the pointer is valid only as long as
// that object lives.
const Json* FindKey(const Json& object, std::string_view key) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (platform::EqualsIgnoreCase(it.key(), key))
            return &it.value();
    }
    return nullptr;
}

// A missing, null or non-text value leaves out unchanged, so the record keeps its default.
void ReadText(const Json& object, std::string_view key, std::string& out) {
    if (const Json* v = FindKey(object, key); v && v->is_string())
        out = v->get<std::string>();
}

// Reads exactly count digits. The length test comes before any character is read, so callers may
// pass a position past the end; on failure out may hold a partial number.
bool Digits(const std::string& s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size())
        return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<OffersData> ParseOffers(const std::string& body, std::string* error) {
    try {
        const Json root = Json::parse(body);
        if (!root.is_object())
            throw std::runtime_error("the answer is not an object");
        OffersData data;
        const Json* list = FindKey(root, "offers");
        // A missing or null list is a valid answer with no offers, not an error.
        if (!list || list->is_null())
            return data;
        if (!list->is_array())
            throw std::runtime_error("offers is not a list");
        for (const Json& item : *list) {
            // One malformed entry throws and so rejects the whole answer, not just that offer.
            if (!item.is_object())
                throw std::runtime_error("an offer is not an object");
            Offer o;
            if (const Json* id = FindKey(item, "id"); id && id->is_number_integer()) {
                // Read as 64 bits first, so an id such as 3000000000 is refused instead of being
                // cut down to 32 bits.
                const auto value = id->get<int64_t>();
                if (value < INT32_MIN || value > INT32_MAX)
                    throw std::runtime_error("offer id out of range");
                o.id = static_cast<int32_t>(value);
            }
            ReadText(item, "title", o.title);
            ReadText(item, "status", o.status);
            ReadText(item, "expires_at", o.expires_at);
            ReadText(item, "rewarded_at", o.rewarded_at);
            ReadText(item, "image_sm_url", o.image_sm_url);
            ReadText(item, "image_lg", o.image_lg);
            data.offers.push_back(std::move(o));
        }
        return data;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

// Accepts a date, optionally followed by hours and minutes, seconds, a fraction and a zone. Text
// without a zone is taken as local time, and a bare date as midnight.
std::optional<std::chrono::system_clock::time_point> ParseDate(const std::string& raw) {
    const auto first = raw.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const std::string s = raw.substr(first, raw.find_last_not_of(" \t\r\n") - first + 1);
    std::tm tm{};
    int y, mo, d, h = 0, mi = 0, sec = 0;
    // The order of the tests matters: the length is checked before the dashes at positions 4 and 7
    // are read.
    if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
        !Digits(s, 8, 2, d))
        return std::nullopt;
    size_t pos = 10;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
        if (!Digits(s, pos + 1, 2, h) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !Digits(s, pos + 4, 2, mi))
            return std::nullopt;
        // Six characters are the separator plus "hh:mm".
        pos += 6;
        if (pos < s.size() && s[pos] == ':') {
            if (!Digits(s, pos + 1, 2, sec))
                return std::nullopt;
            pos += 3;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                // Fractions of a second are skipped, so the result is in whole seconds.
                while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
                    ++pos;
            }
        }
    }
    // Second 60 is allowed for a leap second; the conversion carries it into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
        return std::nullopt;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    std::optional<int> offsetSeconds;
    if (pos < s.size()) {
        const char z = s[pos];
        if ((z == 'Z' || z == 'z') && pos + 1 == s.size()) {
            offsetSeconds = 0;
        } else if (z == '+' || z == '-') {
            int oh = 0, om = 0;
            if (!Digits(s, pos + 1, 2, oh))
                return std::nullopt;
            // The colon and the minutes are optional: "+02:30", "+0230" and "+02" are all read.
            size_t next = pos + 3;
            if (next < s.size() && s[next] == ':')
                ++next;
            if (next < s.size() && !Digits(s, next, 2, om))
                return std::nullopt;
            if (next < s.size() && next + 2 != s.size())
                return std::nullopt;
            offsetSeconds = (z == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        } else {
            return std::nullopt;
        }
    }
    std::time_t t;
    if (offsetSeconds) {
        // Local time minus its offset is UTC: 10:00 at +02:30 is 9000 seconds ahead, which gives
        // 07:30. A negative offset adds time instead.
        t = timegm(&tm) - *offsetSeconds;
    } else {
        // With -1, mktime works out itself whether daylight saving applies on that date.
        tm.tm_isdst = -1;
        t = std::mktime(&tm);
    }
    return std::chrono::system_clock::from_time_t(t);
}

// The comparison is exact, including the capital in "expiring Soon"; an unknown status is logged
// and drawn red.
Rgba StatusColor(const std::string& status) {
    if (status == "new")
        return GREEN;
    if (status == "viewed" || status == "redeemed" || status == "entered")
        return BLUE;
    if (status == "expiring Soon")
        return RED;
    platform::Debug::LogWarning("MyStuffView: offer status '" + status + "' not supported");
    return RED;
}

ExpiryLine ExpiryText(const std::string& expiresAt, std::chrono::system_clock::time_point now,
                      const UI::TextSource& text) {
    const auto expiry = ParseDate(expiresAt);
    // Without a readable date the line is left at its defaults.
    if (!expiry)
        return {};
    using namespace std::chrono;
    const auto left = *expiry - now;
    const std::string prefix = text.Text("Expires in") + " ";
    if (left < minutes(1))
        return {prefix + "1 " + text.Text("minute"), RED};
    if (left < hours(1))
        return {prefix + std::to_string(duration_cast<minutes>(left).count()) + " " + text.Text("minutes"),
                RED};
    // Hours and minutes are cut down to whole units: 150 minutes left reads as 2 hours.
    if (left < hours(24))
        return {prefix + std::to_string(duration_cast<hours>(left).count()) + " " + text.Text("hours"), RED};
    // Days count the one already begun: 30 hours give 30 / 24 + 1 = 2 days. At least 24 hours are
    // left here, so the number starts at 2.
    return {prefix + std::to_string(duration_cast<hours>(left).count() / 24 + 1) + " " + text.Text("days"),
            GREY};
}

void SortByRewardedAt(std::vector<Offer>& offers) {
    using Tp = std::chrono::system_clock::time_point;
    std::vector<std::pair<Tp, Offer>> keyed;
    keyed.reserve(offers.size());
    // Each date is parsed once up front, not in every comparison. std::move is only a cast here,
    // so ParseDate still reads the text before the pair takes the offer over. An unreadable date
    // gets the earliest time and sorts last.
    for (auto& o : offers)
        keyed.emplace_back(ParseDate(o.rewarded_at).value_or(Tp::min()), std::move(o));
    // The stable sort keeps offers with equal dates, or with none readable, in the order they came
    // in.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    offers.clear();
    for (auto& [_, o] : keyed)
        offers.push_back(std::move(o));
}

}  // namespace Lumaro::Offers
