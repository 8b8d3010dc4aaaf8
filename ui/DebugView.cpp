/*
 * Drives the debug screen, which shows and switches the backend environment, displays a masked
 * access token, clears local data and mails the logs. Entering fills the fields from Config and,
 * if there is a frame loop, starts a task that updates the token texts every second until the view
 * exits. Environment changes go through Config and then Switched, which refills the screen and
 * confirms with a dialog. The flag mConnectionReset, cleared on entry, remembers whether a change
 * affects the connection and decides where the close button leads.
 */
#include "ui/DebugView.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "foundation/Config.h"
#include "platform/Debug.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::UI {

namespace fs = std::filesystem;

DebugView::DebugView(IElementSurface& surface, Collaborators collaborators, Options options)
    : ViewV2(Type::Debug, surface), mC(std::move(collaborators)), mOptions(std::move(options)) {}

void DebugView::Initialize() {
    ViewV2::Initialize();
    // The clear-notification control is shown only if there is a callback behind it.
    mC.view.SetClearNotificationVisible(static_cast<bool>(mC.clearNotificationChannel));
}

void DebugView::Enter() {
    ViewV2::Enter();
    mConnectionReset = false;
    Refresh();
    if (mLoop) {
        if (!mTokenTask)
            mTokenTask = std::make_unique<platform::TaskScope>(mLoop->Tasks());
        // Entering again without an exit would otherwise leave two token loops running, so the old
        // one is stopped before the new one starts.
        mTokenTask->StopAll();
        mTokenTask->Start(TokenTask());
    }
}

void DebugView::Exit() {
    ViewV2::Exit();
    if (mTokenTask)
        mTokenTask->StopAll();
}

// Reads everything back from Config, so the screen shows the stored values after a switch. The
// token texts are blanked here and filled again on the next pass of the token task.
void DebugView::Refresh() {
    mC.view.SetBuildNumberText("Build Number: " + mOptions.buildRevision);
    const std::string environment = Config::EnvironmentString();
    mC.view.SetEnvironmentText("Environment: " + environment);
    mC.view.SetCustomPanelVisible(environment == "custom");
    mC.view.SetField(Field::Dispatch, Config::CustomDispatchUrl());
    mC.view.SetField(Field::Portal, Config::CustomPortalUrl());
    mC.view.SetField(Field::Notification, Config::CustomNotificationRegisterUrl());
    mC.view.SetField(Field::Inventory, Config::CustomInventoryUrl());
    mC.view.SetField(Field::Auth, Config::CustomAuthUrl());
    mC.view.SetField(Field::Leaderboard, Config::CustomLeaderboardUrl());
    mC.view.SetField(Field::FreeLeaderboard, Config::CustomLeaderboardFreePrefix());
    mC.view.SetField(Field::PremiumLeaderboard, Config::CustomLeaderboardPremiumPrefix());
    mC.view.SetTokenTexts("", "", "");
}

// Has no end condition of its own; StopAll on exit or re-entry ends it. The wait hands control
// back to the loop between passes.
platform::Task DebugView::TokenTask() {
    while (true) {
        RefreshToken();
        co_await platform::WaitForSeconds(1.0);
    }
}

void DebugView::RefreshToken() {
    // A missing credentials callback counts as no token, and then the texts stay as they were.
    const std::optional<TokenState> token = mC.credentials ? mC.credentials() : std::nullopt;
    if (!token)
        return;
    mC.view.SetTokenTexts(MaskToken(token->accessToken), token->scope,
                          "Expires in " + FormatExpiry(token->timeRemaining));
}

// Rounds to whole seconds and groups the digits in threes, with the sign handled apart so that it
// never takes part in the grouping: 3599.6 becomes "3,600s" and -1234 becomes "-1,234s".
std::string DebugView::FormatExpiry(double seconds) {
    long long whole = std::llround(seconds);
    const bool negative = whole < 0;
    std::string digits = std::to_string(negative ? -whole : whole);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // For "3600" the comma falls at i = 1, where three digits remain; the test on i prevents a
        // leading comma for lengths such as 3 or 6.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return (negative ? "-" : "") + out + "s";
}

// Describes the token without printing it in full. The "Bearer " prefix is removed first, so it
// does not count towards the length.
std::string DebugView::MaskToken(const std::string& accessToken) {
    std::string body = accessToken;
    if (body.rfind("Bearer ", 0) == 0)
        body = body.substr(7);
    if (body.empty())
        return "Token: none";
    // The last four characters appear only from 16 characters up; a shorter token shows its length
    // alone, since four would be a large share of it.
    const size_t shown = body.size() >= 16 ? 4 : 0;
    return "Token: present (" + std::to_string(body.size()) + " characters" +
           (shown ? ", ending " + body.substr(body.size() - shown) : std::string()) + ")";
}

// After a connection-related change the player goes to the channel list, not back to the previous
// view. Entering the screen again clears the flag, so only changes from the current visit count.
void DebugView::CloseButton() {
    if (mConnectionReset) {
        if (mManager)
            mManager->Select(Type::ChannelSelect);
    } else {
        Back();
    }
}

void DebugView::ShowDialog(const std::string& title, const std::string& body) {
    mC.dialogs.DisplayDialog(
        title, body, [] {}, nullptr, "Confirm", "Cancel");
}

// Call it after Config has been changed, because Refresh reads the new environment from there.
void DebugView::Switched(const std::string& name) {
    Refresh();
    ShowDialog("Environment Switch", "Environment switched to: " + name + ".");
}

void DebugView::SwitchToProductionEnvironment() {
    mConnectionReset = true;
    Config::SetProductionEnvironment();
    Switched("Production");
}
void DebugView::SwitchToTestEnvironment() {
    mConnectionReset = true;
    Config::SetTestEnvironment();
    Switched("Test");
}
void DebugView::SwitchToDevelopEnvironment() {
    mConnectionReset = true;
    Config::SetDevelopEnvironment();
    Switched("Develop");
}
void DebugView::SwitchToStagingEnvironment() {
    mConnectionReset = true;
    Config::SetStagingEnvironment();
    Switched("Staging");
}
void DebugView::SwitchToContentEnvironment() {
    mConnectionReset = true;
    Config::SetContentEnvironment();
    Switched("Content");
}
void DebugView::SwitchToCustomEnvironment() {
    mConnectionReset = true;
    Config::SetCustomEnvironment();
    Switched("Custom Values");
}

// The field is read and stored before the switch, because the switch refreshes the screen and
// overwrites the field with the stored value. The notification, inventory and auth setters depend
// on the same order.
void DebugView::SetCustomDispatchUrl() {
    Config::SetCustomDispatchUrl(mC.view.FieldText(Field::Dispatch));
    SwitchToCustomEnvironment();
}
void DebugView::SetCustomNotificationUrl() {
    Config::SetCustomNotificationRegisterUrl(mC.view.FieldText(Field::Notification));
    SwitchToCustomEnvironment();
}
void DebugView::SetCustomInventoryUrl() {
    Config::SetCustomInventoryUrl(mC.view.FieldText(Field::Inventory));
    SwitchToCustomEnvironment();
}
void DebugView::SetCustomAuthUrl() {
    Config::SetCustomAuthUrl(mC.view.FieldText(Field::Auth));
    SwitchToCustomEnvironment();
}
// Unlike the other address setters, this one leaves the selected environment alone and shows no
// dialog; it asks for a new portal token if a callback was given.
void DebugView::SetCustomPortalUrl() {
    Config::SetCustomPortalUrl(mC.view.FieldText(Field::Portal));
    mConnectionReset = true;
    if (mC.refreshPortalToken)
        mC.refreshPortalToken();
}
// The leaderboard settings need no new connection.
void DebugView::SetCustomLeaderboardUrl() {
    // This setter and the two category setters do not touch mConnectionReset, so an earlier switch
    // during the same visit still sends the close button to the channel list.
    Config::SetCustomLeaderboardUrl(mC.view.FieldText(Field::Leaderboard));
    Config::SetCustomEnvironment();
    Switched("Custom Values");
}
void DebugView::SetFreeLeaderboardCategory() {
    Config::SetCustomLeaderboardFreePrefix(mC.view.FieldText(Field::FreeLeaderboard));
    Config::SetCustomEnvironment();
    Switched("Custom Values");
}
void DebugView::SetPremiumLeaderboardCategory() {
    Config::SetCustomLeaderboardPremiumPrefix(mC.view.FieldText(Field::PremiumLeaderboard));
    Config::SetCustomEnvironment();
    Switched("Custom Values");
}

void DebugView::ClearAndroidChannel() {
    if (mC.clearNotificationChannel)
        mC.clearNotificationChannel();
}

void DebugView::ClearPlayerPrefs() {
    mC.preferences.DeleteAll();
    mC.preferences.Save();
    ShowDialog("Cleared", "Successfully cleared player prefs.");
    platform::Debug::Log("DebugView: successfully cleared player prefs.");
}

void DebugView::ClearPersistentData() {
    std::error_code ec;
    const fs::path folder(mOptions.persistentDataPath);
    // The error-code overloads keep file system errors from throwing, and an empty or missing
    // folder skips the deletion.
    if (!mOptions.persistentDataPath.empty() && fs::is_directory(folder, ec)) {
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            // Entries are kept by name prefix, not by exact match: a keep value of "log" spares
            // both "log.txt" and a folder named "logs".
            const bool keep = std::any_of(mOptions.keepInDataFolder.begin(), mOptions.keepInDataFolder.end(),
                                          [&](const std::string& k) { return name.rfind(k, 0) == 0; });
            if (!keep) {
                // Each entry has its own error code, so one that cannot be deleted is logged and
                // the loop goes on with the rest.
                std::error_code removeError;
                fs::remove_all(entry.path(), removeError);
                if (removeError)
                    platform::Debug::LogWarning("DebugView: cannot delete " + entry.path().string() + ": " +
                                                removeError.message());
            }
        }
    }
    ShowDialog("Cleared", "Successfully cleared persistent data.");
    platform::Debug::Log("DebugView: successfully cleared persistent data.");
}

void DebugView::SendLogs() {
    // Writing comes before listing, so that the files gathered next can include what was just
    // flushed.
    if (mC.writeLogToDisk)
        mC.writeLogToDisk();
    const std::vector<std::string> files = mC.logFiles ? mC.logFiles() : std::vector<std::string>{};
    if (!mC.sendEmail) {
        ShowDialog("Failed", "Failed to send debug logs.");
        return;
    }
    // The result callback captures this view, so the view has to be alive when the mail result
    // arrives. The error text goes only to the log, while the dialog stays general.
    mC.sendEmail(mOptions.logMailbox, "Mobile Client Logs (" + Config::appVersion() + ")",
                 "Log files from the mobile client.", files, [this](bool ok, const std::string& error) {
                     if (ok) {
                         ShowDialog("Success", "Successfully sent debug log to mobile devs.");
                     } else {
                         ShowDialog("Failed", "Failed to send debug logs.");
                         platform::Debug::LogError("DebugView: SendLogs Error - " + error);
                     }
                 });
}

}  // namespace Lumaro::UI
