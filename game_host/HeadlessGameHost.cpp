/*
 * Runs the room's games without a page. StartLM3 starts a coroutine that waits for the template,
 * then records the game, moves the connection to Playing and raises OnGameStarted. Controller
 * bytes pass through HandleControllerData, which raises them as text and, when a script is
 * configured, turns them into a delayed reply sent through the connection. Data and ends that
 * arrive before a first game has opened are dropped, which mReadyForMessages decides. Waiting
 * starts and waiting replies live in separate task scopes, so a new start can cancel one without
 * the other.
 */
#include "game_host/HeadlessGameHost.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <filesystem>

#include "platform/Debug.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace Lumaro::Client::GameHost {

using Networking::ConnectStatus;
using platform::Debug::Log;
using platform::Debug::LogError;

// The returned function captures nothing but the offset and keeps no state, so its answer depends
// on the message and the player alone.
HeadlessGameHost::InputScript HeadlessGameHost::DemoShowScript(int choiceOffset) {
    return [choiceOffset](const nlohmann::json& data,
                          const PlayerInfoData& player) -> std::optional<std::string> {
        // value() throws on JSON that is not an object, so arrays, numbers and bare strings leave
        // here.
        if (!data.is_object())
            return std::nullopt;
        const std::string type = data.value("type", "");
        // The page sends its input with the game and the player in front.
        nlohmann::ordered_json reply = {{"game", data.value("game", 0)}, {"player", player.Device.DeviceId}};
        // A round that is not armed falls through to the last branch, so the buzz waits for a
        // message with armed set to true.
        if (type == "round" && data.value("armed", false)) {
            reply["type"] = "buzz";
            reply["round"] = data.value("round", 0);
        } else if (type == "question") {
            const auto choices = data.find("choices");
            // Missing choices, or choices that are not an array, count as zero and return below,
            // before the modulo could divide by zero.
            const size_t count = choices != data.end() && choices->is_array() ? choices->size() : 0;
            if (count == 0)
                return std::nullopt;
            const int index = data.value("index", 0);
            reply["type"] = "answer";
            reply["index"] = index;
            // With index 5, offset 1 and 4 choices this gives 6 % 4 = 2. A negative sum, such as
            // index 0 with offset -1, becomes 0 first, because its conversion to size_t would give
            // a huge number.
            reply["choice"] =
                static_cast<int>((static_cast<size_t>(std::max(0, index + choiceOffset))) % count);
        } else {
            return std::nullopt;
        }
        // The replace handler substitutes invalid UTF-8 in the strings, where the default handler
        // would throw.
        return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
}

HeadlessGameHost::HeadlessGameHost(platform::FrameLoop& loop, Networking::ConnectionController& connection,
                                   Networking::AssetController& assets, Users::IUserContext& users,
                                   Users::IPlayerIdentity& identity, IAnalyticsManager& analytics,
                                   Options options)
    : mLoop(loop),
      mConnection(connection),
      mAssets(assets),
      mUsers(users),
      mIdentity(identity),
      mAnalytics(analytics),
      mOptions(std::move(options)),
      mGameTasks(loop.Tasks()),
      mReplyTasks(loop.Tasks()) {}

HeadlessGameHost::~HeadlessGameHost() = default;

// Both coroutines use members of this host when they resume, so neither may outlive it.
void HeadlessGameHost::OnDestroy() {
    mGameTasks.StopAll();
    mReplyTasks.StopAll();
}

void HeadlessGameHost::SetupWebClient() {
    // Cleared first, so a failed check leaves the host not ready, and so does a repeated setup
    // until the posted step below has run.
    mWebClientReady = false;
    const std::filesystem::path index = std::filesystem::path(mOptions.PersistentDataPath) / INDEX_PAGE;
    std::error_code ec;
    // The index page must be on disk as well. With the error_code overload a failing file check
    // counts as no file and does not throw.
    if (!mAssets.WebClientDownloaded() || !std::filesystem::is_regular_file(index, ec)) {
        LogError("Web client not downloaded.");
        return;
    }
    Log("HeadlessGameHost: Web client unpacked at " + index.parent_path().string());
    // Like a page load, readiness arrives after the caller has returned.
    mLoop.MainThread().RunOnMainThread(mLifetime.Bind([this] {
        Log("HeadlessGameHost: Web Client Ready.");
        mWebClientReady = true;
        mConnection.OnWebClientReady();
    }));
}

PlayerInfoData HeadlessGameHost::PlayerInfoString() {
    PlayerInfoData info;
    info.AvatarId = mIdentity.AvatarId();
    info.NicknameId = mUsers.NicknameId();
    info.Nickname = mUsers.Nickname();
    info.Gender = mIdentity.Gender();
    // The id follows the login: the account's uid while logged in, the device's own id otherwise.
    info.Device.DeviceId = mUsers.IsLoggedIn() ? mUsers.Uid() : mUsers.DeviceId();
    info.Device.DeviceOSType = DEVICE_OS_TYPE;
    info.Device.DeviceOSVersion = mOptions.OsVersion;
    info.Device.AppVersion = mOptions.AppVersion;
    info.Device.Carrier = mOptions.Carrier;
    return info;
}

void HeadlessGameHost::StartLM3(const std::string& templateName, const std::string& contentId) {
    const std::string roomId = mConnection.CurrentRoomId();
    const auto gameId = platform::ParseInt32(contentId);
    // Checked before anything is stopped, so a bad id leaves a game that is still waiting for its
    // template untouched.
    if (!gameId) {
        LogError("HeadlessGameHost: StartGame - the game instance id is not a number: " + contentId);
        return;
    }
    mAnalytics.LogEvent("game_start",
                        {{"GameRoom", roomId}, {"GameInstance", contentId}, {"GameTemplate", templateName}});
    // A newer start replaces a game still waiting for its template.
    mGameTasks.StopAll();
    mGameTasks.Start(StartGame(templateName, *gameId));
}

platform::Task HeadlessGameHost::StartGame(std::string templateName, int32_t gameId) {
    co_await WaitForTemplate(mLoop, mAssets, templateName, "HeadlessGameHost");
    const std::string key = platform::ToLowerAscii(templateName);
    mCurrentGame = key;
    // Read after the wait, so it names the room that is current when the game opens, not when the
    // start arrived.
    mCurrentRoomID = mConnection.CurrentRoomId();
    mCurrentGameId = gameId;
    if (mConnection.ConnectionStatus() != ConnectStatus::Playing)
        mConnection.SetPlayingStatus();
    // Set before the event is raised, so controller data that a listener triggers from
    // OnGameStarted is already accepted.
    mReadyForMessages = true;
    Log(fmt::format("HeadlessGameHost: game started - template {0}, game {1}, room {2}", mCurrentGame, gameId,
                    mCurrentRoomID));
    OnGameStarted.Raise(mCurrentGame, gameId);
}

void HeadlessGameHost::EndLM3() {
    // The room's commands of one message run in the order of their keys, the end among them.
    EndGame();
}

void HeadlessGameHost::EndGame() {
    if (!mReadyForMessages)
        return;
    Log("HeadlessGameHost: OnReceivedSessionEndNotification");
    mGameTasks.StopAll();
    // A reply still in its delay would otherwise reach the room after the game's end.
    mReplyTasks.StopAll();
    // Any other status stays as it is, so an end does not mark a connection that has already left
    // play as connected.
    if (mConnection.ConnectionStatus() == ConnectStatus::Playing)
        mConnection.SetConnectedStatus();
    Log(fmt::format("HeadlessGameHost: game ended - template {0}, game {1}", mCurrentGame, mCurrentGameId));
    mAnalytics.LogEvent("session_end", {{"GameRoom", mConnection.CurrentRoomId()}});
    OnGameEnded.Raise();
}

void HeadlessGameHost::CacheControllerData(const std::string& data) {
    Log("HeadlessGameHost: CacheControllerData - " + data);
    mCachedControllerData = data;
}

bool HeadlessGameHost::OnControllerData(BusClient::RoomBusConnection&, const BusClient::ByteArray& bytes) {
    // At once, in the room's order: this host's ends run at once too, so nothing of its own waits.
    HandleControllerData(std::string(bytes.begin(), bytes.end()));
    return true;
}

void HeadlessGameHost::HandleControllerData(const std::string& text) {
    // Data before the first game was opened has no game to go to.
    if (!mReadyForMessages)
        return;
    Log(fmt::format("HeadlessGameHost:OnControllerData {0}  ({1} bytes) - {2}",
                    platform::FormatUtcDateTime(std::chrono::system_clock::now()), text.size(),
                    platform::EscapeForLog(text)));
    // Listeners get the raw text before it is parsed, so they also hear messages that are not
    // JSON.
    OnControllerMessage.Raise(text);
    if (!mOptions.Script)
        return;
    const nlohmann::json data = platform::Json::ParseOrDiscarded(text);
    if (data.is_discarded())
        return;
    // The reply is composed now, with the player as of this message; just the sending is delayed.
    if (auto reply = mOptions.Script(data, PlayerInfoString())) {
        mReplyTasks.Start(Reply(std::move(*reply), mOptions.ReplyDelaySeconds));
    }
}

platform::Task HeadlessGameHost::Reply(std::string message, double delay) {
    // A delay of zero or less skips the wait altogether.
    if (delay > 0)
        co_await platform::WaitForSeconds(delay);
    Log("HeadlessGameHost: scripted input - " + message);
    ++mRepliesSent;
    mConnection.SendRMBMessage(message, "");
}

}  // namespace Lumaro::Client::GameHost
