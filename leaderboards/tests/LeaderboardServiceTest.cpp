/*
 * Drives LeaderboardService through its public operations and the authentication events, then
 * compares the outcome with the requests the test server recorded, the server's own ranking data
 * and the log. Calls are asynchronous in most tests: a test starts them, pumps until the callback
 * counters reach the expected value and then checks. Time-dependent tests move time by fixed steps
 * instead, so limits are checked to the exact step. A usable credential has to be stored before a
 * request can go out, which is why most tests begin with SignIn.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "devstack/Faults.h"
#include "leaderboards/tests/LeaderboardTestSupport.h"

namespace Lumaro::Leaderboard::testing {
namespace {

using platform::LogType;

// Records how a GetSeasons call was answered. The callback captures this object, so it must
// outlive the request. The response is kept as a bare pointer, not a copy, and is read after the
// callback has returned; that works while the service still holds the season list it points to.
struct SeasonsAnswer {
    // Counted rather than flagged, so that a callback run twice fails the test.
    int calls = 0;
    bool success = false;
    const SeasonResponse* response = nullptr;
    LeaderboardService::GetSeasonsCallback Callback() {
        return [this](const SeasonResponse* r, bool ok) {
            ++calls;
            success = ok;
            response = r;
        };
    }
};

// Unlike SeasonsAnswer this copies the map, so the days can be compared after the callback has
// returned. A null response leaves the earlier days in place.
struct DailyAnswer {
    int calls = 0;
    bool success = false;
    DailyWinnersMap days;
    LeaderboardService::DailyWinnersCallback Callback() {
        return [this](const DailyWinnersMap* r, bool ok) {
            ++calls;
            success = ok;
            if (r)
                days = *r;
        };
    }
};

TEST_F(LeaderboardTest, EveryOperationSendsItsPathWithTheBearerCredential) {
    SignIn(kUid);
    const std::string device = mUsers->DeviceId();
    const std::string season = CurrentSeason();
    int answered = 0;
    int succeeded = 0;
    // A successful answer adds 1 to both counters and a failed one just to the first, so 6 and 6
    // at the end mean that no operation failed.
    auto count = [&](bool ok) {
        ++answered;
        succeeded += ok;
    };
    mService->GetSeasons(LeaderboardService::LMLive, [&](const SeasonResponse*, bool ok) { count(ok); });
    mService->DailyWinners(LeaderboardService::LMLive, LeaderboardCategory::Free, season, 1797163200,
                           [&](const DailyWinnersMap*, bool ok) { count(ok); });
    mService->SeasonalWinners(LeaderboardService::LMLive, LeaderboardCategory::Premium, season, 20,
                              [&](const std::vector<SeasonalUserRank>*, bool ok) { count(ok); });
    mService->GetWeeklyWinner(LeaderboardService::LMLive, LeaderboardCategory::Premium, season, 1797552000,
                              [&](const std::vector<WeeklyUserRank>*, bool ok) { count(ok); });
    mService->MergeScoreLogin([&](bool ok) { count(ok); });
    ASSERT_TRUE(PumpUntil([&] { return answered == 5; }));
    // The player's own ranking reads the (now cached) current season.
    mService->UserRanking(LeaderboardService::LMLive, [&](const SeasonalUserRank*, bool ok) { count(ok); });
    ASSERT_TRUE(PumpUntil([&] { return answered == 6; }));
    EXPECT_EQ(succeeded, 6);

    // A set, because the first five requests are started together and their arrival order is not
    // part of the check. The two premium season requests differ in their query: a page sends
    // start_index with an empty id, the player's own ranking sends the id without start_index.
    const std::set<std::pair<std::string, std::string>> expected = {
        {"GET", "/leaderboard/season/lmlive"},
        {"GET", "/leaderboard/dailywinners/lmlive/free?season=" + season + "&start_time=1797163200"},
        {"GET", "/leaderboard/season/lmlive/premium?season=" + season + "&start_index=20&id="},
        {"GET", "/leaderboard/weeklycorrects/lmlive/premium?season=" + season +
                    "&start_time=1797552000&start_index=0&id="},
        {"POST", "/leaderboard/login?id=" + std::string(kUid) + "&device_id=" + device},
        {"GET", "/leaderboard/season/lmlive/premium?season=" + season + "&id=" + kUid},
    };
    std::set<std::pair<std::string, std::string>> sent;
    for (const auto& r : Requests()) {
        sent.emplace(r["method"].get<std::string>(), r["target"].get<std::string>());
        EXPECT_EQ(r["sub"], kUid) << r.dump();  // the token of the current user, in "Authorization"
        EXPECT_EQ(r["status"], 200) << r.dump();
    }
    EXPECT_EQ(sent, expected);
    // The set would swallow a request sent twice, so the number is checked too. It also shows that
    // UserRanking used the cached season list: a second season request would make 7.
    EXPECT_EQ(Requests().size(), 6u);
    EXPECT_TRUE(mLog.Contains("URL: " + Config::LeaderboardUrl() + "season/lmlive\nResponse{"));
}

TEST_F(LeaderboardTest, ValuesArePercentEncodedInPathsAndQueries) {
    SignIn(kUid);
    DailyAnswer answer;
    // The space, the ampersand and the equals sign must arrive as %20, %26 and %3D. Sent raw, the
    // season value would be cut to 36 and add an id parameter of its own.
    mService->DailyWinners("lm live", LeaderboardCategory::Free, "36&id=x", 0, answer.Callback());
    ASSERT_TRUE(PumpUntil([&] { return answer.calls == 1; }));
    EXPECT_FALSE(answer.success);  // the stand-in knows no such product
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0]["target"],
              "/leaderboard/dailywinners/lm%20live/free?season=36%26id%3Dx&start_time=0");
    // Plain digits and user ids pass through unchanged, so ordinary requests keep their readable
    // form.
    EXPECT_EQ(LeaderboardService::UrlValue("36"), "36");
    EXPECT_EQ(LeaderboardService::UrlValue(kUid), kUid);
}

TEST_F(LeaderboardTest, AnExpiredTokenHoldsRequestsUntilARefreshSucceeds) {
    mUsers->LoadUser(kUid);
    // A credential made with 0 counts as expired from the start, unlike the one with 3600 stored
    // further down.
    mUsers->StoreCredentials(kUid, Credential(kUid, 0));
    DailyAnswer answer;
    SeasonsAnswer seasons;
    mService->DailyWinners(LeaderboardService::LMLive, LeaderboardCategory::Premium, CurrentSeason(),
                           static_cast<int32_t>(kStartTime - 604800), answer.Callback());
    mService->GetSeasons(LeaderboardService::LMLive, seasons.Callback());
    Settle();
    EXPECT_EQ(Requests().size(), 0u);
    // Both calls are held: nothing was sent and neither was dropped.
    EXPECT_EQ(mService->QueuedRequests(), 2u);

    // A failed refresh keeps them queued.
    mAuth->OnTokenRefresh.Raise(false, 400);
    Settle();
    EXPECT_EQ(mLog.Count(LogType::Error, "Failed to refresh token: 400"), 1);
    EXPECT_EQ(mService->QueuedRequests(), 2u);
    EXPECT_EQ(Requests().size(), 0u);

    // A replay that meets the expired token again is queued again.
    mAuth->OnGuestTokenRefresh.Raise(true, 200);
    Settle();
    // Still 2 and not 4: the replay takes the held requests out of the queue before they are
    // queued again.
    EXPECT_EQ(mService->QueuedRequests(), 2u);

    // The new credential is stored before the event is raised, because the replay checks the
    // stored credential; in the other order the requests would be queued once more.
    mUsers->StoreCredentials(kUid, Credential(kUid, 3600));
    mAuth->OnTokenRefresh.Raise(true, 200);
    ASSERT_TRUE(PumpUntil([&] { return answer.calls == 1 && seasons.calls == 1; }));
    // Gives a second answer or a repeated request time to show up, so that the exact counts below
    // mean something.
    Settle();
    EXPECT_TRUE(answer.success);
    EXPECT_TRUE(seasons.success);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(seasons.calls, 1);
    EXPECT_EQ(Requests().size(), 2u);
    EXPECT_EQ(mService->QueuedRequests(), 0u);
}

TEST_F(LeaderboardTest, RequestsWaitUpToFifteenSecondsForACredential) {
    SeasonsAnswer late;
    mService->GetSeasons(LeaderboardService::LMLive, late.Callback());
    // The limit is 30 waits of 0.5 seconds, 15 seconds in all. After 29 steps, at 14.5 seconds,
    // the call must still be open; the 30th step answers it with a failure.
    for (int i = 0; i < 29; ++i)
        Step(0.5);
    EXPECT_EQ(late.calls, 0);
    Step(0.5);
    EXPECT_EQ(late.calls, 1);
    EXPECT_FALSE(late.success);
    // One step past the limit checks that the call is not answered a second time.
    Step(0.5);
    EXPECT_EQ(late.calls, 1);
    EXPECT_EQ(Requests().size(), 0u);

    // A credential that arrives during the wait sends the request.
    SeasonsAnswer waited;
    mService->GetSeasons(LeaderboardService::LMLive, waited.Callback());
    Step(0.5);
    Step(0.5);
    // Two steps have passed without a credential, so the request is already waiting and the next
    // step has to pick this one up.
    mUsers->StoreCredentials(mUsers->Uid(), Credential(mUsers->Uid(), 3600));
    Step(0.5);
    ASSERT_TRUE(PumpUntil([&] { return waited.calls == 1; }));
    EXPECT_TRUE(waited.success);
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(LeaderboardTest, SeasonsAreCoalescedCachedAndAskedAgainAfterAFailure) {
    SignIn(kUid);
    // Fails one request and no more. Both a and b are answered by that failure, which shows they
    // shared it; with a request each, the second would have succeeded.
    mStack->HttpFaults().Add(DevStack::Fault::Answer("/leaderboard/season", 503).Times(1));
    SeasonsAnswer a, b;
    mService->GetSeasons(LeaderboardService::LMLive, a.Callback());
    mService->GetSeasons(LeaderboardService::LMLive, b.Callback());
    ASSERT_TRUE(PumpUntil([&] { return a.calls == 1 && b.calls == 1; }));
    EXPECT_FALSE(a.success);
    EXPECT_FALSE(b.success);
    EXPECT_TRUE(mLog.Contains("Request sent to : " + Config::LeaderboardUrl() +
                              "season/lmlive \n Error HTTP/1.1 503"));

    // The failure must not be cached, and it must clear the request in progress; otherwise these
    // calls would get the old failure or wait without an answer.
    SeasonsAnswer c, d, e;
    mService->GetSeasons(LeaderboardService::LMLive, c.Callback());
    mService->GetSeasons(LeaderboardService::LMLive, d.Callback());
    ASSERT_TRUE(PumpUntil([&] { return c.calls == 1 && d.calls == 1; }));
    ASSERT_TRUE(c.success && d.success);
    // Equal pointers: both callers were given the same response object, not a copy each.
    EXPECT_EQ(c.response, d.response);
    EXPECT_EQ(c.response->current, "36");
    ASSERT_EQ(c.response->seasons.size(), 5u);
    EXPECT_EQ(c.response->seasons[3].season, "36");
    EXPECT_EQ(c.response->seasons[3].start_date, "2026-12-01");

    mService->GetSeasons(LeaderboardService::LMLive, e.Callback());
    // Checked without pumping first, so the callback must have run inside GetSeasons itself.
    EXPECT_EQ(e.calls, 1);  // from the cache, at once
    Settle();
    // The failed request (answered by the fault, before the stand-in records) and the coalesced one.
    EXPECT_EQ(mLog.Count(LogType::Error, "Request sent to : "), 1);
    // Five calls led to two requests: a and b shared the failed one, c and d shared this one, and
    // e needed none.
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(LeaderboardTest, TheSeasonsCacheIsRenewedOnceALaterSeasonHasStarted) {
    SignIn(kUid);
    SeasonsAnswer first;
    mService->GetSeasons(LeaderboardService::LMLive, first.Callback());
    ASSERT_TRUE(PumpUntil([&] { return first.calls == 1; }));
    ASSERT_EQ(first.response->current, "36");

    // Stops 60 seconds before the next season starts. The later advance of 120 seconds ends 60
    // seconds after it, so the two checks lie on either side of the start.
    mClock.Advance(static_cast<double>(kNextSeasonStart - kStartTime) - 60);
    SeasonsAnswer before;
    mService->GetSeasons(LeaderboardService::LMLive, before.Callback());
    EXPECT_EQ(before.calls, 1);  // season "37" has not started yet
    EXPECT_EQ(Requests().size(), 1u);

    mClock.Advance(120);
    SignIn(kUid);  // the first token has long expired
    SeasonsAnswer after;
    mService->GetSeasons(LeaderboardService::LMLive, after.Callback());
    ASSERT_TRUE(PumpUntil([&] { return after.calls == 1; }));
    EXPECT_EQ(after.response->current, "37");
    // The second request is the proof that the cache was passed over; the answer before the start
    // left the count at 1.
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(LeaderboardTest, SeasonStartsAreReadInLocalTime) {
    const char* zone = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string saved = zone ? zone : "";
    // A zone five hours behind UTC without daylight saving, so the expected values do not depend
    // on the machine.
    setenv("TZ", "EST5", 1);
    tzset();
    // Midnight UTC on that day is 1609459200; local midnight is 5 * 3600 = 18000 seconds later,
    // giving 1609477200. The time 10:30 adds another 37800, giving 1609515000, with either
    // separator and with or without seconds.
    EXPECT_EQ(ParseLocalDate("2021-01-01"), 1609477200);
    EXPECT_EQ(ParseLocalDate("2021-01-01T10:30:00"), 1609515000);
    EXPECT_EQ(ParseLocalDate("2021-01-01 10:30"), 1609515000);
    // Covers an empty text, one that is no date, a month out of range and a wrong separator before
    // the time.
    for (const char* bad : {"", "soon", "2021-13-01", "2021-01-01X10:00"})
        EXPECT_FALSE(ParseLocalDate(bad).has_value()) << bad;
    // TZ belongs to the whole process, so it is put back for the tests that follow. An unset
    // variable is removed again, not set to an empty text, and tzset makes the change take effect.
    if (zone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(LeaderboardTest, DailyWinnersAreGroupedByDayWithoutNamelessEntries) {
    SignIn(kUid);
    // 604800 seconds are seven days, which matches the seven day groups expected below.
    const int32_t start = static_cast<int32_t>(kStartTime - 604800);
    DailyAnswer free, premium;
    mService->DailyWinners(LeaderboardService::LMLive, LeaderboardCategory::Free, CurrentSeason(), start,
                           free.Callback());
    mService->DailyWinners(LeaderboardService::LMLive, LeaderboardCategory::Premium, CurrentSeason(), start,
                           premium.Callback());
    ASSERT_TRUE(PumpUntil([&] { return free.calls == 1 && premium.calls == 1; }));
    ASSERT_TRUE(free.success && premium.success);

    for (auto [answer, category, isPremium] :
         {std::tuple{&free, "free", false}, std::tuple{&premium, "premium", true}}) {
        DailyWinnersMap expected;
        // The expected map is built from the server's own winners with the same rules the service
        // has to apply: nameless entries dropped, the rest grouped by date in their original
        // order.
        for (const auto& e : mStack->Leaderboards().DailyWinners(category, start)) {
            if (e.nickname.empty())
                continue;
            DailyUserRank rank;
            rank.id = e.id;
            rank.score = e.score;
            expected[static_cast<int32_t>(e.date)].push_back(rank);
        }
        // Checks the expectation itself first, so that a server without winners cannot make the
        // comparison pass on two empty maps.
        ASSERT_EQ(expected.size(), 7u);
        ASSERT_EQ(answer->days.size(), expected.size()) << category;
        for (const auto& [day, winners] : expected) {
            const auto& got = answer->days.at(day);
            ASSERT_EQ(got.size(), winners.size()) << category << " " << day;
            // Compared position by position, so the order of winners within a day counts as well.
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].id, winners[i].id);
                EXPECT_EQ(got[i].score, winners[i].score);
                EXPECT_FALSE(got[i].nickname.empty());
                EXPECT_EQ(got[i].premium, isPremium);
                EXPECT_EQ(got[i].Sprite(), mDefaultSprite);  // no avatar source given
            }
        }
    }
}

TEST_F(LeaderboardTest, AvatarsAreAskedOncePerDistinctIdAndGivenToEveryEntry) {
    SignIn(kUid);
    RecordingAvatars avatars;
    mService->AvatarsData = &avatars;
    std::vector<SeasonalUserRank> page;
    bool done = false;
    mService->SeasonalWinners(LeaderboardService::LMLive, LeaderboardCategory::Premium, CurrentSeason(), 0,
                              [&](const std::vector<SeasonalUserRank>* r, bool ok) {
                                  done = ok;
                                  page = *r;
                              });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    ASSERT_EQ(page.size(), 20u);
    std::set<int32_t> ids;
    for (const auto& e : page) {
        ids.insert(e.avatar_id);
        ASSERT_NE(e.avatar_id, 0);
        ASSERT_TRUE(e.Sprite());
        EXPECT_EQ(e.Sprite()->Source, "avatar:" + std::to_string(e.avatar_id));
    }
    // Without repeated avatars the next check would also pass for a service that asks once per
    // entry.
    ASSERT_LT(ids.size(), page.size());  // the fixture repeats avatars
    EXPECT_EQ(avatars.requests.size(), ids.size());
    for (const auto& r : avatars.requests) {
        EXPECT_EQ(avatars.Count(r.id), 1u);
        EXPECT_TRUE(r.supressLogs);
    }
    EXPECT_EQ(mLog.Count(LogType::Log, "LeaderboardService - All sprite downloads finished"), 1);
}

TEST_F(LeaderboardTest, ASilentAvatarSourceCostsTheBudgetAndLateAnswersStillArrive) {
    SignIn(kUid);
    RecordingAvatars avatars;
    avatars.answerAtOnce = false;
    mService->AvatarsData = &avatars;
    std::vector<WeeklyUserRank> list;
    int calls = 0;
    mService->GetWeeklyWinner(LeaderboardService::LMLive, LeaderboardCategory::Free, CurrentSeason(),
                              static_cast<int32_t>(kStartTime - 86400),
                              [&](const std::vector<WeeklyUserRank>* r, bool) {
                                  ++calls;
                                  list = *r;
                              });
    // Waits until the pictures have been asked for, since the steps below measure the time the
    // answer waits for them.
    ASSERT_TRUE(PumpUntil([&] { return !avatars.requests.empty(); }));
    // One answer, one failure: the rest stay open.
    RecordingAvatars::Answer(avatars.requests[0]);
    // A failure closes its request just as a picture does, so neither of the first two counts
    // among the open ones in the log.
    avatars.requests[1].callback(nullptr, false);
    const int open = static_cast<int>(avatars.requests.size()) - 2;
    // The budget is 10 seconds in steps of 0.25, or 40 steps. After 39 of them, at 9.75 seconds,
    // the caller must still be waiting; the 40th brings the list.
    for (int i = 0; i < 39; ++i)
        Step(0.25);
    EXPECT_EQ(calls, 0);
    Step(0.25);
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(mLog.Count(LogType::Error,
                         "LeaderboardService - Failed to fetch " + std::to_string(open) + " sprites"),
              1);
    EXPECT_EQ(mLog.Count(LogType::Error, "Failed to get sprite " + std::to_string(avatars.requests[1].id)),
              1);
    for (const auto& e : list) {
        const bool answered = e.avatar_id == avatars.requests[0].id;
        // Holds in both directions: entries with the answered avatar have left the default
        // picture, and entries with other avatars, the failed one included, still show it.
        EXPECT_EQ(e.Sprite() != mDefaultSprite, answered) << e.avatar_id;
    }
    // A picture after the answer still reaches the entries the caller holds.
    RecordingAvatars::Answer(avatars.requests[2]);
    for (const auto& e : list) {
        if (e.avatar_id == avatars.requests[2].id) {
            EXPECT_EQ(e.Sprite()->Source, "avatar:" + std::to_string(e.avatar_id));
        }
    }
}

TEST_F(LeaderboardTest, UserRankingFindsThePlayerOrAnswersNone) {
    // A player with no score this season.
    SignIn(kUid);
    int calls = 0;
    bool success = false;
    std::optional<SeasonalUserRank> entry;
    auto callback = [&](const SeasonalUserRank* r, bool ok) {
        ++calls;
        success = ok;
        entry = r ? std::optional(*r) : std::nullopt;
    };
    mService->UserRanking(LeaderboardService::LMLive, callback);
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    // No score is a successful answer with a null entry. The last part of this test expects a null
    // entry with success false, so callers can tell the two apart.
    EXPECT_TRUE(success);
    EXPECT_FALSE(entry);

    // A seeded player.
    const auto ranking = mStack->Leaderboards().SeasonRanking("premium", CurrentSeason());
    const auto& seeded = ranking[7];
    SignIn(seeded.id);
    mService->UserRanking(LeaderboardService::LMLive, callback);
    ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
    ASSERT_TRUE(success && entry);
    EXPECT_EQ(entry->id, seeded.id);
    EXPECT_EQ(entry->rank, seeded.rank);
    EXPECT_EQ(entry->score, seeded.score);
    EXPECT_TRUE(entry->premium);

    // Failures answer (none, false).
    mStack->HttpFaults().Add(DevStack::Fault::Answer("/leaderboard/season/lmlive/premium", 500).Times(1));
    mService->UserRanking(LeaderboardService::LMLive, callback);
    ASSERT_TRUE(PumpUntil([&] { return calls == 3; }));
    EXPECT_FALSE(success);
    EXPECT_FALSE(entry);
}

TEST_F(LeaderboardTest, ShowResultsReachTheBoardsAndMoveWithTheLoginMerge) {
    const std::string device = mUsers->DeviceId();
    // The result is entered under the device id, with a score of 40000 that puts the player at
    // rank 1 below.
    mStack->Leaderboards().AddShowResults({{device, "PLAYER ONE", 40000, 3}});
    // As a guest (uid = device id) the player is ranked under the device id.
    mUsers->StoreCredentials(device, Credential(device, 3600));
    int calls = 0;
    std::optional<SeasonalUserRank> entry;
    auto callback = [&](const SeasonalUserRank* r, bool) {
        ++calls;
        entry = r ? std::optional(*r) : std::nullopt;
    };
    mService->UserRanking(LeaderboardService::LMLive, callback);
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->rank, 1);
    EXPECT_EQ(entry->nickname, "PLAYER ONE");

    // Signing in merges the device's scores into the account (raised by the sign-in flow).
    SignIn(kUid);
    // No direct call to MergeScoreLogin here: raising the event must be enough to make the service
    // send the merge.
    mAuth->OnLoggedIn.Raise();
    // Picks out the merge by its method, since the rankings are read with GET. Requests() is read
    // anew on each call, so the lambda can serve as the condition to pump on.
    auto merges = [&] {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& r : Requests())
            if (r["method"] == "POST")
                out.push_back(r);
        return out;
    };
    ASSERT_TRUE(PumpUntil([&] { return merges().size() == 1; }));
    EXPECT_EQ(merges()[0]["target"], "/leaderboard/login?id=" + std::string(kUid) + "&device_id=" + device);
    EXPECT_EQ(merges()[0]["status"], 200);
    mService->UserRanking(LeaderboardService::LMLive, callback);
    ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
    ASSERT_TRUE(entry);
    // The same 40000 points now stand under the account's id instead of the device id.
    EXPECT_EQ(entry->id, kUid);
    EXPECT_EQ(entry->score, 40000);
}

TEST_F(LeaderboardTest, TestModeAnswersGeneratedDataWithoutRequests) {
    mService->TestService = true;
    mService->RandomNames = {"ANNA", "BO"};
    DailyAnswer daily;
    mService->DailyWinners(LeaderboardService::LMLive, LeaderboardCategory::Premium, "3", 1000,
                           daily.Callback());
    // Generated answers arrive inside the call, so they are checked without pumping.
    ASSERT_EQ(daily.calls, 1);
    ASSERT_EQ(daily.days.size(), 7u);
    EXPECT_EQ(daily.days.begin()->first, 1000);
    // Seven days from 1000 in steps of 86400 end at 1000 + 518400 = 519400.
    EXPECT_EQ(daily.days.rbegin()->first, 1000 + 6 * 86400);
    EXPECT_EQ(daily.days.begin()->second.size(), 1000u);
    EXPECT_TRUE(daily.days.begin()->second[0].premium);
    SeasonsAnswer seasons;
    mService->GetSeasons(LeaderboardService::LMLive, seasons.Callback());
    ASSERT_EQ(seasons.calls, 1);
    EXPECT_EQ(seasons.response->current, "3");
    // In test mode the merge just writes a log line; running the callback would fail the test,
    // even during the Settle below.
    mService->MergeScoreLogin([](bool) { FAIL(); });
    EXPECT_TRUE(mLog.Contains("Pretending to send merge score message"));
    Settle(0.05);
    EXPECT_EQ(Requests().size(), 0u);
}

}  // namespace
}  // namespace Lumaro::Leaderboard::testing
