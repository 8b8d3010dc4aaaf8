// Translations: the packaged and downloaded documents at start, the lookup, and the portal's
// updates with their entity tags.
#include "game_host/LanguageManager.h"

#include <map>

#include "foundation/Config.h"
#include "game_host/tests/GameHostTestSupport.h"
#include "platform/Files.h"

namespace Lumaro::Client::GameHost::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Words = std::map<std::string, std::string>;

// UTF-8 byte order mark. Saved documents begin with it, so loading has to accept it in front of
// the JSON.
constexpr const char* kBom = "\xEF\xBB\xBF";

Json Document(const std::string& locale, const Words& words) {
    Json tokens = Json::array();
    for (const auto& [key, word] : words)
        tokens.push_back({{"key", key}, {"word", word}});
    return {{"Language", tokens}, {"Locale", locale}};
}

// The assertion returns from this helper alone: a failed write marks the test as failed, but the
// caller carries on.
void WriteDocument(const fs::path& dir, const std::string& locale, const std::string& text) {
    fs::create_directories(dir);
    ASSERT_TRUE(platform::Files::WriteAllAtomic((dir / (locale + ".json")).string(), text));
}

// Packaged and downloaded documents are searched separately, each from the full locale to its
// two-letter form to the default, and the downloaded one is laid over the packaged one. For fr-CA
// with packaged fr and downloaded fr-ca, "OK" becomes "Correct" while "Cancel" keeps "Annuler"
// from fr. The default is not merged beneath a match, so "Only en" stays untranslated under fr.
TEST(LanguageManagerStartTest, PackagedThenDownloadedDocumentsOfTheFirstMatchingLocale) {
    struct Case {
        std::string device;
        std::map<std::string, std::string> packaged;    // locale -> document text
        std::map<std::string, std::string> downloaded;  // likewise
        // Locale of the document applied last, not of the device; empty when no document was
        // found.
        std::string current;
        Words expected;  // key -> text (the key itself when untranslated)
    };
    const std::string fr = Document("fr", {{"Cancel", "Annuler"}, {"OK", "D'accord"}}).dump();
    const std::string en = Document("en", {{"Cancel", "Cancel"}, {"Only en", "English"}}).dump();
    const std::string frCa = Document("fr-ca", {{"OK", "Correct"}}).dump();
    const std::vector<Case> cases = {
        {"fr-CA",
         {{"fr", fr}, {"en", en}},
         {},
         "fr",
         {{"Cancel", "Annuler"}, {"OK", "D'accord"}, {"Only en", "Only en"}}},
        {"fr-CA",
         {{"fr", fr}, {"en", en}},
         {{"fr-ca", kBom + frCa}},
         "fr-ca",
         {{"Cancel", "Annuler"}, {"OK", "Correct"}}},
        // Three letters or fewer: no two-letter fallback, straight to the default.
        {"fra", {{"fr", fr}, {"en", en}}, {}, "en", {{"Cancel", "Cancel"}, {"OK", "OK"}}},
        {"de", {{"en", en}}, {}, "en", {{"Only en", "English"}}},
        // An unreadable document is passed over for the next candidate.
        {"fr-ca", {{"fr-ca", "{not json"}, {"fr", fr}}, {}, "fr", {{"OK", "D'accord"}}},
        {"de", {}, {}, "", {{"Cancel", "Cancel"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + " -> " + c.current);
        platform::testing::TempDirectory resources, data;
        for (const auto& [locale, text] : c.packaged)
            WriteDocument(resources.Path() / "Locale", locale, text);
        for (const auto& [locale, text] : c.downloaded)
            WriteDocument(data.Path() / "Locale", locale, text);
        platform::testing::MemoryPreferences prefs;
        int updates = 0;
        // Subscribed before the manager exists, because its constructor raises the event: once,
        // whether two documents were applied or none.
        auto subscription = LanguageManager::OnTranslationUpdated().Subscribe([&] { ++updates; });
        // Declared last in the loop body, so it is destroyed before the preferences and
        // directories it was given, and is gone before the next case builds its own. A surviving
        // one would turn that next manager into a duplicate.
        LanguageManager manager({resources.Path().string(), data.Path().string()}, prefs,
                                [&] { return c.device; }, {});
        EXPECT_EQ(manager.CurrentLocale(), c.current);
        EXPECT_EQ(updates, 1);
        for (const auto& [key, text] : c.expected)
            EXPECT_EQ(LanguageManager::GetText(key), text) << key;
        // Cases without downloads never create this directory themselves, so the manager must have
        // made it.
        EXPECT_TRUE(fs::is_directory(data.Path() / "Locale"));
    }
}

TEST(LanguageManagerStartTest, LookupFallsBackToTheDefaultTextThenTheKey) {
    platform::testing::TempDirectory resources, data;
    WriteDocument(resources.Path() / "Locale", "en", Document("en", {{"Cancel", "Cancel it"}}).dump());
    platform::testing::MemoryPreferences prefs;
    // The static calls work without an instance, giving the default text and "en". This needs
    // earlier tests to have destroyed their managers.
    EXPECT_EQ(LanguageManager::GetText("Cancel", "before any manager"), "before any manager");
    EXPECT_EQ(LanguageManager::GetCurrentLocale(), "en");
    LanguageManager manager({resources.Path().string(), data.Path().string()}, prefs, [] { return "EN-GB"; },
                            {});
    // The static call gives the device's locale in lower case, even though the texts come from the
    // "en" document; CurrentLocale() names the loaded document instead.
    EXPECT_EQ(LanguageManager::GetCurrentLocale(), "en-gb");
    EXPECT_EQ(LanguageManager::GetText("Cancel"), "Cancel it");
    EXPECT_EQ(LanguageManager::GetText("Cancel", "other"), "Cancel it");
    EXPECT_EQ(LanguageManager::GetText("Missing", "Default text"), "Default text");
    EXPECT_EQ(LanguageManager::GetText("Missing"), "Missing");

    platform::testing::LogCapture log;
    // Built while the first manager is alive, so it marks itself a duplicate and leaves the
    // instance, and with it the locale, untouched.
    LanguageManager second({resources.Path().string(), data.Path().string(), "en", "Second"}, prefs,
                           [] { return "fr"; }, {});
    EXPECT_TRUE(second.IsDuplicate());
    EXPECT_EQ(log.Count(LogType::Warning, "LanguageManager: destroying duplicate instance: Second"), 1);
    EXPECT_EQ(LanguageManager::Instance(), &manager);
    EXPECT_EQ(LanguageManager::GetCurrentLocale(), "en-gb");
}

TEST(LanguageManagerStartTest, ShippedDocumentsReadAndCarryTheCalendarTexts) {
    platform::testing::TempDirectory data;
    platform::testing::MemoryPreferences prefs;
    for (const char* locale : {"en", "fr"}) {
        SCOPED_TRACE(locale);
        LanguageManager manager({LUMARO_TEST_RESOURCES_DIR, data.Path().string()}, prefs,
                                [&] { return locale; }, {});
        EXPECT_EQ(manager.CurrentLocale(), locale);
        for (const char* key : {"Calender Event", "Cancel", "A new event will be added", "OK"})
            EXPECT_TRUE(manager.Translations().count(key)) << key;
    }
    // Both managers are gone by now, so the lookup gives back the key.
    EXPECT_EQ(LanguageManager::GetText("Cancel"), "Cancel");
}

// Runs update checks against the fixture's portal for the locale fr-ca. Answers arrive
// asynchronously, so the tests recognise a handled answer by its log line.
class LanguageUpdateTest : public GameHostTest {
protected:
    void SetUp() override {
        GameHostTest::SetUp();
        // The check at start is answered (the portal has no document yet) before a test begins.
        ASSERT_TRUE(PumpUntil([&] { return Answers() > 0; }));
        Settle();
    }
    // Runs one check to its end. The count is taken before the request because the log still holds
    // earlier answers; waiting for a count above zero would succeed at once on the answer from the
    // start.
    void Check() {
        const int answers = Answers();
        mLanguages->CheckForUpdate();
        ASSERT_TRUE(PumpUntil([&] { return Answers() > answers; })) << "no answer was handled";
        Settle();
    }
    // Sums the log lines that mark a handled answer. A body that cannot be parsed counts through
    // its "received translation data" line, as the parse error is not among these; rewording any
    // of the four makes Check time out.
    int Answers() const {
        return mLog.Count(LogType::Log, "LanguageManager: translations are up-to-date") +
               mLog.Count(LogType::Log, "LanguageManager: received translation data, ETAG: ") +
               mLog.Count(LogType::Warning, "LanguageManager: received empty translation data") +
               mLog.Count(LogType::Error, "LanguageManager: request for language upgrade for 'fr-ca' failed");
    }
    std::string StoredTag() const {
        return mPrefs.GetString(std::string(Config::ETAGKEY) + "fr-ca", "<none>");
    }
    fs::path Downloaded(const std::string& locale) const {
        return mData.Path() / "Locale" / (locale + ".json");
    }
    // Collects the If-None-Match values of the translation requests in recorded order, so the last
    // is the newest. Recorded paths lack the portal's route prefix, which fault paths do carry.
    std::vector<std::string> SentTags() const {
        std::vector<std::string> tags;
        for (const auto& r : mStack->Recorded().Get(DevStack::RecordKind::Portal))
            if (r["path"] == "/api/v2/get_translation")
                tags.push_back(r["ifNoneMatch"]);
        return tags;
    }
};

TEST_F(LanguageUpdateTest, ANewDocumentIsSavedAppliedAndItsTagSentNextTime) {
    const Json document = Document("fr-ca", {{"Cancel", "Annuler"}, {"New", "Nouveau"}});
    mPortalService->SetTranslation("fr-ca", document);
    int updates = 0;
    auto subscription = LanguageManager::OnTranslationUpdated().Subscribe([&] { ++updates; });

    Check();
    EXPECT_EQ(LanguageManager::GetText("New"), "Nouveau");
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(StoredTag(), mPortalService->TranslationEtag("fr-ca"));
    EXPECT_EQ(platform::Files::ReadAll(Downloaded("fr-ca").string()), kBom + document.dump());
    EXPECT_TRUE(mLog.Contains("LanguageManager: checking for updates for 'fr-ca'"));

    // Unchanged on the portal: the tag goes along and the answer changes nothing.
    Check();
    EXPECT_EQ(mLog.Count(LogType::Log, "LanguageManager: translations are up-to-date"), 1);
    EXPECT_EQ(updates, 1);
    // Fatal, since back() on an empty list is undefined.
    ASSERT_GE(SentTags().size(), 2u);
    EXPECT_EQ(SentTags().back(), StoredTag());

    // The next start loads the saved document.
    mRegistry.DestroyAll();
    // The fixture's manager had to go first, or this one would be the duplicate and load nothing
    // of its own.
    LanguageManager next({mResources.Path().string(), mData.Path().string()}, mPrefs, [] { return "fr-ca"; },
                         {});
    EXPECT_EQ(next.CurrentLocale(), "fr-ca");
    EXPECT_EQ(LanguageManager::GetText("New"), "Nouveau");
}

// The file name follows the Locale inside the document, here "de", while the tag is stored under
// the requested fr-ca. The texts change only when the two agree.
TEST_F(LanguageUpdateTest, ADocumentOfAnotherLocaleIsSavedButNotApplied) {
    mPortalService->SetTranslation("fr-ca", Document("de", {{"Cancel", "Abbrechen"}}));
    Check();
    EXPECT_EQ(LanguageManager::GetText("Cancel"), "Cancel");
    EXPECT_TRUE(fs::exists(Downloaded("de")));
    EXPECT_EQ(StoredTag(), mPortalService->TranslationEtag("fr-ca"));
}

TEST_F(LanguageUpdateTest, UnsavableDocumentsChangeNothingAndLeaveNoTag) {
    // A document the portal names with a path is never written anywhere.
    mPortalService->SetTranslation("fr-ca", Document("../../escaped", {{"Cancel", "Escaped"}}));
    Check();
    EXPECT_EQ(StoredTag(), "<none>");
    // From the Locale directory, "../../escaped" would land beside the data directory; the level
    // in between is checked too.
    EXPECT_FALSE(fs::exists(mData.Path() / "escaped.json"));
    EXPECT_FALSE(fs::exists(mData.Path().parent_path() / "escaped.json"));
    EXPECT_EQ(LanguageManager::GetText("Cancel"), "Cancel");

    // A save that fails leaves the texts as they were.
    fs::create_directories(Downloaded("fr-ca"));
    // A directory now occupies the name fr-ca.json, so the file cannot be written. The tag must
    // stay unset as well: sending it would let the portal answer "unchanged" for a document that
    // was never saved.
    mPortalService->SetTranslation("fr-ca", Document("fr-ca", {{"Cancel", "Annuler"}}));
    Check();
    EXPECT_EQ(mLog.Count(LogType::Error, "LanguageManager: cannot save "), 1);
    EXPECT_EQ(LanguageManager::GetText("Cancel"), "Cancel");
    EXPECT_EQ(StoredTag(), "<none>");
}

TEST_F(LanguageUpdateTest, FailedEmptyAndBrokenAnswersLeaveTheTexts) {
    const std::string path = std::string(DevStack::Routes::Portal) + "/api/v2/get_translation";
    struct Case {
        int status;
        std::string body;
        LogType type;
        std::string line;
    };
    const std::vector<Case> cases = {
        {500, "{}", LogType::Error,
         "LanguageManager: request for language upgrade for 'fr-ca' failed with error '"},
        {200, "", LogType::Warning, "LanguageManager: received empty translation data"},
        {200, "[1,2", LogType::Error, "LanguageManager: cannot parse the translation for 'fr-ca'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Limited to one request, so the fault is used up by this round's Check and cannot leak
        // into the next.
        mStack->HttpFaults().Add(DevStack::Fault::Answer(path, c.status, c.body).Times(1));
        // Compared as a difference, because the log may already hold the same line from an earlier
        // answer.
        const int before = mLog.Count(c.type, c.line);
        Check();
        EXPECT_EQ(mLog.Count(c.type, c.line), before + 1);
        EXPECT_EQ(StoredTag(), "<none>");
    }
    // Line break pairs are dropped before parsing, even inside texts.
    mStack->HttpFaults().Add(
        DevStack::Fault::Answer(
            path, 200,
            "{\"Locale\":\"fr-ca\",\r\n\"Language\":[{\"key\":\"Cancel\",\"word\":\"Annu\r\nler\"}]}")
            .Times(1));
    // A raw line break inside a JSON string is invalid, so this body parses only once the pair is
    // removed, which joins "Annu" and "ler".
    Check();
    EXPECT_EQ(LanguageManager::GetText("Cancel"), "Annuler");
}

}  // namespace
}  // namespace Lumaro::Client::GameHost::testing
