/*
 * Answers leaderboard requests with invented players whose scores are computed afresh from a seed,
 * plus the real show results reported to it. Handle authenticates the caller, checks the route and
 * its parameters, and calls DailyWinners, SeasonRanking or WeeklyRanking. These draw on Mix for
 * the invented scores and, in the premium category, add what PlayedBetween finds. AddShowResults
 * stores results with their time, and MergeLogin moves a device's results to a player. Only that
 * stored list needs mLock; rankings are not cached, so a change shows in the next request.
 */
#include "devstack/LeaderboardStandIn.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <charconv>

#include "devstack/ServiceSupport.h"
#include "platform/Text.h"

namespace Lumaro::DevStack {

namespace {

using Json = nlohmann::ordered_json;
using platform::HttpServerRequest;
using platform::HttpServerResponse;
namespace chr = std::chrono;

constexpr std::array<const char*, 10> kAdjectives = {"SWIFT",  "BRAVE",  "LUCKY", "CLEVER", "MIGHTY",
                                                     "SILENT", "GOLDEN", "RAPID", "COSMIC", "JOLLY"};
constexpr std::array<const char*, 10> kNouns = {"OTTER",  "FALCON", "PANDA", "TIGER", "COMET",
                                                "ROCKET", "WIZARD", "PIXEL", "NINJA", "LLAMA"};
constexpr uint64_t kPoolSize = kAdjectives.size() * kNouns.size();
constexpr int kAvatars = 12;

// The whole text must be a number: "12a", " 12" and "+12" are refused, as are an empty text and
// values beyond 64 bits.
std::optional<int64_t> ParseInt64(std::string_view text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Integer division rounds towards zero, so times before 1970 need the shift to round down: -1
// gives -DAY, not 0.
int64_t FloorDay(int64_t t) {
    return (t >= 0 ? t / LeaderboardStandIn::DAY
                   : (t - LeaderboardStandIn::DAY + 1) / LeaderboardStandIn::DAY) *
           LeaderboardStandIn::DAY;
}

// Months counted from January 2024 (1) on.
chr::year_month MonthOfSeason(int index) {
    const int months = index - 1;
    // Index 13 gives 12 months, so January 2025. Index 0 gives -1, which the second form rounds
    // down to the year 2023, leaving month 12.
    const int year = 2024 + (months >= 0 ? months / 12 : (months - 11) / 12);
    const int month = months - (year - 2024) * 12 + 1;
    return chr::year{year} / chr::month{static_cast<unsigned>(month)};
}

int64_t MonthStart(chr::year_month ym) {
    return chr::sys_days{ym / chr::day{1}}.time_since_epoch().count() * LeaderboardStandIn::DAY;
}

Json EntryJson(const LeaderboardStandIn::Entry& e) {
    return {{"id", e.id},
            {"score", e.score},
            {"nickname", e.nickname},
            {"avatar_id", e.avatarId},
            {"avatar_url", ""}};
}

}  // namespace

LeaderboardStandIn::LeaderboardStandIn(LeaderboardOptions options, const TokenService& tokens,
                                       Records& records)
    : mOptions(std::move(options)), mTokens(tokens), mRecords(records) {}

// A clock set in the options replaces the system clock, so seasons and rankings can be computed
// for a chosen time.
int64_t LeaderboardStandIn::Now() const {
    const auto now = mOptions.now ? mOptions.now() : chr::system_clock::now();
    return chr::duration_cast<chr::seconds>(now.time_since_epoch()).count();
}

uint64_t LeaderboardStandIn::Mix(std::initializer_list<uint64_t> parts) const {
    // splitmix64 over the seed and the parts: the same question always gets the same answer.
    uint64_t x = mOptions.seed;
    for (uint64_t part : parts) {
        // Each part is mixed into the running state, so the order of the parts matters. Callers
        // end their lists with a different small number, which keeps, for example, the choice of
        // winners apart from their scores.
        x += 0x9E3779B97F4A7C15ull + part;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
    }
    return x;
}

// At least the hundred names, so it is never 0 and can be used as a divisor. A negative option is
// raised to 0 first, because the cast would make it huge.
uint64_t LeaderboardStandIn::PoolSize() const {
    return std::max<uint64_t>(kPoolSize, static_cast<uint64_t>(std::max(0, mOptions.playerPool)));
}

std::string LeaderboardStandIn::PlayerName(uint64_t index) const {
    index %= PoolSize();
    // With a pool of 200, index 137 has name 37: adjective 3 and noun 7, with 1 as the suffix,
    // "CLEVER PIXEL 1".
    const uint64_t name = index % kPoolSize;
    std::string text = std::string(kAdjectives[name / kNouns.size()]) + " " + kNouns[name % kNouns.size()];
    // Beyond the hundred names, a number tells the players apart.
    if (index >= kPoolSize)
        text += " " + std::to_string(index / kPoolSize);
    return text;
}

bool LeaderboardStandIn::KnownCategory(const std::string& category) const {
    return category == mOptions.freeCategory || category == mOptions.premiumCategory;
}

std::vector<LeaderboardStandIn::Season> LeaderboardStandIn::Seasons() const {
    const auto today = chr::year_month_day{chr::sys_days{chr::days{FloorDay(Now()) / DAY}}};
    // January 2024 is 1, so March 2025 is 12 + 3 = 15. This is the inverse of MonthOfSeason.
    const int current =
        (static_cast<int>(today.year()) - 2024) * 12 + static_cast<int>(unsigned(today.month()));
    std::vector<Season> seasons;
    // Oldest first, ending with the season after the current one. In March 2025 with two seasons
    // before, the ids run from 13 to 16.
    for (int index = current - mOptions.seasonsBefore; index <= current + 1; ++index) {
        const auto ym = MonthOfSeason(index);
        Season season;
        season.id = std::to_string(index);
        season.startDate = fmt::format("{:04}-{:02}-01", static_cast<int>(ym.year()), unsigned(ym.month()));
        season.start = MonthStart(ym);
        // The end is the start of the next month, so seasons meet without a gap and an end time
        // belongs to the following season.
        season.end = MonthStart(ym + chr::months{1});
        seasons.push_back(std::move(season));
    }
    return seasons;
}

std::string LeaderboardStandIn::CurrentSeason() const {
    const int64_t now = Now();
    for (const Season& s : Seasons()) {
        if (s.start <= now && now < s.end)
            return s.id;
    }
    return {};
}

// Takes in `from` but not `to`, so a result on a boundary counts for one period only. Returns
// copies, so callers add them up without holding the lock.
std::vector<LeaderboardStandIn::Played> LeaderboardStandIn::PlayedBetween(int64_t from, int64_t to) const {
    std::lock_guard guard(mLock);
    std::vector<Played> out;
    for (const Played& p : mPlayed) {
        if (p.time >= from && p.time < to)
            out.push_back(p);
    }
    return out;
}

std::vector<LeaderboardStandIn::Entry> LeaderboardStandIn::DailyWinners(const std::string& category,
                                                                        int64_t startTime) const {
    const auto seasons = Seasons();
    // Seasons are listed oldest first, so the front one marks how far back winners exist.
    const int64_t oldest = seasons.front().start;
    const int64_t today = FloorDay(Now());
    const uint64_t cat = category == mOptions.premiumCategory ? 1 : 0;
    std::vector<Entry> out;
    // Begins at the first midnight not before startTime and covers seven days. A start one hour
    // into day 2 lists days 3 to 9.
    for (int64_t day = FloorDay(startTime + DAY - 1); day < startTime + WEEK; day += DAY) {
        // Days before the oldest season or after today have no winners; today already has its own.
        if (day < oldest || day > today)
            continue;
        std::map<std::string, Entry> byId;
        // Depends on the day and category only, so repeated requests list the same winners.
        const uint64_t first = Mix({static_cast<uint64_t>(day), cat, 1}) % PoolSize();
        for (int i = 0; i < mOptions.winnersPerDay; ++i) {
            // Winners are spread over the whole pool, so a few repeat from day to day.
            const uint64_t index = (first + static_cast<uint64_t>(i) * 37) % PoolSize();
            Entry e;
            e.id = fmt::format("player-{:02}", index);
            e.nickname = PlayerName(index);
            // Ranges from 500 to 9999.
            e.score = static_cast<int>(500 + Mix({static_cast<uint64_t>(day), cat, index, 2}) % 9500);
            e.avatarId = static_cast<int>(1 + index % kAvatars);
            e.date = day;
            // Keyed by id, so an index reached twice in one day gives a single entry.
            byId[e.id] = std::move(e);
        }
        if (cat == 1) {
            for (const Played& p : PlayedBetween(day, day + DAY)) {
                // Creates an empty entry for a player not yet listed; further results of the same
                // day are added to its score.
                Entry& e = byId[p.player];
                e.id = p.player;
                e.nickname = p.nickname;
                e.score += p.score;
                e.date = day;
            }
        }
        std::vector<Entry> dayList;
        for (auto& [id, e] : byId)
            dayList.push_back(std::move(e));
        // The map hands the entries over in order of id, and the stable sort keeps that order
        // among equal scores, so the list is repeatable.
        std::stable_sort(dayList.begin(), dayList.end(),
                         [](const Entry& a, const Entry& b) { return a.score > b.score; });
        // A winner who never chose a nickname: the app leaves such entries out.
        Entry anonymous;
        anonymous.id = "player-without-name";
        anonymous.score = 1;
        anonymous.date = day;
        // Added after the sort, so it closes the day's list whatever the scores are.
        dayList.push_back(std::move(anonymous));
        out.insert(out.end(), dayList.begin(), dayList.end());
    }
    return out;
}

std::vector<LeaderboardStandIn::Entry> LeaderboardStandIn::SeasonRanking(const std::string& category,
                                                                         const std::string& season) const {
    const auto seasons = Seasons();
    auto it = std::find_if(seasons.begin(), seasons.end(), [&](const Season& s) { return s.id == season; });
    if (it == seasons.end())
        return {};
    const uint64_t cat = category == mOptions.premiumCategory ? 1 : 0;
    // The id was found in the list above, which is made with std::to_string, so the conversion
    // does not throw.
    const uint64_t seasonNumber = std::stoull(season);
    std::map<std::string, Entry> byId;
    // A season yet to begin has no invented players, though its id is known.
    if (it->start <= Now()) {
        for (int i = 0; i < mOptions.seasonalPlayers; ++i) {
            // Wraps after the hundred names: player 100 has the index and score of player 0 and
            // overwrites that entry, so at most a hundred invented players appear.
            const uint64_t index = static_cast<uint64_t>(i) % kPoolSize;
            Entry e;
            e.id = fmt::format("player-{:02}", index);
            e.nickname = PlayerName(index);
            e.score = static_cast<int>(Mix({seasonNumber, cat, index, 3}) % 20000);
            e.avatarId = static_cast<int>(1 + index % kAvatars);
            byId[e.id] = std::move(e);
        }
    }
    if (cat == 1) {
        for (const Played& p : PlayedBetween(it->start, it->end)) {
            Entry& e = byId[p.player];
            e.id = p.player;
            e.nickname = p.nickname;
            e.score += p.score;
        }
    }
    std::vector<Entry> ranking;
    for (auto& [id, e] : byId)
        ranking.push_back(std::move(e));
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const Entry& a, const Entry& b) { return a.score > b.score; });
    // Ranks follow the position, starting at 1, so players with equal scores still get different
    // ranks.
    for (size_t i = 0; i < ranking.size(); ++i)
        ranking[i].rank = static_cast<int>(i + 1);
    return ranking;
}

std::vector<LeaderboardStandIn::Entry> LeaderboardStandIn::WeeklyRanking(const std::string& category,
                                                                         int64_t startTime) const {
    const uint64_t cat = category == mOptions.premiumCategory ? 1 : 0;
    std::map<std::string, Entry> byId;
    if (startTime <= Now()) {
        for (int i = 0; i < mOptions.weeklyPlayers; ++i) {
            // Steps of 13 share no factor with 100, so the first hundred players are all
            // different. From 95 the indexes go on to 8 and 21.
            const uint64_t index =
                (Mix({static_cast<uint64_t>(startTime), cat, 4}) + static_cast<uint64_t>(i) * 13) % kPoolSize;
            Entry e;
            e.id = fmt::format("player-{:02}", index);
            e.nickname = PlayerName(index);
            e.corrects = static_cast<int>(Mix({static_cast<uint64_t>(startTime), cat, index, 5}) % 40);
            // Keeps score and correct answers in step: 17 correct answers give 1700 to 1799.
            e.score =
                e.corrects * 100 + static_cast<int>(Mix({static_cast<uint64_t>(startTime), index, 6}) % 100);
            e.avatarId = static_cast<int>(1 + index % kAvatars);
            byId[e.id] = std::move(e);
        }
    }
    if (cat == 1) {
        // The week runs from startTime itself, with no rounding to midnight as in DailyWinners.
        for (const Played& p : PlayedBetween(startTime, startTime + WEEK)) {
            Entry& e = byId[p.player];
            e.id = p.player;
            e.nickname = p.nickname;
            e.score += p.score;
            e.corrects += p.corrects;
        }
    }
    std::vector<Entry> ranking;
    for (auto& [id, e] : byId)
        ranking.push_back(std::move(e));
    std::stable_sort(ranking.begin(), ranking.end(), [](const Entry& a, const Entry& b) {
        // Correct answers decide and the score only breaks ties. Real results bring their own
        // score, so sorting by score alone could give another order.
        return a.corrects != b.corrects ? a.corrects > b.corrects : a.score > b.score;
    });
    for (size_t i = 0; i < ranking.size(); ++i)
        ranking[i].rank = static_cast<int>(i + 1);
    return ranking;
}

void LeaderboardStandIn::AddShowResults(const std::vector<ShowResult>& results) {
    // One time is read for the whole batch, so the results of a show fall in the same day, week
    // and season.
    const int64_t now = Now();
    std::lock_guard guard(mLock);
    for (const ShowResult& r : results) {
        // A result without a player id could not be credited to anyone and is dropped.
        if (!r.player.empty())
            mPlayed.push_back({r.player, r.nickname, r.score, r.corrects, now});
    }
}

int LeaderboardStandIn::MergeLogin(const std::string& uid, const std::string& deviceId) {
    std::lock_guard guard(mLock);
    int moved = 0;
    for (Played& p : mPlayed) {
        // Equal ids are left alone, so nothing is counted as moved. After a merge no result
        // carries the device id, and a repeated call returns 0 unless new ones came in.
        if (p.player == deviceId && deviceId != uid) {
            p.player = uid;
            ++moved;
        }
    }
    return moved;
}

Json LeaderboardStandIn::Envelope(const Json& data) const {
    return {{"data", data}, {"message", ""}, {"type", "success"}};
}

HttpServerResponse LeaderboardStandIn::Handle(const HttpServerRequest& request, std::string_view below) {
    Json record = {{"method", request.method}, {"target", request.target}};
    // Each return below goes through this, so refusals are recorded too. It holds the record by
    // reference and therefore includes the caller added next.
    auto answer = [&](HttpServerResponse response) {
        record["status"] = response.status;
        mRecords.Add(RecordKind::Leaderboard, record);
        return response;
    };
    const auto caller = mTokens.Authenticate(request.Header("Authorization"));
    record["sub"] = caller.sub;
    if (caller.result != TokenService::AuthResult::Ok)
        return answer(TokenService::Unauthorized(caller.result));

    std::vector<std::string> segments = PathSegments(below);
    // Decoded after splitting, so an encoded slash stays inside its segment.
    for (std::string& s : segments)
        s = platform::PercentDecode(s);
    if (segments.empty())
        return answer(ErrorAnswer(404, "Not found"));
    const std::string& route = segments[0];

    if (route == "login" && segments.size() == 1) {
        if (request.method != "POST")
            return answer(MethodNotAllowed("POST"));
        // Both values are read from the query, although the request is a POST.
        const std::string uid = request.QueryValue("id");
        const std::string deviceId = request.QueryValue("device_id");
        if (uid.empty() || deviceId.empty())
            return answer(ErrorAnswer(400, "id and device_id are required"));
        // Only the player the token names may take a device's scores.
        if (caller.sub != uid)
            return answer(ErrorAnswer(403, "The token does not name this player"));
        const int moved = MergeLogin(uid, deviceId);
        return answer(JsonAnswer(
            200,
            {{"data", nullptr}, {"message", fmt::format("merged {} results", moved)}, {"type", "success"}}));
    }

    if (request.method != "GET")
        return answer(MethodNotAllowed("GET"));
    if (segments.size() < 2 || (route != "season" && route != "dailywinners" && route != "weeklycorrects"))
        return answer(ErrorAnswer(404, "Not found"));
    if (segments[1] != mOptions.product)
        return answer(ErrorAnswer(404, "Unknown product"));

    if (route == "season" && segments.size() == 2) {
        Json seasons = Json::array();
        for (const Season& s : Seasons())
            seasons.push_back({{"season", s.id}, {"start_date", s.startDate}});
        return answer(JsonAnswer(200, Envelope({{"current", CurrentSeason()}, {"seasons", seasons}})));
    }
    if (segments.size() != 3)
        return answer(ErrorAnswer(404, "Not found"));
    const std::string& category = segments[2];
    if (!KnownCategory(category))
        return answer(ErrorAnswer(404, "Unknown category"));
    const std::string season = request.QueryValue("season");
    // The daily and weekly lists need a known season as well, before their start_time is looked
    // at.
    const auto seasons = Seasons();
    if (std::none_of(seasons.begin(), seasons.end(), [&](const Season& s) { return s.id == season; }))
        return answer(ErrorAnswer(404, "Unknown season"));

    if (route == "season") {
        const auto ranking = SeasonRanking(category, season);
        size_t from = 0, to = 0;
        if (request.HasQuery("start_index")) {
            const auto start = ParseInt64(request.QueryValue("start_index"));
            if (!start || *start < 0)
                return answer(ErrorAnswer(400, "start_index must be a number"));
            // A start beyond the end gives an empty page, not an error. With 50 ranks and pages of
            // 20, a start of 45 returns the last five.
            from = std::min(static_cast<size_t>(*start), ranking.size());
            to = std::min(from + static_cast<size_t>(mOptions.pageSize), ranking.size());
        } else {
            // The player's own rank, with the two ranks on either side.
            const std::string id = request.QueryValue("id");
            auto it =
                std::find_if(ranking.begin(), ranking.end(), [&](const Entry& e) { return e.id == id; });
            if (it != ranking.end()) {
                const size_t at = static_cast<size_t>(it - ranking.begin());
                // The sixth player, at 5, gets positions 3 to 7, so ranks 4 to 8. The first gets
                // ranks 1 to 3. An id that is not ranked leaves the range empty.
                from = at >= 2 ? at - 2 : 0;
                to = std::min(at + 3, ranking.size());
            }
        }
        Json data = Json::array();
        for (size_t i = from; i < to; ++i) {
            Json e = EntryJson(ranking[i]);
            e["rank"] = ranking[i].rank;
            data.push_back(std::move(e));
        }
        return answer(JsonAnswer(200, Envelope(data)));
    }

    const auto startTime = ParseInt64(request.QueryValue("start_time"));
    if (!startTime)
        return answer(ErrorAnswer(400, "start_time must be a number"));
    Json data = Json::array();
    if (route == "dailywinners") {
        for (const Entry& e : DailyWinners(category, *startTime)) {
            Json j = EntryJson(e);
            j["date"] = e.date;
            data.push_back(std::move(j));
        }
    } else {
        // A missing start_index means 0, where the season route would look up the player's own
        // rank instead.
        const auto start =
            ParseInt64(request.HasQuery("start_index") ? request.QueryValue("start_index") : "0");
        if (!start || *start < 0)
            return answer(ErrorAnswer(400, "start_index must be a number"));
        const auto ranking = WeeklyRanking(category, *startTime);
        // Sends everything from the start on, without a page size; a start beyond the end gives an
        // empty list.
        for (size_t i = static_cast<size_t>(*start); i < ranking.size(); ++i) {
            Json j = EntryJson(ranking[i]);
            j["rank"] = ranking[i].rank;
            j["corrects"] = ranking[i].corrects;
            data.push_back(std::move(j));
        }
    }
    return answer(JsonAnswer(200, Envelope(data)));
}

}  // namespace Lumaro::DevStack
