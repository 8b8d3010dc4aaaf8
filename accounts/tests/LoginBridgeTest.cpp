// The login bridge and the sign-in screens against the stand-in token service and portal.
#include <gtest/gtest.h>

#include "accounts/LoginBridge.h"
#include "accounts/SignInViews.h"
#include "accounts/tests/UserTestSupport.h"
#include "devstack/Faults.h"
#include "devstack/Services.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::Client::testing {
namespace {

using Authentication::LoginBridge;

class LoginBridgeTest : public UserModelTest {
protected:
    void SetUp() override {
        UserModelTest::SetUp();
        StartApp();
        mBridge = std::make_unique<LoginBridge>(LoginBridge::Collaborators{
            *mAuth, *mPortal, *mUsers, mDialogs, mReachability, mAnalytics, mPrefs,
            [](const std::string& key) { return key; }, [this] { return mConnected; },
            [this](UI::Type t) { mShown.push_back(t); }});
        // Keeps the last state only; a false at the end of a test means that the spinner was
        // switched off again or was never on.
        mBridge->spinner = [this](bool on) { mSpinner = on; };
    }
    void TearDown() override {
        // The bridge refers to fixture members through its lambdas and was built on base objects,
        // so it is destroyed first.
        mBridge.reset();
        UserModelTest::TearDown();
    }

    // Returns an empty optional if no answer came in time. That equals neither true nor false, so
    // a lost callback fails the comparison in the calling test.
    std::optional<bool> Login(const std::string& user, const std::string& password) {
        std::optional<bool> result;
        mBridge->LoginAsync(user, password, [&](bool ok) { result = ok; });
        PumpUntil([&] { return result.has_value(); });
        return result;
    }
    // Counts the token requests since the stack started, including any made by StartApp, so a test
    // has to compare with an earlier count.
    size_t TokenRequests() const { return mStack->GetRecords().Get(DevStack::RecordKind::Token).size(); }
    std::string LastDialogBody() const { return mDialogs.Open().empty() ? "" : mDialogs.Open().back().body; }
    std::string LastDialogTitle() const {
        return mDialogs.Open().empty() ? "" : mDialogs.Open().back().title;
    }
    // Replaces exactly one answer of the token service. It has to be set right before the login it
    // is meant for, because the next token request uses it up.
    void FailToken(int status, const std::string& body) {
        AddFault(
            DevStack::Fault::Answer(std::string(DevStack::Routes::Auth) + "/token", status, body).Times(1));
    }

    std::unique_ptr<LoginBridge> mBridge;
    bool mConnected = false;
    bool mSpinner = false;
    std::vector<UI::Type> mShown;
};

TEST_F(LoginBridgeTest, LocalInputChecksSendNothing) {
    // Blanks count as empty: "" with " " gives the message for both fields, and "  " with a
    // password gives the one for the address. Five characters are too short, while the six of
    // "123456" pass further down.
    const struct {
        std::string email, password, message;
    } cases[] = {
        {"", " ", "Email and password should not be empty"},
        {"  ", "secret1", "The email address is empty"},
        {"player@", "secret1", "Please enter a valid email."},
        {".player@lumaro.example", "secret1", "Please enter a valid email."},
        {"player@lumaro.example", "", "The password is empty."},
        {"player@lumaro.example", "12345", "Password length should be a least 6 characters."},
    };
    const size_t before = TokenRequests();
    for (const auto& c : cases) {
        EXPECT_EQ(Login(c.email, c.password), false) << c.email;
        EXPECT_EQ(LastDialogTitle(), "Login Failed");
        EXPECT_EQ(LastDialogBody(), c.message) << c.email << "/" << c.password;
        // Closes the dialog so that the next case cannot pass on the text of this one.
        mDialogs.Confirm();
    }
    EXPECT_EQ(TokenRequests(), before);
    // An empty string means that the input was accepted; capitals in the address are fine.
    EXPECT_EQ(LoginBridge::CheckLoginInput("Player.One@Lumaro.Example", "123456"), "");
    EXPECT_FALSE(mSpinner);
}

TEST_F(LoginBridgeTest, TokenServiceDescriptionsChooseTheDialogText) {
    // Known descriptions are matched without regard to case: "ACCOUNT DISABLED" and "Invalid User
    // Credentials" both get their own text. An unknown one is shown as it came, with a second line
    // added for the 503. A body that is not JSON falls back to the general message.
    const struct {
        int status;
        std::string body, message;
    } cases[] = {
        {401, R"({"error":"invalid_grant","error_description":"ACCOUNT DISABLED"})",
         "Account email is not confirmed."},
        {401, R"({"error_description":"Account is not fully set up"})", "Account email is not confirmed."},
        {401, R"({"error_description":"Invalid User Credentials"})",
         "Credentials are incorrect or account is not registered."},
        {503, R"({"error_description":"Service Down"})", "Service Down\nPlease try again later."},
        {400, R"({"error_description":"Something Else"})", "Something Else"},
        {500, "<html>oops</html>", "We could not log you in at this time. Please try later."},
    };
    for (const auto& c : cases) {
        FailToken(c.status, c.body);
        // The name and password are the correct ones, so the refusal can come only from the
        // faulted answer.
        EXPECT_EQ(Login(kPlayerName, kPlayerPassword), false);
        EXPECT_EQ(LastDialogBody(), c.message) << c.body;
        EXPECT_FALSE(mSpinner);
        mDialogs.Confirm();
    }
    EXPECT_FALSE(mUsers->CurrentUser().IsLoggedIn());
}

TEST_F(LoginBridgeTest, EmailSignInFinishesWithSyncAndThePostLoginView) {
    int loggedIn = 0;
    auto sub = mAuth->OnLoggedIn.Subscribe([&] { ++loggedIn; });
    // Has to be set before the login, because the view shown at its end depends on it:
    // ChannelConnect when connected, TutorialVideo when not.
    mConnected = true;
    ASSERT_EQ(Login(kPlayerName, kPlayerPassword), true);
    // The login's own answer and OnLoggedIn are separate signals, so the second is waited for as
    // well.
    ASSERT_TRUE(PumpUntil([&] { return loggedIn == 1; }));
    EXPECT_EQ(mUsers->Uid(), kPlayerUid);
    // Comparing the whole list also proves that just one view was shown.
    EXPECT_EQ(mShown, std::vector<UI::Type>{UI::Type::ChannelConnect});
    EXPECT_TRUE(mDialogs.Open().empty());
    EXPECT_TRUE(mBridge->Email().empty());
    // The typed password is in no log line.
    EXPECT_FALSE(mCapture.Contains(kPlayerPassword));

    // A view set here takes precedence over the choice by connection; None hands the choice back.
    mBridge->ViewPostLogin = UI::Type::Rankings;
    EXPECT_EQ(mBridge->PostLoginView(), UI::Type::Rankings);
    mBridge->ViewPostLogin = UI::Type::None;
    mConnected = false;
    EXPECT_EQ(mBridge->PostLoginView(), UI::Type::TutorialVideo);
}

TEST_F(LoginBridgeTest, RegistrationAnswersAndDialogs) {
    std::optional<bool> result;
    mBridge->RegisterUserAsync("new.player@lumaro.example", "secret12", [&](bool ok) { result = ok; });
    // Waits for the dialog and not for the result, which stays empty until the dialog is
    // confirmed.
    ASSERT_TRUE(PumpUntil([&] { return !mDialogs.Open().empty(); }));
    EXPECT_EQ(LastDialogTitle(), "Confirmation email sent");
    EXPECT_FALSE(result.has_value()) << "answered only when the dialog is confirmed";
    mDialogs.Confirm();
    EXPECT_EQ(result, true);
    EXPECT_EQ(PortalRequests("POST", "/player/register"), 1u);

    // The same address again: already registered.
    result.reset();
    // The different capitals still count as the same address. A failed registration answers
    // without waiting for its dialog to be confirmed.
    mBridge->RegisterUserAsync("New.Player@lumaro.example", "secret12", [&](bool ok) { result = ok; });
    ASSERT_TRUE(PumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    EXPECT_EQ(LastDialogTitle(), "Register Failed");
    EXPECT_EQ(LastDialogBody(), "Email has already been registered. Go to Sign in.");
    mDialogs.Confirm();

    AddFault(
        DevStack::Fault::Answer(std::string(DevStack::Routes::Portal) + "/api/v2/player/register", 422, "{}")
            .Times(1));
    result.reset();
    mBridge->RegisterUserAsync("other@lumaro.example", "secret12", [&](bool ok) { result = ok; });
    ASSERT_TRUE(PumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(LastDialogBody(), "You must type a valid email Id and password with length atleast 6");
    EXPECT_FALSE(mSpinner);
}

TEST_F(LoginBridgeTest, ForgottenPasswordDialogs) {
    std::optional<bool> result;
    // The result is emptied before each question for the same reason as above. Dialogs may pile up
    // here, since the title is taken from the newest one.
    auto ask = [&](const std::string& email) {
        result.reset();
        mBridge->ForgotPasswordAsync(email, [&](bool ok) { result = ok; });
        PumpUntil([&] { return result.has_value(); });
        return std::pair{result, LastDialogTitle()};
    };
    EXPECT_EQ(ask(""), std::pair(std::optional(false), std::string("Error")));
    EXPECT_EQ(LastDialogBody(), "The email address is empty");
    EXPECT_EQ(ask("nobody"), std::pair(std::optional(false), std::string("Email Missing")));
    // Neither the empty address nor the one without an @ reached the portal.
    EXPECT_EQ(PortalRequests("POST", "/player/password_reset"), 0u);

    EXPECT_EQ(ask("unknown@lumaro.example"), std::pair(std::optional(false), std::string("Email Not Found")));
    EXPECT_EQ(LastDialogBody(), "Cannot find the account registered with this email.");

    mStack->Tokens().AddUser({"known@lumaro.example", "secret12", "uid-known"});
    std::optional<bool> registered;
    mBridge->RegisterUserAsync("known@lumaro.example", "secret12", [&](bool ok) { registered = ok; });
    ASSERT_TRUE(PumpUntil([&] { return LastDialogTitle() == "Confirmation email sent"; }));
    mDialogs.Confirm();
    EXPECT_EQ(ask("known@lumaro.example"), std::pair(std::optional(true), std::string("Email Sent")));
    EXPECT_EQ(LastDialogBody(),
              "Please check your email and follow the instructions on resetting your password.");

    mReachability.Set(false);
    // The same address succeeded a moment ago, so the lost connection is the only thing that can
    // cause this failure.
    EXPECT_EQ(ask("known@lumaro.example"), std::pair(std::optional(false), std::string("No Internet")));
    EXPECT_FALSE(mSpinner);
}

// The e-mail screen's form in memory.
struct MemoryForm final : Screens::ICredentialForm {
    std::string email, password;
    bool enabled = true, revealed = false;
    std::string EmailText() const override { return email; }
    std::string PasswordText() const override { return password; }
    // The password is cleared in either case, the address only on request.
    void ClearInputs(bool withEmail) override {
        password.clear();
        if (withEmail)
            email.clear();
    }
    void SetSubmitEnabled(bool e) override { enabled = e; }
    void SetPasswordRevealed(bool r) override { revealed = r; }
};

TEST_F(LoginBridgeTest, LoginScreenDisablesItsButtonAndClearsTheFieldsAfterSuccess) {
    UI::testing::RecordingSurface surface;
    MemoryForm form;
    Screens::LoginView view(surface, form, *mBridge, {});
    form.email = kPlayerName;
    form.password = "wrong-one";
    FailToken(401, R"({"error_description":"invalid user credentials"})");
    view.LoginButton();
    // Checked before any pumping: the button is disabled within the click itself. The waits below
    // depend on this, because they take the button's return as the end of the login and would
    // otherwise pass at once.
    EXPECT_FALSE(form.enabled);
    ASSERT_TRUE(PumpUntil([&] { return form.enabled; }));
    EXPECT_EQ(form.password, "wrong-one") << "a failure keeps what was typed";
    mDialogs.Confirm();

    form.password = kPlayerPassword;
    view.LoginButton();
    ASSERT_TRUE(PumpUntil([&] { return form.enabled; }));
    EXPECT_TRUE(form.email.empty());
    EXPECT_TRUE(form.password.empty());
    view.ShowPasswordToggle();
    EXPECT_TRUE(form.revealed);
}

}  // namespace
}  // namespace Lumaro::Client::testing
