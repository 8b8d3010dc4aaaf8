// A devstack restarted with its state file is the same to a running app: the tokens it issued
// stay valid, the room and its join code keep their names, the services keep their ports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "devstack/StateFile.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::DevStack {
namespace {

TEST(StateFile, ARestartKeepsTokensRoomAndPorts) {
    platform::testing::TempDirectory dir;
    const std::string path = dir / "state.json";
    DevstackOptions options;
    options.runShow = false;
    std::string error;
    ASSERT_TRUE(LoadState(path, options, &error)) << error << " (a missing file is a first start)";

    std::string token, roomId, joinCode;
    uint16_t httpPort = 0, busPort = 0;
    {
        Devstack first(options);
        ASSERT_TRUE(first.Start(&error)) << error;
        ASSERT_TRUE(SaveState(path, first, &error)) << error;
        token = first.GuestAuthorization("device-1");
        roomId = first.RoomId();
        joinCode = first.JoinCode();
        httpPort = first.HttpPort();
        busPort = first.BusPort();
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    DevstackOptions again;
    again.runShow = false;
    ASSERT_TRUE(LoadState(path, again, &error)) << error;
    Devstack second(again);
    ASSERT_TRUE(second.Start(&error)) << error;
    EXPECT_EQ(second.Tokens().Authenticate(token).result, TokenService::AuthResult::Ok);
    EXPECT_EQ(second.RoomId(), roomId);
    EXPECT_EQ(second.JoinCode(), joinCode);
    EXPECT_EQ(second.HttpPort(), httpPort);
    EXPECT_EQ(second.BusPort(), busPort);

    // Without the state file a restart signs with a new key: the old token is refused.
    DevstackOptions fresh;
    fresh.runShow = false;
    Devstack other(fresh);
    ASSERT_TRUE(other.Start(&error)) << error;
    EXPECT_NE(other.Tokens().Authenticate(token).result, TokenService::AuthResult::Ok);

    std::ofstream(path) << "{not json";
    EXPECT_FALSE(LoadState(path, again, &error));
    EXPECT_NE(error.find("state file"), std::string::npos);
}

}  // namespace
}  // namespace Lumaro::DevStack
