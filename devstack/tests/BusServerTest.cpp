/*
 * Checks BusServer from the outside, over real TCP connections on the loopback address. Each test
 * creates its own server, connects RawPeer sockets to the port it reports, handshakes, and
 * compares the exact payload bytes that arrive. The server's setters script its answers and
 * faults, while the peers see only frames. That a peer gets nothing is shown by a short read that
 * times out, usually after another peer's read has proved that the message was handled.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "bus/BytesConverter.h"
#include "bus/Frame.h"
#include "devstack/BusServer.h"

using BusClient::ByteArray;
using Lumaro::DevStack::BusServer;
using namespace std::chrono_literals;

namespace {

// Taking ints lets the tests mix numbers, characters and loop counters in one list without
// narrowing errors; each value is cut to its low 8 bits.
ByteArray Bytes(std::initializer_list<int> values) {
    ByteArray out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// Appends the text in the bus's own string encoding. Calls can be nested to put several strings
// one after another, as the player id and session answer needs.
ByteArray WithString(ByteArray prefix, const std::string& text) {
    BusClient::MemoryStream s;
    s.Write(prefix);
    BusClient::BytesConverter::WriteString(text, s);
    return s.ToArray();
}

// A bare bus peer: frames in and out over a blocking socket.
class RawPeer {
public:
    // A receive buffer size, when given, keeps the kernel from holding much for a peer that does
    // not read.
    explicit RawPeer(uint16_t port, int receiveBuffer = 0) {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect because TCP settles its window scaling while connecting; a later
        // change would not limit the peer as reliably.
        if (receiveBuffer > 0) {
            ::setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        mConnected = ::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // The object owns its descriptor. Lists of peers hold pointers, since a copied peer would
    // close the same descriptor twice.
    ~RawPeer() { ::close(mFd); }

    bool Connected() const { return mConnected; }
    void Send(const ByteArray& message) const {
        // MSG_NOSIGNAL turns a send to a closed connection into a failed assertion instead of a
        // SIGPIPE that ends the test program. The assertion leaves only this method; the calling
        // test carries on, marked as failed.
        const ByteArray frame = BusClient::BuildFrame(message);
        ASSERT_EQ(::send(mFd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // The next frame's payload; none on time-out or close.
    std::optional<ByteArray> Read(std::chrono::milliseconds timeout = 2s) {
        // The deadline is fixed once, so a frame that trickles in piece by piece cannot stretch
        // the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Looks at the buffer before the socket: one recv may bring several frames, and
            // polling first could time out while a complete one is already here.
            if (std::optional<ByteArray> frame = TakeFrame()) {
                return frame;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fds{mFd, POLLIN, 0};
            // The remaining time is tested first because poll treats a negative time-out as
            // waiting for ever.
            if (left.count() <= 0 || ::poll(&fds, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            uint8_t buffer[64 * 1024];
            const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
            // Only an ended or failed connection sets mClosed; a time-out does not. That is how a
            // test tells a dropped peer from a silent server, as both return no frame.
            if (n <= 0) {
                mClosed = true;
                return std::nullopt;
            }
            mBuffer.insert(mBuffer.end(), buffer, buffer + n);
        }
    }
    // Known only once a Read has run into the end of the connection; it does not probe the socket.
    bool Closed() const { return mClosed; }
    // Handshakes as the given peer type and returns the id the server answered with.
    std::string Handshake(BusClient::PeerType type) {
        // The answer is a 0 byte followed by the id as plain text. A time-out, a close or another
        // kind of answer gives an empty string, so tests assert that the id is not empty.
        Send(Bytes({0, static_cast<int>(type)}));
        const std::optional<ByteArray> answer = Read();
        if (!answer || answer->empty() || (*answer)[0] != 0) {
            return "";
        }
        return std::string(answer->begin() + 1, answer->end());
    }

private:
    // Cuts one complete frame from the front of the buffer, or leaves the buffer alone if more
    // bytes are needed. The size field counts what follows the first 7 bytes: 4 bytes, the payload
    // and 4 closing bytes. With a size of 10 the payload is bytes 11 and 12, and 17 bytes are
    // removed.
    std::optional<ByteArray> TakeFrame() {
        if (mBuffer.size() < 11) {
            return std::nullopt;
        }
        // Little-endian: 02 01 00 00 is 258. The top byte is widened to unsigned first so that its
        // shift cannot reach the sign bit of an int.
        const uint32_t size =
            mBuffer[3] | (mBuffer[4] << 8) | (mBuffer[5] << 16) | (uint32_t{mBuffer[6]} << 24);
        if (mBuffer.size() < 7 + size) {
            return std::nullopt;
        }
        ByteArray payload(mBuffer.begin() + 11, mBuffer.begin() + 7 + size - 4);
        mBuffer.erase(mBuffer.begin(), mBuffer.begin() + 7 + size);
        return payload;
    }

    int mFd = -1;
    bool mConnected = false;
    bool mClosed = false;
    // Received bytes not yet returned; the front is always the start of a frame.
    ByteArray mBuffer;
};

}  // namespace

TEST(BusServerTest, AnswersTheHandshakePlayerIdSessionAndPing) {
    BusServer server;
    server.SetNextPeerId(17);
    server.SetSessionId("show");
    RawPeer peer(server.Port());
    ASSERT_TRUE(peer.Connected());
    EXPECT_EQ(peer.Handshake(BusClient::PeerType::Player), "17");

    peer.Send(WithString({3}, "p1"));
    // The server echoes the id message and appends the session set above.
    EXPECT_EQ(peer.Read(), WithString(WithString({3}, "p1"), "show"));
    peer.Send(Bytes({0x31, 0x31}));
    EXPECT_EQ(peer.Read(), Bytes({0x31, 0x31}));
    peer.Send(Bytes({4, 6}));
    EXPECT_EQ(peer.Read(), Bytes({4, 6}));

    // With the session switched off, the same request gets the bare echo.
    server.SetSendSessionWithPlayerId(false);
    peer.Send(WithString({3}, "p1"));
    EXPECT_EQ(peer.Read(), WithString({3}, "p1"));

    const auto peers = server.Peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].playerId, "p1");
    // The first message on record is the handshake itself: kind 0, then 1 for a player.
    EXPECT_EQ(server.Received().front().bytes, Bytes({0, 1}));
}

TEST(BusServerTest, ForwardReachesTheListedPeerTypesAndTargets) {
    BusServer server;
    RawPeer room(server.Port()), first(server.Port()), second(server.Port());
    ASSERT_FALSE(room.Handshake(BusClient::PeerType::Room).empty());
    ASSERT_FALSE(first.Handshake(BusClient::PeerType::Player).empty());
    ASSERT_FALSE(second.Handshake(BusClient::PeerType::Player).empty());
    first.Send(WithString({3}, "a"));
    second.Send(WithString({3}, "b"));
    // Waiting for both answers makes sure that the server knows the ids "a" and "b" before a
    // message targets one. It also takes the answers off the sockets, so the reads below see only
    // forwarded messages.
    ASSERT_TRUE(first.Read() && second.Read());

    // To one player by id.
    ByteArray toB = WithString(Bytes({1, 0, 1, 1, 0, 0, 0}), "b");
    // The bytes before this are the forward header: one type (1, players), a four-byte target
    // count of 1 and the target's id. Only what is appended here is delivered.
    toB.insert(toB.end(), {2, 'x'});
    room.Send(toB);
    EXPECT_EQ(second.Read(), Bytes({2, 'x'}));
    EXPECT_EQ(first.Read(100ms), std::nullopt);

    // To every player; the room and the sender get nothing.
    first.Send(Bytes({1, 0, 1, 0, 0, 0, 0, 5, 0, 'y'}));
    EXPECT_EQ(second.Read(), Bytes({5, 0, 'y'}));
    EXPECT_EQ(room.Read(100ms), std::nullopt);
    EXPECT_EQ(first.Read(100ms), std::nullopt);

    // Several peer types.
    second.Send(Bytes({1, 1, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 'z'}));
    // The message just sent holds a four-byte count of 2, the types 0 and 1, a target count of 0
    // and the payload. Both the room and the other player must get it.
    EXPECT_EQ(room.Read(), Bytes({2, 'z'}));
    EXPECT_EQ(first.Read(), Bytes({2, 'z'}));
}

TEST(BusServerTest, ScriptedFaults) {
    BusServer server;
    server.SetRedirectOnInit(std::string("10.0.0.9:4000"));
    RawPeer redirected(server.Port());
    // Sent by hand because Handshake would return an empty string for this answer: a 6 followed by
    // the address as text, without a length.
    redirected.Send(Bytes({0, 1}));
    const std::string expected = "10.0.0.9:4000";
    ByteArray redirect = {6};
    redirect.insert(redirect.end(), expected.begin(), expected.end());
    EXPECT_EQ(redirected.Read(), redirect);
    // Must be cleared before the next peer handshakes, or that one would be redirected too.
    server.SetRedirectOnInit(std::nullopt);

    // Stalled: nothing is answered until the stall ends.
    RawPeer peer(server.Port());
    const std::string id = peer.Handshake(BusClient::PeerType::Player);
    ASSERT_FALSE(id.empty());
    server.SetStalled(true);
    peer.Send(Bytes({0x31, 0x31}));
    EXPECT_EQ(peer.Read(100ms), std::nullopt);
    server.SetStalled(false);
    // The ping sent during the stall is held, not lost: it is answered without being sent again.
    EXPECT_EQ(peer.Read(), Bytes({0x31, 0x31}));

    EXPECT_TRUE(server.Reject(std::stoi(id), BusClient::RejectReason::NewDeviceSignIn));
    // The rejection arrives as a message and leaves the connection open, so the same peer can
    // serve for the next fault.
    EXPECT_EQ(peer.Read(), Bytes({12, 2}));

    // Half a frame, then the connection ends.
    EXPECT_TRUE(server.DropMidFrame(std::stoi(id), Bytes({2, 'a', 'b', 'c', 'd', 'e', 'f', 'g'})));
    EXPECT_EQ(peer.Read(), std::nullopt);
    // Without this check the missing frame could just as well be a time-out.
    EXPECT_TRUE(peer.Closed());

    // Refusing connections, then listening again on the same port.
    server.SetRefuseConnections(true);
    // The port number must stay the same while connections are refused, because clients come back
    // to it.
    EXPECT_FALSE(RawPeer(server.Port()).Connected());
    server.SetRefuseConnections(false);
    RawPeer again(server.Port());
    EXPECT_TRUE(again.Connected());
    EXPECT_FALSE(again.Handshake(BusClient::PeerType::Player).empty());
}

// A round's writes are batched per receiver: whatever many senders send at once must still reach
// the room whole, each sender's messages in their order.
TEST(BusServerTest, ManySendersAtOnceReachTheRoomWholeAndInOrder) {
    BusServer server;
    RawPeer room(server.Port());
    ASSERT_FALSE(room.Handshake(BusClient::PeerType::Room).empty());
    // Both numbers travel as single bytes in the payload, so neither may go above 256.
    constexpr int SENDERS = 60, MESSAGES = 100;
    std::vector<std::unique_ptr<RawPeer>> players;
    for (int i = 0; i < SENDERS; ++i) {
        players.push_back(std::make_unique<RawPeer>(server.Port()));
        ASSERT_FALSE(players.back()->Handshake(BusClient::PeerType::Player).empty());
    }
    // Going round all senders for each number keeps their messages interleaved. The room reads
    // nothing until all 6000 are sent, so the server has to cope with them piling up.
    for (int n = 0; n < MESSAGES; ++n) {
        for (int i = 0; i < SENDERS; ++i) {
            // To the room: one type, no targets, then the payload (sender, number).
            players[static_cast<size_t>(i)]->Send(Bytes({1, 0, 0, 0, 0, 0, 0, 7, i, n}));
        }
    }
    // The number expected next from each sender. Senders may overtake one another, but each one's
    // own numbers must arrive as 0, 1, 2 and so on; a lost, repeated or swapped message breaks the
    // count.
    std::vector<int> next(SENDERS, 0);
    for (int received = 0; received < SENDERS * MESSAGES; ++received) {
        const std::optional<ByteArray> message = room.Read();
        ASSERT_TRUE(message) << "after " << received << " messages";
        ASSERT_EQ(message->size(), 3u);
        const int sender = (*message)[1];
        // Guards the index into the counters below against a damaged payload.
        ASSERT_LT(sender, SENDERS);
        EXPECT_EQ((*message)[2], next[static_cast<size_t>(sender)]++) << "sender " << sender;
    }
    EXPECT_EQ(room.Read(50ms), std::nullopt);
}

// A player that stops reading must not hold the bus up: the others keep getting every message
// (frames larger than a socket takes at once included), and once more than the backlog waits
// for it, it is dropped.
TEST(BusServerTest, APeerThatStopsReadingIsDroppedAndHoldsNobodyUp) {
    BusServer server;
    RawPeer room(server.Port());
    ASSERT_FALSE(room.Handshake(BusClient::PeerType::Room).empty());
    // The small receive buffer makes unread data pile up in the server soon, instead of in the
    // kernel on the peer's side.
    RawPeer stuck(server.Port(), 64 * 1024), reader(server.Port());
    const std::string stuckId = stuck.Handshake(BusClient::PeerType::Player);
    ASSERT_FALSE(stuckId.empty());
    ASSERT_FALSE(reader.Handshake(BusClient::PeerType::Player).empty());

    const size_t size = 1024 * 1024;
    // Three times the backlog in messages of 1 MiB, so that what the kernel buffers on the way
    // cannot keep the stuck peer under the limit.
    const int count = static_cast<int>(3 * BusServer::MAX_BACKLOG / size);
    for (int n = 0; n < count; ++n) {
        ByteArray toPlayers = Bytes({1, 0, 1, 0, 0, 0, 0, 2});
        // Filling each message with its own number lets the last byte show whether the right one
        // arrived, and arrived whole.
        toPlayers.resize(toPlayers.size() + size, static_cast<uint8_t>(n));
        room.Send(toPlayers);
        // The reader takes each message before the next is sent, so it never builds up a backlog;
        // only the stuck peer does.
        const std::optional<ByteArray> got = reader.Read(5s);
        ASSERT_TRUE(got) << "message " << n;
        ASSERT_EQ(got->size(), size + 1);
        EXPECT_EQ(got->back(), static_cast<uint8_t>(n));
    }
    // The drop happens on the server's side and may come after the last read, so the test waits
    // for it instead of looking once.
    const auto dropped = server.WaitForPeer([&](const BusServer::PeerInfo& info) {
        return std::to_string(info.id) == stuckId && !info.connected;
    });
    EXPECT_TRUE(dropped);
    // One more message shows that forwarding still works after the drop.
    room.Send(Bytes({1, 0, 1, 0, 0, 0, 0, 2, 'e', 'n', 'd'}));
    EXPECT_EQ(reader.Read(), Bytes({2, 'e', 'n', 'd'}));
}
