/*
 * Takes the player from a join code to a live bus connection in asynchronous steps, and rebuilds
 * that connection after a loss. The dispatcher's answer starts the reconnect timer and the chain;
 * each answer then starts the next step: templates, room join, web client, room data, manifest and
 * playlist, bus address, bus client. The status names the running step, and the web client's and
 * playlist's completion signals count only in the status that waits for them. The timer runs until
 * the bus handshake, so a chain that stalls starts again at connect(), unless the room is full or
 * gone.
 */
#include "session/ConnectionController.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "assets/AssetManifestData.h"
#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "session/BusEventHandler.h"
#include "session/JsonText.h"
#include "session/PlayerInfoLateJoin.h"

namespace Lumaro::Client::Networking {

using platform::Debug::Log;
using platform::Debug::LogError;

namespace {

// A peer type number: decimal digits only, 0 to 255.
std::optional<uint8_t> ParsePeerId(const std::string& text) {
    // Three characters are at most 999, so the number cannot overflow the unsigned below.
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // trailing text: "12a" parses as 12 but ends early. A sign or a leading space fails outright
    // for an unsigned. "255" passes, "256" does not, and "007" gives 7.
    if (ec != std::errc() || end != text.data() + text.size() || value > 255)
        return std::nullopt;
    return static_cast<uint8_t>(value);
}

// Copies the string byte for byte, with no terminator or length added; the text has to be UTF-8
// already.
BusClient::ByteArray Utf8Bytes(const std::string& text) {
    return BusClient::ByteArray(text.begin(), text.end());
}

}  // namespace

// Only stores what it is given. Subscriptions wait for Start, which expects the game host to be
// set by then.
ConnectionController::ConnectionController(Collaborators c, Options options)
    : mLoop(c.loop),
      mState(c.state),
      mLM3Services(c.services),
      mAssetController(c.assets),
      mAuthController(c.auth),
      mIdentity(c.identity),
      mDialogController(c.dialogs),
      mAnalytics(c.analytics),
      mViews(c.views),
      mOptions(std::move(options)) {}

// Closes the bus without going through Disconnect, so destruction raises no status change and logs
// no analytics event.
ConnectionController::~ConnectionController() {
    // The bus client's threads report to the handler; close the client before the handler goes.
    mBusClient.reset();
    // Retired clients were built with the same handler pointer, so they have to go before the
    // handler too.
    mRetiredBusClients.clear();
}

// Call it once: each call adds another set of subscriptions, and a second set would run every
// reaction twice. The lambdas capture this, and OnDestroy drops them.
void ConnectionController::Start() {
    if (!mGameController)
        LogError("ConnectionController: Start - no game host is set.");
    mSubscriptions.push_back(
        mAssetController.PlaylistDownloadCompleted.Subscribe([this] { onPlaylistDownloaded(); }));
    mSubscriptions.push_back(mAuthController.OnLoggedIn.Subscribe([this] { updatePlayerInfo(); }));
    mSubscriptions.push_back(mAuthController.OnLoggedOut.Subscribe([this] { updatePlayerInfo(); }));
    mSubscriptions.push_back(
        mIdentity.NicknameChanged().Subscribe([this](const std::string&) { updatePlayerInfo(); }));
    mSubscriptions.push_back(mIdentity.AvatarChanged().Subscribe([this](int32_t) { updatePlayerInfo(); }));
    // An environment switch leaves the old environment's room.
    mSubscriptions.push_back(
        Config::OnResetConnection(Config::ResetStep::DisconnectConnection, [this] { Disconnect(); }));
}

// The network listener goes first, so a resume signal cannot build a new bus client while the rest
// is torn down.
void ConnectionController::OnDestroy() {
    WatchNetworkResume(nullptr);
    Disconnect();
    mSubscriptions.clear();
    mFrames.Release();
}

void ConnectionController::Update(float dt) {
    // The bus runs before the timers, so a handshake that arrives in this frame stops the
    // reconnect timer before it can fire and tear the new connection down.
    if (mBusClient) {
        // The bus library catches its own failures; this keeps anything it missed out of the frame
        // loop as well.
        mInBusUpdate = true;
        // Callbacks run inside this call and may disconnect, which empties mBusClient. The flag
        // makes releaseBusClient park the client instead of destroying the object whose method is
        // still running.
        try {
            mBusClient->Update();
        } catch (const std::exception& e) {
            LogError(std::string("ConnectionController: bus update failed - ") + e.what());
        } catch (...) {
            LogError("ConnectionController: bus update failed");
        }
        // Reached after a caught exception as well, so the flag cannot stay set. Only now has
        // Update returned, and the parked clients can be destroyed.
        mInBusUpdate = false;
        mRetiredBusClients.clear();
    }
    if (mReconnectTimer)
        mReconnectTimer->Update(dt);
    if (mStatusReportTimer)
        mStatusReportTimer->Update(dt);
    // Comes last because the bus callbacks and the timers above may have started, stopped or moved
    // what is due next.
    updateFrameRequest();
}

void ConnectionController::updateFrameRequest() {
    // The timers and the bus client's own timed work (its ping, its liveness check) advance only in
    // frames, so a frame is asked for when the soonest of them is due. What the bus receives wakes
    // the loop by itself (the client's data-arrived hook), so a connected, quiet session sleeps.
    std::optional<double> due;
    // Keeps the smallest value seen so far: with 4 seconds left on the reconnect timer and bus
    // work due in 1.5, due ends at 1.5. It stays empty when nothing is waiting.
    const auto sooner = [&due](double seconds) { due = due ? std::min(*due, seconds) : seconds; };
    if (mReconnectTimer && mReconnectTimer->Running())
        sooner(mReconnectTimer->Remaining());
    if (mStatusReportTimer && mStatusReportTimer->Running())
        sooner(mStatusReportTimer->Remaining());
    if (mBusClient) {
        if (const auto busDue = mBusClient->NextUpdateDue())
            sooner(std::chrono::duration<double>(*busDue).count());
    }
    if (!due) {
        mFrames.Release();
        // With nothing due there is no reason to wake, so the loop may sleep until something else
        // needs a frame.
        return;
    }
    // A request made here is one frame after the last; the loop takes it into its next wait.
    mFrames = mLoop.RequestFrames(std::max(*due, platform::FrameLoop::kDisplayInterval / 4));
}

// Setting the current status again is silent, so listeners hear changes only. The new value is
// stored before the event is raised, so a listener that reads the status, or sets another one,
// starts from the new state.
void ConnectionController::setStatus(ConnectStatus status) {
    if (status == mConnectionStatus)
        return;
    const ConnectStatus old = mConnectionStatus;
    mConnectionStatus = status;
    mAnalytics.LogEvent("connection_status_changed",
                        {{"old_status", ToString(old)}, {"new_status", ToString(status)}});
    OnStatusChanged.Raise(status);
}

void ConnectionController::callBack(bool success, const std::string& message) {
    // The list is emptied before the calls, so each waiting caller is answered once. A callback
    // that starts another join adds itself to the fresh list, not to the one being walked.
    auto callbacks = std::exchange(mConnectionCallback, {});
    for (auto& callback : callbacks)
        callback(success, message);
}

// Nothing is escaped here: callers pass a path that starts with a slash and has its ids
// percent-encoded, such as "/room/a%20b/join" for the room id "a b".
std::string ConnectionController::roomUrl(const std::string& path) const {
    const auto& stack = mState.Dispatch();
    return (stack ? stack->AppConfig.GameRoomUrl : std::string()) + path;
}

// Disconnect keeps mRoomData, so after leaving, this still gives the name of the last room
// fetched.
std::string ConnectionController::CurrentRoomName() const {
    return mRoomData ? mRoomData->Name : std::string("Room");
}

// Empty until the first ConnectBus creates the handler; later bus clients reuse that handler.
std::string ConnectionController::Session() const {
    return mBusEventHandler ? mBusEventHandler->Session() : std::string();
}

// Builds the identity text that ConnectBus hands to the bus client. It carries the credential, so
// it must stay out of logs.
std::string ConnectionController::ConnectionInfo() const {
    auto& users = mState.UserContext();
    const nlohmann::ordered_json info = {
        {"PlayerID", users.Uid()}, {"DeviceID", users.DeviceId()}, {"jwt", mState.Credential()}};
    // The replace handler swaps invalid UTF-8 for the replacement character; the default one would
    // throw. The -1 keeps the text on one line.
    return info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// --- The join chain ---

void ConnectionController::JoinWithCode(std::string joinCode, ConnectionCallback callback) {
    if (joinCode == mCurrentJoinCode && mConnectionStatus == ConnectStatus::RequestingStackInfo &&
        !mConnectionCallback.empty()) {
        // The same join asked for again while the dispatcher is being asked: one answer for both.
        if (callback)
            mConnectionCallback.push_back(std::move(callback));
        return;
    }
    // Callers of the earlier join are told before the new callback is stored; the other way round,
    // the new caller would get the "replaced" answer.
    callBack(false, MSG_JOIN_REPLACED);
    mCurrentJoinCode = joinCode;
    Disconnect();
    // Retries of an earlier room must not bring it back while the new room is being asked for.
    if (mReconnectTimer)
        mReconnectTimer->Stop();
    setStatus(ConnectStatus::RequestingStackInfo);
    if (callback)
        mConnectionCallback.push_back(std::move(callback));
    // The dispatcher request has its own scope because Disconnect renews only mChain. Renewing it
    // here makes a late answer for an earlier code count for nothing.
    mJoin.Renew();
    mLM3Services.SendToDispatch(joinCode, mJoin.Bind([this](bool success, const std::string& message) {
        onDispatcherAnswer(success, message);
    }));
}

void ConnectionController::onDispatcherAnswer(bool success, const std::string& message) {
    if (!success) {
        LogError("ConnectionController: JoinWithCode - Failed to retrieve stack info.");
        callBack(false, message);
        return;
    }
    // Starts the retry count afresh for this room, and before connect(), so the timer already
    // covers the first attempt.
    ResetConnectionAttempts();
    connect();
}

// Entry point of both the first attempt and each retry. The room id comes from the dispatcher's
// stack info, not from mCurrentRoomId, which Disconnect clears just before a retry.
void ConnectionController::connect() {
    const auto& stack = mState.Dispatch();
    if (!stack) {
        LogError("ConnectionController: Connect - no stack info.");
        return;
    }
    const std::string roomId = stack->RoomId;
    Log(fmt::format("ConnectionController: Connect - room id ({0}): {1}", stack->AppConfig.GameRoomUrl,
                    roomId));
    setStatus(ConnectStatus::DownloadingTemplates);
    mAnalytics.LogEvent("connecting", {{"GameRoom", roomId}});
    mAssetController.DownloadTemplates(mChain.Bind([this, roomId] {
        Log("ConnectionController: template downloads finished");
        // The web client is copied after the templates are in and before the join, because a
        // successful join loads it straight away.
        mAssetController.CopyWebClient();
        joinRoom(roomId);
    }));
}

void ConnectionController::joinRoom(const std::string& roomId) {
    mCurrentRoomId = roomId;
    mState.SetCurrentRoomId(roomId);
    setStatus(ConnectStatus::JoiningRoom);
    const std::string url = roomUrl("/room/" + platform::PercentEncode(roomId) + "/join");
    Log("ConnectionController: joinRoom - " + url);
    auto& users = mState.UserContext();
    platform::UrlEncodedForm form;
    form.Add("deviceId", users.Uid())
        .Add("nickname", users.Nickname())
        .Add("version", "mobile-app-" + mOptions.BuildVersion);
    platform::HttpRequest request =
        platform::HttpRequest::Post(url, form.Encode(), platform::UrlEncodedForm::CONTENT_TYPE);

    mLM3Services.SendRequest(
        std::move(request), mChain.Bind([this, roomId](const platform::HttpResponse& response, bool success) {
            if (success) {
                Log("ConnectionController: joinRoom - Joined successfully");
                mAnalytics.LogEvent("room_join_success", {{"GameRoom", roomId}});
                // Set before SetupWebClient, so that a ready signal raised during that call
                // already finds the status OnWebClientReady looks for. The chain then pauses until
                // that signal.
                setStatus(ConnectStatus::LoadingWebClient);
                if (mGameController) {
                    mGameController->SetupWebClient();
                } else {
                    LogError("ConnectionController: joinRoom - no game host to load the web client.");
                }
                return;
            }
            LogError("ConnectionController: joinRoom error - " + response.error);
            std::string message = MSG_JOIN_FAILED;
            if (response.statusCode == 404) {
                // The room is gone (the services were restarted with new rooms): retrying it
                // cannot succeed, so the player goes back to the join screen.
                roomGone(roomId, response.error);
                // roomGone has already answered the caller and logged the failure, so going on
                // would report it twice.
                return;
            } else if (response.statusCode == 403) {
                // A full room ends the retries. Other failures, such as a 500, leave the timer
                // running: the caller hears of the failure now, and the next tick still tries the
                // chain again.
                if (mReconnectTimer)
                    mReconnectTimer->Stop();
                mAnalytics.LogEvent("room_join_full");
                message = MSG_POD_FULL;
            }
            callBack(false, message);
            mAnalytics.LogEvent("room_join_fail", {{"GameRoom", roomId}, {"Error", response.error}});
        }));
}

// The timers stop before Disconnect because Disconnect leaves them alone. A caller still waiting
// for the join gets the message; if nobody waits, as when a retry finds the room gone, a dialog
// shows it.
void ConnectionController::roomGone(const std::string& roomId, const std::string& error) {
    if (mReconnectTimer)
        mReconnectTimer->Stop();
    if (mStatusReportTimer)
        mStatusReportTimer->Stop();
    Disconnect();
    mAnalytics.LogEvent("room_join_fail", {{"GameRoom", roomId}, {"Error", error}});
    if (!mConnectionCallback.empty()) {
        callBack(false, MSG_INVALID_JOIN_CODE);
        return;
    }
    mDialogController.DisplayDialog(
        "Disconnected from Server", MSG_INVALID_JOIN_CODE,
        [this] {
            if (mViews)
                mViews->Select(UI::IViewSelector::LMLive);
        },
        nullptr, "Confirm", "Cancel");
}

void ConnectionController::OnWebClientReady() {
    Log("ConnectionController: OnWebClientReady status - " + ToString(mConnectionStatus));
    // A ready signal in any other status, for instance from a page that reloads during a game,
    // must not start the chain again from here.
    if (mConnectionStatus == ConnectStatus::LoadingWebClient)
        getRoomData();
}

void ConnectionController::getRoomData() {
    setStatus(ConnectStatus::FetchingRoomData);
    const auto& stack = mState.Dispatch();
    const std::string roomId = stack ? stack->RoomId : std::string();
    platform::HttpRequest request =
        platform::HttpRequest::Get(roomUrl("/room/" + platform::PercentEncode(roomId)));

    mLM3Services.SendRequest(
        std::move(request), mChain.Bind([this, roomId](const platform::HttpResponse& response, bool success) {
            std::string error = response.error;
            if (success) {
                Log("ConnectionController: GetRoomData - " + response.body);
                // A successful response with a body that cannot be parsed falls through to the
                // same failure path as a failed request, with the parser's reason in error.
                if (auto room = ParseRoomAnswer(response.body, &error)) {
                    mRoomData = std::move(room);
                    fetchManifest();
                    mAnalytics.LogEvent("fetch_room_success", {{"GameRoom", roomId}});
                    return;
                }
            }
            LogError("ConnectionController: getRoomData Error - " + error);
            mAnalytics.LogEvent("fetch_room_fail", {{"GameRoom", roomId}, {"Error", error}});
            // Disconnect comes before the callback. A callback may start a new join at once, and a
            // Disconnect after it would set that join's status back to Disconnected.
            Disconnect();
            callBack(false, MSG_ROOM_DATA_FAILED);
        }));
}

// Needs mRoomData, which getRoomData sets just before calling; it is dereferenced without a check.
void ConnectionController::fetchManifest() {
    setStatus(ConnectStatus::DownloadingPlaylist);
    std::string body = AssetManifestRequestBody(mRoomData->ResourceData.Assets);
    const auto& stack = mState.Dispatch();
    const std::string url = (stack ? stack->AppConfig.AssetManagerUrl : std::string()) + "/assets/";
    platform::HttpRequest request = platform::HttpRequest::Post(url, std::move(body), "application/json");

    mLM3Services.SendRequest(
        std::move(request), mChain.Bind([this](const platform::HttpResponse& response, bool success) {
            std::string error = response.error;
            if (success) {
                Log("Asset Manifest: " + response.body);
                if (auto manifest = platform::Json::Parse<Data::AssetManifestData>(response.body, &error)) {
                    mAssetController.OnFetchManifest(*manifest);
                    // Copy: an empty playlist completes at once and moves the chain on.
                    const Data::ResourceData resources = mRoomData->ResourceData;
                    mAssetController.DownloadPlaylist(resources);
                    return;
                }
            }
            LogError("ConnectionController: FetchAssetmanifest Error - " + error);
            Disconnect();
            callBack(false, MSG_ASSETS_FAILED);
        }));
}

void ConnectionController::onPlaylistDownloaded() {
    // The asset controller also downloads playlists for updates sent by the room. Their completion
    // arrives in another status and must not fetch the bus again.
    if (mConnectionStatus == ConnectStatus::DownloadingPlaylist)
        fetchBus(mCurrentRoomId);
}

void ConnectionController::fetchBus(const std::string& roomId) {
    setStatus(ConnectStatus::FetchingBus);
    const std::string url = roomUrl("/bus/" + platform::PercentEncode(roomId));
    Log("ConnectionController: fetching bus info - " + url);
    platform::HttpRequest request = platform::HttpRequest::Get(url);

    mLM3Services.SendRequest(
        std::move(request), mChain.Bind([this, roomId](const platform::HttpResponse& response, bool success) {
            if (success) {
                Log("ConnectionController: fetchBus success");
                ConnectBus(ParseBusAnswer(response.body));
                mAnalytics.LogEvent("fetch_bus_success", {{"GameRoom", roomId}});
                return;
            }
            LogError("ConnectionController: fetchBus Error - " + response.error);
            mAnalytics.LogEvent("fetch_bus_fail", {{"GameRoom", roomId}});
            // No Disconnect here: the status stays at FetchingBus and the reconnect timer, still
            // running, tears down and retries.
            callBack(false, MSG_JOIN_FAILED);
        }));
}

// Replaces the bus client, with the address from fetchBus or from the lost client when the network
// returns. On success it only begins connecting; the status moves on in OnBusConnected. The error
// paths disconnect but leave the reconnect timer alone, so a running one tries again.
void ConnectionController::ConnectBus(const std::optional<std::string>& tcp) {
    setStatus(ConnectStatus::ConnectingToRMB);
    if (!tcp || tcp->empty()) {
        LogError("ConnectionController: connectBus - Invalid bus info.");
        Disconnect();
        return;
    }
    if (mBusClient) {
        if (mBusClient->ConnectionString() == *tcp && mBusClient->IsConnected()) {
            // The handshake of this client was answered already.
            setStatus(ConnectStatus::ConnectedToRMB);
            callBack(true, "");
            return;
        }
        mBusClient->Close();
        releaseBusClient();
    }
    if (!mGameController) {
        LogError("ConnectionController: connectBus - no game host for the controller data.");
        Disconnect();
        return;
    }
    // One handler serves all later clients, so the session it holds outlives a single connection.
    if (!mBusEventHandler) {
        mBusEventHandler =
            std::make_unique<BusEventHandler>(*mGameController, *this, mAssetController, mAnalytics);
    }
    bool connecting = false;
    try {
        mBusClient = std::make_unique<::BusClient::BusClient>(
            mBusEventHandler.get(), [](const std::string& text) { Log(text); },
            [](const std::string& text) { platform::Debug::LogWarning(text); },
            [](const std::string& text) { LogError(text); });
        // Called on the bus's threads: a posted no-op wakes the loop, whose frame updates the client.
        mBusClient->SetDataArrivedHook([poster = mLoop.MainThread().GetPoster()] { poster.Post([] {}); });
        mBusClient->ActiveController = mGameController;
        connecting = mBusClient->ConnectUsingTCP(*tcp, BusClient::PeerType::Player, ConnectionInfo(), false,
                                                 std::nullopt);
    } catch (const std::exception& e) {
        // Only logs: connecting is still false, so the check below does the cleanup for a throw
        // and for a refused address alike.
        LogError(std::string("ConnectionController: connectBus - ") + e.what());
    }
    if (!connecting) {
        // A connection string the bus library cannot use (a port that is not a number).
        LogError("ConnectionController: connectBus - Invalid bus info.");
        Disconnect();
        return;
    }
    // The new client has timed work of its own, so the wait has to be worked out again.
    updateFrameRequest();
}

void ConnectionController::OnBusConnected() {
    // The chain reached the bus: its retries start from the first again at the next loss, so
    // short outages never add up to an expiry.
    if (mReconnectTimer)
        mReconnectTimer->Stop();
    // Restarted on connect as well as on loss, so the room service is told about both.
    resetStatusReportTimer();
    setStatus(ConnectStatus::ConnectedToRMB);
    const std::string uid = mState.UserContext().Uid();
    Log("ConnectionController: OnBusConnected - Assigning Player ID " + uid);
    if (mBusClient)
        mBusClient->AssignToPlayerID(uid);
    // The status is set and the player id assigned first, so a callback finds the connection ready
    // to use.
    callBack(true, "");
}

// --- Player information and messages ---

void ConnectionController::SendPlayerInfo() {
    // Before the handshake there is no room to receive the record, so the call does nothing.
    if (mConnectionStatus != ConnectStatus::ConnectedToRMB && mConnectionStatus != ConnectStatus::Playing)
        return;
    if (!mGameController) {
        LogError("ConnectionController: SendPlayerInfo - no game host for the player information.");
        return;
    }
    const GameHost::PlayerInfoData info = mGameController->PlayerInfoString();
    PlayerInfoLateJoin record;
    record._deviceId = info.Device.DeviceId;
    record._nickname = info.Nickname;
    record._nicknameId = info.NicknameId;
    record._avatarId = info.AvatarId;
    record.jwt = mState.Credential();
    const std::string logged = ToJsonText(record, false);
    Log("ConnectionController: SendPlayerInfo - " + logged);
    // An empty peer id sends to the whole room.
    SendRMBMessage(PlayerInfoMessage(record), "");
    mAnalytics.LogEvent("update_player_info", {{"json", logged}});
}

// An empty peerId goes to the room, "7" to peer type 7 alone, and "300" or "abc" is logged as a
// failure with nothing sent. There is no queue: without a bus client the message is dropped.
void ConnectionController::SendRMBMessage(const std::string& data, const std::string& peerId) {
    // The page's text: escaped, so it cannot forge or reorder log lines.
    const std::string logged = platform::EscapeForLog(WithoutJwt(data));
    Log(fmt::format("ConnectionController: SendRMBMessage received RMB Message for peer {0} - {1}",
                    platform::EscapeForLog(peerId), logged));
    const std::string failed = "ConnectionController: SendRMBMessage - Failed to send to room: " + logged;
    if (!mBusClient) {
        LogError(failed);
        return;
    }
    bool sent = false;
    if (peerId.empty()) {
        sent = mBusClient->SendToRoom(BusClient::BufferInfo(Utf8Bytes(data)));
    } else {
        const auto peer = ParsePeerId(peerId);
        if (!peer) {
            LogError(failed);
            return;
        }
        sent = mBusClient->Send(Utf8Bytes(data), *peer);
        mAnalytics.LogEvent("rmb_message", {{"peerId", peerId}, {"data", logged}});
    }
    if (!sent)
        LogError(failed);
}

// Runs on login, logout and a nickname or avatar change. Earlier than the handshake it can do
// nothing, since OnBusConnected assigns whatever id is current by then.
void ConnectionController::updatePlayerInfo() {
    if (mConnectionStatus != ConnectStatus::ConnectedToRMB && mConnectionStatus != ConnectStatus::Playing)
        return;
    const std::string uid = mState.UserContext().Uid();
    Log("ConnectionController: updatePlayerInfo - Assigning player ID " + uid);
    if (mBusClient)
        mBusClient->AssignToPlayerID(uid);
}

// --- Leaving ---

void ConnectionController::OnPlayerReject(BusClient::RejectReason reason) {
    // A rejected player stays out: no timer of the chain may bring it back.
    if (mReconnectTimer)
        mReconnectTimer->Stop();
    if (mStatusReportTimer)
        mStatusReportTimer->Stop();
    // This usually runs inside the bus client's Update, so the client is parked rather than
    // destroyed here.
    Disconnect();
    std::string message = MSG_REJECTED;
    if (reason == BusClient::RejectReason::VersionTooOld) {
        message = MSG_VERSION_TOO_OLD;
    } else if (reason == BusClient::RejectReason::NewDeviceSignIn) {
        message = MSG_NEW_DEVICE;
    }
    if (!mConnectionCallback.empty()) {
        callBack(false, message);
        return;
    }
    mDialogController.DisplayDialog(
        "Connection Rejected", message,
        [this] {
            if (mViews)
                mViews->Select(UI::IViewSelector::LMLive);
        },
        nullptr, "Confirm", "Cancel");
}

// Leaves both timers running on purpose of its callers: onReconnectTimer disconnects between
// attempts and needs its own timer to go on. Code that must keep the player out stops the timers
// itself, as roomGone and OnPlayerReject do.
void ConnectionController::Disconnect() {
    // Renewed first, so answers still on their way for the old chain cannot move the status after
    // the teardown.
    mChain.Renew();
    if (mBusClient) {
        // Closed explicitly, because the release may only park the client until Update ends.
        mBusClient->Close();
        releaseBusClient();
    }
    mCurrentRoomId.clear();
    mState.SetCurrentRoomId({});
    Log("ConnectionController: Disconnect. Status: " + ToString(mConnectionStatus));
    setStatus(ConnectStatus::Disconnected);
    mAnalytics.LogEvent("disconnected");
}

// Either way mBusClient is null afterwards, so the rest of the code sees no client.
void ConnectionController::releaseBusClient() {
    // Never destroyed from inside its own Update (a rejection disconnects from a bus callback).
    if (mInBusUpdate) {
        mRetiredBusClients.push_back(std::move(mBusClient));
    } else {
        mBusClient.reset();
    }
}

// Null stops the watching; a new source replaces the old one.
void ConnectionController::WatchNetworkResume(platform::INetworkResume* source) {
    mNetworkResume.reset();
    if (source)
        mNetworkResume = source->Listen([this](const std::string& reason) { OnNetworkRestored(reason); });
}

// A shortcut for a lost bus: it reconnects to the known address without waiting for the timer or
// repeating the join. It applies only while the lost client is still held. Once a retry has
// disconnected, the room id is empty and the full chain is already at work.
void ConnectionController::OnNetworkRestored(const std::string& reason) {
    const bool waiting = mReconnectTimer && mReconnectTimer->Running();
    if (!waiting || !mBusClient || mBusClient->IsConnected() || mCurrentRoomId.empty())
        return;
    // A copy, because ConnectBus destroys the client this address came from and still uses the
    // text afterwards.
    const std::string address = mBusClient->ConnectionString();
    if (address.empty())
        return;
    Log("ConnectionController: OnNetworkRestored (" + reason + ") - reconnecting the bus to " + address);
    ConnectBus(address);
}

// --- Timers ---

void ConnectionController::ResetConnectionAttempts() {
    Util::FallOffTimer::CreateOrReset(
        mRetrydelay, RETRY_RATIO, [this] { onReconnectTimer(); }, mReconnectTimer, mConnectionRetryLimit);
    // Timers advance only in frames, so a sleeping loop has to be asked for one.
    updateFrameRequest();
}

void ConnectionController::resetStatusReportTimer() {
    Util::FallOffTimer::CreateOrReset(
        mRetrydelay, RETRY_RATIO, [this] { reportConnectionStatus(); }, mStatusReportTimer,
        mStatusRetryLimit);
    updateFrameRequest();
}

void ConnectionController::OnBusDisconnected() {
    resetStatusReportTimer();
    // A loss during the retries must not reset the count, or a connection that keeps dropping
    // would never reach the limit.
    if (mReconnectTimer && mReconnectTimer->Running())
        return;
    ResetConnectionAttempts();
}

void ConnectionController::onReconnectTimer() {
    // With a limit of 5, a tick that finds the count at 5 gives up, and lower counts try again.
    // connect() does not touch the timer, so the count carries over from one attempt to the next.
    if (mReconnectTimer->Count() == mConnectionRetryLimit) {
        Log("ConnectionController: onReconnectTimer retry limit reached.");
        Disconnect();
        // Disconnect sets Disconnected itself, so Expired has to follow it to be the status that
        // remains.
        setStatus(ConnectStatus::Expired);
        if (!mConnectionCallback.empty()) {
            callBack(false, MSG_TIMEOUT);
        } else {
            mDialogController.DisplayDialog(
                "Disconnected from Server", "Reconnect timeout",
                [this] {
                    if (mViews)
                        mViews->Select(UI::IViewSelector::ChannelSelect);
                },
                nullptr, "Confirm", "Cancel");
        }
        return;
    }
    // The timer may still run although the bus is up, as when ConnectBus keeps a live client and
    // returns early. Reconnecting then would drop a working connection.
    if ((mConnectionStatus == ConnectStatus::ConnectedToRMB || mConnectionStatus == ConnectStatus::Playing) &&
        mBusClient && mBusClient->IsConnected()) {
        Log("ConnectionController: onReconnectTimer status >= ConnectedToRMB & bus client connected stopping "
            "timer.");
        mReconnectTimer->Stop();
        return;
    }
    Log("ConnectionController: onReconnectTimer (Status = " + ToString(mConnectionStatus) +
        ") Reconnecting...");
    Disconnect();
    connect();
}

void ConnectionController::reportConnectionStatus() {
    // The timer is left running, so a later tick can report once there is a client again.
    if (!mBusClient)
        return;
    // Read at each tick, so a repeated report carries the state of that moment, not of the event
    // that started the timer.
    const bool connected = mBusClient->IsConnected();
    const char* text = connected ? "True" : "False";
    Log(std::string("ConnectionController: reportConnectionStatus - ") + text);
    const std::string body = ConnectionStatusBody(mState.UserContext().Uid(), connected);
    platform::HttpRequest request = platform::HttpRequest::Post(
        roomUrl("/room/" + platform::PercentEncode(mCurrentRoomId) + "/users/rmb"), body, "application/json");
    mLM3Services.SendRequest(
        std::move(request), mLifetime.Bind([this](const platform::HttpResponse& response, bool success) {
            if (success) {
                Log("ConnectionController: ReportConnectionStatus - success");
                if (mStatusReportTimer)
                    mStatusReportTimer->Stop();
            } else {
                LogError("ConnectionController: ReportConnectionStatus - error " + response.error);
            }
        }));
}

void ConnectionController::SetConnectedStatus() {
    setStatus(ConnectStatus::ConnectedToRMB);
}

// Playing counts as connected in SendPlayerInfo, updatePlayerInfo and onReconnectTimer, so player
// updates still go out during a game.
void ConnectionController::SetPlayingStatus() {
    setStatus(ConnectStatus::Playing);
}

}  // namespace Lumaro::Client::Networking
