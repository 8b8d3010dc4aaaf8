#pragma once
// What the asset controller needs to know about the current connection and player. The connection
// controller (service addresses, room) and the user manager (id, credential) stand behind it; the
// composition root wires them.
#include <optional>
#include <string>

namespace Lumaro::Client::Networking {

// The service base addresses of the joined room, as the dispatcher gave them.
struct AssetServiceAddresses {
    std::string RoomId;
    std::string AssetManagerUrl;
    std::string GameRoomUrl;  // no trailing "/"
    std::string PackageServiceUrl;
};

class IAssetSession {
public:
    virtual ~IAssetSession() = default;
    // Absent before a dispatcher join.
    virtual std::optional<AssetServiceAddresses> StackInfo() const = 0;
    // The room joined, empty when none.
    virtual std::string CurrentRoomId() const = 0;
    virtual std::string CurrentUserId() const = 0;
    // The current user's stored access credential: "Bearer " and the token, sent unchanged.
    virtual std::string AccessCredential() const = 0;
};

// Answers with the values it holds: for runs that download a room's content without the
// connection controller (tools, benchmarks, tests against the stand-in services).
class FixedAssetSession final : public IAssetSession {
public:
    std::optional<AssetServiceAddresses> Addresses;
    std::string RoomId;
    std::string UserId;
    std::string Credential;

    std::optional<AssetServiceAddresses> StackInfo() const override { return Addresses; }
    std::string CurrentRoomId() const override { return RoomId; }
    std::string CurrentUserId() const override { return UserId; }
    std::string AccessCredential() const override { return Credential; }
};

}  // namespace Lumaro::Client::Networking
