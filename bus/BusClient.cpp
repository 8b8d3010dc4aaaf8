/*
 * Runs one peer's side of the room bus from a per-frame Update: it follows a stored redirect,
 * checks for silence and pings, lets the connection do its pass, then serves queued REST work.
 * Outgoing calls put a command byte or routed payload together and hand it to the current
 * connection. Incoming bytes come back through ProcessBytes, are decoded once, and Dispatch turns
 * them into handler calls. Sends and receives share one stopwatch, so a ping goes out after an
 * idle stretch. A replaced connection is parked in mRetired until the outermost Update has
 * finished, because the replacement may be requested from one of its own callbacks.
 */
#include "bus/BusClient.h"

#include "bus/BusException.h"
#include "bus/BytesConverter.h"
#include "bus/JsonInput.h"
#include "bus/ReceivedMessage.h"
#include "bus/RestAccess.h"
#include "bus/TCPBusConnection.h"

namespace BusClient {

namespace BC = BytesConverter;

namespace {

// Copies the bytes one for one into a string for the log, with no check or conversion of the
// encoding.
std::string Text(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The time source defaults to the steady clock, which does not jump when the system time is
// changed, so ping and silence intervals stay correct.
BusClient::BusClient(BusClientHandler* handler, TextCallback info, TextCallback warn, TextCallback error)
    : mLog{std::move(info), std::move(warn), std::move(error)},
      mHandler(handler),
      mClock([] { return std::chrono::steady_clock::now(); }) {
    // A client cannot be built without a handler, yet mHandler is still null for a moment while
    // Update follows a redirect. That is why the callbacks below keep testing it.
    if (handler == nullptr) {
        throw BusException("Handler cannot be null");
    }
    RestartStopwatch();
}

BusClient::~BusClient() {
    // Connections join their threads on destruction; their listener (this) must outlive that.
    mConnection.reset();
    mRetired.clear();
}

// The stopwatch restarts because a reading from the old time source cannot be compared with one
// from the new source.
void BusClient::SetClock(Clock clock) {
    mClock = std::move(clock);
    RestartStopwatch();
}

void BusClient::RestartStopwatch() {
    stopwatch = mClock();
}

// The cast drops the fraction: 5000.9 ms counts as 5000, which is not yet greater than
// ping_frequency, so the ping waits until a full 5001 ms have passed.
int64_t BusClient::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(mClock() - stopwatch).count();
}

bool BusClient::ConnectUsingTCP(const std::string& connectionString, PeerType peerType, const std::string& id,
                                bool /*parse: kept for callers, has no effect*/,
                                const std::optional<std::string>& retryConnectionString) {
    // Stored before opening, since MakeConnection passes connectionInfo to the new connection's
    // constructor.
    connectionInfo = id;
    return OpenConnection(connectionString, retryConnectionString, peerType);
}

// Connects to a known host and port without a connection string. Unlike OpenConnection it does not
// carry the attempt count over, so the new connection starts with its own default. An empty
// address still closes and retires the old connection, leaving the client with none.
bool BusClient::ConnectUsingTCP(const std::string& address, int32_t port, PeerType peerType,
                                const std::string& id) {
    connectionInfo = id;
    if (mConnection) {
        mConnection->Close();
        Retire(std::move(mConnection));
    }
    if (address.empty()) {
        return false;
    }
    RestartStopwatch();
    mConnection = MakeConnection(peerType);
    return mConnection->ConnectDirect(address, port);
}

// Replaces the current connection with a new one for the given string. An empty string means
// disconnect only: the old connection is closed and retired, and the result is false with no
// connection left.
bool BusClient::OpenConnection(const std::string& connectionString,
                               const std::optional<std::string>& retryConnectionString, PeerType peerType) {
    int32_t attempts = 0;
    if (mConnection) {
        // Read before the old connection is moved away, then copied to its successor, so a series
        // of reconnects keeps counting instead of starting again at each new object.
        attempts = mConnection->Attempts;
        mConnection->Close();
        Retire(std::move(mConnection));
    }
    if (connectionString.empty()) {
        return false;
    }
    RestartStopwatch();
    mConnection = MakeConnection(peerType);
    mConnection->Attempts = attempts;
    try {
        return mConnection->Connect(connectionString, retryConnectionString);
    } catch (const std::exception& e) {
        // A connection string whose port is not a number: report it instead of throwing at the caller.
        ReportFailure(e, std::current_exception());
        return false;
    }
}

void BusClient::SetDataArrivedHook(std::function<void()> hook) {
    // Connections take it when they are made; the running one keeps what it had.
    mDataArrived = std::move(hook);
}

// Lets a loop sleep between frames. With 1200 ms on the stopwatch the ping is due in 5000 + 1 -
// 1200 = 3801 ms. Overdue work gives 0 rather than a negative wait, and a disconnected client with
// no redirect or REST request pending gives no time at all.
std::optional<std::chrono::milliseconds> BusClient::NextUpdateDue() const {
    using std::chrono::milliseconds;
    if (pendingRedirect || RestAccess::Pending() > 0) {
        return milliseconds(0);
    }
    if (!IsConnected()) {
        return std::nullopt;
    }
    // The ping goes out once more than ping_frequency has passed.
    int64_t due = std::max<int64_t>(0, ping_frequency + 1 - ElapsedMs());
    // Uses the same ping threshold as WatchLiveness, so the loop wakes in time for the check. If
    // the silence has lasted 19500 ms, the wait is cut to at most 20000 - 19500 = 500 ms.
    if (mPingsSinceBytes >= LIVENESS_PINGS) {
        const int64_t silent = std::chrono::duration_cast<milliseconds>(mClock() - mLastBytesAt).count();
        due = std::min(due, std::max<int64_t>(0, LIVENESS_SILENCE_MS - silent));
    }
    return milliseconds(due);
}

// The frame limit, wake hook and connectionInfo are handed over here, before the caller starts
// connecting. Anything a connection needs from its first moment belongs in this method, since both
// ways of opening go through it.
RoomBusConnection::Ptr BusClient::MakeConnection(PeerType peerType) {
    auto connection = std::make_unique<TCPBusConnection>(*this, peerType, connectionInfo, mLog);
    connection->FrameLimit = FrameLimit;
    connection->SetWakeHook(mDataArrived);
    return RoomBusConnection::Ptr(connection.release());
}

// Declares a connected link lost when it has been silent for 20000 ms and at least three pings
// went out in that time. Silence alone is not enough: the client's own sends restart the stopwatch
// and put pings off, so the bus may have had nothing to answer.
void BusClient::WatchLiveness() {
    RoomBusConnection* connection = mConnection.get();
    const bool connected = connection && connection->IsConnected();
    const auto now = mClock();
    const uint64_t bytes = connection ? connection->ReceivedBytes() : 0;
    // mWatched is compared as an address and never dereferenced, so it may outlive the connection
    // it pointed to. A change in any of the three values only records the new state; judging
    // starts on a later call.
    if (connection != mWatched || connected != mWatchedConnected || bytes != mSeenBytes) {
        // A new connection, a new socket or new bytes: the silence starts over.
        mWatched = connection;
        mWatchedConnected = connected;
        mSeenBytes = bytes;
        mLastBytesAt = now;
        mPingsSinceBytes = 0;
        return;
    }
    if (!connected || mPingsSinceBytes < LIVENESS_PINGS) {
        return;
    }
    const int64_t silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - mLastBytesAt).count();
    if (silent < LIVENESS_SILENCE_MS) {
        return;
    }
    LogError(mLog, "[BusClient] Nothing received for {0} ms after {1} pings: the connection is lost", silent,
             mPingsSinceBytes);
    // Cleared before Drop, so that if the link still looks unchanged on the next frame the loss is
    // not reported again at once. Three more pings and another full silence are needed first.
    mPingsSinceBytes = 0;
    mLastBytesAt = now;
    connection->Drop();
}

// Takes ownership of a replaced connection. A handler may open a new connection from inside a
// callback of the old one, and destroying the old one there would free an object whose methods are
// still running. With no Update active it is released right away.
void BusClient::Retire(RoomBusConnection::Ptr connection) {
    if (!connection) {
        return;
    }
    mRetired.push_back(std::move(connection));
    if (mUpdateDepth == 0) {
        ReleaseRetired();
    }
}

void BusClient::ReleaseRetired() {
    mRetired.clear();
}

// The connection object stays in place after closing, so ConnectionString can still be asked for
// its address.
void BusClient::Close() {
    if (mConnection) {
        mConnection->Close();
    }
}

bool BusClient::IsConnected() const {
    return mConnection && mConnection->IsConnected();
}

std::string BusClient::ConnectionString() const {
    return mConnection ? mConnection->ConnectionString() : std::string();
}

void BusClient::Purge() {
    if (mConnection) {
        mConnection->Purge();
    }
}

// Logs the failure, then offers it to the handler through OnError. Exceptions thrown by the
// handler are caught here, because this method is called from catch blocks and a second exception
// would escape from Update or OpenConnection.
void BusClient::ReportFailure(const std::exception& failure, std::exception_ptr pointer) {
    LogError(mLog, "[BusClient] {0}", failure.what());
    LogError(mLog, "{0}", StackTraceOf(failure));
    try {
        OnError(Error::Unknown, std::move(pointer),
                Format("[BusClient] Failed to process bus message: {0}", failure.what()));
    } catch (const std::exception& e) {
        LogError(mLog, "[BusClient] The handler failed while reporting an error: {0}", e.what());
    } catch (...) {
        LogError(mLog, "[BusClient] The handler failed while reporting an error");
    }
}

void BusClient::Update() {
    // A depth rather than a flag, because a handler may call Update again from a callback. The
    // inner call must not release connections that the outer one is still using.
    ++mUpdateDepth;
    // Nothing raised by decoding, by a handler or by the transport leaves the frame step.
    const auto guarded = [this](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            ReportFailure(e, std::current_exception());
        } catch (...) {
            const BusException unknown("Unknown failure");
            ReportFailure(unknown, std::current_exception());
        }
    };

    guarded([&] {
        if (!pendingRedirect) {
            return;
        }
        // Copied and cleared before acting on it, so a redirect that fails is not tried again
        // every frame, and a new one arriving later is not wiped out.
        const std::string target = *pendingRedirect;
        pendingRedirect.reset();
        LogInfo(mLog, " Redirecting to {0}", target);
        if (target.empty() && mConnection) {
            // Nowhere to go: a lost connection, which takes the usual reconnect path.
            LogError(mLog, "[BusClient] A redirect without a target is taken as a lost connection");
            mConnection->Drop();
            return;
        }
        std::string reconnect;
        PeerType peerType = PeerType::Player;
        // With the handler taken out, callbacks raised while the old connection closes find null
        // and do nothing, so a planned move does not look like a disconnect to the application. It
        // is put back before OpenConnection so that the new connection's events and errors are
        // reported.
        BusClientHandler* handler = mHandler.exchange(nullptr);
        if (mConnection) {
            // The address being left becomes the retry string for the redirect target, and the
            // peer type carries over. Both are read while the old connection is still the current
            // one.
            reconnect = mConnection->ConnectionString();
            peerType = mConnection->UsedType;
            mConnection->Close();
        }
        mHandler.store(handler);
        OpenConnection(target, reconnect, peerType);
    });

    // Before the connection's pass, so that a ping queued here is written in this Update.
    guarded([&] {
        WatchLiveness();
        if (mConnection && mConnection->IsConnected() && ElapsedMs() > ping_frequency) {
            // Restarted before the ping is routed, so a ping that is not accepted waits a full
            // interval for the next try instead of repeating each frame. Only accepted pings count
            // towards the liveness check.
            RestartStopwatch();
            LogInfo(mLog, " Pinging server...");
            const uint8_t payload[] = {0x31};
            if (mConnection->Route(RoutingCommand::Ping, payload)) {
                ++mPingsSinceBytes;
            }
        }
    });

    guarded([&] {
        if (mConnection) {
            mConnection->Update();
        }
    });

    // Runs whether or not there is a bus connection, so REST requests make progress while
    // disconnected.
    guarded([&] { RestAccess::Update(mLog); });

    if (--mUpdateDepth == 0) {
        ReleaseRetired();
    }
}

// Common path for the command messages: restarts the keep-alive stopwatch, then routes the payload
// if connected. False means there was no live connection or Route refused it.
bool BusClient::Routed(RoutingCommand command, std::span<const uint8_t> payload) {
    RestartStopwatch();
    return mConnection && mConnection->IsConnected() && mConnection->Route(command, payload);
}

// Sends the command byte, the filter byte and then the data, so 10 bytes of data make a payload of
// 12. The peer type is Player even for controller data: controllers live inside player clients,
// and OnFilteredData on the receiving side picks between them by the filter byte.
bool BusClient::SendFiltered(std::span<const uint8_t> bytes, FilterType filter,
                             std::span<const std::string> targets) {
    RestartStopwatch();
    if (!mConnection || !mConnection->IsConnected()) {
        return false;
    }
    ByteArray payload;
    payload.reserve(2 + bytes.size());
    payload.push_back(static_cast<uint8_t>(RoutingCommand::FilteredData));
    payload.push_back(static_cast<uint8_t>(filter));
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    const PeerType players[] = {PeerType::Player};
    return mConnection->ForwardTo(payload, targets, std::span<const PeerType>(players));
}

bool BusClient::SendToAllControllers(std::span<const uint8_t> bytes) {
    return SendFiltered(bytes, FilterType::Controller, {});
}

bool BusClient::SendToControllers(std::span<const uint8_t> bytes, std::span<const std::string> targets) {
    return SendFiltered(bytes, FilterType::Controller, targets);
}

// Filter None makes the receiving client pass the data to its handler's OnData, just like an
// unfiltered message.
bool BusClient::SendToPlayers(std::span<const uint8_t> bytes, std::span<const std::string> targets) {
    return SendFiltered(bytes, FilterType::None, targets);
}

bool BusClient::SendToAllPlayers(std::span<const uint8_t> bytes) {
    return SendFiltered(bytes, FilterType::None, {});
}

// Converts the peer types to the raw bytes the other overload takes. The local vector backs the
// span until that call returns.
bool BusClient::SendTo(const BufferInfo& slice, std::span<const std::string> targets,
                       std::span<const PeerType> peerTypes) {
    std::vector<uint8_t> types(peerTypes.size());
    for (size_t i = 0; i < peerTypes.size(); ++i) {
        types[i] = static_cast<uint8_t>(peerTypes[i]);
    }
    return SendTo(slice, targets, std::span<const uint8_t>(types));
}

// Puts the Data command byte in front of the slice. A slice that does not fit its storage is
// viewed as empty: offset 8 and length 4 on a 10-byte array reach 12, so the payload is the
// command byte alone.
bool BusClient::SendTo(const BufferInfo& slice, std::span<const std::string> targets,
                       std::span<const uint8_t> peerTypes) {
    RestartStopwatch();
    if (!mConnection || !mConnection->IsConnected()) {
        return false;
    }
    const std::span<const uint8_t> bytes = slice.View();
    ByteArray payload;
    payload.reserve(1 + bytes.size());
    payload.push_back(static_cast<uint8_t>(RoutingCommand::Data));
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return mConnection->ForwardTo(payload, targets, peerTypes);
}

bool BusClient::SendToRoom(const BufferInfo& slice) {
    return Send(slice, PeerType::Room);
}

bool BusClient::SendToOpCon(const BufferInfo& slice) {
    return Send(slice, PeerType::OpCon);
}

bool BusClient::Send(const BufferInfo& slice, PeerType peerType) {
    const PeerType types[] = {peerType};
    return SendTo(slice, {}, std::span<const PeerType>(types));
}

// Copies the caller's bytes because BufferInfo owns its storage. The raw byte type allows peer
// types given as plain numbers.
bool BusClient::Send(const ByteArray& bytes, uint8_t peerType) {
    const uint8_t types[] = {peerType};
    return SendTo(BufferInfo(ByteArray(bytes)), {}, std::span<const uint8_t>(types));
}

// Only asks for the ID. connectionInfo keeps its old value until the PlayerID answer is handled in
// OnPlayerId.
bool BusClient::AssignToPlayerID(const std::string& playerId) {
    MemoryStream payload;
    BC::WriteString(std::string_view(playerId), payload);
    return Routed(RoutingCommand::PlayerID, payload.GetBuffer());
}

bool BusClient::SetSessionID(const std::string& sessionId) {
    MemoryStream payload;
    BC::WriteString(std::string_view(sessionId), payload);
    return Routed(RoutingCommand::Session, payload.GetBuffer());
}

// The target byte comes first and the name follows only when it is not empty. A message without a
// name clears the target, which is what ClearCustomTarget relies on.
bool BusClient::SetCustomTarget(const std::string& name, uint8_t target) {
    MemoryStream payload;
    payload.WriteByte(target);
    if (!name.empty()) {
        BC::WriteString(std::string_view(name), payload);
    }
    return Routed(RoutingCommand::CustomTarget, payload.GetBuffer());
}

bool BusClient::ClearCustomTarget(uint8_t target) {
    return SetCustomTarget(std::string(), target);
}

// Two operations share the PlayerReady command. A count alone asks for the ready players; a count
// followed by a flag byte and data carries late join data. With empty data the flag is left out
// too, so SendLateJoinData with nothing to send produces the same message as
// RequestPlayersReady(0).
bool BusClient::ReadyOrLateJoin(int32_t count, std::span<const uint8_t> bytes, bool flag) {
    MemoryStream payload;
    BC::WriteSize(payload, count);
    if (!bytes.empty()) {
        payload.WriteByte(flag ? 1 : 0);
        payload.Write(bytes);
    }
    return Routed(RoutingCommand::PlayerReady, payload.GetBuffer());
}

bool BusClient::RequestPlayersReady(int32_t count) {
    return ReadyOrLateJoin(count, {}, false);
}

bool BusClient::SendLateJoinData(std::span<const uint8_t> bytes, bool controllerName) {
    return ReadyOrLateJoin(0, bytes, controllerName);
}

bool BusClient::RequestChatMessages(int32_t count) {
    // Asking for chat does not count as traffic for the keep-alive.
    MemoryStream payload;
    BC::WriteSize(payload, count);
    return mConnection && mConnection->IsConnected() &&
           mConnection->Route(RoutingCommand::Chatters, payload.GetBuffer());
}

// Builds the message by hand, the command byte followed by the raw characters of the ID, and gives
// it to Send instead of Route. Only the existence of a connection is checked here, not whether it
// is connected.
void BusClient::RequestPlayerScore(const std::string& playerId) {
    RestartStopwatch();
    if (!mConnection) {
        return;
    }
    ByteArray message;
    message.push_back(static_cast<uint8_t>(RoutingCommand::Score));
    message.insert(message.end(), playerId.begin(), playerId.end());
    mConnection->Send(std::move(message));
}

void BusClient::RequestPlayers(int32_t limit, PlayersMode mode) {
    RestartStopwatch();
    if (!mConnection) {
        return;
    }
    // The request body is a two-element JSON array, limit first: a limit of 10 gives [10,m], where
    // m is the numeric value of the mode.
    const std::string json = nlohmann::json::array({limit, static_cast<int32_t>(mode)}).dump();
    ByteArray message;
    message.push_back(static_cast<uint8_t>(RoutingCommand::TopScorers));
    message.insert(message.end(), json.begin(), json.end());
    mConnection->Send(std::move(message));
}

void BusClient::RequestGameTopPlayers(int32_t limit) {
    RequestPlayers(limit, PlayersMode::Top);
}

void BusClient::RequestGameLatestScorers(int32_t limit) {
    RequestPlayers(limit, PlayersMode::LatestScores);
}

bool BusClient::Disconnected(RoomBusConnection& connection, int32_t /*attempts*/) {
    LogInfo(mLog, "[BusClient] Disconnected with pending = {0}",
            pendingRedirect ? *pendingRedirect : std::string("<null>"));
    // The old ID is dropped here and a new one is set when the next Init message arrives.
    connection.ConnectionID = -1;
    // Loaded once into a local, since mHandler can become null between a test and a call. The
    // other callbacks do the same.
    BusClientHandler* handler = mHandler.load();
    return handler ? handler->Disconnected(connection) : true;
}

void BusClient::OnError(Error kind, std::exception_ptr failure, const std::string& message) {
    if (BusClientHandler* handler = mHandler.load()) {
        handler->OnError(kind, std::move(failure), message);
    }
}

// The string is copied first because OpenConnection may retire the very connection passed in. No
// retry address is given for this attempt.
void BusClient::ReconnectRedirected(RoomBusConnection& connection) {
    const std::string reconnect = connection.ConnectionString();
    OpenConnection(reconnect, std::nullopt, connection.UsedType);
}

void BusClient::Connected(RoomBusConnection& connection, int32_t peerId) {
    if (BusClientHandler* handler = mHandler.load()) {
        handler->Connected(connection, peerId);
    }
}

// Entry point for each received message. The handler is loaded once and used for both decoding and
// dispatch, so the two cannot disagree about who receives the message.
bool BusClient::ProcessBytes(RoomBusConnection& connection, const ByteArray& bytes) {
    RestartStopwatch();
    BusClientHandler* handler = mHandler.load();
    // The body of PlayerReady has two forms, and this choice tells the decoder which one to read.
    // OnPlayerReady tests the same two conditions, so they must be changed together.
    const bool lateJoin =
        dynamic_cast<PlayerBusClientHandler*>(handler) != nullptr && connection.UsedType == PeerType::Player;
    if (!bytes.empty()) {
        LogInfo(mLog, "[BusClient] Command received = {0}", static_cast<RoutingCommand>(bytes[0]));
    }
    const ReceivedMessage message =
        DecodeReceivedMessage(bytes, lateJoin ? PlayerReadyAs::LateJoinData : PlayerReadyAs::List);
    return Dispatch(connection, message, handler);
}

// The result goes back to the connection through ProcessBytes. Data, filtered data and score lists
// return the receiver's answer; the other commands return true, as does a message that finds no
// handler.
bool BusClient::Dispatch(RoomBusConnection& connection, const ReceivedMessage& message,
                         BusClientHandler* handler) {
    switch (message.command) {
        case RoutingCommand::Init:
            LogInfo(mLog, "[BusClient] We will every {0} millisecnds", ping_frequency);
            // The ID is stored before the connection and the handler are told, so code reacting to
            // the connect event can already read it.
            connection.ConnectionID = message.peerId;
            connection.Connected();
            Connected(connection, message.peerId);
            return true;
        case RoutingCommand::Data:
            return handler ? handler->OnData(connection, message.data) : true;
        case RoutingCommand::PlayerID:
            OnPlayerId(message, handler);
            return true;
        case RoutingCommand::CustomTarget:
            LogInfo(mLog, "[BusClient] Custom Target Response");
            LogInfo(mLog, "[BusClient] Custom {0}[{1}] set",
                    message.name ? *message.name : std::string("(clear)"), message.peerType);
            if (handler) {
                handler->OnCustomTargetSet(connection, message.peerType, message.name);
            }
            return true;
        case RoutingCommand::FilteredData:
            return OnFilteredData(connection, message, handler);
        case RoutingCommand::Redirect:
            LogInfo(mLog, "[BusClient] We were asked to connect to {0}", message.text);
            // Only remembered here, because replacing the connection now would pull it out from
            // under the code that is calling this method. The next Update follows it, and a second
            // redirect arriving before then overwrites the first.
            pendingRedirect = message.text;
            return true;
        case RoutingCommand::TopScorers:
            LogInfo(mLog, "[BusClient] Top Scorers info received");
            LogInfo(mLog, "[BusClient] Top Scorers raw Json = {0}", message.json);
            if (!handler) {
                return true;
            }
            // The answer carries the mode, and zero selects the top list while any other value
            // selects the latest scores.
            return message.mode != 0 ? handler->OnLatestScores(connection, message.limit, message.players)
                                     : handler->OnTopPlayers(connection, message.limit, message.players);
        case RoutingCommand::Score:
            LogInfo(mLog, "[BusClient] Score raw Json = {0}", message.json);
            // A single score is only logged; the handler is not called for it.
            LogInfo(mLog, "[BusClient] Received Score = {0}: {1}", message.score[1], message.score[0]);
            return true;
        case RoutingCommand::Session:
            LogInfo(mLog, "[BusClient] Session received = {0}", message.text);
            if (handler) {
                handler->OnSession(message.text);
            }
            return true;
        case RoutingCommand::PlayerReady:
            OnPlayerReady(connection, message, handler);
            return true;
        case RoutingCommand::PlayerReject:
            LogInfo(mLog, "[BusClient] Player rejected, reason: {0}", message.reason);
            if (handler) {
                handler->OnPlayerReject(message.reason);
            }
            return true;
        case RoutingCommand::Chatters:
            LogEntryList(message, "[BusClient] chat messages count = {0}",
                         "[BusClient] chat msg raw data str = {0}");
            if (handler) {
                handler->OnChatMessages(connection, message.entries);
            }
            return true;
        case RoutingCommand::Ping:
            LogInfo(mLog, "[BusClient] Ping received");
            return true;
        default:
            break;
    }
    LogInfo(mLog, "[BusClient] Received unsupported command {0} with data {1}", message.command,
            Text(message.data));
    return true;
}

// Handlers that are not a PlayerBusClientHandler, and a null one, fail the cast and leave
// connectionInfo untouched.
void BusClient::OnPlayerId(const ReceivedMessage& message, BusClientHandler* handler) {
    if (message.oldVersion) {
        LogError(mLog, "[BusClient] Old version with no session info: {0}", *message.oldVersion);
    }
    LogInfo(mLog, "[BusClient] Player ID {0} response received", message.text);
    auto* player = dynamic_cast<PlayerBusClientHandler*>(handler);
    if (!player) {
        return;
    }
    player->OnPlayerIdSet(message.text);
    LogInfo(mLog, "[BusClient] Updating Player ID aka Connection info from {0} to {1}",
            WithoutJwt(connectionInfo), message.text);
    // Set between the two callbacks: OnPlayerIdSet still sees the old value in ConnectionInfo,
    // OnSession sees the new one. Connections made from now on, including reconnects, use this ID.
    connectionInfo = message.text;
    LogInfo(mLog, "[BusClient] Connection info is now {0}", connectionInfo);
    player->OnSession(message.session);
}

bool BusClient::OnFilteredData(RoomBusConnection& connection, const ReceivedMessage& message,
                               BusClientHandler* handler) {
    LogInfo(mLog, "[BusClient] Filter set to = {0}", message.filter);
    if (message.filter != FilterType::Controller) {
        return handler ? handler->OnData(connection, message.payload) : true;
    }
    // Controller data with no controller set is reported through OnError and then counts as
    // handled, so the frame goes on.
    if (ActiveController == nullptr) {
        const std::string text = "[BusClient] No Controller set to handle filtered data.";
        OnError(Error::NullTarget, std::make_exception_ptr(BusException(text)), text);
        return true;
    }
    return ActiveController->OnControllerData(connection, message.payload);
}

// Passes late join data to a player handler on a player connection, and the list of ready players
// to other handlers.
void BusClient::OnPlayerReady(RoomBusConnection& connection, const ReceivedMessage& message,
                              BusClientHandler* handler) {
    LogInfo(mLog, "[BusClient] Player Ready Response");
    // A PlayerReady that cannot be read or handled is logged; it never ends the frame step.
    try {
        auto* player = dynamic_cast<PlayerBusClientHandler*>(handler);
        if (player && connection.UsedType == PeerType::Player) {
            LogInfo(mLog, "[BusClient] Player ready raw data str = {0}", Text(message.data));
            player->OnLateJoinData(connection, message.data);
            return;
        }
        // The decoder stores a read failure in the message instead of throwing, so it has to be
        // tested before the entries are used. The handler is not given a partly read list.
        if (message.failure) {
            LogError(mLog, "[BusClient] Processing of PlayerReady message failed: {0}", *message.failure);
            return;
        }
        LogEntryList(message, "[BusClient] Player ready count = {0}",
                     "[BusClient] Player ready raw data str = {0}");
        if (handler) {
            handler->OnPlayersReady(connection, message.entries);
        }
    } catch (const std::exception& e) {
        LogError(mLog, "[BusClient] Processing of PlayerReady message failed: {0} => {1}", e.what(),
                 StackTraceOf(e));
    }
}

// Shared by chat and ready lists, with the caller supplying the format strings. Entries cut short
// are logged as errors but do not stop the caller from delivering the rest.
void BusClient::LogEntryList(const ReceivedMessage& message, const char* countText, const char* entryText) {
    LogInfo(mLog, countText, message.count);
    for (const ByteArray& entry : message.entries) {
        LogInfo(mLog, entryText, Text(entry));
    }
    for (const std::string& cut : message.shortEntries) {
        LogError(mLog, "[BusClient] Failed to read the required amount of bytes {0}", cut);
    }
}

}  // namespace BusClient
