#include <gtest/gtest.h>

#include "app/PlatformIdentity.h"

namespace Lumaro::App {
namespace {

// The portal knows this desktop build by the name of the phone platform it stands in for.
TEST(PlatformIdentityTest, TheBuildPlatformIsNamedAndroidToThePortal) {
    EXPECT_EQ(BuildPlatform(), Client::Networking::RuntimePlatform::LinuxDesktop);
    EXPECT_EQ(Client::Networking::Portal::GetPlatform(BuildPlatform()), "Android");
}

}  // namespace
}  // namespace Lumaro::App
