/*
 * Checks the joining screens and their helpers without a camera, a network or a real dialog. Joins
 * keeps the callback of a join so that the test decides when and how it ends, and the recording
 * views store the last values they were given. LiveFixture and RoomFixture connect a screen to a
 * view manager, and tests run frames after a screen change before they look at the current view.
 * The fixtures declare the screen after the objects it refers to, an order that must be kept.
 */
#include <gtest/gtest.h>

#include "joining/ChannelConnectView.h"
#include "joining/ChannelsView.h"
#include "joining/DeepLinkHandler.h"
#include "joining/LMLiveView.h"
#include "joining/QRScanner.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/ScriptedQRDecoder.h"
#include "ui/LoggingDialogController.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::Joining {
namespace {

using UI::testing::RecordingSurface;
using UI::testing::UIFixture;

// A join that answers when the test says so.
struct Joins {
    // A code stays in this list for good, while answers holds just the joins that are still open.
    std::vector<std::string> codes;
    std::vector<std::function<void(bool, const std::string&)>> answers;
    JoinFunction Function() {
        // The function captures this, so the Joins object must stay in place for as long as a
        // screen or handler can call it.
        return [this](const std::string& code, std::function<void(bool, const std::string&)> done) {
            codes.push_back(code);
            answers.push_back(std::move(done));
        };
    }
    // Answers the newest open join. One must be open, because back() on an empty vector is
    // undefined. The entry is removed before the call, so a callback that joins again adds its own
    // entry without losing it.
    void Answer(bool ok, const std::string& message = {}) {
        auto done = answers.back();
        answers.pop_back();
        done(ok, message);
    }
};

// Fixes the odd corners of the parsing: text before the question mark is ignored, a key without
// '=' is dropped, the last of two equal keys wins, a value ends at a second '=' and percent signs
// stay encoded.
TEST(ExtractArgs, SplitsTheQueryAsLinksCarryIt) {
    using Args = std::map<std::string, std::string>;
    struct Case {
        std::string query;
        Args args;
    } cases[] = {
        {"a=1&b", {}},  // no question mark: nothing
        {"?a=1&b", {{"a", "1"}}},
        {"lumaro://join?joincode=1234", {{"joincode", "1234"}}},
        {"?a=1&a=2&c=x=y", {{"a", "2"}, {"c", "x"}}},
        {"?code=A%20B", {{"code", "A%20B"}}},
        {"?", {}},
    };
    // The query is added to the failure text, since the cases share one line.
    for (const auto& c : cases)
        EXPECT_EQ(DeepLinkHandler::extractArgs(c.query), c.args) << c.query;
}

// Spaces are removed before the length and the characters are judged. "A%20B" fails on its percent
// sign because nothing is decoded, and a letter outside ASCII fails the range test. 33 letters are
// one too many, 32 are just allowed.
TEST(JoinCode, OnlyPlainLettersAndDigitsOfASaneLengthAreCodes) {
    EXPECT_EQ(CleanJoinCode(" 12 34 "), "1234");
    EXPECT_EQ(CleanJoinCode("AbC9"), "AbC9");
    for (const std::string& bad :
         std::vector<std::string>{"", "   ", "AB/../x", "A%20B", "12;34", "ÄB", std::string(33, 'A')})
        EXPECT_EQ(CleanJoinCode(bad), std::nullopt) << bad;
    EXPECT_EQ(CleanJoinCode(std::string(32, 'A')), std::string(32, 'A'));
}

// The handler comes last because it is built from the members above it; being last, it is also
// destroyed first, while they still exist.
struct DeepLinks {
    platform::DynamicLinks links;
    UI::LoggingDialogController dialogs;
    Joins joins;
    std::vector<UI::Type> selected;
    DeepLinkHandler handler{
        {links, joins.Function(), dialogs, [this](UI::Type t) { selected.push_back(t); }}};
};

// Follows links from delivery to the join and on to its answer: a good one selects the room
// screen, unusable ones never reach the join function, and a refused one opens a dialog.
TEST(DeepLinkHandler, JoinLinkJoinsAndShowsTheRoomScreen) {
    DeepLinks d;
    platform::testing::LogCapture log;
    d.links.Deliver("lumaro://join?joincode=1234");
    ASSERT_EQ(d.joins.codes, std::vector<std::string>{"1234"});
    EXPECT_TRUE(log.Contains("DeepLinkHandler: OnDynamicLinkReceived - lumaro://join?joincode=1234"));
    // Nothing is selected until the join is answered; success then selects the room screen.
    d.joins.Answer(true);
    EXPECT_EQ(d.selected, std::vector<UI::Type>{UI::Type::ChannelConnect});

    // None of the next four links may join, so the list of codes stays at the one from before.
    // Just two of them are expected to log the missing code.
    d.links.Deliver("lumaro://JOIN/?joincode=AB%2F..");  // not a plain code
    d.links.Deliver("lumaro://join?view=3");
    d.links.Deliver("lumaro://offer?joincode=9");
    d.links.Deliver("no link at all");
    EXPECT_EQ(d.joins.codes.size(), 1u);
    EXPECT_EQ(
        log.Count(platform::LogType::Warning, "Join code argument ('joincode') not found in deep link."), 2);

    d.links.Deliver("lumaro://join?joincode=5678");
    d.joins.Answer(false, "Room not found");
    ASSERT_EQ(d.dialogs.Open().size(), 1u);
    EXPECT_EQ(d.dialogs.Open()[0].title, "Connection Error");
    EXPECT_EQ(d.dialogs.Open()[0].body, "Room not found");
    // Still the one selection of the first link: a refused join leaves the screen as it is.
    EXPECT_EQ(d.selected.size(), 1u);
}

// Follows the switches through one scan, from the constructor's all-off state to the stop.
TEST(QRScanner, StartsAndStopsTheCameraAndOverlay) {
    platform::testing::ScriptedQRDecoder decoder;
    platform::testing::RecordingScanOverlay overlay;
    QRScanner scanner(decoder, overlay);
    EXPECT_FALSE(decoder.enabled || decoder.cameraEnabled || overlay.visible);
    scanner.StopScan();  // not scanning: nothing
    // A real stop resets the decoder, so a count of 0 shows that StopScan returned early.
    EXPECT_EQ(decoder.resets, 0);

    std::vector<std::string> texts;
    scanner.StartScan([&](const std::string& t) { texts.push_back(t); });
    EXPECT_TRUE(scanner.Scanning() && decoder.cameraEnabled && decoder.decoding && overlay.visible);
    decoder.Decode("lumaro://join?joincode=1");
    EXPECT_EQ(texts, std::vector<std::string>{"lumaro://join?joincode=1"});
    scanner.StopScan();
    EXPECT_FALSE(scanner.Scanning() || decoder.cameraEnabled || decoder.decoding || overlay.visible);
    // StopScan leaves the scanner's own handler on the decoder and clears just mScanCallback, so
    // late text is logged and goes no further.
    decoder.finished("late");  // after the stop the callback is gone
    EXPECT_EQ(texts.size(), 1u);
}

// Keeps what the screen last showed. The code member works both ways: the screen writes it through
// SetJoinCodeText and reads it back through JoinCodeText, so a test types by assigning to it.
struct RecordingLive final : LMLiveView::IView {
    void ShowPage(int p, const std::string& clip) override {
        page = p;
        clips.push_back(clip);
    }
    void SetJoinCodeText(const std::string& t) override { code = t; }
    std::string JoinCodeText() const override { return code; }
    void SetJoinEnabled(bool e) override { joinEnabled = e; }
    void SetSkipChecked(bool c) override { skipChecked = c; }
    void SetSkipColour(LMLiveView::Colour c) override { colour = c; }
    // 0 is no real page, so a screen that never calls ShowPage is noticed.
    int page = 0;
    std::vector<std::string> clips;
    std::string code;
    bool joinEnabled = true, skipChecked = false;
    LMLiveView::Colour colour{};
};

using Prefs = std::map<std::string, std::string>;

// Puts the screen between a home view, where Back can lead, and a room view, where a successful
// join leads.
struct LiveFixture {
    explicit LiveFixture(std::map<std::string, std::string> prefsValues = {}) {
        // The preferences are filled before the manager gets the screen, because LMLiveView reads
        // its two flags in Initialize and not again.
        for (const auto& [k, v] : prefsValues)
            prefs.SetString(k, v);
        f.manager.Register(home);
        f.manager.Register(room);
        f.manager.Register(live);
        f.manager.InitialView = &home;
        f.manager.Start();
        f.Frame();
    }
    // Selects the screen and runs two frames, so that Enter has shown its page before the test
    // presses a button.
    void Open() {
        f.manager.Select(live);
        f.Frame();
        f.Frame(1);
    }
    UIFixture f;
    RecordingSurface homeS, roomS, liveS;
    UI::ViewV2 home{UI::Type::ChannelSelect, homeS};
    UI::ViewV2 room{UI::Type::ChannelConnect, roomS};
    platform::testing::MemoryPreferences prefs;
    platform::testing::ScriptedQRDecoder decoder;
    platform::testing::RecordingScanOverlay overlay;
    QRScanner scanner{decoder, overlay};
    UI::LoggingDialogController dialogs;
    Joins joins;
    RecordingLive view;
    // Last on purpose: it holds references to the view, preferences and dialogs and a pointer to
    // the scanner, and must be destroyed before them.
    LMLiveView live{liveS, {view, prefs, dialogs, joins.Function(), &scanner}};
};

// Goes the typed way from the first page to the room screen.
TEST(LMLiveView, TypedCodeIsSentAndRememberedWithoutSpaces) {
    LiveFixture t(Prefs{{LMLiveView::KEY_LAST_JOINCODE, "OLD1"}});
    t.Open();
    // The code remembered from an earlier visit is offered again on Enter.
    EXPECT_EQ(t.view.code, "OLD1");
    EXPECT_EQ(t.view.page, 1);
    // Two presses lead from page 1 to page 3; there the third one submits instead of turning a
    // page.
    t.live.NextButton();
    t.live.NextButton();
    t.view.code = " 12 3 4 ";
    t.live.NextButton();
    ASSERT_EQ(t.joins.codes, std::vector<std::string>{"1234"});
    EXPECT_EQ(t.prefs.GetString(LMLiveView::KEY_LAST_JOINCODE), "1234");
    // The button stays off for as long as the join is open, which here lasts until Answer is
    // called.
    EXPECT_FALSE(t.view.joinEnabled);
    t.joins.Answer(true);
    EXPECT_TRUE(t.view.joinEnabled);
    t.f.Frame(1);
    EXPECT_EQ(t.f.manager.CurrentView, &t.room);
}

// A blank field is refused by the screen itself, while an unknown room is refused by the join's
// answer; each has its own dialog.
TEST(LMLiveView, BlankCodeAndRefusedJoinAreAnsweredWithDialogs) {
    LiveFixture t(Prefs{{LMLiveView::KEY_SKIP_INSTRUCTIONS, "true"}});
    t.Open();
    // With the instructions skipped, Enter starts on page 3 and no Next is needed.
    EXPECT_EQ(t.view.page, 3);
    t.view.code = "   ";
    t.live.JoinButton();
    ASSERT_EQ(t.dialogs.Open().size(), 1u);
    EXPECT_EQ(t.dialogs.Open()[0].title, "Enter a join code");
    EXPECT_EQ(t.dialogs.Open()[0].body,
              "Join code was blank. Please enter the join code you see on the big screen.");
    // Three spaces are empty once stripped, so the join function is not called at all.
    EXPECT_TRUE(t.joins.codes.empty());
    // Closes the blank-code dialog, so that the single open dialog expected below can only be the
    // refusal.
    t.dialogs.Confirm();

    t.view.code = "9999";
    t.live.JoinButton();
    t.joins.Answer(false, "No such room");
    ASSERT_EQ(t.dialogs.Open().size(), 1u);
    EXPECT_EQ(t.dialogs.Open()[0].title, "Connection Error");
    EXPECT_EQ(t.dialogs.Open()[0].body, "No such room");
    EXPECT_TRUE(t.view.joinEnabled);
    // Taken before Confirm, because the reset hangs on the dialog's answer. No scan is running
    // here, yet Reset still reaches the decoder, so the count goes up by one.
    const int resets = t.decoder.resets;
    t.dialogs.Confirm();
    EXPECT_EQ(t.decoder.resets, resets + 1);
    EXPECT_EQ(t.f.manager.CurrentView, &t.live);
}

// Three starts of the same two presses: without agreement, with a stored one, and with one but no
// camera.
TEST(LMLiveView, ScanningNeverAgreedDoesNotOpenTheCamera) {
    LiveFixture t;
    t.Open();
    t.live.NextButton();
    t.live.NextButton();
    EXPECT_EQ(t.view.page, 3);
    // Without a stored agreement page 3 appears with the camera closed; the scan button is what
    // gives it.
    EXPECT_EQ(t.decoder.cameraOpens, 0);
    EXPECT_FALSE(t.scanner.Scanning());

    // Agreed before (any letter case): the second page's Next opens it.
    LiveFixture agreed(Prefs{{LMLiveView::KEY_SCAN_PERMISSION, "True"}});
    agreed.Open();
    agreed.live.NextButton();
    agreed.live.NextButton();
    EXPECT_TRUE(agreed.scanner.Scanning());
    // ... unless the desktop has no camera.
    LiveFixture noCamera(Prefs{{LMLiveView::KEY_SCAN_PERMISSION, "true"}});
    // The screen asks for the reason at each attempt, so it is enough to set it before the buttons
    // are pressed.
    noCamera.decoder.unavailable = "No camera found.";
    noCamera.Open();
    noCamera.live.NextButton();
    noCamera.live.NextButton();
    EXPECT_EQ(noCamera.decoder.cameraOpens, 0);
    // Next skips a missing camera silently, but pressing the scan button is a direct request and
    // gets the decoder's reason in a dialog. That is why exactly one dialog is open below.
    noCamera.live.ScanQRButton();
    EXPECT_EQ(noCamera.decoder.cameraOpens, 0);
    ASSERT_EQ(noCamera.dialogs.Open().size(), 1u);
    EXPECT_EQ(noCamera.dialogs.Open()[0].body, "No camera found.");
}

// Scanned text has three outcomes: a link without a usable code opens a dialog, text that is no
// link is logged, and a good link joins.
TEST(LMLiveView, ScannedLinkWithoutJoinCodeShowsCodeErrorAndRestartsTheScanner) {
    LiveFixture t(Prefs{{LMLiveView::KEY_SKIP_INSTRUCTIONS, "true"}});
    t.Open();
    t.live.ScanQRButton();
    // The agreement is saved with a capital T, which Initialize accepts on the next start.
    EXPECT_EQ(t.prefs.GetString(LMLiveView::KEY_SCAN_PERMISSION), "True");
    ASSERT_TRUE(t.scanner.Scanning());
    EXPECT_TRUE(t.overlay.visible);
    // The first link has an argument of another name; the second has the right name, but its value
    // holds a percent sign and so is no plain code.
    for (const std::string text : {"https://example.com/join?code=1", "lumaro://join?joincode=12%3B34"}) {
        t.decoder.Decode(text);
        ASSERT_EQ(t.dialogs.Open().size(), 1u) << text;
        EXPECT_EQ(t.dialogs.Open()[0].title, "Code Error");
        EXPECT_EQ(t.dialogs.Open()[0].body, "Invalid QR Code.");
        // The scanner must wait for the dialog, so the count is taken while it is open and has to
        // rise by one on Confirm.
        const int resets = t.decoder.resets;
        t.dialogs.Confirm();
        EXPECT_EQ(t.decoder.resets, resets + 1);
    }
    // Not a link at all: logged, the scanner goes on.
    const int resets = t.decoder.resets;
    // With no "://" in it the text is not a link: no dialog opens, and the decoder is reset at
    // once.
    t.decoder.Decode("hello");
    EXPECT_TRUE(t.dialogs.Open().empty());
    EXPECT_EQ(t.decoder.resets, resets + 1);
    EXPECT_TRUE(t.joins.codes.empty());

    // The spaces inside the value are removed before the check, so " AB 12" joins as "AB12".
    t.decoder.Decode("lumaro://join?joincode= AB 12");
    ASSERT_EQ(t.joins.codes, std::vector<std::string>{"AB12"});
    t.joins.Answer(true);
    // A successful join closes the camera and the overlay by itself, before the room screen takes
    // over.
    EXPECT_FALSE(t.scanner.Scanning());
    EXPECT_FALSE(t.overlay.visible);
}

// Covers the two ways Back can work, then switches the skip setting on and off again.
TEST(LMLiveView, BackWalksThePagesOrLeavesAtOnceWhenSkipped) {
    LiveFixture t;
    t.Open();
    t.live.NextButton();
    t.live.NextButton();
    t.live.BackButton();
    EXPECT_EQ(t.view.page, 2);
    EXPECT_EQ(t.view.clips.back(), "back");
    // The first press goes from page 2 to page 1, the second leaves the screen for home.
    t.live.BackButton();
    t.live.BackButton();
    t.f.Frame(1);
    EXPECT_EQ(t.f.manager.CurrentView, &t.home);

    // The toggle flips the preference, the check mark and the colour.
    t.live.DontShowButton();
    EXPECT_EQ(t.prefs.GetString(LMLiveView::KEY_SKIP_INSTRUCTIONS), "true");
    EXPECT_TRUE(t.view.skipChecked);
    EXPECT_EQ(t.view.colour, LMLiveView::SKIP_ON_COLOUR);
    // The setting changed a moment ago also holds in memory, so opening the screen again goes
    // straight to the code page.
    t.Open();
    EXPECT_EQ(t.view.clips.back(), "skip");
    // Back has to close a running scan before it leaves, and with the instructions skipped one
    // press from page 3 is enough.
    t.live.ScanQRButton();
    t.live.BackButton();
    EXPECT_FALSE(t.scanner.Scanning());
    t.f.Frame(1);
    EXPECT_EQ(t.f.manager.CurrentView, &t.home);
    t.live.DontShowButton();
    EXPECT_EQ(t.view.colour, LMLiveView::SKIP_OFF_COLOUR);
}

// Keeps the last value given to each setter for the test to compare.
struct RecordingChannels final : ChannelsView::IView {
    void SetUserLine(const std::string& t) override { userLine = t; }
    void SetAvatarVisible(bool v) override { avatar = v; }
    void SetScheduleText(const std::string& t) override { schedule = t; }
    void SetStatusText(const std::string& t) override { status = t; }
    void SetJoinEnabled(bool e) override { joinEnabled = e; }
    std::string userLine, schedule, status;
    bool avatar = false, joinEnabled = true;
};

// The schedule text follows the remote configuration each time its arrival is announced; the same
// view also sends typed codes.
TEST(ChannelsView, ShowsTheUserLineAndTheScheduleOfTheRemoteConfiguration) {
    UIFixture f;
    RecordingSurface s;
    RecordingChannels view;
    Lumaro::Event<> received;
    // The lookup below captures this by reference, so assigning here changes what the view reads
    // when the event is raised.
    std::optional<ChannelsView::ConfigGroup> group;
    Joins joins;
    ChannelsView channels(
        s,
        {view, nullptr, &received,
         [&](const std::string& name) { return name == "lmlive" ? group : std::nullopt; }, joins.Function()});
    f.manager.Register(channels);
    f.manager.InitialView = &channels;
    f.manager.Start();
    EXPECT_EQ(view.userLine, "Select the game of your choice");
    EXPECT_TRUE(view.avatar);
    EXPECT_EQ(view.schedule, "");
    // A group that exists but has no "message" entry leaves the schedule blank, just like no group
    // at all.
    group = ChannelsView::ConfigGroup{{"other", "x"}};
    received.Raise();
    EXPECT_EQ(view.schedule, "");
    group = ChannelsView::ConfigGroup{{"message", "Next show at 8 pm"}};
    received.Raise();
    EXPECT_EQ(view.schedule, "Next show at 8 pm");
    channels.JoinPressed(" DEMO 42 ");
    EXPECT_EQ(joins.codes, std::vector<std::string>{"DEMO42"});
    // Spaces alone are no code, so the list keeps its single entry.
    channels.JoinPressed("  ");
    EXPECT_EQ(joins.codes.size(), 1u);
}

struct RecordingRoom final : ChannelConnectView::IView {
    void SetNicknameText(const std::string& t) override { nickname = t; }
    void SetRoomText(const std::string& t) override { room = t; }
    void SetLeaderboardText(const std::string& t) override { leaderboard = t; }
    // The starting text differs from an empty one, so a leaderboard that was never set can be told
    // from one that was cleared.
    std::string nickname, room, leaderboard = "(none)";
};

// Counts connects and disconnects and keeps the last connection. Both switches start as true, so a
// false in a test proves that the view really turned them off.
struct RecordingChat final : Chat::IChatPanel {
    void Connect(const Chat::ConnectionConfig& c, const std::string& n) override {
        config = c;
        nick = n;
        ++connects;
    }
    void Disconnect() override { ++disconnects; }
    void SetChatActive(bool a) override { active = a; }
    void SetChatInteractable(bool i) override { interactable = i; }
    Chat::ConnectionConfig config;
    std::string nick;
    int connects = 0, disconnects = 0;
    bool active = true, interactable = true;
};

// Builds the room screen with callbacks that read or fill the fixture's own members, so tests can
// change the nickname and answer the leaderboard requests by hand.
struct RoomFixture {
    explicit RoomFixture(bool chat) {
        // Created in the constructor's body, when the members it points to exist already; as the
        // last member it is destroyed before them.
        room = std::make_unique<ChannelConnectView>(
            s,
            ChannelConnectView::Collaborators{
                view, nullptr, [this] { return nickname; }, &nicknameChanged,
                [] {
                    return ChannelConnectView::Room{"Hall 4", "ab12", "127.0.0.1", 6667};
                },
                [this] { ++disconnects; },
                [this](const std::string& product, Leaderboard::LeaderboardService::GetSeasonsCallback cb) {
                    // The request is noted and its callback kept, so nothing is answered until the
                    // test calls it.
                    products.push_back(product);
                    seasons = std::move(cb);
                },
                [this](const std::string& product,
                       Leaderboard::LeaderboardService::PlayerRankingCallback cb) {
                    products.push_back(product);
                    ranking = std::move(cb);
                },
                &panel, chat});
        f.manager.Register(*room);
        f.manager.Register(live);
        f.manager.InitialView = room.get();
        f.manager.Start();
    }
    UIFixture f;
    RecordingSurface s, liveS;
    UI::ViewV2 live{UI::Type::LMLive, liveS};
    RecordingRoom view;
    RecordingChat panel;
    std::optional<std::string> nickname = "Guest 7";
    Lumaro::Event<const std::string&> nicknameChanged;
    int disconnects = 0;
    std::vector<std::string> products;
    Leaderboard::LeaderboardService::GetSeasonsCallback seasons;
    Leaderboard::LeaderboardService::PlayerRankingCallback ranking;
    std::unique_ptr<ChannelConnectView> room;
};

// Goes through nickname, room name and rank, then a failed refresh, and at last the way back to
// the code screen.
TEST(ChannelConnectView, ShowsThePlayerTheRoomAndTheRank) {
    RoomFixture t(false);
    EXPECT_EQ(t.view.nickname, "Guest 7");
    EXPECT_EQ(t.view.room, "Hall 4");
    // The chat stays off by default.
    EXPECT_FALSE(t.panel.active);
    EXPECT_FALSE(t.panel.interactable);
    EXPECT_EQ(t.panel.connects, 0);
    // The event alone has to update the line; the nickname function still answers "Guest 7".
    t.nicknameChanged.Raise("Star");
    EXPECT_EQ(t.view.nickname, "Star");

    Leaderboard::SeasonResponse seasons{"7", {}};
    // The season is answered before the rank. Each callback must have been stored by then, since
    // calling an empty std::function throws.
    t.seasons(&seasons, true);
    Leaderboard::SeasonalUserRank rank;
    rank.premium = true;
    rank.rank = 3;
    rank.score = 1200;
    t.ranking(&rank, true);
    EXPECT_EQ(t.products, (std::vector<std::string>{"lmlive", "lmlive"}));
    EXPECT_EQ(t.view.leaderboard, "SEASON 7\nRANK 3\n1200 POINTS");
    // Without a rank the text stops after the season, and a rank that is not premium gives the
    // same text although its numbers are still set.
    EXPECT_EQ(LeaderboardLine("7", nullptr), "SEASON 7\n");
    rank.premium = false;
    EXPECT_EQ(LeaderboardLine("7", &rank), "SEASON 7\n");

    platform::testing::LogCapture log;
    // Leaving and entering again asks for the seasons anew; this time the answer is a failure,
    // which is logged once and leaves the old text standing.
    t.room->Exit();
    t.room->Enter();
    t.seasons(nullptr, false);
    EXPECT_EQ(log.Count(platform::LogType::Error, "Failed to fetch user rankings"), 1);
    EXPECT_EQ(t.view.leaderboard, "SEASON 7\nRANK 3\n1200 POINTS");

    // The button disconnects from the room once and leads to the code screen.
    t.room->ChangePodButton();
    t.f.Frame(1);
    EXPECT_EQ(t.disconnects, 1);
    EXPECT_EQ(t.f.manager.CurrentView, &t.live);
}

// With the chat switched on, the room's address, port and code become the connection.
TEST(ChannelConnectView, SwitchedOnChatConnectsToTheRoomsChannel) {
    RoomFixture t(true);
    EXPECT_TRUE(t.panel.active);
    // The panel is shown but does not take input yet.
    EXPECT_FALSE(t.panel.interactable);
    ASSERT_EQ(t.panel.connects, 1);
    EXPECT_EQ(t.panel.config.server, "127.0.0.1");
    EXPECT_EQ(t.panel.config.port, 6667);
    // The room's code is "ab12"; the channel name is its upper-case form.
    EXPECT_EQ(t.panel.config.channel, "AB12");
    EXPECT_EQ(t.panel.nick, "Guest 7");
    t.room->ChangePodButton();
    t.f.Frame(1);
    EXPECT_EQ(t.panel.disconnects, 1);
}

}  // namespace
}  // namespace Lumaro::Joining
