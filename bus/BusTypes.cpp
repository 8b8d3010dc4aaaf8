/*
 * Turns the bus enums into text through one overload of ToString per enum. Each overload is a
 * switch that returns from every named case, so only values without an enumerator reach the shared
 * Numeric helper after it. No state is kept, and no value makes a switch fail.
 */
#include "bus/BusTypes.h"

namespace BusClient {

namespace {
// A scoped enum does not convert to an integer by itself, hence the cast. long long holds the full
// range of both underlying types used by these enums, uint8_t and int32_t, and keeps the sign: a
// ConnectionState of -1 gives "-1".
template <class E>
std::string Numeric(E value) {
    return std::to_string(static_cast<long long>(value));
}
}  // namespace

// These enums have a fixed underlying type, so a tag byte such as 200 can be cast to SupportedType
// without being a named value; it leaves the switch and prints as "200".
std::string ToString(SupportedType value) {
    switch (value) {
        case SupportedType::Undefined:
            return "Undefined";
        case SupportedType::Int:
            return "Int";
        case SupportedType::Char:
            return "Char";
        case SupportedType::Double:
            return "Double";
        case SupportedType::Float:
            return "Float";
        case SupportedType::Byte:
            return "Byte";
        case SupportedType::Bool:
            return "Bool";
        case SupportedType::Short:
            return "Short";
        case SupportedType::Long:
            return "Long";
        case SupportedType::String:
            return "String";
        case SupportedType::Array:
            return "Array";
        case SupportedType::Dictionary:
            return "Dictionary";
        case SupportedType::List:
            return "List";
        case SupportedType::ByteArray:
            return "ByteArray";
        case SupportedType::Enum:
            return "Enum";
        case SupportedType::Object:
            return "Object";
    }
    return Numeric(value);
}

// Leaving out a default label lets a compiler's switch warning report an enumerator that was added
// without a name here.
std::string ToString(ConnectionProtocol value) {
    switch (value) {
        case ConnectionProtocol::None:
            return "None";
        case ConnectionProtocol::TCP:
            return "TCP";
        case ConnectionProtocol::MQ:
            return "MQ";
    }
    return Numeric(value);
}

std::string ToString(PeerType value) {
    switch (value) {
        case PeerType::Room:
            return "Room";
        case PeerType::Player:
            return "Player";
        case PeerType::Actor:
            return "Actor";
        case PeerType::OpCon:
            return "OpCon";
        case PeerType::SatellitePeer:
            return "SatellitePeer";
        case PeerType::RemoteScoresPeer:
            return "RemoteScoresPeer";
        case PeerType::ChatPeer:
            return "ChatPeer";
    }
    return Numeric(value);
}

// The named codes are not contiguous: they run from 0 to 13 and then jump to 49 for Ping. A
// command byte of 14 therefore prints as "14", while 49 prints as "Ping".
std::string ToString(RoutingCommand value) {
    switch (value) {
        case RoutingCommand::Init:
            return "Init";
        case RoutingCommand::Forward:
            return "Forward";
        case RoutingCommand::Data:
            return "Data";
        case RoutingCommand::PlayerID:
            return "PlayerID";
        case RoutingCommand::CustomTarget:
            return "CustomTarget";
        case RoutingCommand::FilteredData:
            return "FilteredData";
        case RoutingCommand::Redirect:
            return "Redirect";
        case RoutingCommand::TopScorers:
            return "TopScorers";
        case RoutingCommand::Score:
            return "Score";
        case RoutingCommand::Session:
            return "Session";
        case RoutingCommand::Cache:
            return "Cache";
        case RoutingCommand::PlayerReady:
            return "PlayerReady";
        case RoutingCommand::PlayerReject:
            return "PlayerReject";
        case RoutingCommand::Chatters:
            return "Chatters";
        case RoutingCommand::Ping:
            return "Ping";
    }
    return Numeric(value);
}

std::string ToString(ConnectionState value) {
    switch (value) {
        case ConnectionState::None:
            return "None";
        case ConnectionState::Connecting:
            return "Connecting";
        case ConnectionState::Connected:
            return "Connected";
        case ConnectionState::Disconnecting:
            return "Disconnecting";
        case ConnectionState::Disconnected:
            return "Disconnected";
        case ConnectionState::Closed:
            return "Closed";
    }
    return Numeric(value);
}

// "Unknown" is the name of the enumerator with value 0, not the fallback. An unnamed value such as
// 4 prints as "4", so the two stay distinguishable.
std::string ToString(Error value) {
    switch (value) {
        case Error::Unknown:
            return "Unknown";
        case Error::MalformedData:
            return "MalformedData";
        case Error::MessagesQueueIssue:
            return "MessagesQueueIssue";
        case Error::NullTarget:
            return "NullTarget";
    }
    return Numeric(value);
}

}  // namespace BusClient
