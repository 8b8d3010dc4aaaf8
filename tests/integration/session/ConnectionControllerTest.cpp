// The connection controller's join chain against the stand-in services and bus, with stepped
// time for its retry and report timers.
#include "tests/integration/session/SessionTestSupport.h"

namespace Lumaro::Client::testing {
namespace {

using BusClient::ByteArray;

ByteArray Bytes(std::initializer_list<uint8_t> head, const std::string& tail = {}) {
    ByteArray bytes(head);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// A string of the bus value encoding: its length in four little-endian bytes, then the text.
ByteArray BusString(const std::string& text) {
    const auto n = static_cast<uint32_t>(text.size());
    // A text of 300 bytes, 0x012C, begins with 2C 01 00 00; each cast keeps the lowest byte of the
    // shifted length.
    return Bytes({static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                  static_cast<uint8_t>(n >> 24)},
                 text);
}

ByteArray Concat(ByteArray a, const ByteArray& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds views of what the player's peer sent and of the open dialogs. An empty result from
// FromPlayer can mean that there is no player peer as well as that it sent nothing, so the tests
// pump until frames arrive.
class ConnectionControllerTest : public SessionTest {
protected:
    // Messages the player's peer sent to the bus, in order.
    std::vector<ByteArray> FromPlayer() {
        auto peer = PlayerPeer();
        std::vector<ByteArray> out;
        if (!peer)
            return out;
        for (auto& m : mStack->Bus().Received())
            if (m.peerId == peer->id)
                out.push_back(m.bytes);
        return out;
    }
    int FromPlayerStartingWith(uint8_t command) {
        int n = 0;
        for (const auto& m : FromPlayer())
            n += !m.empty() && m[0] == command;
        return n;
    }
    bool Dialog(const std::string& title, const std::string& body) {
        for (const auto& d : mDialogs.Open())
            if (d.title == title && d.body == body && d.confirmText == "Confirm" && d.cancelText == "Cancel")
                return true;
        return false;
    }
};

TEST_F(ConnectionControllerTest, FullJoinPassesStatusesOneToNineAndAnswersAfterTheHandshake) {
    JoinOutcome outcome;
    Join(outcome);
    // Settling after the answer gives a second, unwanted callback time to show up in the count
    // below.
    Settle();
    ASSERT_EQ(outcome.calls.size(), 1u);
    EXPECT_EQ(outcome.calls[0], std::make_pair(true, std::string()));
    // The status noted when the callback ran, not the one now: the join may report success only
    // once the bus is connected.
    EXPECT_EQ(outcome.statusAtCall[0], ConnectStatus::ConnectedToRMB);
    const std::vector<ConnectStatus> expected = {
        ConnectStatus::RequestingStackInfo, ConnectStatus::DownloadingTemplates,
        ConnectStatus::JoiningRoom,         ConnectStatus::LoadingWebClient,
        ConnectStatus::FetchingRoomData,    ConnectStatus::DownloadingPlaylist,
        ConnectStatus::FetchingBus,         ConnectStatus::ConnectingToRMB,
        ConnectStatus::ConnectedToRMB};
    // mSeen is compared whole, so a status that is skipped, repeated or out of order fails.
    EXPECT_EQ(mSeen, expected);

    auto joins = mStack->Recorded().Get(RecordKind::RoomJoin);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]["deviceId"], mUsers->Uid());
    EXPECT_EQ(joins[0]["nickname"], "Tester");
    EXPECT_EQ(joins[0]["version"], "mobile-app-1.2.3.4");
    EXPECT_EQ(mConnection->CurrentRoomId(), mStack->RoomId());
    EXPECT_EQ(mConnection->CurrentRoomName(), mStack->DemoRoom().Name());
    ASSERT_TRUE(PumpUntil([&] { return !mConnection->Session().empty(); }));
    EXPECT_EQ(mConnection->Session(), "devstack-session");
    EXPECT_EQ(mLog.Count("AnalyticsManager: LogEvent connection_status_changed"), 9);
}

TEST_F(ConnectionControllerTest, FirstFramesOfARealJoinAreExact) {
    JoinAndConnect();
    ASSERT_TRUE(PumpUntil([&] { return FromPlayer().size() >= 3; }));
    const auto frames = FromPlayer();
    const std::string uid = mUsers->Uid();
    const std::string device = mUsers->DeviceId();
    // Written out as text, because a JSON comparison would let key order and spacing change
    // unnoticed.
    const std::string info =
        R"({"PlayerID":")" + uid + R"(","DeviceID":")" + device + R"(","jwt":")" + mCredential + "\"}";
    EXPECT_EQ(frames[0], Concat(Bytes({0x00, 0x01}), BusString(info)));  // Init as a Player
    EXPECT_EQ(frames[1], Concat(Bytes({0x03}), BusString(uid)));         // AssignToPlayerID
    // Forward to one peer type (Room), no targets, then Data with the player information.
    const std::string playerInfo = R"({ "102" : {"_deviceId":")" + device +
                                   R"(","_nickname":"Tester","_nicknameId":-1,"_avatarId":0,"jwt":")" +
                                   mCredential + "\"}}";
    // After the Data command byte 0x02 the text runs to the end of the frame with no length in
    // front, unlike the strings in the two frames before.
    EXPECT_EQ(frames[2], Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}, playerInfo));
}

TEST_F(ConnectionControllerTest, AQuietConnectedSessionSleepsUntilTheBusWakesIt) {
    JoinAndConnect();
    // The status report goes out and is accepted; its timer stops.
    for (int i = 0; i < 200 && mConnection->StatusReportTimer()->Running(); ++i)
        Advance(0.25, 0.25);
    ASSERT_FALSE(mConnection->StatusReportTimer()->Running());
    Settle();
    // A frame as the running app takes it (the loop's own clock), then nothing to do but the bus's
    // next ping, seconds away.
    mLoop.RunRealTimeFrame();
    const auto wait = mLoop.SecondsUntilNextFrame();
    ASSERT_TRUE(wait.has_value());
    // More than a second shows that no short timer of the chain still keeps the loop awake; the
    // upper bound leaves room only for the bus's ping.
    EXPECT_GT(*wait, 1.0);
    EXPECT_LE(*wait, 5.1);

    // Data from the room wakes the loop by itself.
    const auto peer = PlayerPeer();
    ASSERT_TRUE(peer);
    // No frame runs during the wait below, so the task that ends it was posted from outside the
    // loop. Key 999 is one the bus event handler ignores.
    mStack->Bus().Send(peer->id, Bytes({0x02}, R"({"999":"nothing"})"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!mTasks.HasPending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Zero asks for the next frame at once; a positive wait would leave the data lying until the
    // ping.
    EXPECT_EQ(mLoop.SecondsUntilNextFrame(), 0.0);
    const size_t received = mLog.Count("[BusClient] Command received = Data");
    mLoop.RunRealTimeFrame();
    EXPECT_EQ(mLog.Count("[BusClient] Command received = Data"), received + 1);
}

TEST_F(ConnectionControllerTest, EnvironmentSwitchLeavesTheRoom) {
    JoinAndConnect();
    ASSERT_EQ(mConnection->ConnectionStatus(), ConnectStatus::ConnectedToRMB);
    ASSERT_TRUE(PlayerPeer().has_value());
    Config::SetStagingEnvironment();
    // The status is checked right after the switch with no frame in between, so it has to drop
    // within the call. The bus notices the closed connection later, so that side is pumped for
    // below.
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Disconnected);
    auto playerConnected = [&] {
        for (const auto& p : mStack->Bus().Peers())
            if (p.type == BusClient::PeerType::Player && p.connected)
                return true;
        return false;
    };
    EXPECT_TRUE(PumpUntil([&] { return !playerConnected(); })) << "still on the old room's bus";
}

TEST_F(ConnectionControllerTest, RoomWithoutAssetsAsksForAnEmptyList) {
    mStack->DemoRoom().SetPlaylist(DevStack::Playlist{"empty", {}});
    JoinAndConnect();
    auto asked = mStack->Recorded().Get(RecordKind::AssetManifest);
    ASSERT_EQ(asked.size(), 1u);
    // The request is still sent, with an empty array rather than without the field.
    EXPECT_EQ(asked[0]["uids"], nlohmann::ordered_json::array());
}

TEST_F(ConnectionControllerTest, RoomJoinRefusalsAndTheRetryTimer) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string message;
        bool retries;
    };
    const std::vector<Case> cases = {
        {"room full", 403, R"({"message":"room at max capacity"})", ConnectionController::MSG_POD_FULL,
         false},
        // A room that no longer exists is not retried.
        {"unknown room", 404, "{}", ConnectionController::MSG_INVALID_JOIN_CODE, false},
        {"other failure", 500, "{}", ConnectionController::MSG_JOIN_FAILED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mStack->HttpFaults().Clear();
        // The fault answers one request only, so a retry meets the real service and can succeed.
        AddFault(Fault::Answer(RoomPath("/join"), c.status, c.body).Only("POST").Times(1));
        const int sentBefore = Sent("/join");
        JoinOutcome outcome;
        Join(outcome);
        Settle();
        ASSERT_EQ(outcome.calls.size(), 1u);
        EXPECT_EQ(outcome.calls[0], std::make_pair(false, c.message));
        // Only the unknown room resets the status. After the other two refusals it stays at the
        // step that failed, even for the full room, where no retry follows.
        EXPECT_EQ(mConnection->ConnectionStatus(),
                  c.status == 404 ? ConnectStatus::Disconnected : ConnectStatus::JoiningRoom);
        EXPECT_EQ(mConnection->ReconnectTimer()->Running(), c.retries);
        Advance(ConnectionController::mRetrydelay + 0.5, 0.25);
        if (c.retries) {
            EXPECT_TRUE(
                PumpUntil([&] { return mConnection->ConnectionStatus() == ConnectStatus::ConnectedToRMB; }));
            EXPECT_EQ(Sent("/join") - sentBefore, 2);
        } else {
            EXPECT_EQ(Sent("/join") - sentBefore, 1);
        }
        // The first failure used up the callback, so the retry that succeeds does not call it
        // again.
        EXPECT_EQ(outcome.calls.size(), 1u);
    }
}

TEST_F(ConnectionControllerTest, ConnectingAgainToTheSameBusKeepsIt) {
    JoinAndConnect();
    const auto* bus = mConnection->Bus();
    const int accepted = mStack->Bus().AcceptedCount();
    // The address is the one already in use, so the bus object has to stay and no second
    // connection may reach the server.
    mConnection->ConnectBus(mStack->BusAddress());
    Settle();
    EXPECT_EQ(mConnection->Bus(), bus);
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::ConnectedToRMB);
    EXPECT_EQ(mStack->Bus().AcceptedCount(), accepted);

    // A connection string the bus library cannot use counts as invalid bus info.
    mConnection->ConnectBus(std::string("127.0.0.1:port"));
    Settle();
    EXPECT_EQ(mLog.Count("ConnectionController: connectBus - Invalid bus info.", platform::LogType::Error),
              1);
    // The working connection is given up as well; bad bus info does not leave the old bus in
    // place.
    EXPECT_EQ(mConnection->Bus(), nullptr);
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Disconnected);
}

TEST_F(ConnectionControllerTest, SevenRetriesWithoutABusExpire) {
    // The HTTP steps still succeed, so each try runs through to the bus and adds one more room
    // join, which makes the tries countable.
    mStack->Bus().SetRefuseConnections(true);
    struct Case {
        const char* name;
        bool withCallback;
    };
    for (const Case c : {Case{"callback waiting", true}, Case{"no callback", false}}) {
        SCOPED_TRACE(c.name);
        const size_t joinsBefore = Records(RecordKind::RoomJoin);
        JoinOutcome outcome;
        mConnection->JoinWithCode(mStack->JoinCode(), c.withCallback ? outcome.Callback() : nullptr);
        ASSERT_TRUE(
            PumpUntil([&] { return mConnection->ConnectionStatus() == ConnectStatus::ConnectingToRMB; }));
        Advance(95, 0.25);
        EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Expired);
        // The first chain and six retries; the seventh firing gives up.
        EXPECT_EQ(Records(RecordKind::RoomJoin) - joinsBefore, 7u);
        if (c.withCallback) {
            EXPECT_EQ(outcome.calls,
                      (std::vector<std::pair<bool, std::string>>{{false, "Connection Timeout"}}));
            // The timeout is told once: through the callback when one waits, otherwise through the
            // dialog.
            EXPECT_TRUE(mDialogs.Open().empty());
        } else {
            EXPECT_TRUE(Dialog("Disconnected from Server", "Reconnect timeout"));
        }
        EXPECT_FALSE(mConnection->ReconnectTimer()->Running());
    }
    EXPECT_EQ(mLog.Count("ConnectionController: onReconnectTimer retry limit reached."), 2);
}

TEST_F(ConnectionControllerTest, StatusReportRepeatsOnlyWhenItFails) {
    struct Case {
        const char* name;
        bool fails;
        int reports;
    };
    for (const Case c : {Case{"accepted", false, 1}, Case{"refused", true, 3}}) {
        SCOPED_TRACE(c.name);
        mStack->HttpFaults().Clear();
        // Without a Times limit the fault refuses each report, so this case shows where the
        // controller gives up: after the third.
        if (c.fails)
            AddFault(Fault::Answer(RoomPath("/users/rmb"), 500));
        JoinAndConnect();
        const int before = Sent("/users/rmb");
        Advance(40, 0.25);
        EXPECT_EQ(Sent("/users/rmb") - before, c.reports);
        EXPECT_FALSE(mConnection->StatusReportTimer()->Running());
    }
    auto reports = mStack->Recorded().Get(RecordKind::StatusReport);
    // The three refused reports are missing here, since a request answered by a fault is not
    // recorded.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["userId"], mUsers->Uid());
    EXPECT_EQ(reports[0]["connected"], "True");
}

TEST_F(ConnectionControllerTest, ProfileChangesWhileConnectedAnnounceThePlayerAgain) {
    // Not connected: nothing to announce.
    mIdentity.AnnounceNickname("Early");
    EXPECT_EQ(mLog.Count("ConnectionController: updatePlayerInfo"), 0);

    JoinAndConnect();
    // One announcement is a pair of frames, 0x03 with the player id and 0x01 with the player
    // information. Both are counted, so half an announcement does not pass.
    ASSERT_TRUE(
        PumpUntil([&] { return FromPlayerStartingWith(0x03) == 1 && FromPlayerStartingWith(0x01) == 1; }));
    mUsers->SetNickname("Renamed");
    mIdentity.AnnounceNickname("Renamed");
    ASSERT_TRUE(
        PumpUntil([&] { return FromPlayerStartingWith(0x03) == 2 && FromPlayerStartingWith(0x01) == 2; }));
    const auto frames = FromPlayer();
    // The information frame is sent second, so the last frame is the one that holds the nickname.
    const std::string last(frames.back().begin(), frames.back().end());
    EXPECT_NE(last.find(R"("_nickname":"Renamed")"), std::string::npos);

    // Setting the avatar announces by itself; no separate announce call follows as with the
    // nickname.
    mIdentity.SetAvatarId(12);
    ASSERT_TRUE(
        PumpUntil([&] { return FromPlayerStartingWith(0x03) == 3 && FromPlayerStartingWith(0x01) == 3; }));
    const auto again = FromPlayer();
    EXPECT_NE(std::string(again.back().begin(), again.back().end()).find(R"("_avatarId":12)"),
              std::string::npos);
}

TEST_F(ConnectionControllerTest, StaleCredentialOnRoomDataHealsWithOneMoreDispatcherJoin) {
    // Only the first read of the room data is refused. The chain then goes back to the dispatcher,
    // which gives the 2 below, and the refused read is not recorded, which leaves one.
    AddFault(Fault::Answer(RoomPath(), 401).Only("GET").Times(1));
    JoinAndConnect();
    EXPECT_EQ(Records(RecordKind::Dispatch), 2u);
    EXPECT_EQ(Records(RecordKind::RoomData), 1u);
}

TEST_F(ConnectionControllerTest, SecondJoinWhileTheFirstAsksTheDispatcherIsAnsweredToo) {
    // The delay holds the first dispatcher request open while the second join comes in.
    AddFault(Fault::Delay(Routes::Dispatch, 0.3).Times(1));
    JoinOutcome first, second;
    mConnection->JoinWithCode(mStack->JoinCode(), first.Callback());
    mConnection->JoinWithCode(mStack->JoinCode(), second.Callback());
    ASSERT_TRUE(PumpUntil([&] { return !first.calls.empty() && !second.calls.empty(); }));
    Settle();
    EXPECT_EQ(first.calls, (std::vector<std::pair<bool, std::string>>{{true, ""}}));
    EXPECT_EQ(second.calls, first.calls);
    // Both callers get the same answer from one request and one bus connection.
    EXPECT_EQ(Records(RecordKind::Dispatch), 1u);
    EXPECT_EQ(mStack->Bus().AcceptedCount(), 1);
}

TEST_F(ConnectionControllerTest, RejectionDuringAndAfterTheJoin) {
    // During the join: the handshake is not answered, the rejection ends the join.
    mStack->Bus().SetStalled(true);
    JoinOutcome outcome;
    mConnection->JoinWithCode(mStack->JoinCode(), outcome.Callback());
    ASSERT_TRUE(PumpUntil([&] {
        return mConnection->ConnectionStatus() == ConnectStatus::ConnectingToRMB && mConnection->Bus() &&
               mConnection->Bus()->Connection() &&
               mConnection->Bus()->Connection()->State() == BusClient::ConnectionState::Connected;
    }));
    // The server registers the peer in its own time, so the client being connected does not mean
    // that there is one to reject yet.
    auto peer = mStack->Bus().WaitForPeer([](const auto& p) { return p.connected; });
    ASSERT_TRUE(peer);
    EXPECT_FALSE(peer->handshaken);
    ASSERT_TRUE(mStack->Bus().Reject(peer->id, BusClient::RejectReason::VersionTooOld));
    ASSERT_TRUE(PumpUntil([&] { return !outcome.calls.empty(); }));
    Settle();
    EXPECT_EQ(
        outcome.calls,
        (std::vector<std::pair<bool, std::string>>{{false, ConnectionController::MSG_VERSION_TOO_OLD}}));
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Disconnected);
    EXPECT_EQ(mConnection->Bus(), nullptr);
    EXPECT_FALSE(mConnection->ReconnectTimer()->Running());
    // The waiting callback has carried the reason, so no dialog may repeat it.
    EXPECT_TRUE(mDialogs.Open().empty());
    mStack->Bus().SetStalled(false);

    // After the join: no callback waits, a dialog tells the player.
    JoinAndConnect();
    auto connected = PlayerPeer();
    ASSERT_TRUE(connected);
    ASSERT_TRUE(mStack->Bus().Reject(connected->id, BusClient::RejectReason::NewDeviceSignIn));
    ASSERT_TRUE(PumpUntil([&] { return !mDialogs.Open().empty(); }));
    EXPECT_TRUE(Dialog("Connection Rejected", ConnectionController::MSG_NEW_DEVICE));
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Disconnected);
    // No timer of the chain lets the rejected player back in.
    const size_t joins = Records(RecordKind::RoomJoin);
    Advance(30, 0.5);
    EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Disconnected);
    EXPECT_EQ(Records(RecordKind::RoomJoin), joins);
    EXPECT_FALSE(mConnection->ReconnectTimer()->Running());
    EXPECT_FALSE(mConnection->StatusReportTimer()->Running());
    EXPECT_TRUE(mDialogs.Confirm());
}

TEST_F(ConnectionControllerTest, ShortOutagesDoNotAddUpToAnExpiry) {
    JoinAndConnect();
    // More outages than the chain has retries, each one over before the first retry ends it.
    for (int outage = 1; outage <= 9; ++outage) {
        SCOPED_TRACE(outage);
        auto peer = PlayerPeer();
        ASSERT_TRUE(peer);
        const int lost = mLog.Count("BusEventHandler:Disconnected");
        // Refusing comes before the disconnect, so an immediate reconnect cannot slip through, and
        // the log line is waited for before it is lifted, so the controller has surely seen the
        // outage.
        mStack->Bus().SetRefuseConnections(true);
        mStack->Bus().Disconnect(peer->id);
        ASSERT_TRUE(PumpUntil([&] { return mLog.Count("BusEventHandler:Disconnected") > lost; }));
        mStack->Bus().SetRefuseConnections(false);
        Advance(7.5, 0.5);
        ASSERT_TRUE(PumpUntil([&] {
            return mConnection->ConnectionStatus() == ConnectStatus::ConnectedToRMB && mConnection->Bus() &&
                   mConnection->Bus()->IsConnected();
        })) << ToString(mConnection->ConnectionStatus());
    }
    // A chain that gives up at its seventh retry would have run out within nine outages if a
    // successful connection did not start the count again.
    EXPECT_EQ(mLog.Count("ConnectionController: onReconnectTimer retry limit reached."), 0);
}

TEST_F(ConnectionControllerTest, MessagesToThePeerTypeNamedInDecimal) {
    JoinAndConnect();
    // The three frames of the join have to be in first, or they would be counted as the messages
    // sent below.
    ASSERT_TRUE(PumpUntil([&] { return FromPlayer().size() >= 3; }));
    struct Case {
        std::string peer;
        std::optional<uint8_t> type;  // the single peer type of the Forward, none: nothing is sent
    };
    // The text has to be a plain decimal number that fits in one byte: 255 is the last accepted,
    // 256 is too large, and 007 is 7. A sign, a space or a trailing letter refuses the whole text
    // instead of using the digits next to it.
    const std::vector<Case> cases = {{"", 0},
                                     {"3", 3},
                                     {"255", 255},
                                     {"007", 7},
                                     {"256", std::nullopt},
                                     {"-1", std::nullopt},
                                     {"1x", std::nullopt},
                                     {" 1", std::nullopt},
                                     {"abc", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE("peer \"" + c.peer + "\"");
        const size_t before = FromPlayer().size();
        const int errors = mLog.Count("ConnectionController: SendRMBMessage - Failed to send to room: ",
                                      platform::LogType::Error);
        mConnection->SendRMBMessage(R"({"type":"buzz"})", c.peer);
        if (c.type) {
            ASSERT_TRUE(PumpUntil([&] { return FromPlayer().size() == before + 1; }));
            const auto frame = FromPlayer().back();
            // The third byte is the peer type, so "3" gives 01 00 03, then four zero bytes, then
            // 02 and the text unchanged.
            EXPECT_EQ(frame,
                      Bytes({0x01, 0x00, *c.type, 0x00, 0x00, 0x00, 0x00, 0x02}, R"({"type":"buzz"})"));
        } else {
            // Nothing can be waited for when nothing should be sent, so a wrong frame gets 0.2
            // seconds to appear.
            Settle(0.2);
            EXPECT_EQ(FromPlayer().size(), before);
            EXPECT_EQ(mLog.Count("ConnectionController: SendRMBMessage - Failed to send to room: ",
                                 platform::LogType::Error),
                      errors + 1);
        }
    }
    // A credential in a message is left out of the logged copy.
    mConnection->SendRMBMessage(R"({"jwt":"Bearer not-for-logs","a":1})", "");
    EXPECT_EQ(mLog.CountAny("not-for-logs"), 0);
    EXPECT_EQ(mLog.Count(R"(RMB Message for peer  - {"a":1})"), 1);
}

TEST_F(ConnectionControllerTest, AnswersThatDoNotReadFailTheirStep) {
    struct Case {
        const char* name;
        Fault fault;
        std::optional<std::string> message;  // the join's answer; none: the join waits for a retry
        const char* logged;
    };
    // The first three cases end the join with a message of their own. The last differs: bus info
    // without an address is reported in the log only, and the join keeps waiting for a retry.
    const std::vector<Case> cases = {
        {"room data not JSON", Fault::Answer(RoomPath(), 200, "<html>").Only("GET"),
         ConnectionController::MSG_ROOM_DATA_FAILED, "ConnectionController: getRoomData Error - "},
        {"room data without room", Fault::Answer(RoomPath(), 200, R"({"data":{"id":"x"}})").Only("GET"),
         ConnectionController::MSG_ROOM_DATA_FAILED, "ConnectionController: getRoomData Error - "},
        {"manifest not JSON", Fault::Answer(Routes::AssetManager, 200, "[1,"),
         ConnectionController::MSG_ASSETS_FAILED, "ConnectionController: FetchAssetmanifest Error - "},
        {"bus answer without address",
         Fault::Answer(std::string(Routes::RoomService) + "/bus", 200, R"({"data":{"data":{}}})"),
         std::nullopt, "ConnectionController: connectBus - Invalid bus info."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mStack->HttpFaults().Clear();
        AddFault(c.fault);
        const int logged = mLog.Count(c.logged, platform::LogType::Error);
        JoinOutcome outcome;
        mConnection->JoinWithCode(mStack->JoinCode(), outcome.Callback());
        // The wait is on the logged error, since the last case gives no answer to wait for.
        ASSERT_TRUE(PumpUntil([&] { return mLog.Count(c.logged, platform::LogType::Error) > logged; }));
        Settle();
        EXPECT_EQ(mConnection->ConnectionStatus(), ConnectStatus::Disconnected);
        if (c.message) {
            EXPECT_EQ(outcome.calls, (std::vector<std::pair<bool, std::string>>{{false, *c.message}}));
        } else {
            EXPECT_TRUE(outcome.calls.empty());
        }
    }
}

}  // namespace
}  // namespace Lumaro::Client::testing
