#pragma once

#include <exception>
#include <string>

#include "bus/BusTypes.h"

namespace BusClient {

class RoomBusConnection;

// What a connection reports to the layer above it (the bus client).
class IRoomBusConnectionListener {
public:
    virtual ~IRoomBusConnectionListener() = default;

    // The connection is lost for good: no reconnect attempt is left.
    virtual bool Disconnected(RoomBusConnection& source, int32_t attempts) = 0;
    // One received message, on the main loop.
    virtual bool ProcessBytes(RoomBusConnection& source, const ByteArray& bytes) = 0;
    // A transport or queue failure; may be called on the transport's threads. failure may be null.
    virtual void OnError(Error kind, std::exception_ptr failure, const std::string& message) = 0;
    // A connection opened at a redirect target was lost and may reconnect.
    virtual void ReconnectRedirected(RoomBusConnection& source) = 0;
};

}  // namespace BusClient
