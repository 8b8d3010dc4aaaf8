#pragma once
// Compares the app's version with the versions the portal publishes for this platform: below the
// minimum the blocking upgrade screen is shown; below the newest an upgrade is recommended the
// next time ShowOutStandingPopup is called. Local builds (0.0.0) never ask.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Component.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"
#include "ui/DialogController.h"
#include "ui/IForceUpgradeView.h"

namespace Lumaro::Client::Networking {
class Portal;
}

namespace Lumaro {

// The portal's upgrade information.
struct JsonUpgrade {
    int32_t id = 0;
    int32_t partner_id = 0;
    std::string platform;
    std::string app_version;  // the newest version
    std::string created_at;
    std::string updated_at;
    std::string download_url;     // the store page to open
    std::string min_app_version;  // the oldest version still allowed
};
void from_json(const nlohmann::json& j, JsonUpgrade& u);

enum class OutStandingPopup : int32_t { None = 0, Optional = 1, Forced = 2 };

class CheckUpgrade final : public Component {
public:
    struct Options {
        // The app's marketing version; empty: the build's.
        std::string CurrentVersion;
        // Opens an address in the platform's browser or store; empty: only logged.
        std::function<void(const std::string& url)> OpenUrl;
        // The translation lookup for the dialog's texts; empty: the texts as they are.
        std::function<std::string(const std::string& text)> Translate;
    };

    // The collaborators must outlive the component.
    CheckUpgrade(Client::Networking::Portal& portal, UI::IDialogController& dialogs,
                 UI::IForceUpgradeView& forceUpgradeDialogue, Options options);
    CheckUpgrade(Client::Networking::Portal& portal, UI::IDialogController& dialogs,
                 UI::IForceUpgradeView& forceUpgradeDialogue)
        : CheckUpgrade(portal, dialogs, forceUpgradeDialogue, Options{}) {}
    ~CheckUpgrade() override;

    static constexpr bool SINGLE_INSTANCE = true;
    // Asks the portal for the upgrade information, unless this is a local build.
    void Start() override;
    void OnDestroy() override;

    // Shows the recommended upgrade, if one is waiting; true when something was waiting.
    bool ShowOutStandingPopup();
    // The forced upgrade screen's button.
    void onHandleForcedDialogCallBack();

    // 1 when a is the greater version, -1 when b is, 0 when equal; positions both have are compared
    // as numbers, then the text with more parts is the greater. None when a compared part is not a
    // decimal number.
    static std::optional<int> compareVersions(std::string_view a, std::string_view b);

    OutStandingPopup PopupStatus() const { return mPopupStatus; }
    const std::string& DownloadUrl() const { return mOpenUrl; }
    const std::string& CurrentVersion() const { return mCurrentVersion; }

private:
    void OnAnswer(const platform::HttpResponse* request, bool isSuccess);
    void Open(const std::string& url);
    std::string Translate(const std::string& text) const;

    Client::Networking::Portal& mPortal;
    UI::IDialogController& mDialogController;
    UI::IForceUpgradeView& ForceUpgradeDialogue;
    Options mOptions;
    std::string mCurrentVersion;
    std::string mOpenUrl;
    OutStandingPopup mPopupStatus = OutStandingPopup::None;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro
