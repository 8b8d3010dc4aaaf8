/*
 * Carries the transport-independent half of a bus connection: address parsing, connection state,
 * outgoing and incoming queues, and reconnecting. Send and the Forward and Route helpers put
 * buffers into an outbox, Enqueue stores received bytes, and Update does the actual work by
 * passing received messages to the listener and then writing the outbox. A loss travels through
 * the state and a pending flag, so Update handles it in a later step rather than where it
 * occurred. State, outbox and the descriptive text each have their own mutex, and a wake hook asks
 * for an Update when there is something to do.
 */
#include "bus/RoomBusConnection.h"

#include "bus/JsonInput.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

#include "bus/BusException.h"
#include "bus/BytesConverter.h"

namespace BusClient {

namespace BC = BytesConverter;

RoomBusConnection::RoomBusConnection(IRoomBusConnectionListener& listener, PeerType peerType,
                                     std::optional<std::string> info, Logger log)
    : UsedType(peerType),
      mListener(listener),
      mLog(std::move(log)),
      connectionInfo(std::move(info)),
      mReceived(std::make_unique<CrossQueue<ByteArray>>(CrossQueue<ByteArray>::Size)) {}

RoomBusConnection::~RoomBusConnection() = default;

// Returns a copy made under the lock, because StartConnect rewrites the text on each connect.
std::string RoomBusConnection::ToString() const {
    std::lock_guard guard(mDetailsLock);
    return connectionDetails;
}

bool RoomBusConnection::Write(std::span<const uint8_t> bytes) {
    return Write(bytes, 0, static_cast<int32_t>(bytes.size()));
}

bool RoomBusConnection::IsConnected() const {
    return mState.load() == ConnectionState::Connected;
}

void RoomBusConnection::Purge() {
    mReceived->Purge();
}

bool RoomBusConnection::Send(const ByteArray& bytes) {
    return Send(BufferInfo(ByteArray(bytes)));
}

bool RoomBusConnection::Send(ByteArray&& bytes) {
    return Send(BufferInfo(std::move(bytes)));
}

// The range is half open: start 2 and end 5 send bytes 2, 3 and 4. Equal bounds are valid and
// queue an empty buffer.
bool RoomBusConnection::Send(const ByteArray& bytes, int32_t start, int32_t end) {
    if (start < 0 || end < start || static_cast<size_t>(end) > bytes.size()) {
        return false;
    }
    return Send(BufferInfo(ByteArray(bytes.begin() + start, bytes.begin() + end)));
}

bool RoomBusConnection::Send(MemoryStream&& stream) {
    return Send(BufferInfo(std::move(stream)));
}

bool RoomBusConnection::Send(const MemoryStream& stream) {
    return Send(BufferInfo(stream));
}

// The other overloads end here. True means queued, not written; outside the Connected state the
// buffer is refused and not kept for later.
bool RoomBusConnection::Send(BufferInfo buffer) {
    if (!IsConnected()) {
        return false;
    }
    {
        std::lock_guard guard(mOutboxLock);
        mOutbox.push_back(std::move(buffer));
    }
    // Queued by Update's own pass (a handler answering), it goes out before Update returns.
    if (mUpdatingThread.load() != std::this_thread::get_id()) {
        WakeUp();
    }
    return true;
}

// The flag folds many wake-ups into one: after the first call the hook stays quiet until Update
// clears it. Without a hook the flag is left untouched.
void RoomBusConnection::WakeUp() {
    if (mWakeHook && !mWakePending.exchange(true)) {
        mWakeHook();
    }
}

bool RoomBusConnection::Connect(const std::string& connectionString,
                                const std::optional<std::string>& retryConnectionString) {
    // A connect that cannot even start (a port that is not a number, a port out of range) is a
    // lost connection: the usual reconnect path follows instead of a connection left in None.
    bool started = false;
    try {
        started = StartConnect(connectionString, retryConnectionString);
    } catch (...) {
        // The loss is recorded before the exception goes on, so the caller sees the error and
        // Update still handles the loss.
        MarkLost();
        throw;
    }
    if (!started) {
        MarkLost();
    }
    return started;
}

void RoomBusConnection::MarkLost() {
    SetState(ConnectionState::Disconnected);
    // ChangeState raises this flag only when the state really changes. A reconnect that fails
    // while already Disconnected changes nothing, so without this line no further attempt would
    // follow.
    mPendingDisconnected.store(true);
}

// Only starts the shutdown, and only from Connected. The next Update moves on to Disconnected, and
// the one after that handles the loss.
void RoomBusConnection::Drop() {
    ChangeStateIf(ConnectionState::Connected, ConnectionState::Disconnecting);
}

bool RoomBusConnection::StartConnect(const std::string& connectionString,
                                     const std::optional<std::string>& retryConnectionString) {
    // Remembers where a later reconnect goes, which after a redirect differs from the address
    // dialled now. When HandleLoss calls Connect, connectionString is this very member, and the
    // self-assignment leaves it intact.
    mConnectionString = retryConnectionString ? *retryConnectionString : connectionString;
    mRedirected = retryConnectionString.has_value();
    {
        std::lock_guard guard(mDetailsLock);
        if (retryConnectionString) {
            connectionDetails =
                Format("{0} => {1}[{2}]", *retryConnectionString, connectionString, ConnectionID.load());
        } else {
            connectionDetails =
                Format("{0}[{1}]", mConnectionString.empty() ? std::string("null_conn") : mConnectionString,
                       ConnectionID.load());
        }
    }
    LogInfo(mLog, "[BusClient] Connection request with raw string {0}", connectionString);

    // Uses the string passed in, not the remembered one, so a redirect dials its target.
    const std::string resolved = GetProtocolString(connectionString);
    std::string host = resolved;
    int32_t port = 0;
    // Splits at the last colon, since a bracketed IPv6 host contains colons itself. Without a
    // colon the whole text is the host and the port stays 0.
    if (const size_t colon = resolved.rfind(':'); colon != std::string::npos) {
        host = resolved.substr(0, colon);
        std::string digits = resolved.substr(colon + 1);
        // Tolerate blanks around the number, as a lenient integer parser would.
        digits.erase(0, digits.find_first_not_of(" \t"));
        // For text of blanks only, the search gives npos, and npos + 1 wraps to 0; the digits end
        // up empty and are refused below.
        digits.erase(digits.find_last_not_of(" \t") + 1);
        const char* first = digits.data();
        const char* last = digits.data() + digits.size();
        if (first != last && *first == '+') {
            ++first;
        }
        const auto [ptr, ec] = std::from_chars(first, last, port);
        // The whole text must be consumed: "host: +4000 " gives port 4000, "host:40x" throws. Only
        // the 32-bit range is checked at this point.
        if (ec != std::errc() || ptr != last || first == last) {
            throw BusException(Format("Port of connection string {0} is not a number", resolved));
        }
    }
    // A bracketed IPv6 literal ("[::1]:4000") names its address without the brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return EstablishConnection(host, port);
}

// Leaves the remembered string and the redirect flag alone, so a later reconnect uses those of the
// last Connect. If there was none, HandleLoss reports the disconnect at once.
bool RoomBusConnection::ConnectDirect(const std::string& address, int32_t port) {
    return EstablishConnection(address, port);
}

// Goes through Send, so the state must already be Connected or the handshake is not queued.
void RoomBusConnection::Init() {
    Send(HandshakeMessage());
}

// Layout: the Init command, the peer type, then the info string only if there is one.
MemoryStream RoomBusConnection::HandshakeMessage() const {
    MemoryStream message;
    message.WriteByte(static_cast<uint8_t>(RoutingCommand::Init));
    message.WriteByte(static_cast<uint8_t>(UsedType));
    if (connectionInfo) {
        BC::WriteString(std::string_view(*connectionInfo), message);
    }
    return message;
}

bool RoomBusConnection::ForwardToPlayers(std::span<const std::string> targets,
                                         std::span<const uint8_t> payload) {
    const PeerType types[] = {PeerType::Player};
    return ForwardTo(payload, targets, std::span<const PeerType>(types));
}

bool RoomBusConnection::ForwardToRoom(std::span<const uint8_t> payload) {
    return ForwardTo(PeerType::Room, payload);
}

bool RoomBusConnection::ForwardToActor(std::span<const uint8_t> payload) {
    return ForwardTo(PeerType::Actor, payload);
}

// An empty target list is written as a count of zero.
bool RoomBusConnection::ForwardTo(PeerType peerType, std::span<const uint8_t> payload) {
    const PeerType types[] = {peerType};
    return ForwardTo(payload, {}, std::span<const PeerType>(types));
}

bool RoomBusConnection::ForwardTo(std::span<const uint8_t> payload, std::span<const std::string> targets,
                                  std::span<const PeerType> peerTypes) {
    std::vector<uint8_t> bytes(peerTypes.size());
    std::transform(peerTypes.begin(), peerTypes.end(), bytes.begin(),
                   [](PeerType t) { return static_cast<uint8_t>(t); });
    return ForwardTo(payload, targets, std::span<const uint8_t>(bytes));
}

// Layout: the Forward command, a flag, the peer types, the target count, the targets, then the
// payload. The flag is 1 only for several types, and only then does a type count follow it; a
// single type is written as 0 and its byte. At least one type is required.
bool RoomBusConnection::ForwardTo(std::span<const uint8_t> payload, std::span<const std::string> targets,
                                  std::span<const uint8_t> peerTypes) {
    if (peerTypes.empty()) {
        return false;
    }
    MemoryStream message;
    message.Reserve(16 + payload.size() + 8 * targets.size());
    message.WriteByte(static_cast<uint8_t>(RoutingCommand::Forward));
    const bool several = peerTypes.size() > 1;
    message.WriteByte(several ? 1 : 0);
    if (several) {
        BC::WriteSize(message, static_cast<int32_t>(peerTypes.size()));
    }
    message.Write(peerTypes.data(), peerTypes.size());
    BC::WriteSize(message, static_cast<int32_t>(targets.size()));
    for (const std::string& target : targets) {
        BC::WriteString(std::string_view(target), message);
    }
    // Written last and without a length, so it runs to the end of the message.
    message.Write(payload.data(), payload.size());
    return Send(std::move(message));
}

// One command byte followed by the bare payload, with no length between them.
bool RoomBusConnection::Route(RoutingCommand command, std::span<const uint8_t> payload) {
    ByteArray message;
    message.reserve(1 + payload.size());
    message.push_back(static_cast<uint8_t>(command));
    message.insert(message.end(), payload.begin(), payload.end());
    return Send(std::move(message));
}

void RoomBusConnection::Enqueue(ByteArray bytes) {
    LogInfo(mLog, "[BusClient] Connection {0} received {1} bytes", ConnectionID.load(), bytes.size());
    try {
        mReceived->Enqueue(std::move(bytes));
    } catch (const CrossQueueException& e) {
        // A queue fault goes to the listener instead of the thread that delivered the bytes; the
        // wake-up below follows either way.
        ReportError(Error::MessagesQueueIssue, std::current_exception(), e.what());
    }
    WakeUp();
}

// Starting again from zero makes MaxAttempts a limit on consecutive failures rather than on the
// connection's lifetime.
void RoomBusConnection::Connected() {
    Attempts = 0;
}

// Picks an address from a JSON object keyed by protocol name, ignoring case: for a protocol named
// abc, {"ABC":"host:1"} gives "host:1". Text that is no such object, or has no matching key, comes
// back unchanged, blanks included.
std::string RoomBusConnection::GetProtocolString(const std::string& connectionString) const {
    if (connectionString.empty()) {
        return connectionString;
    }
    const auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::find_if_not(connectionString.begin(), connectionString.end(), isBlank);
    const auto last = std::find_if_not(connectionString.rbegin(), connectionString.rend(), isBlank).base();
    if (first >= last || *first != '{') {
        return connectionString;
    }
    // Key order matters ("the first matching key"), hence the order-preserving type.
    const nlohmann::ordered_json json = ParseJsonOrDiscarded<nlohmann::ordered_json>(
        std::string_view(&*first, static_cast<size_t>(last - first)));
    if (json.is_discarded() || !json.is_object()) {
        return connectionString;
    }
    // A single value that is not a string disqualifies the whole object, even if the matching key
    // is fine.
    for (const auto& item : json.items()) {
        if (!item.value().is_string()) {
            return connectionString;
        }
    }
    // The qualifier is needed because the member ToString hides the free function.
    const std::string protocol = BusClient::ToString(Protocol());
    for (const auto& item : json.items()) {
        const std::string& key = item.key();
        // Sizes are compared first because this form of std::equal takes the second length on
        // trust and would read past a shorter protocol name.
        if (key.size() == protocol.size() &&
            std::equal(key.begin(), key.end(), protocol.begin(),
                       [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); })) {
            return item.value().get<std::string>();
        }
    }
    return connectionString;
}

void RoomBusConnection::SetState(ConnectionState state) {
    ChangeState(state, std::nullopt);
}

bool RoomBusConnection::ChangeStateIf(ConnectionState expected, ConnectionState state) {
    return ChangeState(state, expected);
}

// Returns false only when the expected state did not match. Setting the state it already has
// returns true, but neither marks a loss nor wakes anyone.
bool RoomBusConnection::ChangeState(ConnectionState state, std::optional<ConnectionState> expected) {
    bool changed = false;
    {
        // Makes the comparison and the exchange one step, so no other change made through here can
        // slip in between.
        std::lock_guard guard(mStateLock);
        if (expected && mState.load() != *expected) {
            return false;
        }
        const ConnectionState old = mState.exchange(state);
        changed = old != state;
        // ToString takes mDetailsLock while mStateLock is held, so code holding mDetailsLock must
        // not change the state.
        LogInfo(mLog, "[BusClient] Connection {0} went from {1} to {2}", ToString(), old, state);
        if (changed && state == ConnectionState::Disconnected) {
            mPendingDisconnected.store(true);
        }
    }
    if (changed) {
        LogInfo(mLog, "[BusClient] Connection {0}'s State change postprocessing done.", ToString());
        // Called after the lock is released, so the hook itself may query or change the state.
        WakeUp();
    }
    return true;
}

void RoomBusConnection::ReportError(Error kind, std::exception_ptr failure, const std::string& message) {
    mListener.OnError(kind, std::move(failure), message);
}

void RoomBusConnection::Update() {
    // Cleared before looking at the queues, so that anything arriving from here on wakes again.
    mWakePending.store(false);
    mUpdatingThread.store(std::this_thread::get_id());
    // Resets the thread id on every way out, exceptions included. A stale id would make a later
    // Send from this thread skip its wake-up.
    struct Leave {
        std::atomic<std::thread::id>& updating;
        ~Leave() { updating.store(std::thread::id()); }
    } leave{mUpdatingThread};
    if (IsConnected()) {
        // Answers to what was received (the handshake's follow-ups, echoes) go out in this pass.
        DrainReceived();
        // Checked again because a handler may have dropped or closed the connection while messages
        // were drained.
        if (IsConnected()) {
            WriteOutbox();
        }
    } else if (State() == ConnectionState::Disconnecting) {
        // Entering Disconnected sets the pending flag and wakes, so the loss is handled by the
        // next Update.
        SetState(ConnectionState::Disconnected);
    } else if (mPendingDisconnected.exchange(false)) {
        HandleLoss();
    }
}

void RoomBusConnection::WriteOutbox() {
    // Held through all writes: senders on other threads wait, and Write must not call Send on this
    // thread.
    std::lock_guard guard(mOutboxLock);
    if (mOutbox.empty()) {
        return;
    }
    int64_t written = 0;
    try {
        for (const BufferInfo& slice : mOutbox) {
            if (Write(slice.View(), 0, slice.Length)) {
                written += slice.Length;
            } else {
                LogError(mLog, "[BusClient] Failed to Write bytes to connection");
            }
        }
        if (written > 0) {
            Flush();
        }
    } catch (const std::exception& e) {
        // The socket is gone: drop the whole pass (nothing goes out twice) and let the normal
        // loss handling reconnect.
        LogError(mLog, "[BusClient] Failed to Write bytes to connection");
        LogError(mLog, "[BusClient] {0}", e.what());
        // Bytes of the slices written before the exception still count as sent.
        SentCount += written;
        mOutbox.clear();
        // Conditional, so a state such as Closed set meanwhile is not overwritten. The wake hook
        // runs here with mOutboxLock held and therefore must not call Send.
        ChangeStateIf(ConnectionState::Connected, ConnectionState::Disconnecting);
        return;
    }
    // If no byte was written, the queue is kept for the next pass.
    if (written > 0) {
        SentCount += written;
        mOutbox.clear();
    }
}

// Runs until the queue is empty. Only Closed stops it early; after a mere Drop the remaining
// messages are still delivered.
void RoomBusConnection::DrainReceived() {
    ByteArray message;
    while (true) {
        try {
            if (!mReceived->TryDequeue(message)) {
                return;
            }
        } catch (const CrossQueueException& e) {
            ReportError(Error::MessagesQueueIssue, std::current_exception(), e.what());
            // Ends this pass after one report instead of looping on a failing queue.
            return;
        }
        mListener.ProcessBytes(*this, message);
        // The listener may have closed this connection; what is left stays queued.
        if (State() == ConnectionState::Closed) {
            return;
        }
    }
}

// With MaxAttempts 3, losses that find Attempts at 0, 1 or 2 try again, and the next one tells the
// listener with 3. Without AutoReconnect or a remembered string it is told at once.
void RoomBusConnection::HandleLoss() {
    if (AutoReconnect && !mConnectionString.empty() && Attempts < MaxAttempts) {
        ++Attempts;
        // A redirected connection leaves the reconnect to the listener, though the attempt has
        // already been counted.
        if (mRedirected) {
            mListener.ReconnectRedirected(*this);
            return;
        }
        LogInfo(mLog, "[BusClient] Attempt {0} to connect to {1}", Attempts, mConnectionString);
        try {
            // A failed attempt sets the pending flag again, so the following Update returns here
            // for the next try.
            Connect(mConnectionString, std::nullopt);
        } catch (const std::exception& e) {
            // An unusable reconnect string counts as a failed attempt (Connect marked the loss).
            LogError(mLog, "[BusClient] {0}", e.what());
        }
        return;
    }
    mListener.Disconnected(*this, Attempts);
}

}  // namespace BusClient
