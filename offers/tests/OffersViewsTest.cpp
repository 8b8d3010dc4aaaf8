/*
 * Tests the offers screens from the parsing of the portal's list to the pop-ups, without network,
 * browser or real widgets. The fixtures hold back each request and picture download as a stored
 * callback, and a test plays the answer when it wants to, which lets it look at the state in
 * between. Recording views keep what was last shown, and a scripted web view keeps the loads and
 * headers. Time stands still at kNow, so expiry texts can be compared word for word.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "native_bridge/Plugins.h"
#include "offers/MyStuffOfferView.h"
#include "offers/MyStuffView.h"
#include "offers/OfferRecords.h"
#include "offers/SocialsPopup.h"
#include "offers/SupportPopup.h"
#include "offers/tests/OffersTestSupport.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/ScriptedWebView.h"
#include "platform/testing/TempDirectory.h"
#include "ui/LoggingDialogController.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::Offers {
namespace {

using namespace std::chrono;
using Tp = system_clock::time_point;
constexpr int64_t kNow = 1797768000;  // 2026-12-20 12:00 UTC
const Tp kNowTp{seconds{kNow}};

// The keys come in mixed case and "extra" has no field, yet the offer is read in full.
TEST(OfferRecords, ParsesKeysIgnoringCaseAndRejectsBadShapes) {
    auto data = ParseOffers(
        R"({"Offers":[{"ID":7,"Title":"Popcorn","STATUS":"new","Expires_At":"2026-12-21T12:00:00Z",)"
        R"("rewarded_at":"2026-12-01T10:00:00Z","image_sm_url":"http://x/p.png","extra":1}]})");
    ASSERT_TRUE(data);
    ASSERT_EQ(data->offers.size(), 1u);
    EXPECT_EQ(data->offers[0].id, 7);
    EXPECT_EQ(data->offers[0].title, "Popcorn");
    EXPECT_EQ(data->offers[0].status, "new");
    EXPECT_EQ(data->offers[0].image_sm_url, "http://x/p.png");
    // In turn: no JSON at all, a list where an object is expected, an object where the list is
    // expected, and a list whose element is not an object.
    for (const char* bad : {"not json", "[]", R"({"offers":{}})", R"({"offers":[1]})"})
        EXPECT_FALSE(ParseOffers(bad)) << bad;
    // An empty list is a valid answer and must stay distinct from a failed parse, because the view
    // shows its no-offers text for it.
    EXPECT_TRUE(ParseOffers(R"({"offers":[]})")->offers.empty());
}

TEST(OfferRecords, DatesReadZonesAndLocalTime) {
    // Each of the three texts names the same instant. 13:30 at +01:30 is 12:00 UTC and the quarter
    // second is dropped; 07:00 at -0500 is 12:00 UTC too, here with a space for the T and no colon
    // in the offset.
    EXPECT_EQ(ParseDate("2026-12-20T12:00:00Z"), kNowTp);
    EXPECT_EQ(ParseDate("2026-12-20T13:30:00.250+01:30"), kNowTp);
    EXPECT_EQ(ParseDate("2026-12-20 07:00:00-0500"), kNowTp);
    // An empty text, a word, a month 13 and an unknown zone letter each give no date.
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-12-20T12:00:00Q"})
        EXPECT_FALSE(ParseDate(bad)) << bad;
    // Only success is checked, because the instant depends on the zone of the machine that runs
    // the test.
    EXPECT_TRUE(ParseDate("2026-12-20T12:00:00"));  // device-local
}

TEST(OfferRecords, ExpiryLineWordingAndColour) {
    UI::TextSource text;
    // One span from now to the expiry, with the line and colour it must give. Minutes and hours
    // are cut off, not rounded: 30 minutes 50 seconds reads 30 minutes, and 90 minutes reads 1
    // hours. Anything below a minute, even an expiry an hour ago, reads 1 minute. From 24 hours on
    // the line is grey and counts whole days plus one, so 24 and 36 hours both read 2 days.
    struct Case {
        seconds left;
        std::string line;
        Rgba color;
    } cases[] = {{-hours(1), "Expires in 1 minute", RED},
                 {seconds(59), "Expires in 1 minute", RED},
                 {minutes(30) + seconds(50), "Expires in 30 minutes", RED},
                 {minutes(90), "Expires in 1 hours", RED},
                 {hours(23) + minutes(59), "Expires in 23 hours", RED},
                 {hours(36), "Expires in 2 days", GREY},
                 {hours(24), "Expires in 2 days", GREY}};
    for (const auto& c : cases) {
        // The span goes through text, as ExpiryText takes a string. gmtime and the closing Z keep
        // it in UTC, and kNowTp is a whole second, so nothing is lost on the way.
        const auto when = system_clock::to_time_t(kNowTp + c.left);
        char iso[32];
        std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&when));
        const ExpiryLine line = ExpiryText(iso, kNowTp, text);
        EXPECT_EQ(line.text, c.line) << iso;
        EXPECT_EQ(line.color, c.color) << iso;
    }
    EXPECT_EQ(ExpiryText("garbage", kNowTp, text).text, "");
}

TEST(OfferRecords, StatusColours) {
    platform::testing::LogCapture log;
    EXPECT_EQ(StatusColor("new"), GREEN);
    for (const char* s : {"viewed", "redeemed", "entered"})
        EXPECT_EQ(StatusColor(s), BLUE);
    EXPECT_EQ(StatusColor("expiring Soon"), RED);
    // Statuses are matched by exact case. Both spellings come out red, the first as a known status
    // and this one as the fallback, so only the logged warning tells them apart.
    EXPECT_EQ(StatusColor("expiring soon"), RED);
    EXPECT_TRUE(log.Contains("MyStuffView: offer status 'expiring soon' not supported"));
}

// Offers 2 and 5 share the newest date and 1, 3 and 6 the older one; within each group the order
// of adding stays. Offer 4 has no date, counts as the earliest and goes last.
TEST(OfferRecords, SortIsNewestFirstAndStable) {
    std::vector<Offer> offers;
    auto add = [&](int id, const char* at) {
        Offer o;
        o.id = id;
        o.rewarded_at = at;
        offers.push_back(o);
    };
    add(1, "2026-12-01T00:00:00Z");
    add(2, "2026-12-05T00:00:00Z");
    add(3, "2026-12-01T00:00:00Z");
    add(4, "");
    add(5, "2026-12-05T00:00:00Z");
    add(6, "2026-12-01T00:00:00Z");
    SortByRewardedAt(offers);
    std::vector<int> ids;
    for (auto& o : offers)
        ids.push_back(o.id);
    EXPECT_EQ(ids, (std::vector<int>{2, 5, 1, 3, 6, 4}));
}

// --- MyStuffView

struct RecordingRow final : MyStuffView::IRow {
    void SetTitle(const std::string& t) override { title = t; }
    void SetStatusColor(const Rgba& c) override { mark = c; }
    void SetStatusText(const std::string& t, const Rgba& c) override {
        status = t;
        statusColor = c;
    }
    void SetPicture(const UI::PictureBytes& p) override { picture = p; }
    std::string title, status;
    Rgba mark, statusColor;
    UI::PictureBytes picture;
    std::function<void()> tapped;
};

// Plays the list's widgets. Rows are owned through pointers, so the reference AddRow returns stays
// valid while the vector grows, until RemoveRow destroys that row.
struct RecordingMyStuff final : MyStuffView::IView {
    void SetSpinnerVisible(bool v) override {
        spinner = v;
        // Stays set once the spinner has been shown, so a test can also catch one that was hidden
        // again by the time it looks.
        spinnerShown |= v;
    }
    void SetNoOffersVisible(bool v) override { noOffers = v; }
    void SetNoOffersText(const std::string& t) override { noOffersText = t; }
    MyStuffView::IRow& AddRow(std::function<void()> tapped) override {
        rows.push_back(std::make_unique<RecordingRow>());
        rows.back()->tapped = std::move(tapped);
        return *rows.back();
    }
    void RemoveRow(MyStuffView::IRow& row) override {
        // Found by address, as two rows may show the same title and status.
        std::erase_if(rows, [&](const auto& r) { return r.get() == &row; });
    }
    bool spinner = false, spinnerShown = false, noOffers = false;
    std::string noOffersText;
    std::vector<std::unique_ptr<RecordingRow>> rows;
};

// Now is kNow on each call, which fixes the wording of the expiry lines.
struct FixedClock final : platform::IClock {
    double MonotonicSeconds() const override { return 0; }
    system_clock::time_point UtcNow() const override { return kNowTp; }
};

// Joins the list and the offer page under one view manager, as a tap on a row has to lead from one
// to the other. Requests and picture fetches pile up in `requests` and `fetches` until a test
// answers them.
struct MyStuffFixture : UI::testing::UIFixture {
    RecordingMyStuff parts;
    UI::LoggingDialogController dialogs;
    testing::RecordingAnalyticsManager analytics;
    FixedClock fixedClock;
    UI::testing::RecordingSurface surface, offerSurface;
    platform::testing::ScriptedWebView web;
    testing::RecordingNative native;
    std::vector<Client::Networking::WebRequestCallBack> requests;
    std::vector<std::pair<std::string, std::function<void(UI::PictureBytes, const std::string&)>>> fetches;
    int opened = 0;
    // Declared before `view`, which keeps a plain pointer to it: members are destroyed in reverse,
    // so the list goes first.
    std::unique_ptr<MyStuffOfferView> offerView;
    std::unique_ptr<MyStuffView> view;

    MyStuffFixture() {
        offerView = std::make_unique<MyStuffOfferView>(
            offerSurface, MyStuffOfferView::Collaborators{web,
                                                          native,
                                                          tasks,
                                                          {},
                                                          nullptr,
                                                          nullptr,
                                                          [] { return "http://portal.test/portal"; },
                                                          nullptr});
        view = std::make_unique<MyStuffView>(
            surface, MyStuffView::Collaborators{
                         parts,
                         dialogs,
                         analytics,
                         fixedClock,
                         {},
                         [this](Client::Networking::WebRequestCallBack cb) { requests.push_back(cb); },
                         [this](const std::string& url, auto done) { fetches.emplace_back(url, done); },
                         [] { return "http://portal.test/portal/"; },
                         offerView.get(),
                         {}});
        // Set before the manager initialises the views, so that no opening goes uncounted.
        view->OnMyStuffOpen = [this] { ++opened; };
        manager.Register(*view);
        manager.Register(*offerView);
        manager.Initialize();
    }
    // Answers the latest open request. The response lives on this function's stack, so the
    // callback can use the pointer only during the call.
    void Answer(const std::string& body, bool ok = true) {
        ASSERT_FALSE(requests.empty());
        // Copied and removed before the call, since the callback may itself start a request and so
        // add to the vector.
        auto cb = requests.back();
        requests.pop_back();
        platform::HttpResponse response;
        response.body = body;
        // A failed request has status 0 and an error text, as when no connection was made and no
        // HTTP answer came.
        response.statusCode = ok ? 200 : 0;
        response.error = ok ? "" : "Couldn't connect to server";
        cb(&response, ok);
    }
    // The bytes are the tag's letters; nothing here decodes them, so they need not form a real
    // image.
    static UI::PictureBytes Picture(const std::string& tag) {
        return std::make_shared<const std::vector<uint8_t>>(tag.begin(), tag.end());
    }
};

// The older offer comes first, so the order on screen proves the sort. Both use one picture
// address, for the test of shared downloads. Seen from kNow they expire in 48 hours and in 90
// minutes, which gives a grey "3 days" and a red "1 hours".
const char* kTwoOffers =
    R"({"offers":[{"id":1,"title":"Old","status":"viewed","expires_at":"2026-12-22T12:00:00Z",)"
    R"("rewarded_at":"2026-12-01T00:00:00Z","image_sm_url":"http://img/a.png"},)"
    R"({"id":2,"title":"New","status":"new","expires_at":"2026-12-20T13:30:00Z",)"
    R"("rewarded_at":"2026-12-10T00:00:00Z","image_sm_url":"http://img/a.png"}]})";

TEST(MyStuffView, ListsNewestFirstWithOnePictureDownloadPerAddress) {
    MyStuffFixture f;
    f.view->Enter();
    EXPECT_EQ(f.opened, 1);
    // The request is still open here, and with nothing cached the spinner is all there is to show.
    EXPECT_TRUE(f.parts.spinner);
    f.Answer(kTwoOffers);
    EXPECT_FALSE(f.parts.spinner);
    ASSERT_EQ(f.parts.rows.size(), 2u);
    EXPECT_EQ(f.parts.rows[0]->title, "New");
    EXPECT_EQ(f.parts.rows[0]->mark, GREEN);
    EXPECT_EQ(f.parts.rows[0]->status, "Expires in 1 hours");
    EXPECT_EQ(f.parts.rows[1]->mark, BLUE);
    EXPECT_EQ(f.parts.rows[1]->status, "Expires in 3 days");
    EXPECT_EQ(f.parts.rows[1]->statusColor, GREY);
    // Two rows want the same address, but the second joins the download already under way.
    ASSERT_EQ(f.fetches.size(), 1u);
    // One finished download has to reach both rows that wait for it.
    f.fetches[0].second(f.Picture("a"), "");
    EXPECT_EQ(f.parts.rows[0]->picture, f.parts.rows[1]->picture);
    ASSERT_TRUE(f.parts.rows[0]->picture);

    // A second visit shows the cached list at once, without the spinner, and the cached picture.
    f.parts.spinnerShown = false;
    // Enter draws the cached rows and still sends a new request, which the Answer below completes.
    f.view->Enter();
    EXPECT_FALSE(f.parts.spinnerShown);
    ASSERT_EQ(f.parts.rows.size(), 2u);
    EXPECT_TRUE(f.parts.rows[0]->picture);
    EXPECT_EQ(f.fetches.size(), 1u);
    // The fresh answer replaces the cached list: an empty one removes both rows and brings up the
    // text.
    f.Answer(R"({"offers":[]})");
    EXPECT_TRUE(f.parts.rows.empty());
    EXPECT_TRUE(f.parts.noOffers);
    EXPECT_EQ(f.parts.noOffersText, MyStuffView::NO_OFFERS_TEXT);
}

TEST(MyStuffView, AFailedPictureIsFetchedAgainAndALateOneGoesToNoRemovedRow) {
    MyStuffFixture f;
    f.view->Enter();
    f.Answer(kTwoOffers);
    ASSERT_EQ(f.fetches.size(), 1u);
    // A null picture with an error text is how a failed download is reported.
    f.fetches[0].second(nullptr, "HTTP/1.1 404 Not Found");
    EXPECT_FALSE(f.parts.rows[0]->picture);
    // The failure was not kept as a result, so drawing the cached rows again starts a second
    // download for the same address.
    f.view->Enter();  // redraw: asks again
    ASSERT_EQ(f.fetches.size(), 2u);
    f.Answer(R"({"offers":[]})");  // rows gone before the picture arrives
    // The row objects were destroyed with the empty list, so a picture delivered to a remembered
    // row would write to freed memory.
    f.fetches[1].second(f.Picture("a"), "");
    EXPECT_TRUE(f.parts.rows.empty());
}

// The first visit fills the cache and only the second one fails, which lets the test see what
// becomes of rows already on screen.
TEST(MyStuffView, AFailedRequestShowsTheDialogWhoseRetryRequestsAgain) {
    MyStuffFixture f;
    platform::testing::LogCapture log;
    f.view->Enter();
    f.Answer(kTwoOffers);
    f.view->Enter();
    f.Answer("", false);
    EXPECT_TRUE(log.Contains("MyStuffView: error requesting offers: Couldn't connect to server"));
    ASSERT_EQ(f.dialogs.Open().size(), 1u);
    EXPECT_EQ(f.dialogs.Open()[0].title, "Error");
    EXPECT_EQ(f.dialogs.Open()[0].confirmText, "Confirm");
    // The retry sits on the dialog's cancel side, which is why Cancel below is what sends the
    // request again.
    EXPECT_EQ(f.dialogs.Open()[0].cancelText, "Try again");
    EXPECT_TRUE(f.parts.noOffers);
    EXPECT_EQ(f.parts.rows.size(), 2u);  // the old rows stay behind the text
    // The failure alone must not ask again; the next request waits for the player's choice.
    ASSERT_TRUE(f.requests.empty());
    f.dialogs.Cancel();
    EXPECT_EQ(f.requests.size(), 1u);

    // A body that does not parse changes nothing and shows no dialog.
    f.Answer("{broken");
    EXPECT_TRUE(f.dialogs.Open().empty());
    EXPECT_EQ(f.parts.rows.size(), 2u);
}

TEST(MyStuffView, TappingARowOpensItsPageAndCountsIt) {
    MyStuffFixture f;
    f.view->Enter();
    f.Answer(kTwoOffers);
    // The list is newest first, so the second row holds the older offer, whose id is 1.
    f.parts.rows[1]->tapped();
    // The portal address given to the list ends in a slash, and the page's address must still have
    // just one before "offers".
    EXPECT_EQ(f.offerView->Url(), "http://portal.test/portal/offers/1/redeem/2");
    // The tap has to bring the page to the front as well as set its address.
    EXPECT_EQ(f.manager.CurrentView, f.offerView.get());
    EXPECT_EQ(f.analytics.events, (std::vector<std::string>{"mystuff_open offerId=1"}));
}

// --- MyStuffOfferView

struct OfferPageFixture : UI::testing::UIFixture {
    // The web view, the bridge and errorShown come before `view`, which is wired to them and has
    // to be destroyed first.
    platform::testing::ScriptedWebView web;
    testing::RecordingNative native;
    UI::testing::RecordingSurface homeSurface, surface;
    // Two plain views that serve as targets for the page's commands, so a test can tell by
    // CurrentView where a command led.
    UI::ViewV2 home{UI::Type::MyStuff, homeSurface};
    UI::ViewV2 profile{UI::Type::Profile, homeSurface};
    bool errorShown = false;
    MyStuffOfferView view{surface,
                          {web,
                           native,
                           tasks,
                           {},
                           [] { return "Bearer tok.en"; },
                           [] { return "uid-1"; },
                           [] { return "http://127.0.0.1:4000/portal"; },
                           [this](bool v) { errorShown = v; }}};
    // Home is selected first, so that Back from the offer page has somewhere to return to.
    OfferPageFixture() {
        manager.Register(home);
        manager.Register(profile);
        manager.Register(view);
        manager.Initialize();
        manager.Select(home);
    }
};

// Follows one visit from opening to leaving: the headers go with the first load, links inside the
// portal load without them, and links out of it are handed to the browser.
TEST(MyStuffOfferView, HeadersGoWithTheFirstPortalLoadOnly) {
    OfferPageFixture f;
    EXPECT_FALSE(f.web.IsVisible());
    // Both schemes are registered before the page is first selected; links with them reach the
    // view as messages and are not loaded as pages.
    EXPECT_EQ(f.web.Schemes(), (std::vector<std::string>{"webcal", "lumaro"}));
    f.view.Select("http://127.0.0.1:4000/portal/offers/3/redeem/2");
    ASSERT_EQ(f.web.Loads().size(), 1u);
    // The authorisation text and the user id come from the fixture's callbacks, and the third
    // header is the view's own.
    EXPECT_EQ(f.web.Loads()[0].headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok.en"},
                                                                {"X-User-Uid", "uid-1"},
                                                                {"X-APP-FEATURE-TOGGLES", "webcal"}}));
    EXPECT_TRUE(f.web.IsVisible());
    f.web.FinishPage(200);
    f.Frame();  // the finish is handled on the next frame
    // Headers set on the web view would go with later loads as well, so they must be cleared once
    // the first page is in.
    EXPECT_TRUE(f.web.Headers().empty());
    EXPECT_FALSE(f.errorShown);
    // A link inside the page: no headers, and one leaving the portal goes to the browser instead.
    f.web.Navigate("http://127.0.0.1:4000/portal/offers/3/details", true);
    EXPECT_TRUE(f.web.Loads().back().headers.empty());
    // The second argument tells a link the player followed from a redirect, and a true result
    // means the web view must not load the address itself.
    EXPECT_TRUE(f.web.Navigate("https://partner.example/claim?x=1", true));
    EXPECT_EQ(f.native.opened, (std::vector<std::string>{"https://partner.example/claim?x=1"}));
    EXPECT_TRUE(f.web.Navigate("http://evil.example/redirected", false));  // a redirect: blocked, not opened
    EXPECT_EQ(f.native.opened.size(), 1u);

    // The load did finish, but with an error status, and that alone has to bring up the error
    // notice.
    f.web.FinishPage(404);
    f.Frame();
    EXPECT_TRUE(f.errorShown);
    // Leaving the page has to hide the web view too, or it would stay on top of the view that
    // comes back.
    f.manager.Back();
    EXPECT_FALSE(f.web.IsVisible());
}

// The headers identify the player, so they may go to the portal's own origin only. The addresses
// differ from it in the port, in the host and in the scheme; the second has the portal's host
// merely as the beginning of a longer name, which a comparison of text prefixes could confuse.
TEST(MyStuffOfferView, APageOffThePortalGetsNoHeaders) {
    OfferPageFixture f;
    for (const char* url : {"http://127.0.0.1:4001/portal/offers/3", "http://user@127.0.0.1.evil.test:4000/x",
                            "https://127.0.0.1:4000/portal/offers/3"}) {
        f.view.Select(url);
        EXPECT_TRUE(f.web.Loads().back().headers.empty()) << url;
        // Going home closes the page, so each address is tried as a first load, the one that could
        // carry headers.
        f.manager.Select(f.home);
    }
}

// Sends the page's own link commands through the web view and checks what each leads to: a browser
// page, a calendar entry, another view or nothing.
TEST(MyStuffOfferView, LinkSchemeCommands) {
    OfferPageFixture f;
    f.view.Select("http://127.0.0.1:4000/portal/offers/3/redeem/2");
    platform::testing::LogCapture log;
    // The address is everything after "url=", with its own "&c=2" and the undecoded "%20";
    // splitting the query at each "&" would cut it short.
    f.web.Navigate("lumaro://launch_browser?url=https://shop.example/a?b=1&c=2%20");
    // A command without its url argument opens nothing and leaves two log lines, the message as
    // received and the complaint.
    f.web.Navigate("lumaro://launch_browser?target=x");
    // The recording bridge notes an address before it judges it, so the single entry expected
    // below proves that the view held this one back.
    f.web.Navigate("lumaro://launch_browser?url=javascript:alert(1)");
    EXPECT_EQ(f.native.opened, (std::vector<std::string>{"https://shop.example/a?b=1&c=2%20"}));
    EXPECT_TRUE(log.Contains("WebView: messageReceived - launch_browser message requires a url argument"));
    EXPECT_TRUE(log.Contains("WebView: onWebViewMessage - lumaro://launch_browser?target=x"));

    f.web.Navigate("webcal://cal.example/webcal/event.ics");
    // This one has no host to fetch from, so the list of calendar entries stays at one.
    f.web.Navigate("webcal:data:text/calendar,x");
    EXPECT_EQ(f.native.calendar, (std::vector<std::string>{"https://cal.example/https/event.ics"}));
    EXPECT_EQ(f.native.calendarTitle, "Calender Event");
    EXPECT_TRUE(log.Contains("CALENDAR URL: https://cal.example/https/event.ics"));

    // The command's name picks the view: "profile" the profile, "offers" the list the player came
    // from.
    f.web.Navigate("lumaro://profile");
    EXPECT_EQ(f.manager.CurrentView, &f.profile);
    // The command has left the offer page, so it is selected again before the next one is sent.
    f.manager.Select(f.view);
    f.web.Navigate("lumaro://offers");
    EXPECT_EQ(f.manager.CurrentView, &f.home);
    f.manager.Select(f.view);
    // An unknown name must leave the player on the page.
    f.web.Navigate("lumaro://unknown");
    EXPECT_EQ(f.manager.CurrentView, &f.view);
}

// --- Support and socials pop-ups

struct RecordingSupport final : SupportPopup::IView {
    // The fields can be set by the test as if the player had typed. SetEmailText does not report a
    // change back, so the test calls OnEmailChanged itself where an edit is meant.
    std::string EmailText() const override { return email; }
    void SetEmailText(const std::string& t) override { email = t; }
    std::string MessageText() const override { return message; }
    void SetSubmitVisible(bool v) override { submit = v; }
    void SetSpinnerVisible(bool v) override { spinner = v; }
    std::string email, message;
    // Starts as an idle form: the button visible, the spinner not.
    bool submit = true, spinner = false;
};

// Runs one request from the prefilled address to the failure dialog, then checks that an edited
// address survives the next opening.
TEST(SupportPopup, SendsTheMessageWithEveryLogFileAndReportsTheOutcome) {
    UI::testing::UIFixture f;
    RecordingSupport parts;
    UI::LoggingDialogController dialogs;
    UI::testing::RecordingSurface surface;
    bool loggedIn = true;
    int written = 0;
    // One mail as handed to the sender. Keeping `done` without calling it holds the request open,
    // so the waiting state can be checked.
    struct Sent {
        std::string to, subject, body;
        std::vector<std::string> files;
        std::function<void(bool)> done;
    };
    std::vector<Sent> sent;
    SupportPopup popup(surface, {parts,
                                 dialogs,
                                 {},
                                 [&] { return loggedIn; },
                                 [] { return "me@x.test"; },
                                 [] { return std::string(); },
                                 "1.2.3",
                                 "Linux 6.1",
                                 [&] { ++written; },
                                 [] {
                                     return std::vector<std::string>{"/l/a.txt", "/l/b.txt"};
                                 },
                                 [&](auto& to, auto& s, auto& b, auto& files, auto done) {
                                     sent.push_back({to, s, b, files, done});
                                 },
                                 "support@lumaro.test"});
    f.manager.Register(popup);
    f.manager.Initialize();
    popup.Enter();
    // Filled in by Enter, because the player is logged in and has not edited the address yet.
    EXPECT_EQ(parts.email, "me@x.test");
    popup.SendEmail();
    EXPECT_FALSE(parts.submit);
    EXPECT_TRUE(parts.spinner);
    // The log is written once per request, before the files to attach are listed.
    EXPECT_EQ(written, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, "support@lumaro.test");
    // The country is unknown and left empty here, which is why two spaces follow "From"; the body
    // says N/A for it.
    EXPECT_EQ(sent[0].subject, "Support Request From  Linux 6.1 me@x.test");
    EXPECT_EQ(
        sent[0].body,
        "From: me@x.test\n Country: N/A\n Version: 1.2.3\n OS: Linux 6.1\n ==== \nNo message provided.");
    EXPECT_EQ(sent[0].files, (std::vector<std::string>{"/l/a.txt", "/l/b.txt"}));
    // Failure is reported the same way as success, in the dialog, and only its text differs.
    sent[0].done(false);
    ASSERT_EQ(dialogs.Open().size(), 1u);
    EXPECT_EQ(dialogs.Open()[0].title, "Support Request");
    EXPECT_EQ(dialogs.Open()[0].body, SupportPopup::FAILURE_TEXT);
    EXPECT_FALSE(dialogs.Open()[0].cancelAction);
    // After a failure the form has to be usable again, so that the player can retry.
    EXPECT_TRUE(parts.submit);
    EXPECT_FALSE(parts.spinner);

    // After a manual edit the address is no longer prefilled.
    parts.email = "other@x.test";
    popup.OnEmailChanged();
    // Still logged in, so only the noted edit keeps Enter from putting the account's address back.
    popup.Enter();
    EXPECT_EQ(parts.email, "other@x.test");
    // With a country and a message given, neither of the two fallback texts appears.
    EXPECT_EQ(SupportPopup::Body("a", "CA", "v", "os", "hi"),
              "From: a\n Country: CA\n Version: v\n OS: os\n ==== \nhi");
}

// Covers the whole cycle of the stored choice: absent means show, toggle on stores 0 and hides,
// toggle off shows again.
TEST(SocialsPopup, PreferenceDecidesAndToggleStoresIt) {
    UI::testing::UIFixture f;
    platform::testing::MemoryPreferences prefs;
    testing::RecordingNative native;
    UI::testing::RecordingSurface surface;
    std::optional<bool> toggle;
    EXPECT_TRUE(SocialsPopup::ShouldShowPopup(prefs));
    SocialsPopup popup(surface, prefs, native,
                       {"https://fb.example/l", "https://ig.example/l", "https://tw.example/l"},
                       [&](bool on) { toggle = on; });
    f.manager.Register(popup);
    f.manager.Initialize();
    // Initialize passes the stored choice to the toggle; with nothing stored the pop-up is shown,
    // so "don't show again" is off.
    EXPECT_EQ(toggle, false);
    popup.ToggleValueChanged(true);
    // The default of -1 tells a stored 0 from a missing key.
    EXPECT_EQ(prefs.GetInt(SocialsPopup::DontShowPrefKey, -1), 0);
    EXPECT_FALSE(SocialsPopup::ShouldShowPopup(prefs));
    popup.ToggleValueChanged(false);
    EXPECT_TRUE(SocialsPopup::ShouldShowPopup(prefs));
    platform::testing::LogCapture log;
    popup.SocialOnClick(1);
    // One past the last page: it is logged, and the list below keeps its single entry.
    popup.SocialOnClick(3);
    EXPECT_EQ(native.opened, (std::vector<std::string>{"https://ig.example/l"}));
    EXPECT_TRUE(log.Contains("Invalid social is selected in SocialsPopup"));
}

// The companion's side of the share calls: every service available, each call recorded.
struct RecordingShareBridge final : Client::Native::IStaticBridge {
    // Methods whose names begin with "_is" ask whether a service is available; they get true and
    // are not recorded. Other calls become one line with "|" before each argument, so an empty
    // argument shows up as "||".
    Client::Native::BridgeValue CallStatic(const std::string&, const std::string& method,
                                           const std::vector<std::string>& args) override {
        if (method.rfind("_is", 0) == 0)
            return true;
        std::string call = method;
        for (const auto& a : args)
            call += "|" + a;
        calls.push_back(call);
        // The empty alternative of the value type, for calls that return nothing.
        return std::monostate{};
    }
    std::vector<std::string> calls;
};

// Follows a share through two openings: nothing before the first, three shares of one picture
// while open, the file gone after closing, and a new name the second time.
TEST(SocialsPopup, SharesAPictureOfTheScreenWhileOpenAndDropsItOnClosing) {
    UI::testing::UIFixture f;
    platform::testing::MemoryPreferences prefs;
    platform::testing::TempDirectory dir;
    testing::RecordingNative native;
    UI::testing::RecordingSurface surface;
    RecordingShareBridge bridge;
    // The bridge is set for the whole program, while the object is local to this test; it is taken
    // out again at the end, before the object is destroyed.
    Client::Native::Plugins::SetBridge(&bridge);
    std::vector<std::string> clicks;
    // No pages and no toggle callback are needed here; Initialize skips an empty callback.
    SocialsPopup popup(surface, prefs, native, {}, nullptr);
    // Called by Enter, so the temporary directory and the lists it captures must live as long as
    // the pop-up does.
    popup.SetShareFactory([&] {
        return std::make_unique<Client::Native::SocialShare>(Client::Native::SocialShare::Collaborators{
            f.loop.Tasks(), dir.Path().string(),
            [](const std::string& path, std::function<bool()>) { std::ofstream(path) << "png"; }, nullptr,
            [&](const std::string& button) { clicks.push_back(button); }});
    });
    f.manager.Register(popup);
    f.manager.Initialize();
    // The factory is set but has not run before the first Enter, so the click has no share to act
    // on and is ignored.
    popup.ShareOnClick(0);  // closed: no share yet
    f.Frame();
    EXPECT_TRUE(bridge.calls.empty());

    popup.Enter();
    ASSERT_NE(popup.Share(), nullptr);
    const std::string path = popup.Share()->ScreenshotPath();
    for (int social : {0, 1, 2})
        popup.ShareOnClick(social);
    platform::testing::LogCapture log;
    // With a share present an unknown number gets as far as the switch, which logs it and shares
    // nothing.
    popup.ShareOnClick(3);
    EXPECT_TRUE(log.Contains("Invalid social is selected in SocialsPopup"));
    // The share works through the loop's tasks, so a frame is run before the bridge's calls are
    // checked.
    f.Frame();
    EXPECT_EQ(clicks, (std::vector<std::string>{"Facebook Share", "Instagram Share", "Twitter Share"}));
    // The text argument is empty, hence "||", and the three services get the same file.
    EXPECT_EQ(bridge.calls, (std::vector<std::string>{"_shareFacebookImageWithText||" + path,
                                                      "_shareInstagramImageWithText||" + path,
                                                      "_shareTwitterImageWithText||" + path}));
    EXPECT_TRUE(std::filesystem::exists(path));

    popup.Exit();
    EXPECT_EQ(popup.Share(), nullptr);
    // Dropping the share has to remove its picture from the disk as well.
    EXPECT_FALSE(std::filesystem::exists(path));
    popup.Enter();  // a new opening shares under a new name
    ASSERT_NE(popup.Share(), nullptr);
    // A different name keeps the new picture from being mistaken for the one already shared.
    EXPECT_NE(popup.Share()->ScreenshotPath(), path);
    Client::Native::Plugins::SetBridge(nullptr);
}

}  // namespace
}  // namespace Lumaro::Offers
