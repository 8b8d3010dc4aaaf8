#pragma once
// The testers' hidden screen: build, environment and token state; environment switches and the
// custom environment's addresses; clearing local data; mailing the log files to the developers.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Preferences.h"
#include "platform/Task.h"
#include "ui/DialogController.h"
#include "ui/ViewV2.h"

namespace Lumaro::UI {

class DebugView final : public ViewV2 {
public:
    enum class Field {
        Dispatch,
        Portal,
        Notification,
        Inventory,
        Auth,
        Leaderboard,
        FreeLeaderboard,
        PremiumLeaderboard
    };
    static constexpr size_t FIELD_COUNT = 8;

    // The screen's parts.
    class IView {
    public:
        virtual ~IView() = default;
        virtual void SetBuildNumberText(const std::string& text) = 0;
        virtual void SetEnvironmentText(const std::string& text) = 0;
        virtual void SetCustomPanelVisible(bool visible) = 0;
        virtual void SetField(Field field, const std::string& text) = 0;
        virtual std::string FieldText(Field field) const = 0;
        virtual void SetTokenTexts(const std::string& token, const std::string& scope,
                                   const std::string& expiry) = 0;
        virtual void SetClearNotificationVisible(bool visible) = 0;
    };

    struct TokenState {
        std::string accessToken;  // "Bearer " and the token
        std::string scope;
        double timeRemaining = 0;  // seconds
    };
    using SendEmailCallback = std::function<void(bool ok, const std::string& error)>;

    struct Collaborators {
        IView& view;
        IDialogController& dialogs;
        platform::IPreferences& preferences;
        std::function<std::optional<TokenState>()> credentials;  // the current user's, or none
        std::function<void()> refreshPortalToken;
        std::function<void()> writeLogToDisk;
        std::function<std::vector<std::string>()> logFiles;
        // (to, subject, body, attachments, done)
        std::function<void(const std::string&, const std::string&, const std::string&,
                           const std::vector<std::string>&, SendEmailCallback)>
            sendEmail;
        // Deletes the notification channel and the scheduled notifications; none on a system
        // without notification channels (the button is hidden).
        std::function<void()> clearNotificationChannel;
    };
    struct Options {
        std::string buildRevision;
        std::string logMailbox;          // the developers' log mailbox
        std::string persistentDataPath;  // cleared by ClearPersistentData
        // Entries of the data folder that are not the app's files to clear (the preference store).
        std::vector<std::string> keepInDataFolder;
    };

    DebugView(IElementSurface& surface, Collaborators collaborators, Options options);

    void Initialize() override;
    void Enter() override;
    void Exit() override;

    void CloseButton();
    void SwitchToProductionEnvironment();
    void SwitchToTestEnvironment();
    void SwitchToDevelopEnvironment();
    void SwitchToStagingEnvironment();
    void SwitchToContentEnvironment();
    void SwitchToCustomEnvironment();
    void SetCustomDispatchUrl();
    void SetCustomPortalUrl();
    void SetCustomNotificationUrl();
    void SetCustomInventoryUrl();
    void SetCustomAuthUrl();
    void SetCustomLeaderboardUrl();
    void SetFreeLeaderboardCategory();
    void SetPremiumLeaderboardCategory();
    void ClearAndroidChannel();
    void ClearPlayerPrefs();
    void ClearPersistentData();
    void SendLogs();

    bool ConnectionReset() const { return mConnectionReset; }
    // Shows the token state now (the token task does it once a second).
    void RefreshToken();

    // "3,600s" style: thousands separators, no decimals.
    static std::string FormatExpiry(double seconds);
    // Never the whole value: whether a token is there and its last few characters.
    static std::string MaskToken(const std::string& accessToken);

private:
    void Refresh();
    void Switched(const std::string& name);
    void ShowDialog(const std::string& title, const std::string& body);
    platform::Task TokenTask();

    Collaborators mC;
    Options mOptions;
    bool mConnectionReset = false;
    std::unique_ptr<platform::TaskScope> mTokenTask;
};

}  // namespace Lumaro::UI
