#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace BusClient {

using ByteArray = std::vector<uint8_t>;

// One-byte type tags of the self-describing legacy encoding.
enum class SupportedType : uint8_t {
    Undefined = 0,
    Int = 1,
    Char = 2,
    Double = 3,
    Float = 4,
    Byte = 5,
    Bool = 6,
    Short = 7,
    Long = 8,
    String = 9,
    Array = 10,
    Dictionary = 11,
    List = 12,
    ByteArray = 13,
    Enum = 14,
    Object = 15,
};

enum class ConnectionProtocol : uint8_t { None = 0, TCP = 1, MQ = 2 };

enum class PeerType : uint8_t {
    Room = 0,
    Player = 1,
    Actor = 2,
    OpCon = 3,
    SatellitePeer = 4,
    RemoteScoresPeer = 5,
    ChatPeer = 6,
};

// First byte of every bus message, both directions.
enum class RoutingCommand : uint8_t {
    Init = 0,
    Forward = 1,
    Data = 2,
    PlayerID = 3,
    CustomTarget = 4,
    FilteredData = 5,
    Redirect = 6,
    TopScorers = 7,
    Score = 8,
    Session = 9,
    Cache = 10,
    PlayerReady = 11,
    PlayerReject = 12,
    Chatters = 13,
    Ping = 49,
};

enum class ConnectionState : int32_t {
    None = 0,
    Connecting = 1,
    Connected = 2,
    Disconnecting = 3,
    Disconnected = 4,
    Closed = 5,
};

// Kinds of failure reported to a listener's OnError.
enum class Error : uint8_t {
    Unknown = 0,
    MalformedData = 1,
    MessagesQueueIssue = 2,
    NullTarget = 3,
};

// Names as they appear in log lines; an unknown value prints as its number.
std::string ToString(SupportedType value);
std::string ToString(ConnectionProtocol value);
std::string ToString(PeerType value);
std::string ToString(RoutingCommand value);
std::string ToString(ConnectionState value);
std::string ToString(Error value);

}  // namespace BusClient
