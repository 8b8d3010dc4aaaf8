/*
 * Fetches the portal's upgrade information on Start and turns it into one of three outcomes:
 * nothing, a blocking screen shown at once, or a recommendation kept until ShowOutStandingPopup is
 * called. OnAnswer decides between them with compareVersions and leaves its result in mPopupStatus
 * and mOpenUrl, which the dialog and the forced screen's button use later. Both routes end in
 * Open, which checks the address before passing it on.
 */
#include "accounts/CheckUpgrade.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "accounts/Portal.h"
#include "foundation/ApplicationVersion.h"
#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace Lumaro {

namespace {

// Reads one dotted part as a whole non-negative number. from_chars stops at the first character
// that does not fit, so comparing end with the part's end rejects "3b"; an empty part, "-1" and a
// number too large for long long give none too.
std::optional<long long> VersionPart(std::string_view part) {
    long long value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value < 0)
        return std::nullopt;
    return value;
}

// Empty parts are kept, so the result has at least one entry: "1..2" gives "1", "" and "2", and an
// empty text gives one empty part, which VersionPart then refuses.
std::vector<std::string_view> SplitDots(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        parts.push_back(
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// Only web addresses are handed to the browser: the address comes from the network.
bool IsWebAddress(const std::string& url) {
    const std::string lower = platform::ToLowerAscii(url);
    return lower.starts_with("https://") || lower.starts_with("http://");
}

}  // namespace

void from_json(const nlohmann::json& j, JsonUpgrade& u) {
    using platform::Json::Read;
    Read(j, "id", u.id);
    Read(j, "partner_id", u.partner_id);
    Read(j, "platform", u.platform);
    Read(j, "app_version", u.app_version);
    Read(j, "created_at", u.created_at);
    Read(j, "updated_at", u.updated_at);
    Read(j, "download_url", u.download_url);
    Read(j, "min_app_version", u.min_app_version);
}

// mCurrentVersion is built from mOptions because the options parameter has been moved from by
// then; this relies on mOptions being declared before mCurrentVersion in the class.
CheckUpgrade::CheckUpgrade(Client::Networking::Portal& portal, UI::IDialogController& dialogs,
                           UI::IForceUpgradeView& forceUpgradeDialogue, Options options)
    : mPortal(portal),
      mDialogController(dialogs),
      ForceUpgradeDialogue(forceUpgradeDialogue),
      mOptions(std::move(options)),
      mCurrentVersion(mOptions.CurrentVersion.empty() ? Config::appVersion() : mOptions.CurrentVersion) {}

CheckUpgrade::~CheckUpgrade() {
    OnDestroy();
}

void CheckUpgrade::OnDestroy() {
    mLifetime.Renew();
}

std::optional<int> CheckUpgrade::compareVersions(std::string_view a, std::string_view b) {
    const auto partsA = SplitDots(a);
    const auto partsB = SplitDots(b);
    const size_t common = std::min(partsA.size(), partsB.size());
    // The first differing part decides, as a number: for "1.10.0" and "1.9.3" the leading 1s tie,
    // then 10 > 9 gives 1, although "1.9.3" sorts later as text. Parts behind the deciding one are
    // not read, so a malformed one there goes unnoticed.
    for (size_t i = 0; i < common; ++i) {
        auto x = VersionPart(partsA[i]);
        auto y = VersionPart(partsB[i]);
        if (!x || !y)
            return std::nullopt;
        if (*x > *y)
            return 1;
        if (*x < *y)
            return -1;
    }
    if (partsA.size() > partsB.size())
        return 1;
    if (partsA.size() < partsB.size())
        return -1;
    return 0;
}

void CheckUpgrade::Start() {
    mPopupStatus = OutStandingPopup::None;
    // A version that cannot be parsed falls back to 0.0.0 and so is handled like a local build
    // instead of being compared.
    const auto version = Version::Parse(mCurrentVersion).value_or(Version{0, 0, 0, -1});
    if (ApplicationVersion::IsLocalBuild(version)) {
        platform::Debug::Log("CheckUpgrade: local build " + mCurrentVersion + ", no upgrade check");
        return;
    }
    mPortal.GetUpgradeInfoAsync(mLifetime.Bind(
        [this](const platform::HttpResponse* request, bool isSuccess) { OnAnswer(request, isSuccess); }));
}

void CheckUpgrade::OnAnswer(const platform::HttpResponse* request, bool isSuccess) {
    if (!isSuccess || !request) {
        platform::Debug::Log("CheckUpgrade: request for upgrade info failed.");
        return;
    }
    // An empty or "null" body means there is no upgrade information, so it ends quietly instead of
    // being logged as a parse error.
    if (request->body.empty() || request->body == "null")
        return;
    std::string error;
    auto info = platform::Json::Parse<JsonUpgrade>(request->body, &error);
    if (!info) {
        platform::Debug::LogError("CheckUpgrade: cannot read the upgrade info: " + error);
        return;
    }
    const std::string& current = mCurrentVersion;
    platform::Debug::Log("CheckUpgrade: currentVersion:" + current + " Max:" + info->app_version +
                         " Min:" + info->min_app_version);
    // Identical text ends the check before the minimum is looked at.
    if (current == info->app_version)
        return;

    // The published version goes first, so a positive result means the app is behind: minimum
    // "2.1.0" against current "2.0.9" gives 1 at the second part and forces the upgrade. An empty
    // minimum cannot be compared and ends the check.
    const auto belowMinimum = compareVersions(info->min_app_version, current);
    if (!belowMinimum) {
        platform::Debug::LogWarning("CheckUpgrade: cannot compare the minimum version '" +
                                    info->min_app_version + "' with " + current + ", no upgrade check");
        return;
    }
    if (*belowMinimum > 0) {
        // Set before Show, because the screen's button reads mOpenUrl when it is pressed. The
        // status stays None so that ShowOutStandingPopup does not offer the same upgrade again.
        mOpenUrl = info->download_url;
        mPopupStatus = OutStandingPopup::None;
        ForceUpgradeDialogue.Show(mLifetime.Bind([this] { onHandleForcedDialogCallBack(); }));
        return;
    }
    const auto belowNewest = compareVersions(info->app_version, current);
    if (!belowNewest) {
        platform::Debug::LogWarning("CheckUpgrade: cannot compare the newest version '" + info->app_version +
                                    "' with " + current + ", no upgrade check");
        return;
    }
    if (*belowNewest > 0) {
        mOpenUrl = info->download_url;
        mPopupStatus = OutStandingPopup::Optional;
    }
}

bool CheckUpgrade::ShowOutStandingPopup() {
    switch (mPopupStatus) {
        case OutStandingPopup::None:
            return false;
        case OutStandingPopup::Optional: {
            // The dialog's callback holds its own copy, so it opens the address it was shown for
            // even if mOpenUrl changes meanwhile.
            const std::string url = mOpenUrl;
            mDialogController.DisplayDialog(
                Translate("App Upgrade!"), Translate("An App Upgrade is recommended to continue"),
                mLifetime.Bind([this, url] { Open(url); }), nullptr, "Confirm", "Cancel");
            break;
        }
        case OutStandingPopup::Forced:
            break;
    }
    // Clearing the status makes the offer a single one: the next call returns false until another
    // answer sets it.
    mPopupStatus = OutStandingPopup::None;
    return true;
}

void CheckUpgrade::onHandleForcedDialogCallBack() {
    Open(mOpenUrl);
}

void CheckUpgrade::Open(const std::string& url) {
    if (!IsWebAddress(url)) {
        platform::Debug::LogWarning(
            "CheckUpgrade: not opening the download address, it is not a web address");
        return;
    }
    if (mOptions.OpenUrl)
        mOptions.OpenUrl(url);
    else
        platform::Debug::Log("CheckUpgrade: opening " + url);
}

std::string CheckUpgrade::Translate(const std::string& text) const {
    return mOptions.Translate ? mOptions.Translate(text) : text;
}

}  // namespace Lumaro
