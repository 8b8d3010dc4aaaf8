// Feeds arbitrary bytes to the bus client's decoder as one received message, with a handler that
// walks everything it is given (dumping JSON, copying payloads), as the app's handlers do.
#include <cstddef>
#include <cstdint>

#include "bus/BusClient.h"
#include "bus/TCPBusConnection.h"

namespace {

// Plays both roles at once, the client's handler and the controller for filtered data, so one
// object can be passed for either.
class WalkingHandler : public BusClient::PlayerBusClientHandler, public BusClient::ControllerHandler {
public:
    void Connected(BusClient::RoomBusConnection&, int32_t) override {}
    bool Disconnected(BusClient::RoomBusConnection&) override { return true; }
    bool OnData(BusClient::RoomBusConnection&, const BusClient::ByteArray& bytes) override {
        sink += bytes.size();
        return true;
    }
    bool OnTopPlayers(BusClient::RoomBusConnection&, int32_t, const nlohmann::json& players) override {
        // Dumping visits each nested value, so the whole parsed tree is touched and not just its
        // top level.
        sink += players.dump().size();
        return true;
    }
    bool OnLatestScores(BusClient::RoomBusConnection&, int32_t, const nlohmann::json& players) override {
        sink += players.dump().size();
        return true;
    }
    void OnError(BusClient::Error, std::exception_ptr, const std::string& message) override {
        sink += message.size();
    }
    void OnCustomTargetSet(BusClient::RoomBusConnection&, uint8_t,
                           const std::optional<std::string>& name) override {
        sink += name ? name->size() : 0;
    }
    void OnPlayersReady(BusClient::RoomBusConnection&, const std::vector<BusClient::ByteArray>& e) override {
        sink += e.size();
    }
    void OnSession(const std::string& id) override { sink += id.size(); }
    void OnPlayerReject(BusClient::RejectReason) override {}
    void OnChatMessages(BusClient::RoomBusConnection&, const std::vector<BusClient::ByteArray>& m) override {
        sink += m.size();
    }
    bool OnLateJoinData(BusClient::RoomBusConnection&, const BusClient::ByteArray& bytes) override {
        sink += bytes.size();
        return true;
    }
    void OnPlayerIdSet(const std::string& id) override { sink += id.size(); }
    bool OnControllerData(BusClient::RoomBusConnection&, const BusClient::ByteArray& bytes) override {
        sink += bytes.size();
        return true;
    }
    // Gives the walked sizes somewhere to go. It keeps growing across inputs because the handler
    // is static; being unsigned, it wraps without undefined behaviour.
    size_t sink = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The three statics are built on the first input and shared by all later ones, so client state
    // carries over between inputs. Their order matters: the client takes the handler's address,
    // and the connection takes the client as its listener. The connection is never established and
    // serves only as the argument that callbacks receive.
    static WalkingHandler handler;
    static BusClient::BusClient client(&handler, {}, {}, {});
    static BusClient::TCPBusConnection connection(client, BusClient::PeerType::Player, std::nullopt,
                                                  BusClient::Logger{});
    // The input's length decides whether a controller is present: 4 bytes set one, 5 bytes clear
    // it. Both outcomes for controller data can thus be reached without spending an input byte on
    // the choice.
    client.ActiveController = size % 2 == 0 ? &handler : nullptr;
    try {
        client.ProcessBytes(connection, BusClient::ByteArray(data, data + size));
    } catch (const std::exception&) {
        // Decoding failures are raised to the frame step, which reports them.
    }
    return 0;
}
