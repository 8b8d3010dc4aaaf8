/*
 * Drives three account screens: the profile menu, the profile editor and the ORBIT loyalty card
 * page. Each fills its view on Enter from the current user's data, and the menu and the editor
 * also refresh on events they subscribe to in their constructors. Button handlers either ask the
 * view manager for another screen, open a web page or, on the card page, send the form to the
 * portal. Answers that arrive later go through mLifetime before they touch the card page.
 */
#include "accounts/ProfileViews.h"

#include <nlohmann/json.hpp>

#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/Text.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Client::Screens {

// --- ProfileMenuView

ProfileMenuView::ProfileMenuView(UI::IElementSurface& surface, Collaborators collaborators)
    : ViewV2(UI::Type::Profile, surface), mC(std::move(collaborators)) {
    // The flag passed with the event is ignored, so the form is reloaded whatever its value. The
    // date handler submits the form only while this screen is visible, so a date change made while
    // it is hidden does not post the profile.
    mSynced = mC.users.SyncWithPortalComplete().Subscribe([this](bool) { mC.form.LoadProfileData(); });
    mC.form.dateForm().OnDateChanged = [this](const RegistrationDate::Date&) {
        if (IsVisible())
            mC.form.Submit();
    };
}

// Without a view manager the request is dropped silently, so buttons do nothing until one is set.
void ProfileMenuView::Show(UI::Type type) {
    if (mManager)
        mManager->Select(type);
}

void ProfileMenuView::Enter() {
    mC.view.SetVersionText(mC.version);
    // Read once, so that the header, the picture button, the edit mark and the view all show the
    // same state.
    const bool signedIn = mC.users.IsLoggedIn();
    if (mC.header) {
        mC.header->SetDynamicText("Modify your account settings");
        if (signedIn)
            mC.header->ToggleLogoutActive();
        else
            mC.header->ToggleAvatarActive();
    }
    mC.view.SetPictureButtonEnabled(signedIn);
    mC.view.SetEditMarkVisible(signedIn);
    mC.view.SetSignedIn(signedIn);
    mC.form.LoadProfileData();
    ViewV2::Enter();
}

void ProfileMenuView::PictureButton() {
    // Repeats the signed-in check that disabled the button on Enter, because the user may have
    // been signed out while the screen stayed open.
    if (mC.users.IsLoggedIn())
        Show(UI::Type::AvatarSelect);
}
void ProfileMenuView::EditProfileButton() {
    Show(UI::Type::EditProfile);
}
void ProfileMenuView::LoyaltyButton() {
    Show(UI::Type::OrbitAccount);
}
void ProfileMenuView::SignInButton() {
    Show(UI::Type::Login);
}
void ProfileMenuView::RegisterButton() {
    Show(UI::Type::Register);
}
void ProfileMenuView::TermsButton() {
    if (mC.openUrl && !mC.termsUrl.empty())
        mC.openUrl(mC.termsUrl);
}

// A locked gate puts the focus on the code input; the text typed there comes back through
// CodeInputFinished.
void ProfileMenuView::DebugButton() {
    if (mC.debugGate.Unlocked())
        Show(UI::Type::Debug);
    else
        mC.view.FocusCodeInput();
}

void ProfileMenuView::CodeInputFinished(const std::string& text) {
    // The gate checks the text before the input is cleared, as `text` is only a reference to the
    // caller's string. The input is cleared for a wrong code too.
    const bool open = mC.debugGate.Enter(text);
    mC.view.ClearCodeInput();
    if (open)
        Show(UI::Type::Debug);
}

// --- EditProfileView

EditProfileView::EditProfileView(UI::IElementSurface& surface, IView& view, Users::UserManager& users,
                                 UserWidget* header, std::string version)
    : ViewV2(UI::Type::EditProfile, surface),
      mView(view),
      mUsers(users),
      mHeader(header),
      mVersion(std::move(version)) {
    // Looks the user up when the event arrives instead of keeping a reference, so the details
    // belong to whoever is current by then. The event's own text is ignored in favour of
    // mUsers.Nickname().
    mNickname = users.Events().NicknameChanged.Subscribe([this](const std::string&) {
        const Users::User& u = mUsers.CurrentUser();
        mView.SetDetails(u.Email(), mUsers.Nickname(), u.PostalCode());
    });
}

void EditProfileView::Enter() {
    mView.SetVersionText(mVersion);
    if (mHeader) {
        mHeader->SetDynamicText("Change your details below");
        mHeader->ToggleLogoutActive();
        mHeader->ToggleBackActive();
    }
    const Users::User& u = mUsers.CurrentUser();
    mView.SetDetails(u.Email(), mUsers.Nickname(), u.PostalCode());
    ViewV2::Enter();
}

void EditProfileView::Exit() {
    // Repeats the ToggleBackActive call made in Enter, under the same header check. The two calls
    // belong together, so change them as a pair.
    if (mHeader)
        mHeader->ToggleBackActive();
    ViewV2::Exit();
}

void EditProfileView::AvatarButton() {
    if (mManager)
        mManager->Select(UI::Type::AvatarSelect);
}

// --- OrbitAccountView

OrbitAccountView::OrbitAccountView(UI::IElementSurface& surface, Collaborators collaborators)
    : ViewV2(UI::Type::OrbitAccount, surface), mC(std::move(collaborators)) {}

// Without a translator the key itself is shown, which is why the keys are full English sentences.
std::string OrbitAccountView::T(const std::string& key) const {
    return mC.translate ? mC.translate(key) : key;
}

void OrbitAccountView::Enter() {
    ViewV2::Enter();
    // A summary the user already holds is shown at once and no request is made. Otherwise the
    // answer goes to Fill, which accepts a null pointer.
    if (const auto* summary = mC.users.CurrentUser().PlayerSummary()) {
        Fill(summary);
        return;
    }
    mC.users.CurrentUser().GetPlayerSummaryAsync(mLifetime.Bind([this](const Users::Data::PlayerSummary* s) {
        platform::Debug::Log("OrbitAccountView: Player summary loaded");
        Fill(s);
    }));
}

void OrbitAccountView::Fill(const Users::Data::PlayerSummary* summary) {
    if (!summary) {
        platform::Debug::LogWarning("OrbitAccountView: player summary is NULL.");
        return;
    }
    if (!summary->LoyaltySchemes) {
        platform::Debug::LogWarning("OrbitAccountView: there are no loyalty schemes.");
        return;
    }
    // Shows the first scheme whose name is the default one and ignores the rest. If none matches,
    // the card fields keep what they had.
    for (const auto& scheme : *summary->LoyaltySchemes) {
        if (scheme.Name == Networking::Portal::DEFAULT_LOYALTY_SCHEME) {
            mC.view.SetCard(scheme.Data.Name, scheme.Data.CardNumber);
            return;
        }
    }
}

void OrbitAccountView::SubmitButton() {
    const std::string name = mC.view.CardName(), number = mC.view.CardNumber();
    if (name.empty() || number.empty()) {
        mC.dialogs.DisplayDialog("Incomplete Form", "Enter your ORBIT card information before submitting.",
                                 nullptr, nullptr, "Confirm", "Cancel");
        return;
    }
    // Name comes before number. Both are strings, so a swap would still compile.
    mC.portal.SendLoyaltyAsync(name, number, mLifetime.Bind([this](const platform::HttpResponse* r, bool ok) {
        if (!ok) {
            // The response can be null on failure; the error text is then empty and only the log
            // line is written.
            const std::string error = r ? r->error : std::string();
            if (error.find("400") != std::string::npos)
                mC.dialogs.DisplayDialog(
                    "Error",
                    T("We are unable to connect to your Loyalty Program now. Please try again later."),
                    nullptr, nullptr, "Confirm", "Cancel");
            platform::Debug::LogError("LoyaltyForm: submission error: " + error);
            return;
        }
        // The false argument turns exceptions off: a body that is not JSON gives a discarded
        // value. That is no object, so the lookups below find nothing and the answer is handled as
        // a refusal.
        const auto json = nlohmann::json::parse(r ? r->body : std::string(), nullptr, false);
        auto field = [&](std::string_view key) -> const nlohmann::json* {
            if (!json.is_object())
                return nullptr;
            // Compares each key without regard to case, so "Success" and "success" both match. The
            // returned pointer leads into `json` and is valid only as long as that lives.
            for (auto it = json.begin(); it != json.end(); ++it)
                if (platform::EqualsIgnoreCase(it.key(), key))
                    return &*it;
            return nullptr;
        };
        auto text = [&](std::string_view key) {
            const auto* v = field(key);
            return v && v->is_string() ? v->get<std::string>() : std::string();
        };
        const auto* success = field("success");
        const std::string scheme = text("loyalty_scheme");
        // A request that went through can still carry a refusal. Only a JSON boolean true counts
        // as acceptance; 1 or the string "true" does not.
        if (success && success->is_boolean() && success->get<bool>()) {
            mC.dialogs.DisplayDialog(scheme, T("Loyalty card registration successful."), nullptr, nullptr,
                                     "Confirm", "Cancel");
        } else {
            // dump() copes with a code of any JSON type: the number 12 is logged as 12, a string
            // with its quotes. "-" stands for an answer without a code.
            const auto* code = field("code");
            mC.dialogs.DisplayDialog(scheme, text("message"), nullptr, nullptr, "Confirm", "Cancel");
            platform::Debug::LogError("LoyaltyForm: " + (code ? code->dump() : std::string("-")) + " " +
                                      platform::EscapeForLog(text("message")));
        }
    }));
}

void OrbitAccountView::JoinButton() {
    // The enrolment address travels as the value of `url`, so it must be encoded. Otherwise an "&"
    // in it would end the value early and the rest would be read as parameters of the portal's own
    // page.
    if (mC.openUrl && !mC.enrolmentUrl.empty())
        mC.openUrl(Config::PortalUrl() + "/r?url=" + platform::PercentEncode(mC.enrolmentUrl));
}

void OrbitAccountView::TermsButton() {
    if (mC.openUrl)
        mC.openUrl(Config::PortalUrl() + "/static_pages/terms_conditions/orbit");
}

}  // namespace Lumaro::Client::Screens
