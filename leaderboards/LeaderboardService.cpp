/*
 * Fetches seasons and ranks over HTTP and hands them to callbacks. A request runs as a coroutine
 * that waits for credentials, is parked while the token is expired, and otherwise is sent. A
 * board's answer is parsed, then held back until its avatar pictures have arrived or their time
 * budget is spent. Seasons are cached, and callers who ask while they are being fetched share one
 * request. With TestService set, boards, seasons and the player's rank are made up locally.
 * Callbacks get pointers to data they do not own, so whatever they need later they must copy.
 */
#include "leaderboards/LeaderboardService.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Leaderboard {

using platform::Debug::Log;
using platform::Debug::LogError;

namespace {

// Seeded once, on first use; all made-up data draws from this one sequence.
std::mt19937& Random() {
    static std::mt19937 random{std::random_device{}()};
    return random;
}

// The upper end is excluded: (1, 5) gives 1 to 4. An empty range gives `low`, since
// uniform_int_distribution requires its lower bound not to exceed its upper one.
int RandomBetween(int low, int highExclusive) {
    if (highExclusive <= low)
        return low;
    return std::uniform_int_distribution<int>(low, highExclusive - 1)(Random());
}

// The handler of a request whose answer is an envelope around a list of ranks: the list goes to
// `answer`; a failed request or an answer that is no such list to `callback` as a failure.
template <class Rank, class Answer, class Callback>
auto ListAnswer(std::string_view refusal, Answer answer, Callback callback) {
    // `refusal` is a view kept until the answer comes, so its text must outlive the request; the
    // callers pass string literals.
    return [refusal, answer, callback](const platform::HttpResponse* response, bool success) {
        if (!success) {
            callback(nullptr, false);
            return;
        }
        bool hasData = false;
        auto list = ParseEnvelope<std::vector<Rank>>(response->body, hasData);
        // Only an unreadable answer is refused. One without `data` parses as an empty list and
        // goes on to `answer` as a success.
        if (!list) {
            LogError(refusal);
            callback(nullptr, false);
            return;
        }
        answer(std::move(*list));
    };
}

}  // namespace

LeaderboardService::LeaderboardService(platform::IHttpClient& http, platform::Scheduler& scheduler,
                                       Client::Users::IUserContext& users,
                                       Client::Authentication::AuthController* auth,
                                       const platform::IClock& clock)
    : mHttp(http), mUsers(users), mClock(clock), mTasks(scheduler) {
    // The controller is optional; without it no login triggers a score merge. Player and guest
    // token refreshes share one handler, because both kinds of token release the same queue.
    if (auth) {
        mSubscriptions.push_back(auth->OnLoggedIn.Subscribe([this] { MergeScoreLogin([](bool) {}); }));
        mSubscriptions.push_back(auth->OnTokenRefresh.Subscribe(
            [this](bool success, int64_t code) { OnTokenRefresh(success, code); }));
        mSubscriptions.push_back(auth->OnGuestTokenRefresh.Subscribe(
            [this](bool success, int64_t code) { OnTokenRefresh(success, code); }));
    }
}

LeaderboardService::~LeaderboardService() {
    OnDestroy();
}

// The event handlers and the request coroutines use `this`, so both are let go here, before the
// members they use are destroyed.
void LeaderboardService::OnDestroy() {
    mSubscriptions.clear();
    mTasks.StopAll();
}

std::string LeaderboardService::UrlValue(const std::string& value) {
    return platform::PercentEncode(value);
}

// A prefix missing from the configuration becomes an empty path segment rather than an error.
std::string LeaderboardService::CategorySegment(LeaderboardCategory category) {
    const auto segment = category == LeaderboardCategory::Premium ? Config::LeaderboardPremiumPrefix()
                                                                  : Config::LeaderboardFreePrefix();
    return segment.value_or("");
}

// --- Requests ---

void LeaderboardService::WebRequest(const std::string& url, bool post, HttpRequestCallback callback) {
    mTasks.Start(ServiceWebRequest(url, post, std::move(callback)));
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references to the caller's strings would dangle after the first co_await.
platform::Task LeaderboardService::ServiceWebRequest(std::string url, bool post,
                                                     HttpRequestCallback callback) {
    // Polls until the player has credentials, at most CREDENTIAL_WAITS times. When they are there
    // from the start, the loop does not suspend at all.
    for (int waits = 0; !mUsers.Credentials() && waits < CREDENTIAL_WAITS; ++waits)
        co_await platform::WaitForSeconds(CREDENTIAL_WAIT_INTERVAL);
    const auto* credentials = mUsers.Credentials();
    // No request was made, so there is no response to pass on: failure handlers must expect a null
    // response as well as one carrying an error.
    if (!credentials) {
        callback(nullptr, false);
        co_return;
    }
    // The callback is not called while the request is parked. For seasons this means
    // mGettingSeasons stays set, and later callers join the waiting list instead of sending a
    // second request.
    if (credentials->IsExpired()) {
        // Sent again once the authentication controller reports a refreshed token.
        mRequestQueue.push_back({std::move(url), post, std::move(callback)});
        co_return;
    }
    platform::HttpRequest request;
    request.method = post ? platform::HttpMethod::Post : platform::HttpMethod::Get;
    request.url = url;
    platform::SetHeader(request.headers, Config::KEY_AUTHORIZATION, credentials->AccessToken);
    auto response = co_await platform::SendAsync(mHttp, std::move(request));
    // A refused request still passes its response on, so that the handler can log the error. The
    // response belongs to this coroutine and is valid only during the callback.
    if (!response->Ok()) {
        LogError("Request sent to : " + url + " \n Error " + response->error);
        LogError(response->body);
        callback(response.get(), false);
    } else {
        Log(fmt::format("URL: {0}\nResponse{1}", url, response->body));
        callback(response.get(), true);
    }
}

// A failed refresh leaves the queue as it is, so the parked requests go out with the next
// successful one.
void LeaderboardService::OnTokenRefresh(bool success, int64_t code) {
    if (!success) {
        LogError(fmt::format("Failed to refresh token: {0}", code));
        return;
    }
    // The queue is emptied before the requests restart: one that finds the token expired again
    // appends itself to mRequestQueue, which must not be the list being walked.
    auto queued = std::exchange(mRequestQueue, {});
    for (auto& request : queued)
        mTasks.Start(ServiceWebRequest(std::move(request.url), request.post, std::move(request.callback)));
}

// --- Avatar pictures ---

template <class Entry>
void LeaderboardService::FetchImages(const std::vector<Entry*>& entries, std::function<void()> completion) {
    // One request per distinct avatar: the avatar source answers only the first of several
    // requests for a picture it is still downloading, so asking again would only wait out the budget.
    std::vector<std::pair<int32_t, SpriteRef>> slots;
    // Avatars 7, 3, 7 make two slots, and the first and third entries point to the same one.
    for (Entry* entry : entries) {
        auto it = std::find_if(slots.begin(), slots.end(),
                               [&](const auto& s) { return s.first == entry->avatar_id; });
        if (it == slots.end()) {
            // The slot starts with the default picture, which is what the entry shows if its own
            // picture is late or fails.
            slots.emplace_back(entry->avatar_id, std::make_shared<SpriteSlot>(SpriteSlot{DefaultSprite}));
            it = std::prev(slots.end());
        }
        // The entries are used only in this loop. The downloads write to the slots, so they do not
        // depend on where the entries live afterwards.
        entry->sprite = it->second;
    }
    // Shared between the download callbacks and GetImages, so a callback that comes after
    // GetImages has given up still has a counter to decrease.
    auto open = std::make_shared<int>(0);
    for (auto& [id, slot] : slots) {
        // Avatar 0, or having no avatar source, keeps the default picture and is not counted. If
        // nothing is counted, GetImages completes without waiting.
        if (id == 0 || !AvatarsData)
            continue;
        // Counted before the request, so that an answer given within the call itself brings the
        // count back to 0 and not below it.
        ++*open;
        // The callback holds copies of the slot, the counter and the fallback but not `this`, so a
        // late answer does not touch the service.
        AvatarsData->GetSpriteAsync(
            id,
            [open, slot = slot, id = id, fallback = DefaultSprite](const Client::Users::AvatarSprite* sprite,
                                                                   bool success) {
                --*open;
                if (success && sprite && sprite->sprite) {
                    slot->image = sprite->sprite;
                } else {
                    LogError(fmt::format("Failed to get sprite {0}", id));
                    slot->image = fallback;
                }
            },
            true);
    }
    mTasks.Start(GetImages(std::move(open), std::move(completion)));
}

platform::Task LeaderboardService::GetImages(std::shared_ptr<int> open, std::function<void()> completion) {
    double budget = SPRITE_BUDGET;
    // Checks the counter every SPRITE_WAIT and takes that much off the budget each time.
    // `completion` runs in either case: missing pictures delay a board but do not fail it, and
    // late ones still reach the entries through their slots.
    while (*open > 0) {
        if (budget <= 0) {
            LogError(fmt::format("LeaderboardService - Failed to fetch {0} sprites", *open));
            break;
        }
        co_await platform::WaitForSeconds(SPRITE_WAIT);
        budget -= SPRITE_WAIT;
    }
    Log("LeaderboardService - All sprite downloads finished");
    completion();
}

// The pointers hold only while the list is not resized or destroyed.
template <class Entry>
static std::vector<Entry*> Pointers(std::vector<Entry>& list) {
    std::vector<Entry*> out;
    out.reserve(list.size());
    for (Entry& e : list)
        out.push_back(&e);
    return out;
}

// --- Seasons ---

bool LeaderboardService::CachedSeasonsCurrent() const {
    // The cache ends with its current season: once a later season it lists has started, the
    // service names a new current season.
    const auto& cached = *mCachedSeasonResponse;
    auto current = std::find_if(cached.seasons.begin(), cached.seasons.end(),
                                [&](const Season& s) { return s.season == cached.current; });
    // With the current season not in the list there is no start to compare with, so the cache is
    // kept.
    if (current == cached.seasons.end())
        return true;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(mClock.UtcNow().time_since_epoch()).count();
    // With current season "2" from 2021-01-01 and a listed "3" from 2021-02-01, the cache holds
    // until 1 February begins in local time; from then on GetSeasons asks the service again.
    return std::none_of(cached.seasons.begin(), cached.seasons.end(), [&](const Season& s) {
        return s.epochStart > current->epochStart && s.epochStart <= now;
    });
}

void LeaderboardService::StoreSeasons(SeasonResponse response) {
    // A start date that does not parse becomes 0, the start of 1970. This must run before the
    // response is cached, as CachedSeasonsCurrent compares these values.
    for (Season& season : response.seasons)
        season.epochStart = static_cast<int32_t>(ParseLocalDate(season.start_date).value_or(0));
    mCachedSeasonResponse = std::move(response);
}

void LeaderboardService::AnswerSeasons(const SeasonResponse* response, bool success) {
    // The waiting list is taken out and the flag cleared before any callback runs: a callback may
    // call GetSeasons again, which then can start a new request and add to mSeasonsDelegates
    // without disturbing this loop.
    auto waiting = std::exchange(mSeasonsDelegates, {});
    mGettingSeasons = false;
    for (auto& callback : waiting)
        callback(response, success);
}

void LeaderboardService::GetSeasons(const std::string& product, GetSeasonsCallback callback) {
    // The made-up seasons also go through StoreSeasons, so their zero epochStart values are
    // replaced by real ones.
    if (TestService && !mCachedSeasonResponse) {
        SeasonResponse response;
        response.current = "3";
        response.seasons = {{"1", "2020-12-01", 0}, {"2", "2021-01-01", 0}, {"3", "2021-02-01", 0}};
        StoreSeasons(std::move(response));
    }
    // From the cache the callback runs before GetSeasons returns; otherwise it runs when the
    // request is answered. Callers must cope with both.
    if (mCachedSeasonResponse && (TestService || CachedSeasonsCurrent())) {
        callback(&*mCachedSeasonResponse, true);
        return;
    }
    // Every caller is put on the list, but only the first one sends a request; AnswerSeasons then
    // serves them all.
    mSeasonsDelegates.push_back(std::move(callback));
    if (mGettingSeasons)
        return;
    mGettingSeasons = true;
    const std::string url = Config::LeaderboardUrl() +
                            fmt::format(fmt::runtime(Config::LEADERBOARD_SEASON_FORMAT), UrlValue(product));
    WebRequest(url, false, [this](const platform::HttpResponse* response, bool success) {
        if (!success) {
            LogError("LeaderboardService: seasons request failed: " +
                     (response ? response->error : std::string()));
            AnswerSeasons(nullptr, false);
            return;
        }
        bool hasData = false;
        auto parsed = ParseEnvelope<SeasonResponse>(response->body, hasData);
        if (!parsed) {
            LogError("LeaderboardService: the seasons answer is not a seasons record");
            AnswerSeasons(nullptr, false);
            return;
        }
        // Stored first, because the callbacks get a pointer into the cache; it points to these
        // seasons only until the cache is replaced.
        StoreSeasons(std::move(*parsed));
        AnswerSeasons(&*mCachedSeasonResponse, true);
    });
}

// --- Boards ---

std::string LeaderboardService::RandomName(size_t index) const {
    if (RandomNames.empty())
        return "PLAYER " + std::to_string(index);
    return RandomNames[static_cast<size_t>(RandomBetween(0, static_cast<int>(RandomNames.size())))];
}

void LeaderboardService::DailyWinners(const std::string& product, LeaderboardCategory categoryType,
                                      const std::string& season, int32_t queryEpochStart,
                                      DailyWinnersCallback callback) {
    const bool premium = categoryType == LeaderboardCategory::Premium;
    // Sorts the flat list into days by each entry's `date`, leaving out entries without a
    // nickname. Real and made-up lists both take this path.
    auto answer = [this, premium, callback](std::vector<DailyUserRank> list) {
        auto days = std::make_shared<DailyWinnersMap>();
        for (DailyUserRank& entry : list) {
            if (entry.nickname.empty())
                continue;
            entry.premium = premium;
            (*days)[entry.date].push_back(std::move(entry));
        }
        // Collected only after every day is filled, since adding to a day's list can move its
        // winners and leave earlier pointers dangling.
        std::vector<DailyUserRank*> entries;
        for (auto& [day, winners] : *days) {
            for (auto& w : winners)
                entries.push_back(&w);
        }
        // The completion holds `days`, which keeps the winners alive until the callback has run.
        FetchImages(entries, [days, callback] { callback(days.get(), true); });
    };
    if (TestService) {
        std::vector<DailyUserRank> list;
        // One week from queryEpochStart: seven days, 86400 seconds apart, with 1000 entries each.
        for (int day = 0; day < 7; ++day) {
            for (int i = 0; i < 1000; ++i) {
                DailyUserRank e;
                e.date = queryEpochStart + day * 86400;
                e.id = "blahblahblah";
                e.score = RandomBetween(0, 10000);
                e.nickname = RandomName(static_cast<size_t>(i));
                e.avatar_id = RandomBetween(1, 100);
                list.push_back(std::move(e));
            }
        }
        answer(std::move(list));
        return;
    }
    const std::string url =
        Config::LeaderboardUrl() + fmt::format(fmt::runtime(Config::LEADERBOARD_DAILY_FORMAT),
                                               UrlValue(product), UrlValue(CategorySegment(categoryType)),
                                               UrlValue(season), queryEpochStart);
    WebRequest(
        url, false,
        ListAnswer<DailyUserRank>("LeaderboardService: the daily winners answer is not a list of winners",
                                  answer, callback));
}

void LeaderboardService::SeasonalWinners(const std::string& product, LeaderboardCategory categoryType,
                                         const std::string& season, int32_t startIndex,
                                         SeasonalWinnersCallback callback) {
    // The list moves into shared storage before pointers to its entries are taken, and the
    // completion keeps it alive while the pictures load.
    auto answer = [this, callback](std::vector<SeasonalUserRank> list) {
        auto shared = std::make_shared<std::vector<SeasonalUserRank>>(std::move(list));
        FetchImages(Pointers(*shared), [shared, callback] { callback(shared.get(), true); });
    };
    if (TestService) {
        std::vector<SeasonalUserRank> list;
        // Scores fall by one per rank, so the order agrees with the ranks: startIndex 100 gives
        // ranks 100 to 199.
        int score = RandomBetween(1000, 10000) - startIndex;
        for (int i = 0; i < 100; ++i) {
            SeasonalUserRank e;
            e.id = "blahblahblah";
            e.rank = startIndex + i;
            e.score = score--;
            e.nickname = RandomName(static_cast<size_t>(i));
            e.avatar_id = RandomBetween(1, 5);
            list.push_back(std::move(e));
        }
        answer(std::move(list));
        return;
    }
    const std::string url =
        Config::LeaderboardUrl() + fmt::format(fmt::runtime(Config::LEADERBOARD_SEASONAL_FORMAT),
                                               UrlValue(product), UrlValue(CategorySegment(categoryType)),
                                               UrlValue(season), startIndex, "");
    WebRequest(url, false,
               ListAnswer<SeasonalUserRank>("LeaderboardService: the seasonal answer is not a list of ranks",
                                            answer, callback));
}

void LeaderboardService::GetWeeklyWinner(const std::string& product, LeaderboardCategory categoryType,
                                         const std::string& season, int32_t epochStart,
                                         WeeklyWinnersCallback callback) {
    // Takes the same path as the seasonal list: shared storage, then pictures, then the callback.
    auto answer = [this, callback](std::vector<WeeklyUserRank> list) {
        auto shared = std::make_shared<std::vector<WeeklyUserRank>>(std::move(list));
        FetchImages(Pointers(*shared), [shared, callback] { callback(shared.get(), true); });
    };
    if (TestService) {
        std::vector<WeeklyUserRank> list;
        int score = RandomBetween(1000, 10000);
        int corrects = RandomBetween(100, 200);
        // Ranks run from 0 to 99 while score and correct answers both fall by one per entry.
        for (int i = 0; i < 100; ++i) {
            WeeklyUserRank e;
            e.id = "blahblahblah";
            e.rank = i;
            e.score = score--;
            e.corrects = corrects--;
            e.nickname = RandomName(static_cast<size_t>(i));
            e.avatar_id = RandomBetween(1, 100);
            list.push_back(std::move(e));
        }
        answer(std::move(list));
        return;
    }
    const std::string url =
        Config::LeaderboardUrl() + fmt::format(fmt::runtime(Config::LEADERBOARD_WEEKLY_FORMAT),
                                               UrlValue(product), UrlValue(CategorySegment(categoryType)),
                                               UrlValue(season), epochStart, 0, "");
    WebRequest(url, false,
               ListAnswer<WeeklyUserRank>("LeaderboardService: the weekly answer is not a list of ranks",
                                          answer, callback));
}

// Takes two requests unless the seasons are cached, because the ranking URL needs the current
// season's id. The callback tells three outcomes apart: null with false is a failure, null with
// true means the player is not in the answer, and an entry with true is the player's rank.
void LeaderboardService::UserRanking(const std::string& product, PlayerRankingCallback callback) {
    if (TestService) {
        SeasonalUserRank e;
        e.id = mUsers.Uid();
        e.rank = 123;
        e.score = 123456;
        e.nickname = "TestProfile";
        e.premium = true;
        callback(&e, true);
        return;
    }
    GetSeasons(product, [this, product, callback](const SeasonResponse* seasons, bool success) {
        if (!success || !seasons) {
            callback(nullptr, false);
            return;
        }
        // Kept for the search below, so the answer is matched against the id it was asked for even
        // if the user changes meanwhile.
        const std::string uid = mUsers.Uid();
        const std::string url =
            Config::LeaderboardUrl() + fmt::format(fmt::runtime(Config::LEADERBOARD_USER_RANKING_FORMAT),
                                                   UrlValue(product),
                                                   UrlValue(CategorySegment(LeaderboardCategory::Premium)),
                                                   UrlValue(seasons->current), UrlValue(uid));
        WebRequest(url, false, [uid, callback](const platform::HttpResponse* response, bool ok) {
            if (!ok) {
                LogError("LeaderboardService: user ranking request failed: " +
                         (response ? response->error : std::string()));
                callback(nullptr, false);
                return;
            }
            bool hasData = false;
            auto list = ParseEnvelope<std::vector<SeasonalUserRank>>(response->body, hasData);
            if (!list) {
                LogError("LeaderboardService: the user ranking answer is not a list of ranks");
                callback(nullptr, false);
                return;
            }
            auto it = std::find_if(list->begin(), list->end(),
                                   [&](const SeasonalUserRank& e) { return e.id == uid; });
            if (it == list->end()) {
                callback(nullptr, true);
                return;
            }
            // Set here because the premium board was asked and the parser leaves the flag false.
            it->premium = true;
            // The entry lives in the local `list` and is gone after the callback. No picture is
            // fetched for it, so its sprite stays empty.
            callback(&*it, true);
        });
    });
}

// Runs on each login through the constructor's subscription, and is the one request here sent as a
// POST.
void LeaderboardService::MergeScoreLogin(LoginScoreMergeCallback callback) {
    if (TestService) {
        Log("Pretending to send merge score message");
        return;
    }
    // Both ids are read now and fixed in the URL, before any wait for credentials or a new token.
    const std::string url =
        Config::LeaderboardUrl() + fmt::format(fmt::runtime(Config::LEADERBOARD_LOGINMERGE_FORMAT),
                                               UrlValue(mUsers.Uid()), UrlValue(mUsers.DeviceId()));
    WebRequest(url, true, [callback](const platform::HttpResponse* response, bool success) {
        if (!success)
            LogError("LeaderboardService: score merge failed: " +
                     (response ? response->error : std::string()));
        // An empty callback is allowed; calling an empty std::function would throw.
        if (callback)
            callback(success);
    });
}

}  // namespace Lumaro::Leaderboard
