// The offers tab, the offer page and the support pop-up in the real window and web engine,
// against the devstack's portal. LUMARO_SCREENSHOT_DIR set: the views are saved there as PNGs.
#include <gtest/gtest.h>

#include <adwaita.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "accounts/AuthController.h"
#include "accounts/DeviceUserContext.h"
#include "accounts/Portal.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "desktop/offers/BannerViews.h"
#include "desktop/offers/OfferViews.h"
#include "devstack/Devstack.h"
#include "devstack/PortalService.h"
#include "foundation/Config.h"
#include "foundation/Log.h"
#include "platform/Clock.h"
#include "platform/Debug.h"
#include "platform/FrameLoop.h"
#include "platform/gtk/GtkWebView.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/testing/FixedReachability.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"
#include "tests/support/LocalEnvironment.h"
#include "ui/DialogController.h"

namespace Lumaro {
namespace {

namespace fs = std::filesystem;
// Runs the desktop UI with its actual HTTP client and portal client against an in-process
// devstack, then drives it by activating widgets, running page scripts and calling view methods.
// World builds everything once and connects the offer views to the portal through a set of
// callbacks; the tests then read results back from the view objects, the requests the devstack
// recorded, the mails its portal service received and the URLs kept by NoNative. Waiting goes
// through World::RunUntil, which drives window and loop until a condition holds. Because the tests
// share one World, state such as the selected view, open dialogs and recorded requests carries
// over from one test to the next, so a test that opens a dialog or a banner closes it before it
// ends.
constexpr const char* kUid = "0f1e2d3c-4b5a-4000-8000-00000000cafe";

// Answers yes to both login questions, so the views never meet a signed-out user here. The type
// passed to SetViewPostLogin is dropped because no login takes place.
struct SignedIn final : UI::ILoginGate {
    bool HasCurrentUser() const override { return true; }
    bool IsLoggedIn() const override { return true; }
    void SetViewPostLogin(UI::Type) override {}
};

// Stands in for the system side of the app: nothing is opened or saved, and the URLs are kept in
// call order so a test can compare them. OpenUrl returns true, so the caller sees the opening as a
// success.
struct NoNative final : Client::Native::INativeBridge {
    std::string GetCurrentLocale() override { return "en"; }
    void SaveCalenderEventFromUrl(const std::string& url, const std::string&, const std::string&,
                                  const std::string&, const std::string&) override {
        calendar.push_back(url);
    }
    bool OpenUrl(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> calendar, opened;
};

// Walks the widget tree depth first and adds a row before looking inside it, so the result follows
// child order: rows[0] is the first row on screen. Rows nested in other rows would be collected
// too. The pointers are borrowed from the widget tree and are of use only while those rows exist.
void CollectRows(GtkWidget* root, std::vector<GtkWidget*>& rows) {
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
        if (GTK_IS_LIST_BOX_ROW(c))
            rows.push_back(c);
        CollectRows(c, rows);
    }
}

// One window per process (the application starts once): the tests share it.
struct World {
    World() { Build(); }
    // Separate from the constructor because ASSERT_* expands to a plain return, which needs a void
    // function. A failed step therefore leaves the later members null, and OffersE2E::SetUp
    // detects that through mOffers.
    void Build() {
        if (std::getenv("LUMARO_TEST_ECHO"))
            platform::Debug::SetEchoToStderr(true);
        DevStack::DevstackOptions options;
        options.runShow = false;
        // mPortalService is still null at this point; the mount call receives it, and the support
        // test later reads the received mails from it. The routes have to be in the options before
        // the Devstack is constructed from them.
        options.extraRoutes = DevStack::MountPortal(mPortalService);
        mStack = std::make_unique<DevStack::Devstack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;
        ASSERT_TRUE(TestSupport::SelectLocalEnvironment(*mStack, (mDir.Path() / "settings.json").string(),
                                                        mPrefs, mSettings, error))
            << error;
        mLog = std::make_unique<Client::Log>((mDir.Path() / "data").string(), "1.0", "7", "device-1",
                                             mDeviceInfo, platform::SystemClock::Instance());
        mUsers = std::make_unique<Client::Users::DeviceUserContext>(mStorage);
        mAuth = std::make_unique<Client::Authentication::AuthController>(mHttp, *mUsers,
                                                                         platform::SystemClock::Instance());
        // mToken keeps the bare token while the stored record carries it with the "Bearer "
        // prefix. The support test searches the log files for the bare form, which matches with or
        // without the prefix. The lifetime is given twice and should stay equal: 3600 here and
        // "3600" in ExpiresIn.
        mToken = mStack->Tokens().IssueAccessToken(kUid, "public user", 3600);
        Client::Authentication::OAuthCredentials record(platform::SystemClock::Instance());
        record.AccessToken = "Bearer " + mToken;
        record.TokenType = "Bearer";
        record.ExpiresIn = "3600";
        record.Scope = "public user";
        // Comes after the fields are set and before the record is stored, so the stored
        // credentials already include what is worked out from them.
        record.ParseDates();
        mUsers->LoadUser(kUid);
        mUsers->StoreCredentials(kUid, record);

        Desktop::DesktopWindowOptions windowOptions;
        windowOptions.ephemeralWebData = true;
        mWindow = Desktop::DesktopWindow::Create(windowOptions, &error);
        ASSERT_TRUE(mWindow) << error;
        mUI = std::make_unique<Desktop::DesktopUI>(
            *mWindow, mLoop, mLogin, UI::TextSource{},
            Desktop::DesktopUI::Services{mPrefs, [] { return std::string(); }, [] { return false; },
                                         nullptr});
        // Built after mUI because it takes the UI's dialogs, and after mAuth and mUsers because it
        // holds on to the signed-in user set up above.
        mPortal = std::make_unique<Client::Networking::Portal>(
            mHttp, mLoop.Tasks(), platform::SystemClock::Instance(), *mAuth, *mUsers, mUI->Dialogs(),
            mReachability, mPrefs, [] { return std::string("en"); },
            Client::Networking::RuntimePlatform::LinuxDesktop);
        mPortal->readyForRequests(true);
        auto& portal = *mPortal;
        // The offer views get callbacks instead of the portal itself. Those callbacks capture the
        // portal by reference or this World by pointer, so neither may go away while mOffers can
        // still call them.
        Desktop::OfferServices s{mAnalytics, mNative, mTasks, mPrefs, platform::SystemClock::Instance(), {}};
        s.requestOffers = [&portal](auto done) { portal.GetMyOffersAsync(std::move(done)); };
        s.fetchPicture = [&portal](const std::string& url, auto done) {
            // The response pointer can be null, so the error text falls back to "none" in that
            // case. On success the body is copied into a shared, constant byte vector, which lets
            // the picture outlive the response.
            portal.GetImageAsync(url, [done](const platform::HttpResponse* r, bool ok) {
                if (!ok || !r)
                    return done(nullptr, r ? r->error : "none");
                done(std::make_shared<const std::vector<uint8_t>>(r->body.begin(), r->body.end()), "");
            });
        };
        s.portalUrl = [] { return Config::PortalUrl(); };
        // Reads the credentials at each call, so a token renewed later would be picked up. Without
        // credentials the result is an empty string.
        s.accessToken = [this] { return mUsers->Credentials() ? mUsers->Credentials()->AccessToken : ""; };
        s.uid = [this] { return mUsers->Uid(); };
        s.isLoggedIn = [] { return true; };
        s.userEmail = [] { return std::string("player@lumaro.test"); };
        s.country = [] { return std::string("CA"); };
        s.appVersion = "1.0";
        s.osDescription = "Linux";
        s.writeLogToDisk = [this] { mLog->WriteToDisk(); };
        s.logFiles = [this] { return mLog->GetFiles(); };
        s.sendEmail = [&portal](const std::string& to, const std::string& subject, const std::string& body,
                                const std::vector<std::string>& files, std::function<void(bool)> done) {
            // The portal takes a list of recipients, so the single address is wrapped in one. Only
            // the success flag is handed back to the support view; the response is dropped.
            portal.SendEmailAsync(std::vector<std::string>{to}, std::nullopt, subject, body, files,
                                  [done](const platform::HttpResponse*, bool ok) { done(ok); });
        };
        s.supportMailbox = "support@lumaro.test";
        // Both sets of views are added before Start, so the UI begins with them in place. No
        // assertion stands between these two lines, which is why checking mOffers alone is enough
        // for SetUp.
        mOffers = Desktop::RegisterOfferViews(*mUI, *mWindow, std::move(s));
        mBanners = Desktop::AddBannerViews(*mWindow);
        mUI->Start();
    }
    // The order is written out because it differs from plain reverse declaration order: the views
    // go before the portal, users and log that their callbacks use, and the devstack goes after
    // its clients. Config is reached through static calls and no member owns it, so it is reset by
    // hand at the end.
    ~World() {
        mBanners.reset();
        mOffers.reset();
        mUI.reset();
        mPortal.reset();
        mWindow.reset();
        mAuth.reset();
        mUsers.reset();
        mLog.reset();
        mStack.reset();
        Config::Reset();
    }
    bool RunUntil(const std::function<bool()>& done, double seconds = 10) {
        return mWindow->RunUntil(mLoop, done, seconds);
    }
    // Matches the end of the recorded path: ".png" gathers the picture requests of all offers,
    // while "/offers/101/details" picks one page. The entries are copies in recorded order, so [0]
    // is the earliest match, and requests arriving later don't change a result already taken.
    std::vector<nlohmann::ordered_json> PageRequests(const std::string& suffix) const {
        std::vector<nlohmann::ordered_json> found;
        for (auto& r : mStack->Recorded().Get(DevStack::RecordKind::Portal)) {
            if (r["path"].get<std::string>().ends_with(suffix))
                found.push_back(r);
        }
        return found;
    }
    // Saves the window when screenshots are asked for.
    void Screenshot(const std::string& name) {
        const char* dir = std::getenv("LUMARO_SCREENSHOT_DIR");
        if (!dir)
            return;
        // The frame count is read first so that the wait covers new frames: with 40 painted so
        // far, it runs until 43 and the UI has settled. Neither wait is asserted, so a slow frame
        // costs up to 5 seconds but doesn't fail the test.
        const uint64_t painted = mWindow->PaintedFrames();
        RunUntil([&] { return mUI->Settled() && mWindow->PaintedFrames() >= painted + 3; }, 5);
        bool finished = false;
        mWindow->SaveWindowPng((fs::path(dir) / (name + ".png")).string(),
                               [&](bool, const std::string&) { finished = true; });
        RunUntil([&] { return finished; }, 5);
    }
    // Searches the whole view layer, so the result counts the rows of every list found there, not
    // just those of the offers list.
    std::vector<GtkWidget*> Rows() {
        std::vector<GtkWidget*> rows;
        CollectRows(mWindow->ViewLayer(), rows);
        return rows;
    }
    void ShowOffers() {
        mUI->Manager().Select(UI::Type::MyStuff);
        // Five is the number of offers the devstack seeds. A failure here leaves only this helper
        // and the calling test goes on, so callers need a check of their own before using the
        // rows.
        ASSERT_TRUE(RunUntil([&] { return mOffers->MyStuff().RowCount() == 5 && mUI->Settled(); }));
    }

    // Declared first and so destroyed last: the settings file and the log data lie in this
    // directory, and the members that use them are gone by then.
    platform::testing::TempDirectory mDir;
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    Settings mSettings;
    // Must stay above mLoop and mHttp, which are constructed with it; members are initialised in
    // declaration order, whatever the order of use.
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{platform::SystemClock::Instance(), mTasks};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::linux_impl::LinuxDeviceInfo mDeviceInfo;
    platform::testing::FixedReachability mReachability{true};
    Client::Authentication::CredentialStorage mStorage{mSecrets, mPrefs, platform::SystemClock::Instance()};
    Client::AnalyticsManager mAnalytics;
    NoNative mNative;
    SignedIn mLogin;
    // Declared before mStack, so it is still there when the destructor takes down the devstack
    // whose routes it serves.
    std::unique_ptr<DevStack::PortalService> mPortalService;
    std::unique_ptr<DevStack::Devstack> mStack;
    std::unique_ptr<Client::Log> mLog;
    std::unique_ptr<Client::Users::DeviceUserContext> mUsers;
    std::unique_ptr<Client::Authentication::AuthController> mAuth;
    std::string mToken;
    std::unique_ptr<Desktop::DesktopWindow> mWindow;
    std::unique_ptr<Desktop::DesktopUI> mUI;
    std::unique_ptr<Client::Networking::Portal> mPortal;
    std::unique_ptr<Desktop::OfferViews> mOffers;
    std::unique_ptr<Desktop::BannerViews> mBanners;
};

class OffersE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sWorld = new World(); }
    static void TearDownTestSuite() {
        delete sWorld;
        sWorld = nullptr;
    }
    // Runs before each test, so after a failed Build every test reports this message instead of
    // dereferencing a null member.
    void SetUp() override { ASSERT_TRUE(sWorld->mOffers) << "the window could not be built"; }
    static inline World* sWorld = nullptr;
};

TEST_F(OffersE2E, TheOffersListShowsTheSeededOffersAndAnOfferPageGetsTheHeadersOnItsFirstRequestOnly) {
    World& w = *sWorld;
    w.ShowOffers();
    auto rows = w.Rows();
    // Also covers a failed wait inside ShowOffers, which doesn't end this test by itself, and so
    // protects the rows[0] and cache[1] accesses below.
    ASSERT_EQ(rows.size(), 5u);
    // Newest reward first: the "new" offer, then the "viewed" one.
    const auto& cache = w.mOffers->MyStuff().OffersCache()->offers;
    EXPECT_EQ(cache[0].status, "new");
    EXPECT_EQ(cache[1].status, "viewed");
    // Three offers share no picture address, two do (ids 101..105 over six colours: all distinct);
    // every picture arrives.
    ASSERT_TRUE(w.RunUntil([&] { return w.PageRequests(".png").size() >= 5; }));
    w.Screenshot("MyStuff");

    gtk_widget_activate(rows[0]);
    // Waits for both halves of the rule: the page request was recorded, and the web view has let
    // go of its headers afterwards. Waiting for the request alone could look at the headers too
    // early.
    ASSERT_TRUE(w.RunUntil([&] {
        return !w.PageRequests("/offers/101/redeem/2").empty() && w.mOffers->OfferWebView().Headers().empty();
    }));
    auto first = w.PageRequests("/offers/101/redeem/2");
    // Exactly one request shows that the page wasn't loaded a second time to get rid of the
    // headers.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["authorization"], "bearer");
    EXPECT_EQ(first[0]["userUid"], kUid);
    EXPECT_EQ(first[0]["featureToggles"], "webcal");
    EXPECT_EQ(first[0]["status"], 200);
    EXPECT_TRUE(w.mOffers->OfferWebView().Headers().empty());
    w.Screenshot("Offers");

    // A link followed inside the page goes without the headers (the page's cookie carries on).
    w.mOffers->OfferWebView().EvaluateJavaScript("document.getElementById('details').click()");
    ASSERT_TRUE(w.RunUntil([&] { return !w.PageRequests("/offers/101/details").empty(); }));
    auto details = w.PageRequests("/offers/101/details");
    // Empty strings mean the request came without these headers, yet the status is still 200, so
    // the page was served without them.
    EXPECT_EQ(details[0]["authorization"], "");
    EXPECT_EQ(details[0]["userUid"], "");
    EXPECT_EQ(details[0]["status"], 200);

    // The page's own link schemes reach the app.
    w.mOffers->OfferWebView().EvaluateJavaScript("document.getElementById('terms').click()");
    // The URL ends up in NoNative::opened instead of a browser. Matching offer=101 in it shows
    // that the link belongs to the offer whose row was activated.
    ASSERT_TRUE(w.RunUntil([&] { return !w.mNative.opened.empty(); }));
    EXPECT_EQ(w.mNative.opened[0], "https://www.lumaro.example/terms?offer=101&lang=en");
}

TEST_F(OffersE2E, SupportMailArrivesWithTheLogFilesAndNoTokenInThem) {
    World& w = *sWorld;
    // Written before the mail is sent so that it can turn up in the attachments; finding it shows
    // that they hold current log content and not just empty files.
    platform::Debug::Log("E2E: a line before the support request");
    w.mUI->Manager().Select(UI::Type::ChannelSelect);
    w.mUI->Manager().Select(UI::Type::ContactSupport);
    ASSERT_TRUE(w.RunUntil([&] { return w.mOffers->Support().IsVisible(); }));
    w.Screenshot("ContactSupport");
    w.mOffers->Support().SendEmail();
    ASSERT_TRUE(w.RunUntil([&] { return !w.mPortalService->Mails().empty(); }));
    const auto mail = w.mPortalService->Mails()[0];
    EXPECT_EQ(mail.to, "support@lumaro.test");
    EXPECT_EQ(mail.subject, "Support Request From CA Linux player@lumaro.test");
    ASSERT_EQ(mail.attachments.size(), w.mLog->GetFiles().size());
    // Without this, an empty list would equal an empty file list and the loop below would check
    // nothing.
    ASSERT_FALSE(mail.attachments.empty());
    bool sawLine = false;
    for (const auto& [name, content] : mail.attachments) {
        EXPECT_EQ(content.find(w.mToken), std::string::npos) << name;
        // Searches for the last part of the token on its own, so a token logged only in part is
        // caught as well. For "aaa.bbb.ccc" the last dot is at 7 and the text from 8 on is "ccc".
        EXPECT_EQ(content.find(w.mToken.substr(w.mToken.rfind('.') + 1)), std::string::npos) << name;
        // One file containing the line is enough, so the result is gathered over all attachments
        // and checked after the loop.
        sawLine |= content.find("E2E: a line before the support request") != std::string::npos;
    }
    EXPECT_TRUE(sawLine);
    auto* dialogs = dynamic_cast<UI::DialogController*>(&w.mUI->Dialogs());
    ASSERT_TRUE(dialogs);
    // The dialog follows the mail by way of the send callback, so it may not be open yet when the
    // mail has arrived. It is confirmed and the view left so that the next test starts without a
    // dialog over the window.
    ASSERT_TRUE(w.RunUntil([&] { return !dialogs->Open().empty(); }));
    EXPECT_EQ(dialogs->Open().size(), 1u);
    dialogs->Open()[0]->ConfirmPressed();
    w.mOffers->Support().Exit();
    w.RunUntil([&] { return dialogs->Open().empty() && w.mUI->Settled(); }, 3);
}

TEST_F(OffersE2E, BannersEnterAndTheFourthWaitsForAnExit) {
    World& w = *sWorld;
    w.mUI->Manager().Select(UI::Type::MyStuff);
    auto& banners = w.mBanners->Manager();
    // The banner's tap callback holds a reference to this local, so the "reward" banner has to be
    // gone before the test returns; the click below sees to that.
    int tapped = 0;
    UI::NotificationManager::Show(UI::Notification::Type::Info, "reward", "You won a free small popcorn!", 1,
                                  [&] { ++tapped; });
    UI::NotificationManager::Show(UI::Notification::Type::Warning, "expiry", "An offer expires in 1 hour", 2,
                                  nullptr);
    UI::NotificationManager::Show(UI::Notification::Type::Custom, "show", "Lumaro Live starts in 10 minutes",
                                  0, nullptr);
    UI::NotificationManager::Show(UI::Notification::Type::Info, "fourth", "Queued", nullptr);
    // Three banners fit at a time. The counts are right directly after the Show calls, without
    // running the loop, so the queueing happens inside Show itself.
    EXPECT_EQ(banners.VisibleCount(), 3u);
    EXPECT_EQ(banners.PendingCount(), 1u);
    ASSERT_TRUE(w.RunUntil([&] { return !banners.Visible("reward")->IsAnimating(); }));
    w.Screenshot("Notification");
    // The callback runs within Click, hence the check of tapped without a wait. The exit takes
    // time, so the arrival of "fourth" in the freed place is waited for.
    banners.Visible("reward")->Click();
    EXPECT_EQ(tapped, 1);
    ASSERT_TRUE(w.RunUntil([&] { return banners.Visible("fourth") != nullptr; }));
    EXPECT_FALSE(banners.Visible("reward"));
    // Closes what is left, since the window and its banner manager outlive this test.
    for (const char* id : {"expiry", "show", "fourth"})
        UI::NotificationManager::Close(id);
    w.RunUntil([&] { return banners.VisibleCount() == 0; }, 3);
}

}  // namespace
}  // namespace Lumaro
