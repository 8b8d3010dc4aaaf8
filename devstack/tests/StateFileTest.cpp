// A devstack restarted with its state file is the same to a running app: the tokens it issued
// stay valid, the room and its join code keep their names, the services keep their ports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>

#include "devstack/StateFile.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::DevStack {
namespace {

// A port below the kernel's ephemeral range. Between the two starts the stack's ports are free;
// ports from that range are handed to any process binding port 0 or connecting out, and one taken
// there would fail the restart. Below it only an explicit bind can take them.
uint16_t PortOutsideTheEphemeralRange(std::mt19937& random) {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    low = std::clamp(low, 2048, 65535);
    std::uniform_int_distribution<int> pick(std::max(1024, low - 16384), low - 1);
    return static_cast<uint16_t>(pick(random));
}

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
        // Another run may hold the ports picked: the first start tries others.
        std::mt19937 random(std::random_device{}());
        std::unique_ptr<Devstack> first;
        for (int attempt = 0; attempt < 20 && !first; ++attempt) {
            DevstackOptions picked = options;
            picked.httpPort = PortOutsideTheEphemeralRange(random);
            do {
                picked.busPort = PortOutsideTheEphemeralRange(random);
            } while (picked.busPort == picked.httpPort);
            auto stack = std::make_unique<Devstack>(picked);
            if (stack->Start(&error))
                first = std::move(stack);
        }
        ASSERT_TRUE(first) << error;
        ASSERT_TRUE(SaveState(path, *first, &error)) << error;
        token = first->GuestAuthorization("device-1");
        roomId = first->RoomId();
        joinCode = first->JoinCode();
        httpPort = first->HttpPort();
        busPort = first->BusPort();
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
