// The network coming back while the bus is lost: the player is back in the room at once, on the
// bus address it had, with the page as it was; a bus that stays down still backs off and expires.
#include <algorithm>

#include "platform/testing/ManualNetworkResume.h"
#include "tests/integration/session/SessionTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

class NetworkResumeTest : public SessionTest {
protected:
    void CreateSession() override {
        Networking::SessionCollaborators collaborators{mLoop,          mRegistry,  mHttp,     mPrefs,
                                                       mZip,           *mUsers,    mIdentity, *mAuth,
                                                       *mLocalStorage, mAnalytics, mDialogs};
        collaborators.networkResume = &mResume;
        auto session = Networking::AssembleSession(
            collaborators, Networking::SessionOptions{"1.2.3.4", ""},
            [this](const Networking::SessionParts& parts) -> GameHost::IGameHost& {
                mHost = &mRegistry.Create<HeadlessGameHost>(mLoop, parts.connection, parts.assets, *mUsers,
                                                            mIdentity, mAnalytics, HostOptions());
                return *mHost;
            });
        mState = &session.state;
        mServices = &session.services;
        mAssets = &session.assets;
        mConnection = &session.connection;
        mStatuses = mConnection->OnStatusChanged.Subscribe([this](ConnectStatus s) { mSeen.push_back(s); });
    }

    // Drops the player's bus connection with the bus refusing new ones, and waits until the bus
    // client has given up and the retries' timer runs.
    void DropBus() {
        mStack->Bus().SetRefuseConnections(true);
        const auto peer = PlayerPeer();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(mStack->Bus().Disconnect(peer->id));
        ASSERT_TRUE(PumpUntil([&] {
            return mConnection->ReconnectTimer() && mConnection->ReconnectTimer()->Running() &&
                   !BusConnecting() && !(mConnection->Bus() && mConnection->Bus()->IsConnected());
        })) << "the loss was not noticed";
    }

    platform::testing::ManualNetworkResume mResume;
};

TEST_F(NetworkResumeTest, NetworkBackReconnectsTheBusAtOnceWithoutRejoiningOrReloading) {
    JoinAndConnect();
    const std::string room = mConnection->CurrentRoomId();
    const size_t joins = Records(RecordKind::RoomJoin);
    const int announced = mLog.Count("ConnectionController: SendPlayerInfo - ");
    const double before = mClock.MonotonicSeconds();

    DropBus();
    mStack->Bus().SetRefuseConnections(false);
    mSeen.clear();
    mResume.Report("network");
    // No time passes: this is the resume, not the retries' timer (7 s).
    ASSERT_TRUE(PumpUntil([&] {
        return mConnection->ConnectionStatus() == ConnectStatus::ConnectedToRMB &&
               mLog.Count("ConnectionController: SendPlayerInfo - ") > announced;
    })) << "not back in the room";
    EXPECT_EQ(mClock.MonotonicSeconds(), before);
    EXPECT_EQ(mConnection->CurrentRoomId(), room);
    EXPECT_EQ(Records(RecordKind::RoomJoin), joins) << "the room was joined again";
    EXPECT_EQ(std::count(mSeen.begin(), mSeen.end(), ConnectStatus::LoadingWebClient), 0)
        << "the page reloaded";
    const auto peer = PlayerPeer();
    ASSERT_TRUE(peer);
    // The player announced itself to the room again, on the new connection.
    EXPECT_TRUE(PumpUntil([&] {
        for (const auto& m : mStack->Bus().Received()) {
            const std::string text(m.bytes.begin(), m.bytes.end());
            if (m.peerId == peer->id && text.find("\"102\"") != std::string::npos)
                return true;
        }
        return false;
    }));

    // The timer that was waiting sees the bus connected at its next firing and stops.
    Advance(8, 0.25);
    EXPECT_FALSE(mConnection->ReconnectTimer()->Running());
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::ConnectedToRMB);
}

TEST_F(NetworkResumeTest, ABusThatStaysDownStillBacksOffAndExpires) {
    JoinAndConnect();
    DropBus();
    mResume.Report("resume");
    Settle();
    EXPECT_FALSE(mConnection->Bus() && mConnection->Bus()->IsConnected());
    EXPECT_TRUE(mConnection->ReconnectTimer()->Running());
    Advance(120, 0.25);
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Expired);
    EXPECT_FALSE(mConnection->ReconnectTimer()->Running());
}

TEST_F(NetworkResumeTest, NetworkBackWhileConnectedChangesNothing) {
    JoinAndConnect();
    const int accepted = mStack->Bus().AcceptedCount();
    const auto* bus = mConnection->Bus();
    mResume.Report("network");
    Settle();
    EXPECT_EQ(mConnection->Bus(), bus);
    EXPECT_EQ(mStack->Bus().AcceptedCount(), accepted);
}

}  // namespace
}  // namespace Lumaro::Client::testing
