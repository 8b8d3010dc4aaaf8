// The leaderboard screens' presenters with recording views, against the stand-in leaderboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "devstack/Faults.h"
#include "leaderboards/HallOfFameView.h"
#include "leaderboards/LeaderboardSelectView.h"
#include "leaderboards/SeasonalLeaderboardView.h"
#include "leaderboards/UserRanking.h"
#include "leaderboards/WeeklyChallengeView.h"
#include "leaderboards/tests/LeaderboardTestSupport.h"
#include "ui/ViewManagerV2.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::Leaderboard::testing {
namespace {

using platform::LogType;

// The tests read local dates; the stand-in's days are UTC midnights.
class LocalTimeIsUtc : public ::testing::Environment {
public:
    // Runs before the first test. Without it the expected dates and week starts would depend on
    // the machine's time zone; tzset makes the C library take up the changed TZ.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
// GoogleTest takes ownership of the environment, hence no delete. The constant makes the
// registration run during static initialisation, before the tests start.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new LocalTimeIsUtc);

// Remembers row visibility by index. Show and Hide may both name a row beyond the end, so both
// grow the list first; rows skipped over count as hidden.
struct Rows {
    std::vector<bool> visible;
    std::map<size_t, int> fills;  // ShowRow calls per row
    void Show(size_t i) {
        if (visible.size() <= i)
            visible.resize(i + 1);
        visible[i] = true;
        ++fills[i];
    }
    void Hide(size_t i) {
        if (visible.size() <= i)
            visible.resize(i + 1);
        visible[i] = false;
    }
    size_t Visible() const { return static_cast<size_t>(std::count(visible.begin(), visible.end(), true)); }
};

// Keeps the last values the presenter pushed. HideRow leaves the old entry in shown, so read shown
// only for rows that are visible.
struct HallOfFameRecorder final : HallOfFameView::IView {
    void SetSpinnerVisible(bool v) override { spinner = v; }
    void SetDateText(const std::string& t) override { date = t; }
    void SetSeasonText(const std::string& t) override { season = t; }
    void ShowRow(size_t i, const HallOfFameView::WinnerRow& row) override {
        rows.Show(i);
        if (shown.size() <= i)
            shown.resize(i + 1);
        shown[i] = row;
    }
    void HideRow(size_t i) override { rows.Hide(i); }
    void SetButtons(bool o, bool n) override {
        older = o;
        newer = n;
    }
    bool spinner = false, older = false, newer = false;
    std::string date, season;
    Rows rows;
    std::vector<HallOfFameView::WinnerRow> shown;
};

struct SeasonalRecorder final : SeasonalLeaderboardView::IView {
    void SetSpinnerVisible(bool v) override { spinner = v; }
    void SetSeasonText(const std::string& t) override { season = t; }
    void ShowRow(size_t i, const SeasonalLeaderboardView::PlayerRow& row) override {
        rows.Show(i);
        if (shown.size() <= i)
            shown.resize(i + 1);
        shown[i] = row;
    }
    void SetRowVisible(size_t i, bool v) override {
        // Sets the flag directly instead of calling Rows::Show, so that fills counts ShowRow
        // alone; the seasonal test relies on this to see that a row was not filled twice.
        if (v) {
            if (rows.visible.size() <= i)
                rows.visible.resize(i + 1);
            rows.visible[i] = true;
        } else {
            rows.Hide(i);
        }
    }
    void SetButtons(bool p, bool n) override {
        previous = p;
        next = n;
    }
    bool spinner = false, previous = false, next = false;
    std::string season;
    Rows rows;
    std::vector<SeasonalLeaderboardView::PlayerRow> shown;
};

struct WeeklyRecorder final : WeeklyChallengeView::IView {
    void SetSpinnerVisible(bool v) override { spinner = v; }
    void SetHeaderTitle(const std::string& t) override { title = t; }
    void ShowRow(size_t i, const WeeklyChallengeView::PlayerRow& row) override {
        rows.Show(i);
        if (shown.size() <= i)
            shown.resize(i + 1);
        shown[i] = row;
    }
    void HideRow(size_t i) override { rows.Hide(i); }
    void SetButtons(bool o, bool n) override {
        older = o;
        newer = n;
    }
    bool spinner = false, older = false, newer = false;
    std::string title;
    Rows rows;
    std::vector<WeeklyChallengeView::PlayerRow> shown;
};

// SetRankVisible doubles as the sign that a ranking answer was handled: it raises answers by one,
// and the test waits on that number.
struct RankingRecorder final : UserRanking::IView {
    void SetNickname(const std::string& t) override { nickname = t; }
    void SetAvatar(const Client::ImageHandle& s) override {
        avatar = s;
        ++avatars;
    }
    void SetRankVisible(bool v) override {
        rankVisible = v;
        ++answers;
    }
    void SetRankText(const std::string& t) override { rank = t; }
    void SetScoreText(const std::string& t) override { score = t; }
    std::string nickname, rank, score;
    Client::ImageHandle avatar;
    int avatars = 0, answers = 0;
    // Starts as true so that a test can see the presenter hide the rank.
    bool rankVisible = true;
};

class LeaderboardViewsTest : public LeaderboardTest {
protected:
    void SetUp() override {
        // The base must come first, as SignIn uses the user context it creates.
        LeaderboardTest::SetUp();
        SignIn(kUid);
        mLoop.Add(&mManager);
        mChrome.tabBar = &mTabBar;
        mChrome.setDynamicText = [this](const std::string& t) { mHeaderText = t; };
        mChrome.toggleAvatarActive = [this](bool on) { mHeaderAvatar = on; };
        mChrome.toggleBackActive = [this](bool on) { mHeaderBack = on; };
    }
    void TearDown() override {
        // Undoes mLoop.Add before the base class drops the service and the stack.
        mLoop.Remove(&mManager);
        LeaderboardTest::TearDown();
    }
    void Register(UI::UIElement& element) { mManager.Register(element); }
    std::vector<nlohmann::ordered_json> RequestsTo(const std::string& prefix) const {
        std::vector<nlohmann::ordered_json> out;
        // rfind at position 0 is a starts-with test. The target includes the query string, so a
        // prefix can pin down the season and start_time too.
        for (const auto& r : Requests())
            if (r["target"].get<std::string>().rfind(prefix, 0) == 0)
                out.push_back(r);
        return out;
    }
    // Waits until the stand-in has answered `count` requests and a few frames ran after that.
    void AwaitRequests(size_t count) {
        // Counts from the start of the test, not from the previous call, and accepts more than
        // count; a test that needs an exact number checks it afterwards.
        ASSERT_TRUE(PumpUntil([&] { return Requests().size() >= count; })) << Requests().size();
        Settle(0.1);
    }
    // Runs frames until every request sent has been answered and its answer handled.
    void AwaitAnswers() {
        // Both conditions are needed: a request no longer in flight may have left its callback
        // waiting in mTasks.
        ASSERT_TRUE(PumpUntil([&] { return mHttp.InFlight() == 0 && !mTasks.HasPending(); }))
            << mHttp.InFlight() << " requests unanswered";
    }

    UI::testing::FakeLogin mLogin;
    UI::testing::FakeUIPlatform mInput;
    UI::ViewManagerV2 mManager{mLoop, mLogin, mInput};
    UI::testing::RecordingSurface mTabSurface, mSurface;
    UI::testing::RecordingTabButton mMyStuff, mPlay, mBoard, mProfile;
    UI::TabBarWidget mTabBar{mTabSurface, {mMyStuff, mPlay, mBoard, mProfile}, [] { return false; }};
    UI::ScreenChrome mChrome;
    std::string mHeaderText;
    bool mHeaderAvatar = false, mHeaderBack = false;
};

DailyUserRank Winner(const std::string& id, int32_t score, bool premium) {
    DailyUserRank w;
    w.id = id;
    w.nickname = "N" + id;
    w.score = score;
    w.premium = premium;
    return w;
}

TEST(HallOfFameMerge, DaysWithinAnHourAreOneDayAndAWinnerIsListedOnce) {
    std::vector<HallOfFameView::ShowData> days;
    const Season season{"7", "", 0};
    HallOfFameView::MergeDay(days, 100000, {Winner("a", 10, false), Winner("b", 30, false)}, season);
    // 1800 seconds is less than an hour, so this joins the day at 100000, which keeps its time.
    // The second "a" is dropped whole, with its score of 99 and its premium mark; "c" is added.
    HallOfFameView::MergeDay(days, 100000 + 1800, {Winner("a", 99, true), Winner("c", 5, true)}, season);
    // Exactly 3600 seconds apart is no longer the same day: a new entry opens, ahead of the one at
    // 100000.
    HallOfFameView::MergeDay(days, 100000 + 3600, {Winner("d", 1, false)}, season);
    HallOfFameView::MergeDay(days, 100000 - 86400, {Winner("e", 1, false)}, season);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].epochTime, 100000 + 3600);  // newest first
    EXPECT_EQ(days[1].epochTime, 100000);
    EXPECT_EQ(days[2].epochTime, 100000 - 86400);
    // "a" keeps the entry that came first; premium entries lead, then the higher score.
    std::vector<std::pair<std::string, int32_t>> merged;
    // "c" leads with 5 points because it is premium; "b" and "a" follow by score, 30 before 10.
    // Had the later "a" won, it would stand first with 99.
    for (const auto& w : days[1].users)
        merged.emplace_back(w.id, w.score);
    EXPECT_EQ(merged, (std::vector<std::pair<std::string, int32_t>>{{"c", 5}, {"b", 30}, {"a", 10}}));
}

TEST_F(LeaderboardViewsTest, HallOfFamePagesBackAWeekAtATimeUntilTheOldestSeason) {
    HallOfFameRecorder view;
    HallOfFameView hof(mSurface, view, *mService, mClock, mChrome);
    Register(hof);
    mManager.Initialize();
    mManager.Select(hof);
    EXPECT_EQ(mTabBar.SelectedTab(), UI::Tab::Leaderboard);
    EXPECT_TRUE(mHeaderBack);
    EXPECT_TRUE(view.spinner);
    AwaitRequests(3);  // the seasons, then one week of free and premium winners
    EXPECT_FALSE(view.spinner);
    // The window opens a week before the clock's noon, so it holds seven midnights and not eight.
    const std::string week = "&start_time=" + std::to_string(kStartTime - HallOfFameView::WEEK);
    EXPECT_EQ(RequestsTo("/leaderboard/dailywinners/lmlive/free?season=36" + week).size(), 1u);
    EXPECT_EQ(RequestsTo("/leaderboard/dailywinners/lmlive/premium?season=36" + week).size(), 1u);

    ASSERT_EQ(hof.Days().size(), 7u);  // the midnights of 14 to 20 December
    EXPECT_EQ(view.date, "20/12/2026");
    EXPECT_EQ(view.season, "SEASON 36");
    const auto& today = hof.Days()[0].users;
    ASSERT_EQ(view.rows.Visible(), today.size());
    EXPECT_EQ(view.shown[0].background, HallOfFameView::BlueColor);
    EXPECT_EQ(view.shown[today.size() - 1].background, HallOfFameView::GreyColor);
    EXPECT_EQ(view.shown[0].points, std::to_string(today[0].score) + " POINTS");
    EXPECT_TRUE(view.older);
    EXPECT_FALSE(view.newer);

    // 7 - 1 days left: the next week is fetched.
    hof.ButtonLeft();
    EXPECT_EQ(view.date, "19/12/2026");
    EXPECT_TRUE(view.newer);
    // The three from before plus one more pair, free and premium.
    AwaitRequests(5);
    EXPECT_EQ(hof.Days().size(), 14u);
    hof.ButtonRight();
    EXPECT_EQ(view.date, "20/12/2026");
    EXPECT_FALSE(view.newer);

    // All the way back: the fetching stops after the week that reaches the oldest season's start.
    for (int i = 0; i < 200 && view.older; ++i) {
        // 110 steps lead from 20 December back to 1 September; the limit of 200 ends the loop
        // should the older button never switch off.
        hof.ButtonLeft();
        Settle(0.03);
        // One seasons request plus pairs of winner requests makes an odd total, so an even one
        // means that half a pair is still to come. While older days remain the condition cannot
        // hold, and the call runs frames for the full 0.3 seconds; its result is ignored.
        PumpUntil([&] { return !view.older && Requests().size() % 2 == 1; }, 0.3);
    }
    Settle();
    EXPECT_EQ(view.date, "1/9/2026");
    EXPECT_EQ(view.season, "SEASON 33");
    // 30 days of September, 31 of October, 30 of November and 20 of December.
    EXPECT_EQ(hof.Days().size(), 111u);  // 1 September to 20 December
    EXPECT_TRUE(mLog.Contains("Trying to get data older than oldest season"));
    // At the oldest day a further press must send nothing; the Settle after it gives a stray
    // request time to be recorded.
    const size_t sent = Requests().size();
    hof.ButtonLeft();
    Settle();
    EXPECT_EQ(Requests().size(), sent);
    // No day is shown under a season that starts after it.
    for (const auto& day : hof.Days()) {
        // Equality is allowed: the midnight of 1 September is the start of season 33 and belongs
        // to it.
        EXPECT_LE(day.season.epochStart, day.epochTime) << day.epochTime << " under " << day.season.season;
    }
}

TEST_F(LeaderboardViewsTest, HallOfFameDropsTheAnswersOfAnEarlierVisit) {
    HallOfFameRecorder view;
    HallOfFameView hof(mSurface, view, *mService, mClock, mChrome);
    SeasonalRecorder otherView;
    SeasonalLeaderboardView other(mSurface, otherView, *mService, mChrome);
    Register(hof);
    Register(other);
    mManager.Initialize();
    mManager.Select(hof);
    mManager.Select(other);
    // No frame runs between the three selections, so the seasons answer is handled when the first
    // visit is already over.
    mManager.Select(hof);
    AwaitRequests(1 + 5 + 2);  // one seasons request serves all three visits
    Settle();
    // Four would mean that the first visit's answer was acted on as well. The day count cannot
    // tell, since MergeDay folds a repeated week into the same seven days.
    EXPECT_EQ(RequestsTo("/leaderboard/dailywinners").size(), 2u);
    EXPECT_EQ(hof.Days().size(), 7u);
}

TEST_F(LeaderboardViewsTest, SeasonalBoardOpensOnTheOldestSeasonSortedByRank) {
    // The ranking of season 33 comes out of order (the seasons are asked for all at once).
    DevStack::Fault shuffled =
        DevStack::Fault::Answer("/leaderboard/season/lmlive/premium?season=33", 200).Times(1);
    shuffled.body = R"({"data": [{"id": "c", "nickname": "C", "rank": 3, "score": 10},
                                 {"id": "a", "nickname": "A", "rank": 1, "score": 30},
                                 {"id": "b", "nickname": "B", "rank": 2, "score": 20}]})";
    mStack->HttpFaults().Add(shuffled);
    SeasonalRecorder view;
    SeasonalLeaderboardView board(mSurface, view, *mService, mChrome);
    Register(board);
    mManager.Initialize();
    mManager.Select(board);
    ASSERT_TRUE(PumpUntil([&] { return board.Data().size() == 5u && !view.spinner; }));
    // Five rankings arrive, for seasons 33 to 37, but the leaderboard records four requests: the
    // fault answered the one for season 33 in its place.
    ASSERT_TRUE(PumpUntil([&] { return RequestsTo("/leaderboard/season/lmlive/premium").size() == 4u; }));
    AwaitAnswers();
    EXPECT_EQ(view.season, "SEASON 33");
    EXPECT_FALSE(view.previous);
    EXPECT_TRUE(view.next);
    ASSERT_EQ(view.rows.Visible(), 3u);
    EXPECT_EQ(view.shown[0].nickname, "A");
    EXPECT_EQ(view.shown[1].rank, "2");
    EXPECT_EQ(view.shown[2].points, "10 POINTS");
    // A row already showing its entry is not filled again.
    EXPECT_EQ(view.rows.fills[0], 1);

    // Three presses go from index 0 (season 33) to index 3 (season 36). The rankings are already
    // loaded, so no frame is needed in between.
    board.SeasonRight();
    board.SeasonRight();
    board.SeasonRight();
    EXPECT_EQ(view.season, "SEASON 36");
    const auto expected = mStack->Leaderboards().SeasonRanking("premium", "36");
    ASSERT_EQ(view.rows.Visible(), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(view.shown[i].rank, std::to_string(expected[i].rank));
    EXPECT_TRUE(view.previous);
    board.SeasonRight();
    EXPECT_EQ(view.season, "SEASON 37");  // listed before it starts: no rows yet
    EXPECT_EQ(view.rows.Visible(), 0u);
    EXPECT_FALSE(view.next);
    board.SeasonRight();
    // Index 4 is season 37, the last of five; a press beyond the end leaves the index alone.
    EXPECT_EQ(board.CurrentSeasonIndex(), 4);
}

TEST_F(LeaderboardViewsTest, WeeklyBoardAsksForEachWeekFromSundayAndSortsByCorrects) {
    // 20 December 2026 is a Sunday.
    const int64_t sunday = 1797724800;
    // The week two weeks back answers out of order (the weeks are asked for all at once).
    DevStack::Fault shuffled =
        DevStack::Fault::Answer(
            "/leaderboard/weeklycorrects?start_time=" + std::to_string(sunday - 14 * 86400), 200)
            .Times(1);
    // Score and corrects disagree here: by corrects the order is A (5), B (3), C (1), while by
    // score it would be B, C, A.
    shuffled.body = R"({"data": [{"id": "c", "nickname": "C", "corrects": 1, "score": 500},
                                 {"id": "a", "nickname": "A", "corrects": 5, "score": 100},
                                 {"id": "b", "nickname": "B", "corrects": 3, "score": 900}]})";
    mStack->HttpFaults().Add(shuffled);
    WeeklyRecorder view;
    // Each week is an offset back from the current one and a title, given out of order. The board
    // still opens on offset 0 and goes back through 1 and 2.
    WeeklyChallengeView board(mSurface, view, *mService, mClock, mChrome,
                              {{1, "LAST WEEK"}, {0, "THIS WEEK"}, {2, ""}});
    Register(board);
    mManager.Initialize();
    mManager.Select(board);
    ASSERT_TRUE(PumpUntil([&] { return board.Data().size() == 3u; }));
    AwaitAnswers();
    EXPECT_EQ(WeeklyChallengeView::WeekStart(mClock.UtcNow(), 0), sunday);
    // Six days on is Saturday 26 December at noon, still in the week that began on the 20th.
    EXPECT_EQ(WeeklyChallengeView::WeekStart(mClock.UtcNow() + std::chrono::hours(24 * 6), 0), sunday);
    const auto sent = RequestsTo("/leaderboard/weeklycorrects/lmlive/premium?season=36&start_time=");
    ASSERT_EQ(sent.size(), 2u);  // the third was answered by the fault
    std::set<std::string> targets;
    for (const auto& r : sent)
        targets.insert(r["target"]);
    EXPECT_EQ(targets,
              (std::set<std::string>{"/leaderboard/weeklycorrects/lmlive/premium?season=36&start_time=" +
                                         std::to_string(sunday) + "&start_index=0&id=",
                                     "/leaderboard/weeklycorrects/lmlive/premium?season=36&start_time=" +
                                         std::to_string(sunday - 7 * 86400) + "&start_index=0&id="}));

    EXPECT_EQ(view.title, "THIS WEEK");
    EXPECT_TRUE(view.older);
    EXPECT_FALSE(view.newer);
    const auto expected = mStack->Leaderboards().WeeklyRanking("premium", sunday);
    ASSERT_EQ(view.rows.Visible(), expected.size());
    // Index 2 is the current week: the data runs from the oldest week to the newest, whereas the
    // offsets count backwards.
    for (size_t i = 1; i < expected.size(); ++i)
        EXPECT_GE(board.Data().at(2)[i - 1].corrects, board.Data().at(2)[i].corrects);
    EXPECT_EQ(view.shown[0].answers, std::to_string(expected[0].corrects) + " ANSWERS");

    board.WeeksLeft();
    EXPECT_EQ(view.title, "LAST WEEK");
    board.WeeksLeft();
    EXPECT_EQ(view.title, "");
    EXPECT_FALSE(view.older);
    ASSERT_EQ(view.rows.Visible(), 3u);
    EXPECT_EQ(view.shown[0].nickname, "A");
    EXPECT_EQ(view.shown[1].nickname, "B");
    EXPECT_EQ(view.shown[2].nickname, "C");
    EXPECT_EQ(view.shown[2].points, "500 POINTS");
}

TEST_F(LeaderboardViewsTest, TheSelectionViewShowsThePlayersRankOrHidesIt) {
    RankingRecorder rankingView;
    RecordingAvatars avatars;
    UI::testing::RecordingSurface rankingSurface;
    // The avatar id comes from the callback, so the 7 here becomes "avatar:7" below.
    UserRanking ranking(rankingSurface, {rankingView, *mService, *mUsers, [] { return 7; }, &avatars});
    LeaderboardSelectView select(mSurface, ranking, mChrome);
    mUsers->SetNickname("PLAYER ONE");
    Register(select);
    mManager.Initialize();

    // Not ranked yet.
    mManager.Select(select);
    EXPECT_EQ(mTabBar.SelectedTab(), UI::Tab::Leaderboard);
    EXPECT_EQ(mHeaderText, "Check out the Lumaro rankings");
    EXPECT_TRUE(mHeaderAvatar);
    EXPECT_EQ(rankingView.nickname, "PLAYER ONE");
    // answerAtOnce is on, so the avatar is there as soon as Select returns, without a frame; the
    // rank has to wait for a real HTTP answer.
    ASSERT_TRUE(rankingView.avatar);
    EXPECT_EQ(rankingView.avatar->Source, "avatar:7");
    EXPECT_FALSE(avatars.requests[0].supressLogs);
    ASSERT_TRUE(PumpUntil([&] { return rankingView.answers == 1; }));
    EXPECT_FALSE(rankingView.rankVisible);
    EXPECT_EQ(mLog.Count(LogType::Error, "No user ranking data was retrieved"), 1);

    // After a played show.
    mStack->Leaderboards().AddShowResults({{kUid, "PLAYER ONE", 123456, 7}});
    // Asks again through the same ranking object; the answer brings the second SetRankVisible
    // call, hence the wait for 2.
    ranking.FetchRanking();
    ASSERT_TRUE(PumpUntil([&] { return rankingView.answers == 2; }));
    EXPECT_TRUE(rankingView.rankVisible);
    EXPECT_EQ(rankingView.rank, "RANK 1");
    EXPECT_EQ(rankingView.score, "123456 POINTS");
}

}  // namespace
}  // namespace Lumaro::Leaderboard::testing
