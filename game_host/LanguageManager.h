#pragma once
// The app's translated texts: a map from text key to the text in the device's language. It starts
// from the translations packaged with the app, overlays a newer one downloaded earlier, and asks
// the player portal for an update when the app starts and each time it returns to the foreground.
//
//   label.SetText(LanguageManager::GetText("Cancel"));
//   auto s = LanguageManager::OnTranslationUpdated().Subscribe([&] { Retranslate(); });
//
//   resources/Locale/<code>.json        packaged documents
//   persistent/Locale/<code>.json       downloaded documents (UTF-8 with a byte-order mark)
//   preference "ETAGKEY" + code         entity tag of the last document saved for that code
//
// One manager exists; a second one logs a warning and is removed by the registry. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounts/WebRequest.h"
#include "foundation/Component.h"
#include "foundation/Event.h"
#include "platform/Lifetime.h"
#include "platform/Preferences.h"

namespace Lumaro::Client {

struct Token {
    std::string Key;   // "key"
    std::string Word;  // "word"
};

// One language's document.
struct Translation {
    std::vector<Token> Tokens;  // "Language"
    std::string Locale;         // "Locale"
};

void from_json(const nlohmann::json& j, Token& token);
void to_json(nlohmann::ordered_json& j, const Token& token);
void from_json(const nlohmann::json& j, Translation& translation);
void to_json(nlohmann::ordered_json& j, const Translation& translation);

class LanguageManager final : public Lumaro::Component {
public:
    static constexpr const char* LOCALE_DIR = "Locale";
    static constexpr const char* DEFAULT_LOCALE = "en";

    // Asks the portal for a locale's document (the portal adds the stored entity tag).
    using TranslationRequest = std::function<void(const std::string& locale, Networking::WebRequestCallBack)>;
    // The device's locale code, as the native platform reports it.
    using LocaleSource = std::function<std::string()>;

    struct Options {
        std::string ResourcesPath;       // holds "Locale/"
        std::string PersistentDataPath;  // "Locale/" is created under it
        std::string DefaultLocale = DEFAULT_LOCALE;
        std::string Name = "LanguageManager";
    };

    // Loads the local translations at once (the first instance only). The collaborators must outlive
    // the manager.
    LanguageManager(Options options, platform::IPreferences& preferences, LocaleSource deviceLocale,
                    TranslationRequest request);
    ~LanguageManager() override;
    LanguageManager(const LanguageManager&) = delete;
    LanguageManager& operator=(const LanguageManager&) = delete;

    static constexpr bool SINGLE_INSTANCE = true;
    void Start() override;               // checks for an update
    void OnPause(bool paused) override;  // back in the foreground: checks again
    void OnDestroy() override;

    void CheckForUpdate();

    // The translation of `key`; else `defaultText` when given; else the key itself.
    static std::string GetText(const std::string& key,
                               const std::optional<std::string>& defaultText = std::nullopt);
    // The device's locale code in lower case ("en" before a manager exists).
    static std::string GetCurrentLocale();
    static LanguageManager* Instance();
    // Raised after translations were loaded or updated.
    static Lumaro::Event<>& OnTranslationUpdated();

    // The locale whose document was loaded last; empty before any.
    const std::string& CurrentLocale() const { return mCurrentLocale; }
    const std::map<std::string, std::string>& Translations() const { return mTranslations; }
    bool IsDuplicate() const { return mDuplicate; }

private:
    void LoadLocalTranslations();
    std::optional<Translation> ReadDocument(const std::string& path, bool logMissing) const;
    void Apply(const Translation& translation);
    void OnUpdateAnswer(const std::string& locale, const platform::HttpResponse* response, bool success);
    std::string LocaleDirectory() const;

    Options mOptions;
    platform::IPreferences& mPreferences;
    LocaleSource mDeviceLocale;
    TranslationRequest mRequest;
    bool mDuplicate = false;

    std::map<std::string, std::string> mTranslations;
    std::string mCurrentLocale;
    platform::LifetimeGuard mLifetime;  // answers after destruction are dropped
};

}  // namespace Lumaro::Client
