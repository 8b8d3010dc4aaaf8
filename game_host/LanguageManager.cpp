/*
 * Keeps one process-wide map of translated texts and refreshes it from local documents and from
 * network answers. Construction registers the instance and fills the map, the packaged document
 * first and a downloaded one on top; static lookups then read through the registered instance.
 * Start and each return to the foreground send a request, whose answer is parsed, saved, merged
 * into the map and announced through a static event, in that order. The entity tag is stored last,
 * because a later 304 answer brings no document and leaves the app with what it has on disk.
 */
#include "game_host/LanguageManager.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace Lumaro::Client {

namespace fs = std::filesystem;
using platform::Debug::Log;
using platform::Debug::LogError;
using platform::Debug::LogWarning;

namespace {

constexpr const char* UTF8_BOM = "\xEF\xBB\xBF";

LanguageManager* sInstance = nullptr;

// A locale code usable as a file name of its own.
bool IsPlainName(const std::string& name) {
    // The length 3 is passed so that the NUL in the literal counts as a forbidden character
    // instead of ending the list. Without separators, and being neither "." nor "..", the name
    // stays directly inside the locale folder when joined to it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Compacts in place: out never passes i, so no unread character is overwritten. An "a", CR, LF,
// "b" becomes "ab", while a lone CR or LF stays.
std::string RemoveLineBreakPairs(std::string text) {
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        text[out++] = text[i];
    }
    text.resize(out);
    return text;
}

}  // namespace

void from_json(const nlohmann::json& j, Token& token) {
    platform::Json::Read(j, "key", token.Key);
    platform::Json::Read(j, "word", token.Word);
}

void to_json(nlohmann::ordered_json& j, const Token& token) {
    j = nlohmann::ordered_json{{"key", token.Key}, {"word", token.Word}};
}

void from_json(const nlohmann::json& j, Translation& translation) {
    platform::Json::Read(j, "Language", translation.Tokens);
    platform::Json::Read(j, "Locale", translation.Locale);
}

void to_json(nlohmann::ordered_json& j, const Translation& translation) {
    nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
    for (const Token& token : translation.Tokens) {
        nlohmann::ordered_json t;
        to_json(t, token);
        tokens.push_back(std::move(t));
    }
    j = nlohmann::ordered_json{{"Language", std::move(tokens)}, {"Locale", translation.Locale}};
}

LanguageManager::LanguageManager(Options options, platform::IPreferences& preferences,
                                 LocaleSource deviceLocale, TranslationRequest request)
    : mOptions(std::move(options)),
      mPreferences(preferences),
      mDeviceLocale(std::move(deviceLocale)),
      mRequest(std::move(request)) {
    // A duplicate returns before touching the disk or the map; mDuplicate later keeps its Start
    // and OnPause from sending requests.
    if (sInstance) {
        mDuplicate = true;
        LogWarning("LanguageManager: destroying duplicate instance: " + mOptions.Name);
        return;
    }
    // Must precede LoadLocalTranslations, which asks GetCurrentLocale for the device code; with no
    // instance registered that would answer the default locale.
    sInstance = this;
    std::error_code ec;
    fs::create_directories(LocaleDirectory(), ec);
    if (ec)
        LogError("LanguageManager: cannot create " + LocaleDirectory() + ": " + ec.message());
    LoadLocalTranslations();
}

LanguageManager::~LanguageManager() {
    // A duplicate being destroyed must not unregister the first manager.
    if (sInstance == this)
        sInstance = nullptr;
}

void LanguageManager::OnDestroy() {
    // The callback in CheckForUpdate captures this; closing the guard keeps a late answer from
    // reaching it.
    mLifetime.Close();
}

LanguageManager* LanguageManager::Instance() {
    return sInstance;
}

Lumaro::Event<>& LanguageManager::OnTranslationUpdated() {
    // The event belongs to no manager, so screens can subscribe before one is constructed.
    static Lumaro::Event<> event;
    return event;
}

std::string LanguageManager::GetText(const std::string& key, const std::optional<std::string>& defaultText) {
    if (sInstance) {
        // Uses find rather than operator[], so a missing key is not inserted. A key translated to
        // an empty word counts as found and yields the empty text.
        auto it = sInstance->mTranslations.find(key);
        if (it != sInstance->mTranslations.end())
            return it->second;
    }
    return defaultText ? *defaultText : key;
}

std::string LanguageManager::GetCurrentLocale() {
    if (!sInstance || !sInstance->mDeviceLocale)
        return DEFAULT_LOCALE;
    const std::string locale = platform::ToLowerAscii(sInstance->mDeviceLocale());
    return locale.empty() ? std::string(DEFAULT_LOCALE) : locale;
}

std::string LanguageManager::LocaleDirectory() const {
    return (fs::path(mOptions.PersistentDataPath) / LOCALE_DIR).string();
}

std::optional<Translation> LanguageManager::ReadDocument(const std::string& path, bool logMissing) const {
    std::error_code ec;
    // The error_code overload does not throw; a folder or an inaccessible path counts as missing.
    if (!fs::is_regular_file(path, ec)) {
        if (logMissing)
            Log("LanguageManager: no document at " + path);
        return std::nullopt;
    }
    std::string error;
    auto text = platform::Files::ReadAll(path, &error);
    if (!text) {
        LogError("LanguageManager: cannot read " + path + ": " + error);
        return std::nullopt;
    }
    auto translation = platform::Json::Parse<Translation>(*text, &error);
    if (!translation)
        LogError("LanguageManager: cannot parse " + path + ": " + error);
    return translation;
}

void LanguageManager::Apply(const Translation& translation) {
    // Merges: words of known keys are replaced, and keys absent from the document keep their
    // earlier text.
    for (const Token& token : translation.Tokens)
        mTranslations[token.Key] = token.Word;
}

void LanguageManager::LoadLocalTranslations() {
    const std::string device = GetCurrentLocale();
    std::vector<std::string> candidates{device};
    // For "pt-br" the candidates are "pt-br", "pt" and the default; a code of two or three letters
    // is not shortened, leaving just itself and the default.
    if (device.size() > 3)
        candidates.push_back(device.substr(0, 2));
    candidates.push_back(mOptions.DefaultLocale);

    const fs::path packaged = fs::path(mOptions.ResourcesPath) / LOCALE_DIR;
    for (const std::string& candidate : candidates) {
        if (!IsPlainName(candidate))
            continue;
        // A document that is missing, unreadable or unparsable yields nothing and the next
        // candidate is tried; the first usable one ends the search.
        if (auto translation = ReadDocument((packaged / (candidate + ".json")).string(), false)) {
            mCurrentLocale = candidate;
            Apply(*translation);
            Log("LanguageManager: loaded the packaged translations for '" + candidate + "'");
            break;
        }
    }
    // Runs after the packaged pass so that downloaded words win for keys both documents hold,
    // while keys found only in the packaged one remain.
    for (const std::string& candidate : candidates) {
        if (!IsPlainName(candidate))
            continue;
        if (auto translation =
                ReadDocument((fs::path(LocaleDirectory()) / (candidate + ".json")).string(), false)) {
            mCurrentLocale = candidate;
            Apply(*translation);
            Log("LanguageManager: loaded the downloaded translations for '" + candidate + "'");
            break;
        }
    }
    OnTranslationUpdated().Raise();
}

void LanguageManager::Start() {
    if (!mDuplicate)
        CheckForUpdate();
}

void LanguageManager::OnPause(bool paused) {
    if (!paused && !mDuplicate)
        CheckForUpdate();
}

void LanguageManager::CheckForUpdate() {
    if (!mRequest)
        return;
    const std::string locale = GetCurrentLocale();
    Log(fmt::format("LanguageManager: checking for updates for '{0}'", locale));
    // The locale is captured by value, since the device's code may have changed by the time the
    // answer arrives.
    mRequest(locale, mLifetime.Bind([this, locale](const platform::HttpResponse* response, bool success) {
        OnUpdateAnswer(locale, response, success);
    }));
}

void LanguageManager::OnUpdateAnswer(const std::string& locale, const platform::HttpResponse* response,
                                     bool success) {
    if (!success || !response) {
        LogError(
            fmt::format("LanguageManager: request for language upgrade for '{0}' failed with error '{1}'",
                        locale, response ? response->error : std::string("no answer")));
        return;
    }
    // Tested before the empty body, because a 304 answer carries none and would otherwise be
    // logged as a warning.
    if (response->Header("status").find("304") != std::string::npos) {
        Log("LanguageManager: translations are up-to-date");
        return;
    }
    if (response->body.empty()) {
        LogWarning("LanguageManager: received empty translation data");
        return;
    }
    const std::string body = RemoveLineBreakPairs(response->body);
    const std::string etag = response->Header("ETAG");
    Log("LanguageManager: received translation data, ETAG: " + etag);

    std::string error;
    auto translation = platform::Json::Parse<Translation>(body, &error);
    if (!translation) {
        LogError("LanguageManager: cannot parse the translation for '" + locale + "': " + error);
        return;
    }

    // Saved before it is applied: a document that cannot be written changes nothing, so the texts
    // shown always match what the next start loads.
    bool saved = false;
    // The locale is taken from the answer and becomes a file name, hence the check.
    if (IsPlainName(translation->Locale)) {
        const std::string path = (fs::path(LocaleDirectory()) / (translation->Locale + ".json")).string();
        std::error_code ec;
        fs::create_directories(LocaleDirectory(), ec);
        if (!platform::Files::WriteAllAtomic(path, UTF8_BOM + platform::Json::Dump(*translation), &error)) {
            LogError("LanguageManager: cannot save " + path + ": " + error);
            return;
        }
        saved = true;
    } else {
        LogWarning("LanguageManager: not saving a translation whose locale is not a plain name: " +
                   translation->Locale);
    }

    // With device code "pt-br" and "pt" loaded locally, an answer for either is merged and
    // announced; one for "fr" leaves the map as it is.
    if (translation->Locale == locale || translation->Locale == mCurrentLocale) {
        Apply(*translation);
        OnTranslationUpdated().Raise();
    }

    // The tag stands for the saved document: stored only once that document is on disk.
    if (saved) {
        mPreferences.SetString(std::string(Config::ETAGKEY) + locale, etag);
        mPreferences.Save();
    }
}

}  // namespace Lumaro::Client
