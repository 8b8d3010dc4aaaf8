// The name list, the content filter client and the nickname pop-up against the stand-in filter.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/Nicknames.h"
#include "accounts/tests/UserTestSupport.h"
#include "devstack/ContentFilterStandIn.h"
#include "platform/Files.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::Client::testing {
namespace {

using Screens::EnterNicknameView;
using Users::ContentFilter;

// Tests three layers of nickname handling: the list of ready-made names, the content filter
// client, and the pop-up that feeds typed text to the filter and stores the verdict on the user.
// Submit types a name and pumps until the pop-up has either closed or raised a dialog, after which
// a test reads the user's state and the filter's records. A verification code on the user marks an
// approved name; a custom name without one is pending and stays hidden behind another nickname.
// The list tests need no app and run on a temporary directory.
struct NameInput final : EnterNicknameView::IView {
    std::string text;
    // Both marks start as true so that finding them false after Enter proves that the pop-up hid
    // them.
    bool enabled = true, valid = true, invalid = true;
    std::string InputText() const override { return text; }
    void SetSubmitEnabled(bool e) override { enabled = e; }
    void SetValidVisible(bool v) override { valid = v; }
    void SetInvalidVisible(bool v) override { invalid = v; }
};

class NicknameTest : public UserModelTest {
protected:
    void SetUp() override {
        UserModelTest::SetUp();
        StartApp();
        mFilter = std::make_unique<ContentFilter>(mHttp, *mUsers, *mAuth);
        mPopup = std::make_unique<EnterNicknameView>(
            mSurface,
            EnterNicknameView::Collaborators{mInput, *mUsers, *mFilter, mDialogs, mAnalytics, nullptr});
        mPopup->Enter();
    }
    void TearDown() override {
        // The pop-up was built on the filter, so it goes first.
        mPopup.reset();
        mFilter.reset();
        UserModelTest::TearDown();
    }
    void Submit(const std::string& text) {
        mInput.text = text;
        mPopup->SubmitNameAsync();
        // A submission ends in one of two ways: the input is enabled again with a dialog open, or
        // the pop-up is gone. A dialog left over from an earlier submission could satisfy the
        // first, so tests confirm it before they submit again.
        PumpUntil([&] { return (mInput.enabled && !mDialogs.Open().empty()) || !mPopup->IsVisible(); });
    }
    std::vector<nlohmann::ordered_json> FilterRecords() const {
        return mStack->GetRecords().Get(DevStack::RecordKind::ContentFilter);
    }
    std::string Title() const { return mDialogs.Open().empty() ? "" : mDialogs.Open().back().title; }

    UI::testing::RecordingSurface mSurface;
    NameInput mInput;
    std::unique_ptr<ContentFilter> mFilter;
    std::unique_ptr<EnterNicknameView> mPopup;
};

TEST_F(NicknameTest, ShortNamesAreRefusedLocallyAndOthersGoUpperCase) {
    EXPECT_FALSE(mInput.valid);
    EXPECT_FALSE(mInput.invalid);
    // Three characters but only two letters, and it is refused, while the three letters of "abc"
    // go through. The empty records show that the filter was not asked.
    Submit("A B");
    EXPECT_EQ(Title(), "Invalid Name");
    EXPECT_TRUE(FilterRecords().empty());
    mDialogs.Confirm();

    Submit("abc");
    ASSERT_EQ(FilterRecords().size(), 1u);
    EXPECT_EQ(FilterRecords()[0]["nickname"], "ABC");
    EXPECT_EQ(FilterRecords()[0]["uid"], mUsers->Uid());
    EXPECT_FALSE(mPopup->IsVisible()) << "an approved name closes the pop-up";
    EXPECT_EQ(mUsers->Nickname(), "ABC");
    EXPECT_FALSE(mUsers->VerificationCode().empty());
}

TEST_F(NicknameTest, RefusedNameShowsTheFilterDialogAndKeepsTheNickname) {
    mUsers->CurrentUser().SetNickname(1, true);
    // Taken after a nickname has been set, so the comparison below would notice a refused name
    // replacing it.
    const std::string before = mUsers->Nickname();
    Submit("grumpy guy");
    EXPECT_EQ(Title(), "Name rejected");
    EXPECT_EQ(mDialogs.Open().back().body, "name-not-approved");
    EXPECT_TRUE(mInput.invalid);
    EXPECT_EQ(mUsers->Nickname(), before);
    EXPECT_TRUE(mUsers->CustomNickname().empty());
}

TEST_F(NicknameTest, NameForReviewIsKeptPendingBehindARandomListName) {
    Submit("review later");
    EXPECT_EQ(Title(), "Verification Required");
    mDialogs.Confirm();
    EXPECT_EQ(mUsers->CurrentUser().CustomName(), "REVIEW LATER");
    // Without a code the name is pending: it is stored as the custom name but must not be what
    // others see.
    EXPECT_TRUE(mUsers->VerificationCode().empty());
    EXPECT_NE(mUsers->Nickname(), "REVIEW LATER") << "a pending name is not shown";
    EXPECT_FALSE(mUsers->Nickname().empty());
}

TEST_F(NicknameTest, ReCheckAtSignInApprovesAPendingNameWithoutMovingTheTimestamp) {
    mUsers->CurrentUser().SetNickname("calm fox", "", false, false);
    const auto stamp = mUsers->CurrentUser().UserData().GetUpdatedAt();
    // Raises the event by hand, which starts the re-check without a real sign-in.
    mAuth->OnLoggedIn();
    ASSERT_TRUE(PumpUntil([&] { return !mUsers->VerificationCode().empty(); }));
    EXPECT_EQ(mUsers->Nickname(), "CALM FOX");
    // The time was read after the name was set, so this proves that the approval itself did not
    // count as a change by the player.
    EXPECT_EQ(mUsers->CurrentUser().UserData().GetUpdatedAt(), stamp);
}

TEST_F(NicknameTest, FilterRefusingTheCredentialGivesTheRetryDialog) {
    Config::Reset();
    Settings settings;
    settings.hasLocal = true;
    settings.local.baseUrl = mStack->BaseUrl();
    settings.local.accounts.portalUrl = mStack->PortalUrl();
    settings.local.accounts.authUrl = mStack->AuthUrl();
    settings.local.gatewayUrl = mStack->BaseUrl() + "/gateway";
    settings.contentFilterAuthorization = "Bearer not-the-token";
    Config::Initialise(mPrefs, settings);
    Submit("steady");
    EXPECT_EQ(Title(), "Some Error Occured");
    EXPECT_EQ(FilterRecords().back()["status"], 401);
    EXPECT_TRUE(mUsers->CustomNickname().empty());
}

TEST(NicknameLabel, IsJsonOfThePlayersKindAndName) {
    // An empty name gives an empty label and not a JSON object.
    EXPECT_EQ(EnterNicknameView::ApprovalLabel(true, ""), "");
    // The name contains quotes and a backslash, which have to be escaped. Parsing the label and
    // comparing the name proves that they survive.
    const auto label = nlohmann::json::parse(EnterNicknameView::ApprovalLabel(false, "SAY \"HI\"\\"));
    EXPECT_EQ(label["type"], "guest");
    EXPECT_EQ(label["name"], "SAY \"HI\"\\");
    EXPECT_EQ(nlohmann::json::parse(EnterNicknameView::ApprovalLabel(true, "ABC"))["type"], "user");
}

TEST(NamesList, ParsesLinesAndReadsTheResourceAgainAfterAnUpdate) {
    platform::testing::TempDirectory dir;
    platform::testing::MemoryPreferences prefs;
    int resourceReads = 0;
    std::string resource = "1,SWIFT FOX\n2,BRAVE OWL\nnot-a-number,X\nno comma line\n40,LUCKY CAT\r\n";
    // The resource and its counter are captured by reference, so changing the text later affects
    // what the next object reads, and the counter covers all objects.
    auto make = [&](const std::string& version) {
        return std::make_unique<Users::NamesDataSource>(
            prefs, dir.Path().string(),
            [&]() -> std::optional<std::string> {
                ++resourceReads;
                return resource;
            },
            version);
    };
    auto names = make("1.0");
    EXPECT_EQ(names->GetName(2), "BRAVE OWL");
    EXPECT_EQ(names->GetName(40), "LUCKY CAT");
    EXPECT_EQ(names->GetName(3), std::nullopt);
    // Five lines give three names: the one with a bad number and the one without a comma are
    // skipped, and the carriage return after LUCKY CAT is dropped.
    EXPECT_EQ(names->allNames().size(), 3u);
    // This is the largest id and not the number of names, as ids may have gaps.
    EXPECT_EQ(names->highestNicknameId(), 40);
    EXPECT_EQ(resourceReads, 1);

    resource = "1,CHANGED\n";
    EXPECT_EQ(make("1.0")->GetName(1), "SWIFT FOX") << "the same version reads the saved file";
    EXPECT_EQ(resourceReads, 1);
    EXPECT_EQ(make("1.1")->GetName(1), "CHANGED") << "an update reads the resource again";
    EXPECT_EQ(resourceReads, 2);

    // What a power cut can leave of the unflushed copy: an empty file under a matching version.
    ASSERT_TRUE(platform::Files::WriteAllAtomic((dir.Path() / "nicknames.dat").string(), ""));
    EXPECT_EQ(make("1.1")->GetName(1), "CHANGED") << "an empty copy is made again from the resource";
    EXPECT_EQ(resourceReads, 3);
    // The saved copy has been filled again as well, so the next run need not read the resource.
    EXPECT_EQ(platform::Files::ReadAll((dir.Path() / "nicknames.dat").string()), "1,CHANGED\n");

    const auto& pool = Users::NamesDataSource::mRandomNameIndexes;
    // The choice is random, so fifty draws are tested for membership in the pool and not for
    // particular values.
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(std::find(pool.begin(), pool.end(), names->GetRandomNameId()), pool.end());
}

}  // namespace
}  // namespace Lumaro::Client::testing
