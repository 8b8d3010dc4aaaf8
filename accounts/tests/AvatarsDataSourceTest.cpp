// The avatar catalogue and pictures against the stand-in portal: the entity-tag cache, the picture
// files, one download per picture with every caller answered, and damaged files.
#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/AvatarViews.h"
#include "accounts/AvatarsDataSource.h"
#include "accounts/tests/UserTestSupport.h"
#include "devstack/Faults.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::Client::testing {
namespace {

using Users::AvatarsDataSource;
namespace fs = std::filesystem;

class AvatarsTest : public UserModelTest {
protected:
    void SetUp() override {
        UserModelTest::SetUp();
        platform::AppPaths paths = platform::CurrentAppPaths();
        // The untouched paths are kept for TearDown because the current paths are shared by the
        // whole process. The new path has to be in place before StartApp, so that nothing started
        // there sees the old one.
        mSavedPaths = paths;
        paths.persistentDataPath = mDataDir.Path().string();
        platform::SetCurrentAppPaths(paths);
        StartApp();
    }
    void TearDown() override {
        // The source was built on mHttp and *mPortal, so it goes while the base fixture still
        // holds them.
        mAvatars.reset();
        platform::SetCurrentAppPaths(mSavedPaths);
        UserModelTest::TearDown();
    }
    void StartAvatars() {
        mAvatars = std::make_unique<AvatarsDataSource>(mHttp, *mPortal);
        mAvatars->Start();
        // An ASSERT in a helper returns from the helper only; a test that calls this goes on after
        // a failure here.
        ASSERT_TRUE(PumpUntil([&] { return !mAvatars->allTheAvatars().empty(); }));
    }
    size_t CatalogueRequests(int status) const {
        size_t n = 0;
        // Each matching record adds 1, since the condition is a bool added to a number. The
        // recorded path has no route prefix, unlike the paths given to AddFault.
        for (const auto& r : mStack->GetRecords().Get(DevStack::RecordKind::Portal))
            n += r["path"] == "/api/v2/avatars" && r["status"] == status;
        return n;
    }
    size_t PictureRequests(int id) const {
        return PortalRequests("GET", "/avatars/images/" + std::to_string(id) + ".png");
    }

    platform::AppPaths mSavedPaths;
    std::unique_ptr<AvatarsDataSource> mAvatars;
};

TEST_F(AvatarsTest, CatalogueIsCachedWithItsEntityTagAndA304KeepsIt) {
    StartAvatars();
    EXPECT_EQ(mAvatars->allTheAvatars().size(), 9u);
    EXPECT_EQ(mAvatars->allFacesAvatars().size(), 3u);
    EXPECT_EQ(mAvatars->allSportsAvatars().back().id, 9);
    EXPECT_EQ(CatalogueRequests(200), 1u);

    // A later run builds from the cache without asking; a refresh is conditional and keeps it.
    mAvatars = std::make_unique<AvatarsDataSource>(mHttp, *mPortal);
    mAvatars->Start();
    // No pumping happens between Start and this check, so the nine entries can only come from the
    // cache.
    EXPECT_EQ(mAvatars->allTheAvatars().size(), 9u);
    mAvatars->Refresh();
    ASSERT_TRUE(PumpUntil([&] { return CatalogueRequests(304) == 1; }));
    Settle(0.1);
    EXPECT_EQ(mAvatars->allTheAvatars().size(), 9u);
    EXPECT_EQ(CatalogueRequests(200), 1u);
}

TEST_F(AvatarsTest, EmptyAnswerAsksOnceMoreWithAStarAtMost) {
    const std::string path = std::string(DevStack::Routes::Portal) + "/api/v2/avatars";
    // The fault serves two requests and then leaves the list, so an empty fault list below means
    // that both were used.
    AddFault(DevStack::Fault::Answer(path, 200, "").Times(2));
    mAvatars = std::make_unique<AvatarsDataSource>(mHttp, *mPortal);
    mAvatars->Start();
    Settle(0.5);
    EXPECT_EQ(mStack->GetFaults().List().size(), 0u) << "two asks: the first and the one with \"*\"";
    EXPECT_TRUE(mAvatars->allTheAvatars().empty());
    Settle(0.3);
    // A third request would find no fault left, get the real catalogue and show up here as a 200.
    // The two faulted answers are not counted by this helper.
    EXPECT_EQ(CatalogueRequests(200), 0u) << "no third ask";
}

TEST_F(AvatarsTest, OneDownloadPerPictureAnswersEveryCallerAndLaterReadsTheFile) {
    // Requests before the catalogue wait for it.
    int answered = 0;
    mAvatars = std::make_unique<AvatarsDataSource>(mHttp, *mPortal);
    // Asked before Start, when there is no catalogue yet, so the callback has to be held until one
    // arrives. The pointer is tested before its id is read because a failed answer may carry no
    // sprite.
    mAvatars->GetSpriteAsync(
        4, [&](const Users::AvatarSprite* s, bool ok) { answered += ok && s && s->id == 4; }, false);
    mAvatars->Start();
    // The second caller must join while the first download is still running. Waiting for exactly
    // one download in flight guarantees that, and the single recorded request then shows that both
    // callers shared it.
    ASSERT_TRUE(PumpUntil([&] { return mAvatars->DownloadsInFlight() == 1; }));
    mAvatars->GetSpriteAsync(
        4, [&](const Users::AvatarSprite* s, bool ok) { answered += ok && s && s->id == 4; }, false);
    ASSERT_TRUE(PumpUntil([&] { return answered == 2; }));
    EXPECT_EQ(PictureRequests(4), 1u);
    EXPECT_TRUE(fs::exists(mAvatars->PicturePath(4)));

    // A new run reads the file; a damaged file is replaced by a fresh download.
    mAvatars = std::make_unique<AvatarsDataSource>(mHttp, *mPortal);
    mAvatars->Start();
    bool fromFile = false;
    mAvatars->GetSpriteAsync(
        4, [&](const Users::AvatarSprite*, bool ok) { fromFile = ok; }, true);
    // Nothing is pumped after the call, so the callback must have run inside GetSpriteAsync.
    EXPECT_TRUE(fromFile) << "answered at once from the file";
    EXPECT_EQ(PictureRequests(4), 1u);

    // Picture 5 has not been downloaded in this test, so the one request counted below is the one
    // that replaces these bytes.
    ASSERT_TRUE(platform::Files::WriteAllAtomic(mAvatars->PicturePath(5), "not a picture at all"));
    // An optional tells "not answered yet" from "answered with a failure"; a plain bool would blur
    // the two.
    std::optional<bool> fifth;
    mAvatars->GetSpriteAsync(
        5, [&](const Users::AvatarSprite*, bool ok) { fifth = ok; }, true);
    ASSERT_TRUE(PumpUntil([&] { return fifth.has_value(); }));
    EXPECT_TRUE(*fifth);
    EXPECT_EQ(PictureRequests(5), 1u);
    EXPECT_TRUE(AvatarsDataSource::LooksLikePicture(*platform::Files::ReadAll(mAvatars->PicturePath(5))));
}

TEST_F(AvatarsTest, FailingPictureIsRetriedABoundedNumberOfTimes) {
    StartAvatars();
    const std::string path = std::string(DevStack::Routes::Portal) + "/api/v2/avatars/images/7.png";
    // Ten is more than the source will use, so the count left over measures its attempts: 10 - 4 =
    // 6 remain.
    AddFault(DevStack::Fault::Answer(path, 404, "{}").Times(10));
    int ok = 0, failures = 0;
    mAvatars->GetSpritesAsync(
        [&](const Users::AvatarSprite* s, bool success) {
            if (success && s)
                ++ok;
            else
                ++failures;
        },
        nullptr);
    ASSERT_TRUE(PumpUntil([&] { return failures == 1; }));
    // Extra time after the first failure would expose a second failure callback or another retry.
    // With nine pictures and one failing, eight successes are expected.
    Settle(0.3);
    EXPECT_EQ(ok, 8);
    EXPECT_EQ(failures, 1) << "one final failure";
    ASSERT_EQ(mStack->GetFaults().List().size(), 1u);
    EXPECT_EQ(mStack->GetFaults().List()[0].fault.count, 10 - 4)
        << "the first download and three retry passes";
}

struct Header final : Screens::UserWidget::IView {
    std::string nickname;
    ImageHandle avatar;
    int avatarSets = 0;
    void SetNicknameText(const std::string& t) override { nickname = t; }
    void SetDynamicText(const std::string&) override {}
    void SetAvatar(const ImageHandle& p) override {
        avatar = p;
        ++avatarSets;
    }
    void SetAvatarVisible(bool) override {}
    void SetLogoutVisible(bool) override {}
    void SetBackVisible(bool) override {}
};

struct Grid final : Screens::AvatarSelectView::IView {
    std::map<int32_t, bool> cells;
    // A new cell starts inactive. Cells are keyed by id, so adding one twice does not raise the
    // count the test waits for.
    void AddCell(const Users::AvatarSprite& s) override { cells[s.id] = false; }
    void SetCellActive(int32_t id, bool active) override { cells[id] = active; }
};

TEST_F(AvatarsTest, PickedAvatarIsStoredOnThePortalAndShownInTheHeader) {
    StartAvatars();
    UI::testing::RecordingSurface headerSurface, gridSurface;
    Header header;
    Grid grid;
    mUsers->CurrentUser().SetAvatarId(3);
    // The picker below receives a pointer to this widget, so the widget is declared first and
    // destroyed after it.
    Screens::UserWidget widget(headerSurface,
                               {header, *mUsers, *mAuth, *mAvatars, mDialogs, mAnalytics, nullptr, {}});
    EXPECT_EQ(header.avatar, nullptr) << "a guest shows the default picture whatever id is stored";
    EXPECT_EQ(header.nickname.rfind("Hey ", 0), 0u);

    SignIn();
    Screens::AvatarSelectView picker(gridSurface, {grid, *mAvatars, *mUsers, *mPortal, mAnalytics, &widget});
    picker.Initialize();
    ASSERT_TRUE(PumpUntil([&] { return grid.cells.size() == 9; }));
    picker.SelectAvatar(6);
    // Both cells are checked without pumping: the highlight moves from 3 to 6 before the portal
    // has answered.
    EXPECT_TRUE(grid.cells[6]);
    EXPECT_FALSE(grid.cells[3]);
    // The picture arrives later than the highlight, and the handle is null until then, hence the
    // test before Source is read.
    ASSERT_TRUE(PumpUntil([&] { return header.avatar && header.avatar->Source.ends_with("6.png"); }));
    ASSERT_TRUE(PumpUntil([&] { return PortalRequests("POST", "/player/avatar") == 1; }));
    const auto last = mStack->GetRecords().Get(DevStack::RecordKind::Portal).back();
    EXPECT_EQ(last["status"], 200);
}

}  // namespace
}  // namespace Lumaro::Client::testing
