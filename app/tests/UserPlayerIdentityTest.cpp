// The user model as the session sees the player: the adapter relays the user manager's nickname
// and avatar changes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/INamesDataSource.h"
#include "accounts/LumaroUserData.h"
#include "accounts/UserManager.h"
#include "analytics/AnalyticsManager.h"
#include "app/UserPlayerIdentity.h"
#include "platform/FrameLoop.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/MemoryPreferences.h"
#include "platform/testing/MemorySecretStore.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::testing {
namespace {

using Users::Data::LumaroUserData;

// A fixed name list that keeps results predictable: ids 1 to 3 have names, and another id gives
// nullopt.
class ListNames final : public Users::INamesDataSource {
public:
    std::optional<std::string> GetName(int id) override {
        auto it = mNames.find(id);
        return it == mNames.end() ? std::nullopt : std::optional(it->second);
    }
    // Walks the pool in a circle instead of drawing at random: 3, 2, 3, 2 and so on.
    int GetRandomNameId() override { return mPool[mNext++ % mPool.size()]; }

private:
    std::map<int, std::string> mNames{{1, "SWIFT FOX"}, {2, "BRAVE OWL"}, {3, "LUCKY CAT"}};
    std::vector<int> mPool{3, 2};
    size_t mNext = 0;
};

// Holds what a UserManager is built from. Members are destroyed in reverse order, so the clock and
// the task controller stand before the loop that is built on them.
class UserManagerTest : public ::testing::Test {
protected:
    // The manager is given the fixture's own objects, the names by pointer, so it must not outlive
    // the fixture. A test keeps it in a local variable, which goes first.
    std::unique_ptr<Users::UserManager> Create() {
        auto users = std::make_unique<Users::UserManager>(Users::UserManager::Collaborators{
            mPrefs, mSecrets, mClock, mLoop.Tasks(), mDeviceInfo, mAnalytics, mDataDir.Path().string()});
        users->SetNamesDataSource(&mNames);
        return users;
    }
    // Opens the same preferences and secrets the manager was given, so a test can read what was
    // saved without asking the manager.
    Users::Data::UserDataStorage Storage() { return {mPrefs, mSecrets}; }

    platform::testing::TempDirectory mDataDir;
    platform::testing::ManualClock mClock;
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{mClock, mTasks};
    platform::testing::MemoryPreferences mPrefs;
    platform::testing::MemorySecretStore mSecrets;
    platform::linux_impl::LinuxDeviceInfo mDeviceInfo;
    AnalyticsManager mAnalytics;
    ListNames mNames;
    platform::testing::LogCapture mCapture;
};

TEST_F(UserManagerTest, NicknameChangesAreAnnouncedAndKeepAPendingCustomName) {
    auto users = Create();
    App::UserPlayerIdentity identity(*users);
    std::vector<std::string> nicknames;
    std::vector<int32_t> avatars;
    // The returned subscriptions are kept in variables so that they last through the edits below.
    auto n =
        identity.NicknameChanged().Subscribe([&](const std::string& name) { nicknames.push_back(name); });
    auto a = identity.AvatarChanged().Subscribe([&](int32_t id) { avatars.push_back(id); });
    Users::User& user = users->CurrentUser();

    user.SetNickname("River", "", false, true);  // waiting for the content filter
    // The list name is shown at once, while the custom name stays stored and unverified beside it.
    user.SetNickname(1, true);                   // a list name meanwhile
    EXPECT_EQ(user.CustomName(), "River");
    EXPECT_FALSE(user.IsNicknameVerified());
    EXPECT_EQ(user.Nickname(), "SWIFT FOX");
    // Approval makes the custom name the shown one, in capitals: "River" becomes "RIVER".
    user.SetNickname("River", "v-9", true, false);  // approved
    EXPECT_EQ(user.Nickname(), "RIVER");
    user.SetNickname(2, true);  // a list name replaces a verified custom name
    EXPECT_EQ(user.CustomName(), "");
    user.ClearNickname();
    EXPECT_FALSE(user.HasNickname());
    user.SetAvatarId(8);
    EXPECT_EQ(identity.AvatarId(), 8);

    // Five nickname edits give four events: the unverified "River" announces nothing, and clearing
    // announces an empty name.
    EXPECT_EQ(nicknames, (std::vector<std::string>{"SWIFT FOX", "RIVER", "BRAVE OWL", ""}));
    EXPECT_EQ(avatars, (std::vector<int32_t>{8}));
    EXPECT_TRUE(mCapture.Contains("User.setNickname: custom name not verified."));
    // Every edit is stored at once.
    auto stored = LumaroUserData::Load(Storage(), user.Uid(), mClock);
    // Loaded afresh from storage, so this checks the saved data and not the user object in memory.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->AvatarId, 8);
    // List name 2 was chosen earlier, but clearing the nickname removed its id as well.
    EXPECT_FALSE(stored->NicknameId);
}

}  // namespace
}  // namespace Lumaro::Client::testing
