/*
 * Holds the event names as compile-time strings, so that callers share one spelling of each.
 * LogEvent passes the name unchanged to the analytics service and stores it in the document's
 * "event_name" field.
 */
#pragma once
// The analytics event names the app raises.
namespace Lumaro::Client {

// The texts are data that leaves the app: changing one makes later events count under a new name,
// apart from those already recorded. The constant can be renamed freely, but its text does not
// always follow from it, so look up the value before searching recorded events.
struct EventNames {
    static constexpr const char* AssetDownload = "asset_download_success";
    static constexpr const char* AssetDownloadError = "asset_download_error";
    static constexpr const char* AvatarSelected = "avatar_selected";
    // Raised by LogButtonClick, which puts the button's name in the "button" parameter.
    static constexpr const char* ButtonClick = "button_click";
    static constexpr const char* ConnectHelp = "connect_help";
    static constexpr const char* Connecting = "connecting";
    static constexpr const char* ConnectionMessage = "connection_message";
    static constexpr const char* ConnectionStatusChanged = "connection_status_changed";
    static constexpr const char* ConnectivityError = "connectivity_error";
    static constexpr const char* ConnectivityStatus = "connectivity_status";
    static constexpr const char* Connected = "connected";
    static constexpr const char* DeviceInfo = "device_info";
    static constexpr const char* Disconnected = "disconnected";
    // Raised by the event tracker, with the configured name, action and label as parameters.
    static constexpr const char* EventHit = "event_hit";
    static constexpr const char* FetchBusFail = "fetch_bus_fail";
    static constexpr const char* FetchBusSuccess = "fetch_bus_success";
    static constexpr const char* FetchRoomFail = "fetch_room_fail";
    static constexpr const char* FetchRoomSuccess = "fetch_room_success";
    static constexpr const char* GameStart = "game_start";
    static constexpr const char* LayoutDownload = "layout_download_success";
    // The text ends in "fail", while the asset and template failures end in "error".
    static constexpr const char* LayoutError = "layout_download_fail";
    static constexpr const char* LoginState = "login_state";
    static constexpr const char* LoyaltySubmit = "loyalty_submit";
    static constexpr const char* MyStuffOpen = "mystuff_open";
    static constexpr const char* NicknameApproval = "nickname_approval";
    static constexpr const char* PlaylistDownloaded = "playlist_download";
    static constexpr const char* PushNotifications = "push_notifications";
    static constexpr const char* RegisterFail = "register_fail";
    static constexpr const char* RegisterSuccess = "register_success";
    static constexpr const char* RoomChanged = "room_changed";
    // Shares the "room_join" prefix with the three join events below, so a search by prefix finds
    // all four.
    static constexpr const char* RoomFull = "room_join_full";
    static constexpr const char* RoomJoin = "room_join";
    static constexpr const char* RoomJoinLM3 = "room_join_success";
    static constexpr const char* RoomJoinFailLM3 = "room_join_fail";
    static constexpr const char* RmbMessage = "rmb_message";
    static constexpr const char* SessionEnd = "session_end";
    static constexpr const char* SessionStart = "session_start";
    static constexpr const char* TemplateDownload = "template_download";
    static constexpr const char* TemplateDownloadError = "template_download_error";
    static constexpr const char* UpdatePlayerInfo = "update_player_info";
    static constexpr const char* VenueChanged = "venue_changed";
    static constexpr const char* VenueDetected = "venue_detected";
    // The text keeps "downloaded", while the playlist event uses "download".
    static constexpr const char* WebClientDownloaded = "webclient_downloaded";
    static constexpr const char* WifiDetails = "wifi_details";
};

}  // namespace Lumaro::Client
