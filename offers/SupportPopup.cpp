/*
 * Sends the player's message as an e-mail request and reports the outcome in a dialog. SendEmail
 * swaps the submit button for the spinner, gathers the texts and log files, and hands the sender a
 * callback that swaps them back once the result is in. Enter fills in the logged-in player's
 * address until OnEmailChanged has noted an edit by the player.
 */
#include "offers/SupportPopup.h"

#include "platform/Debug.h"

namespace Lumaro::Offers {

SupportPopup::SupportPopup(UI::IElementSurface& surface, Collaborators c, UI::IDimLayer* dim)
    : UI::PopupV2(UI::Type::ContactSupport, surface, dim), mC(std::move(c)) {}

SupportPopup::~SupportPopup() {
    *mAlive = false;
}

void SupportPopup::Enter() {
    UI::PopupV2::Enter();
    if (!UserSpecifiedEmail && mC.isLoggedIn && mC.isLoggedIn() && mC.userEmail) {
        // Setting the text may make the view report a change; the flag keeps OnEmailChanged from
        // taking that for the player's edit, which would stop later prefills.
        mFilling = true;
        mC.view.SetEmailText(mC.userEmail());
        mFilling = false;
    }
}

void SupportPopup::OnEmailChanged() {
    if (!mFilling)
        UserSpecifiedEmail = true;
}

std::string SupportPopup::Subject(const std::string& country, const std::string& os,
                                  const std::string& email) {
    return "Support Request From " + country + " " + os + " " + email;
}

std::string SupportPopup::Body(const std::string& email, const std::string& country,
                               const std::string& version, const std::string& os,
                               const std::string& message) {
    return "From: " + email + "\n Country: " + (country.empty() ? "N/A" : country) +
           "\n Version: " + version + "\n OS: " + os + "\n ==== \n" +
           (message.empty() ? "No message provided." : message);
}

void SupportPopup::SendEmail() {
    mC.view.SetSubmitVisible(false);
    mC.view.SetSpinnerVisible(true);
    const std::string country = mC.country ? mC.country() : std::string();
    const std::string email = mC.view.EmailText();
    const std::string subject = Subject(country, mC.osDescription, email);
    const std::string body = Body(email, country, mC.appVersion, mC.osDescription, mC.view.MessageText());
    // Written before the files are listed, so that the list can include the newest log.
    if (mC.writeLogToDisk)
        mC.writeLogToDisk();
    const std::vector<std::string> files = mC.logFiles ? mC.logFiles() : std::vector<std::string>{};
    // The answer may come after the pop-up is destroyed; mAlive is gone by then, and the callback
    // returns before it touches a member.
    auto done = [this, alive = std::weak_ptr<bool>(mAlive)](bool ok) {
        if (alive.expired())
            return;
        if (!ok)
            platform::Debug::LogWarning("SupportPopup: the support request failed");
        mC.dialogs.DisplayDialog(
            "Support Request", mC.text.Text(ok ? SUCCESS_TEXT : FAILURE_TEXT), [] {}, nullptr, "Confirm",
            "Cancel");
        mC.view.SetSubmitVisible(true);
        mC.view.SetSpinnerVisible(false);
    };
    if (!mC.sendEmail) {
        // Without a sender the same callback ends the attempt as a failure, which also brings the
        // submit button back.
        done(false);
        return;
    }
    mC.sendEmail(mC.supportMailbox, subject, body, files, std::move(done));
}

}  // namespace Lumaro::Offers
