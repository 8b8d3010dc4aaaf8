/*
 * Declares a pop-up that reaches its widgets through IView and the rest of the app through
 * Collaborators, so a test can replace both. The static Subject and Body build the mail's texts
 * from their arguments alone. Two flags decide whether Enter may fill in the address, and a shared
 * token ties a pending answer to the pop-up's lifetime.
 */
#pragma once
// The support pop-up: the player's message and address go to the support mailbox through the
// portal's e-mail request, with every log file of the app attached.
#include <functional>
#include <string>
#include <vector>

#include "ui/DialogController.h"
#include "ui/PopupV2.h"
#include "ui/Translate.h"

namespace Lumaro::Offers {

class SupportPopup final : public UI::PopupV2 {
public:
    static constexpr const char* SUCCESS_TEXT = "Successfully sent support request.";
    static constexpr const char* FAILURE_TEXT = "Failed to send support request.";

    class IView {
    public:
        virtual ~IView() = default;
        virtual std::string EmailText() const = 0;
        virtual void SetEmailText(const std::string& text) = 0;
        virtual std::string MessageText() const = 0;
        virtual void SetSubmitVisible(bool visible) = 0;
        virtual void SetSpinnerVisible(bool visible) = 0;
    };
    // (to, subject, body, attachments, done(success)).
    using EmailSender = std::function<void(const std::string&, const std::string&, const std::string&,
                                           const std::vector<std::string>&, std::function<void(bool)>)>;

    // The view and the dialogs are held by reference and must outlive the pop-up. Each
    // std::function here may be left empty, as the pop-up tests it before the call; without
    // sendEmail an attempt ends as a failure.
    struct Collaborators {
        IView& view;
        UI::IDialogController& dialogs;
        UI::TextSource text;
        std::function<bool()> isLoggedIn;
        std::function<std::string()> userEmail;
        std::function<std::string()> country;  // empty when unknown
        std::string appVersion;
        std::string osDescription;
        std::function<void()> writeLogToDisk;
        std::function<std::vector<std::string>()> logFiles;
        EmailSender sendEmail;
        std::string supportMailbox;
    };

    SupportPopup(UI::IElementSurface& surface, Collaborators c, UI::IDimLayer* dim = nullptr);
    ~SupportPopup() override;

    void Enter() override;
    void SendEmail();
    void OnEmailChanged();

    // Nothing in the class sets it back to false, so after one edit Enter leaves the address alone
    // on later openings too.
    bool UserSpecifiedEmail = false;

    static std::string Subject(const std::string& country, const std::string& os, const std::string& email);
    static std::string Body(const std::string& email, const std::string& country, const std::string& version,
                            const std::string& os, const std::string& message);

private:
    Collaborators mC;
    // True only while Enter writes the address into the view.
    bool mFilling = false;
    // Mail callbacks hold a weak pointer to it; once it expires they know the pop-up is gone.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace Lumaro::Offers
