#pragma once
// Nicknames: the approved name list with its pool of random names, the content filter that
// approves custom names, and the pop-up where a player types one.
//
// A custom name is shown only once the filter returned a verification code for it; until then the
// player keeps a list name and the name is asked about again at every sign-in.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accounts/AuthController.h"
#include "accounts/INamesDataSource.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"
#include "platform/Preferences.h"
#include "ui/DialogController.h"
#include "ui/PopupV2.h"

namespace Lumaro::Client::Users {

class NamesDataSource final : public Lumaro::Component, public INamesDataSource {
public:
    struct Nickname {
        int id = 0;
        std::string name;
    };
    static constexpr const char* FILE_NAME = "nicknames.dat";
    static constexpr const char* KEY_SAVED_VERSION = "savedVersion";
    static constexpr size_t POOL_SIZE = 133;
    static const std::array<int, POOL_SIZE> mRandomNameIndexes;

    // `resourceText` reads the app's "Names" resource (none when missing); the list is copied to
    // `persistentDataPath`/nicknames.dat for later starts of the same app version.
    NamesDataSource(platform::IPreferences& preferences, std::string persistentDataPath,
                    std::function<std::optional<std::string>()> resourceText, std::string appVersion);

    void Start() override;
    std::optional<std::string> GetName(int id) override;
    int GetRandomNameId() override;

    const std::vector<Nickname>& allNames() const { return mAllNames; }
    int highestNicknameId() const { return mHighestNicknameId; }
    // Parses the list text; returns the number of lines whose id did not parse.
    int Parse(const std::string& text);

private:
    void Load();

    platform::IPreferences& mPreferences;
    std::string mPath;
    std::function<std::optional<std::string>()> mResourceText;
    std::string mAppVersion;
    std::vector<Nickname> mAllNames;
    int mHighestNicknameId = 0;
    std::mt19937 mRandom{std::random_device{}()};
};

// The filter's answer about one name.
struct NicknameVerificationData {
    std::string VerificationCode;  // "verification"
    std::string Nickname;          // "nickname": the name as the filter accepted it
    std::string Error;             // "error": "rejected" when refused
};

class ContentFilter final : public Lumaro::Component {
public:
    using Callback = std::function<void(const std::optional<NicknameVerificationData>& data)>;

    // Re-checks the current user's custom nickname after every sign-in.
    ContentFilter(platform::IHttpClient& http, UserManager& users, Authentication::AuthController& auth);
    ~ContentFilter() override;

    void RequestNicknameVerification(const std::string& nickname, const std::string& uid, Callback callback);
    void CheckAndSetNickname();
    static std::optional<NicknameVerificationData> ParseAnswer(const std::string& body);

private:
    platform::IHttpClient& mHttp;
    UserManager& mUsers;
    Subscription mLoggedIn;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Users

namespace Lumaro::Client::Screens {

// The pop-up where a player types a custom nickname and the filter is asked about it.
class EnterNicknameView final : public UI::PopupV2 {
public:
    class IView {
    public:
        virtual ~IView() = default;
        virtual std::string InputText() const = 0;
        virtual void SetSubmitEnabled(bool enabled) = 0;
        virtual void SetValidVisible(bool visible) = 0;
        virtual void SetInvalidVisible(bool visible) = 0;
    };
    struct Collaborators {
        IView& view;
        Users::UserManager& users;
        Users::ContentFilter& filter;
        UI::IDialogController& dialogs;
        IAnalyticsManager& analytics;
        std::function<std::string(const std::string&)> translate;
    };
    EnterNicknameView(UI::IElementSurface& surface, Collaborators collaborators,
                      UI::IDimLayer* dim = nullptr);

    void Enter() override;
    void SubmitNameAsync();
    // The analytics label: empty without a custom nickname, else a JSON object of the player's kind
    // and the stored custom nickname.
    static std::string ApprovalLabel(bool signedIn, const std::string& customNickname);

private:
    void LogApproval(const std::string& status);
    std::string T(const std::string& key) const;
    Collaborators mC;
    platform::LifetimeGuard mLifetime;
};

// The nickname pop-up: the current name, and the ways to change it.
class NicknameView final : public UI::PopupV2 {
public:
    NicknameView(UI::IElementSurface& surface, Users::UserManager& users,
                 std::function<void(const std::string&)> showNickname, UI::IDimLayer* dim = nullptr);
    void Enter() override;
    void UseNameButton() { Exit(); }
    void RandomNameButton();
    void ChooseNameButton();

private:
    Users::UserManager& mUsers;
    std::function<void(const std::string&)> mShow;
    Subscription mChanged;
};

}  // namespace Lumaro::Client::Screens
