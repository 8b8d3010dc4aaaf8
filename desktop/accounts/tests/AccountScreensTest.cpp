// The account screens in the real window under a virtual display, against the stand-in token
// service, portal, content filter and sign-in providers: what a player does, through the widgets.
#include <gtest/gtest.h>

#include <adwaita.h>

#include <chrono>
#include <thread>

#include "accounts/AuthController.h"
#include "accounts/AvatarsDataSource.h"
#include "accounts/Nicknames.h"
#include "accounts/Portal.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "desktop/DesktopUI.h"
#include "desktop/DesktopWindow.h"
#include "desktop/accounts/AccountScreens.h"
#include "devstack/PortalService.h"
#include "foundation/Config.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/FrameLoop.h"
#include "platform/Paths.h"
#include "platform/TaskController.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/testing/FixedReachability.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Desktop::Accounts {
namespace {

using namespace Client;

// Answers the window's login questions from a plain pointer. The pointer is null until SetUp has
// built the user manager, and both queries take null to mean that there is no user.
struct Gate final : UI::ILoginGate {
    Users::UserManager* users = nullptr;
    bool HasCurrentUser() const override { return users; }
    bool IsLoggedIn() const override { return users && users->IsLoggedIn(); }
    // The requested view is dropped, so no step of the test can count on being led to one after
    // signing in.
    void SetViewPostLogin(UI::Type) override {}
};

// Depth-first: the first mapped widget with this accessible label (a button's label counts).
GtkWidget* Find(GtkWidget* root, const std::string& label, GType type = G_TYPE_INVALID) {
    // Only descendants are looked at, never the root itself. A widget is tested before its own
    // children, so an outer match wins over one nested inside it.
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
        if (gtk_widget_get_mapped(c) && (type == G_TYPE_INVALID || G_TYPE_CHECK_INSTANCE_TYPE(c, type))) {
            // The comparison is with the widget name. GTK returns the class name where no name was
            // set, so a label such as "GtkBox" would match any unnamed box.
            if (label == gtk_widget_get_name(c))
                return c;
            // A button that holds something other than a text label has a null label, which must
            // be ruled out before the comparison with a string.
            if (GTK_IS_BUTTON(c) && gtk_button_get_label(GTK_BUTTON(c)) &&
                label == gtk_button_get_label(GTK_BUTTON(c)))
                return c;
            // GtkText is the inner part of a GtkEntry and has a placeholder of its own; leaving it
            // out keeps the result to the outer field.
            if (GTK_IS_EDITABLE(c) && !GTK_IS_TEXT(c)) {
                const char* placeholder = nullptr;
                g_object_get(c, "placeholder-text", &placeholder, nullptr);
                // g_object_get hands over a copy of the string, so the result is worked out before
                // the copy is freed. Null means that no placeholder is set.
                const bool match = placeholder && label == placeholder;
                g_free(const_cast<char*>(placeholder));
                if (match)
                    return c;
            }
        }
        // The type filter goes down with the search, so it limits what may be returned and not
        // which branches are entered.
        if (GtkWidget* found = Find(c, label, type))
            return found;
    }
    return nullptr;
}

class AccountScreensE2E : public ::testing::Test {
protected:
    // The order follows the dependencies: paths, servers, configuration, window, then the objects
    // that use them. A failed ASSERT here ends SetUp and skips the test body, but TearDown still
    // runs, so it has to cope with members that are still null.
    void SetUp() override {
        platform::AppPaths paths = platform::CurrentAppPaths();
        // Kept because the current paths are shared by the process; TearDown puts them back after
        // the temporary directory has stood in for the data path.
        mSavedPaths = paths;
        paths.persistentDataPath = mData.Path().string();
        platform::SetCurrentAppPaths(paths);
        // The credentials are made afresh on each run and handed to both sides, the stack's
        // options here and the client's settings below. If the two differed, the portal would not
        // accept the client.
        mGuestPassword = platform::NewGuid();
        mClientAuthorization = "Basic " + platform::Base64Encode(platform::NewGuid() + platform::NewGuid());
        DevStack::PortalStackOptions options;
        options.tokens.guestPassword = mGuestPassword;
        options.portal.clientAuthorization = mClientAuthorization;
        options.contentFilterAuthorization = "Bearer " + platform::NewGuid();
        // The nickname step submits "grumpy cat" and expects a refusal, so this word has to be
        // found inside a longer one and in another letter case.
        options.contentFilterWords = {"GRUMP"};
        mStack = std::make_unique<DevStack::PortalStack>(options);
        std::string error;
        ASSERT_TRUE(mStack->Start(&error)) << error;

        Settings settings;
        settings.hasLocal = true;
        settings.local.baseUrl = mStack->BaseUrl();
        settings.local.accounts.portalUrl = mStack->PortalUrl();
        settings.local.accounts.authUrl = mStack->AuthUrl();
        settings.local.accounts.guestPassword = mGuestPassword;
        settings.local.gatewayUrl = mStack->BaseUrl() + "/gateway";
        settings.portalV2Authorization = mClientAuthorization;
        settings.contentFilterAuthorization = options.contentFilterAuthorization;
        // The environment choice must be in the preferences before Initialise, which is given the
        // same store along with the local settings filled in above.
        mPrefs.SetString(EnvironmentConfig::EnvironmentKey, EnvironmentConfig::LocalKey);
        mPrefs.SetString(EnvironmentConfig::EnvironmentHotfixKey, "true");
        Config::Reset();
        Config::Initialise(mPrefs, settings);

        mWindow = DesktopWindow::Create({}, nullptr);
        ASSERT_NE(mWindow, nullptr) << "no display";
        mUsers = std::make_unique<Users::UserManager>(
            Users::UserManager::Collaborators{mPrefs, mSecrets, platform::SystemClock::Instance(),
                                              mLoop.Tasks(), mDeviceInfo, mAnalytics, mData.Path().string()});
        mNames = std::make_unique<Users::NamesDataSource>(
            mPrefs, mData.Path().string(),
            [] {
                // Every id of the random pool has a name, as in the app's own list.
                std::string list;
                // An id of 12 would give the line "12,PLAYER 12", so a name seen in a failure
                // message leads straight back to its id.
                for (int id : Users::NamesDataSource::mRandomNameIndexes)
                    list += std::to_string(id) + ",PLAYER " + std::to_string(id) + "\n";
                return std::optional<std::string>(list);
            },
            "1");
        // A plain pointer is passed. TearDown resets the user manager but not mNames, which lives
        // until the fixture itself is destroyed and so outlasts its user.
        mUsers->SetNamesDataSource(mNames.get());
        mAuth = std::make_unique<Authentication::AuthController>(mHttp, *mUsers,
                                                                 platform::SystemClock::Instance());
        // Must be set before DesktopUI is built below, as that is given the gate and would
        // otherwise be told that there is no user.
        mGate.users = mUsers.get();
        mUI = std::make_unique<DesktopUI>(
            *mWindow, mLoop, mGate, UI::TextSource{},
            DesktopUI::Services{mPrefs,
                                [this] { return mUsers->Nickname(); },
                                [] { return false; },
                                nullptr,
                                {},
                                [this] { return mUsers->CurrentUser().HasNickname(); }});
        mPortal = std::make_unique<Networking::Portal>(
            mHttp, mLoop.Tasks(), platform::SystemClock::Instance(), *mAuth, *mUsers, mUI->Dialogs(),
            mReachability, mPrefs, [] { return std::string("en"); },
            Networking::RuntimePlatform::LinuxDesktop);
        // The portal takes the user manager in its constructor, so the link in the other direction
        // can only be made once both exist.
        mUsers->SetPortal(mPortal.get());
        mFilter = std::make_unique<Users::ContentFilter>(mHttp, *mUsers, *mAuth);
        mAvatars = std::make_unique<Users::AvatarsDataSource>(mHttp, *mPortal);
        AccountServices services{*mAuth, *mPortal, *mUsers, mAnalytics, mPrefs, [] { return false; }};
        services.filter = mFilter.get();
        services.avatars = mAvatars.get();
        services.http = &mHttp;
        services.scheduler = &mLoop.Tasks();
        // The address is stored instead of starting a browser; the Facebook step reads it and
        // plays the person at the browser.
        services.openUrl = [this](const std::string& url) { mOpened = url; };
        AddAccountScreens(*mUI, std::move(services));
        mUsers->Start();
        mAuth->Start();
        mAvatars->Start();
        mUI->Start();
        // Requests need the guest token, so the test body starts only when the portal reports that
        // it can send them.
        ASSERT_TRUE(RunUntil([&] { return mPortal->IsReadyToSendRequests(); })) << "no guest token";
    }
    // The UI goes first because its screens were given references to the services below it, and
    // the window stays until the UI built on it is gone. The avatar source goes before its portal,
    // and the filter before the sign-in objects it uses. The servers stop last.
    void TearDown() override {
        mUI.reset();
        mAvatars.reset();
        mFilter.reset();
        mPortal.reset();
        mAuth.reset();
        mUsers.reset();
        mWindow.reset();
        mStack.reset();
        Config::Reset();
        platform::SetCurrentAppPaths(mSavedPaths);
    }

    // Returns whether the condition came true within the limit, so callers can assert on it
    // directly.
    bool RunUntil(const std::function<bool()>& done, double seconds = 8) {
        return mWindow->RunUntil(mLoop, done, seconds);
    }
    // The first wait gives up after 2 seconds without failing. The second has a condition that is
    // never true, so it always runs its full 0.1 seconds and lets late work finish.
    void Settle() {
        RunUntil([&] { return mUI->Settled(); }, 2);
        RunUntil([] { return false; }, 0.1);
    }
    void Show(UI::Type type) {
        mUI->Manager().Select(type);
        Settle();
    }
    // View and Popup search separate layers, so a control on the screen behind an open pop-up is
    // not mistaken for the pop-up's own.
    GtkWidget* View(const std::string& label) { return Find(mWindow->ViewLayer(), label); }
    GtkWidget* Popup(const std::string& label) { return Find(mWindow->PopupLayer(), label); }
    // Replaces the field's whole text. A missing field fails the test, but the ASSERT only leaves
    // this helper, and the caller carries on.
    void Type(const std::string& field, const std::string& text) {
        GtkWidget* w = View(field);
        ASSERT_NE(w, nullptr) << field;
        gtk_editable_set_text(GTK_EDITABLE(w), text.c_str());
    }
    // Emits the signal directly, without pointer events, so the widget passed in must have a
    // "clicked" signal.
    void Click(GtkWidget* button) {
        ASSERT_NE(button, nullptr);
        g_signal_emit_by_name(button, "clicked");
    }
    // Whether a dialog showing `text` opened; confirms it.
    bool ConfirmDialog(const std::string& text) {
        const bool shown =
            RunUntil([&] { return HasLabel(mWindow->PopupLayer(), text) && Popup("Confirm"); });
        // Confirm is pressed even when the expected text never appeared, so that a different
        // dialog does not stay open over the following steps; the caller still gets false.
        if (GtkWidget* confirm = Popup("Confirm"))
            Click(confirm);
        Settle();
        return shown;
    }
    UI::Type Current() const {
        return mUI->Manager().CurrentView ? mUI->Manager().CurrentView->ViewType : UI::Type::None;
    }
    // The dim layer of an open pop-up is drawn over the screen behind it.
    bool Dimmed() {
        // Only direct children of the pop-up layer count. The opacity test rejects a dim layer
        // that is still mapped but faded out: 0 fails, 1 passes.
        for (GtkWidget* c = gtk_widget_get_first_child(mWindow->PopupLayer()); c;
             c = gtk_widget_get_next_sibling(c))
            if (gtk_widget_has_css_class(c, "lumaro-dim") && gtk_widget_get_mapped(c) &&
                gtk_widget_get_opacity(c) > 0.5)
                return true;
        return false;
    }
    // The text must match a mapped label in full, line breaks included; part of a label does not
    // count.
    static bool HasLabel(GtkWidget* root, const std::string& text) {
        for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
            if (gtk_widget_get_mapped(c) && GTK_IS_LABEL(c) && text == gtk_label_get_text(GTK_LABEL(c)))
                return true;
            if (HasLabel(c, text))
                return true;
        }
        return false;
    }

    platform::AppPaths mSavedPaths;
    platform::testing::TempDirectory mData;
    platform::TaskController mTasks;
    // Members are initialised in the order of declaration, so mTasks has to stay above this loop
    // and the HTTP client, which both take a reference to it.
    platform::FrameLoop mLoop{platform::SystemClock::Instance(), mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    platform::testing::FixedReachability mReachability{true};
    platform::linux_impl::LinuxDeviceInfo mDeviceInfo;
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    AnalyticsManager mAnalytics;
    // Lives as long as the fixture, so the checks for secrets at the end of the test cover the log
    // of the earlier steps too.
    platform::testing::LogCapture mCapture;
    std::string mGuestPassword, mClientAuthorization, mOpened;
    std::unique_ptr<DevStack::PortalStack> mStack;
    std::unique_ptr<DesktopWindow> mWindow;
    Gate mGate;
    std::unique_ptr<Users::UserManager> mUsers;
    std::unique_ptr<Users::NamesDataSource> mNames;
    std::unique_ptr<Authentication::AuthController> mAuth;
    std::unique_ptr<DesktopUI> mUI;
    std::unique_ptr<Networking::Portal> mPortal;
    std::unique_ptr<Users::ContentFilter> mFilter;
    std::unique_ptr<Users::AvatarsDataSource> mAvatars;
};

// One player's way through the screens, in order (one window per process).
TEST_F(AccountScreensE2E, RegisterSignInNicknameAvatarSignOutThenFacebook) {
    // The first start of a player without a name: the welcome screen, the name screen with a list
    // name, the reminders, the channel list.
    Settle();
    ASSERT_EQ(Current(), UI::Type::Intro);
    Click(View("Next"));
    Settle();
    ASSERT_EQ(Current(), UI::Type::GuestLogin);
    // By the time the name screen is up, a list name has already been picked: it has an id other
    // than -1 and a text to show.
    ASSERT_NE(mUsers->NicknameId(), -1);
    ASSERT_FALSE(mUsers->Nickname().empty());
    EXPECT_TRUE(HasLabel(mWindow->ViewLayer(), mUsers->Nickname()));
    Click(View("Continue"));
    Settle();
    EXPECT_EQ(Current(), UI::Type::TutorialVideo);
    EXPECT_FALSE(Dimmed()) << "a player with a name is not asked again";
    Click(View("Next"));
    Settle();
    EXPECT_EQ(Current(), UI::Type::ChannelSelect);

    // A typed name still waiting for review, with no list name beside it: the intro is skipped (the
    // player has a name), the tutorial opens the name pop-up over a dim layer, so the player goes
    // on with a name the big screen can show; the waiting name stays for its next check.
    mUsers->CurrentUser().ClearNickname();
    mUsers->CurrentUser().SetNickname("GRUMPY CAT", "", false, true);
    // The waiting name does not count as the nickname, though CustomName still returns it below.
    ASSERT_EQ(mUsers->Nickname(), "");
    Show(UI::Type::Intro);
    EXPECT_EQ(Current(), UI::Type::TutorialVideo);
    ASSERT_NE(Popup("Use this name"), nullptr);
    EXPECT_TRUE(Dimmed());
    // A list name has been added beside the waiting one: Nickname is filled again while CustomName
    // is unchanged.
    EXPECT_FALSE(mUsers->Nickname().empty());
    EXPECT_TRUE(HasLabel(mWindow->PopupLayer(), mUsers->Nickname()));
    EXPECT_EQ(mUsers->CurrentUser().CustomName(), "GRUMPY CAT");
    Click(Popup("Use this name"));
    Settle();
    EXPECT_FALSE(Dimmed());
    EXPECT_EQ(Popup("Use this name"), nullptr);
    // Removes the waiting "GRUMPY CAT", because the refusal step further down expects an empty
    // custom name.
    mUsers->CurrentUser().ClearNickname();
    mUsers->CurrentUser().SetRandomNickname();

    int signIns = 0;
    // The returned subscription is kept in a local declared after the counter, so it is destroyed
    // before the counter it refers to.
    auto signedIn = mAuth->OnLoggedIn.Subscribe([&] { ++signIns; });
    const std::string email = "new.player@lumaro.example", password = "secret-123";
    Show(UI::Type::Register);
    Type("Email", email);
    Type("Password", password);
    Click(View("Register"));
    ASSERT_TRUE(ConfirmDialog("Confirmation email sent"));
    EXPECT_EQ(mStack->GetRecords().Count(DevStack::RecordKind::Portal) > 0, true);

    // The stand-in token service learns the new player's password as the portal would tell it.
    mStack->Tokens().AddUser({email, password, "7b0c0d0e-0000-4000-8000-00000000e2e0"});
    Show(UI::Type::Login);
    Type("Email", email);
    Type("Password", "wrong-pass");
    Click(View("Sign in"));
    ASSERT_TRUE(ConfirmDialog("Credentials are incorrect or account is not registered."));
    EXPECT_FALSE(mUsers->IsLoggedIn());
    // The pointer is kept because the field is read again after the sign-in, when a search would
    // skip it if its screen were no longer mapped.
    GtkWidget* passwordField = View("Password");
    ASSERT_NE(passwordField, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(passwordField), password.c_str());
    Click(View("Sign in"));
    // Exactly one is expected, so the refused attempt before it must not have raised the event.
    ASSERT_TRUE(RunUntil([&] { return signIns == 1; }));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(passwordField)), "") << "the password does not stay";
    EXPECT_FALSE(mCapture.Contains(password));

    // A refused nickname shows the filter's dialog.
    Show(UI::Type::EnterNickname);
    // This screen opens on the pop-up layer, which the Type helper does not search, so the field
    // is found and filled by hand.
    GtkWidget* input = Popup("Nickname");
    ASSERT_NE(input, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(input), "grumpy cat");
    Click(Popup("Submit"));
    ASSERT_TRUE(ConfirmDialog("name-not-approved"));
    EXPECT_TRUE(mUsers->CurrentUser().CustomName().empty());

    // An avatar picked is stored on the portal and shown in the header.
    Show(UI::Type::AvatarSelect);
    // The tiles depend on the avatar data having arrived, so the wait is for the tile itself and
    // not for the screen.
    ASSERT_TRUE(RunUntil([&] { return View("avatar-5") != nullptr; }));
    Click(View("avatar-5"));
    ASSERT_TRUE(RunUntil([&] {
        auto profile = mStack->Portal().Profile("7b0c0d0e-0000-4000-8000-00000000e2e0");
        // Until the save reaches the portal the profile may be missing or lack avatar_id, so both
        // are checked before the value is read.
        return profile.is_object() && profile.contains("avatar_id") && profile["avatar_id"] == 5;
    }));
    EXPECT_EQ(mUsers->CurrentUser().AvatarId(), 5);
    ASSERT_TRUE(RunUntil([&] { return View("in use") != nullptr; }));
    GtkWidget* header = View("header-avatar");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(RunUntil([&] {
        // An image reports this storage type once a decoded picture has been set on it; an icon
        // name or an empty image reports another.
        return gtk_image_get_storage_type(GTK_IMAGE(header)) == GTK_IMAGE_PAINTABLE;
    })) << "the header shows the picked picture";

    // Sign out through the header's button and its dialog.
    Show(UI::Type::Profile);
    Click(View("Sign out"));
    ASSERT_TRUE(ConfirmDialog("Are you sure you want to\nsign out?"));
    ASSERT_TRUE(RunUntil([&] { return !mUsers->IsLoggedIn(); }));

    // Facebook through the browser flow.
    Show(UI::Type::Login);
    Click(View("Continue with Facebook"));
    // This wait only means something if no earlier step has opened an address, since mOpened
    // starts empty and is never cleared.
    ASSERT_TRUE(RunUntil([&] { return !mOpened.empty(); }));
    // The person at the browser: the authorize page, then its Continue button (the redirect is
    // followed to the app's loopback listener).
    std::optional<int> page;
    // The status is optional so that "no answer yet" differs from every real status code; the
    // callback fills it while RunUntil turns the loop.
    mHttp.Send(platform::HttpRequest::Get(mOpened),
               [&](const platform::HttpResponse& r) { page = r.statusCode; });
    ASSERT_TRUE(RunUntil([&] { return page.has_value(); }));
    ASSERT_EQ(*page, 200);
    platform::UrlEncodedForm form;
    // From a query such as "state=S&other=1" only state is copied. OAuth ties the redirect to the
    // state and the code exchange to the challenge, so these must go back unchanged.
    for (const auto& [k, v] : platform::ParseQuery(mOpened.substr(mOpened.find('?') + 1)))
        if (k == "redirect_uri" || k == "state" || k == "code_challenge" || k == "scope")
            form.Add(k, v);
    form.Add("email", "fb.fan@lumaro.example").Add("decision", "allow");
    platform::HttpRequest post;
    post.method = platform::HttpMethod::Post;
    post.url = mOpened.substr(0, mOpened.find('?'));
    post.SetForm(form);
    std::optional<int> done;
    mHttp.Send(std::move(post), [&](const platform::HttpResponse& r) { done = r.statusCode; });
    // This one wait covers the redirect to the loopback listener and the exchanges behind it, with
    // 10 seconds in place of the usual 8.
    ASSERT_TRUE(RunUntil([&] { return mUsers->IsLoggedIn(); }, 10));
    ASSERT_TRUE(mUsers->CurrentUser().FacebookData().has_value());
    size_t exchanges = 0;
    std::string player;
    // The records cover the whole test, so a count of one also shows that the earlier e-mail
    // sign-in made no such exchange. The subject found here names the player for the renewal
    // check.
    for (const auto& r : mStack->GetRecords().Get(DevStack::RecordKind::Portal))
        if (r["path"] == "/oauth/token" && r["status"] == 200) {
            ++exchanges;
            player = r.value("sub", "");
        }
    EXPECT_EQ(exchanges, 1u) << "the portal exchange recorded the provider token's sign-in";
    // The profile sync after the sign-in renews the record; a refused renewal would sign the
    // player out again ("Login Required").
    auto renewals = [&](int status, const std::string& sub) {
        size_t n = 0;
        // Each record adds 1 or 0. Matching the subject keeps renewals of the e-mail player out of
        // the count for the Facebook player.
        for (const auto& r : mStack->GetRecords().Get(DevStack::RecordKind::Token))
            n += r["grant"] == "refresh_token" && r["status"] == status && r["sub"] == sub;
        return n;
    };
    ASSERT_TRUE(RunUntil([&] { return renewals(200, player) > 0; }, 10));
    EXPECT_EQ(renewals(400, ""), 0u) << "a refused renewal has no subject";
    const std::string token = mUsers->CurrentUser().FacebookData()->AccessToken;
    ASSERT_FALSE(token.empty());
    EXPECT_FALSE(mCapture.Contains(token)) << "no token in any log";
    // Checked last, when every flow has run and the list holds the secrets issued along the way.
    for (const std::string& secret : mStack->IssuedSecrets())
        EXPECT_FALSE(mCapture.Contains(secret));
}

}  // namespace
}  // namespace Lumaro::Desktop::Accounts
