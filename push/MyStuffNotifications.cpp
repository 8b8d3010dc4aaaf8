/*
 * Sorts incoming pushes by their event_type and either raises the marker or brings the offers up
 * to date, and turns text from the native side into events. OnPush and ToggleMyStuffIcon share
 * mMarker and a stored preference: turning the marker on writes 0, OnMyStuffOpen writes 1, and
 * OnResume reads the value back. RemoteNotificationDictionary stands apart from that state; its
 * parsed results go out through two static events.
 */
#include "push/MyStuffNotifications.h"

#include <vector>

#include "platform/Debug.h"

namespace Lumaro::Notifications {

MyStuffNotifications::MyStuffNotifications(Collaborators c) : mC(std::move(c)) {
    platform::Debug::Log("MyStuffNotifications: Registering events...");
    mPush = mC.onPush.Subscribe([this](const std::string&, const platform::PushMessage& m) { OnPush(m); });
    // The sign-out event is optional, so a null pointer means no subscription. Sign-out clears the
    // marker but leaves the stored preference as it was.
    if (mC.onLoggedOut)
        mLoggedOut = mC.onLoggedOut->Subscribe([this] {
            mMarker = false;
            if (mC.setMarkerVisible)
                mC.setMarkerVisible(false);
        });
}

void MyStuffNotifications::ToggleMyStuffIcon(bool on) {
    mMarker = on;
    if (mC.setMarkerVisible)
        mC.setMarkerVisible(on);
    // Switching off leaves the preference alone, because hiding the marker is not the same as
    // opening the offers; OnMyStuffOpen is what stores 1.
    if (on) {
        mC.preferences.SetInt(mMyStuffPrefs, 0);
        mC.preferences.Save();
    }
}

void MyStuffNotifications::OnMyStuffOpen() {
    mC.preferences.SetInt(mMyStuffPrefs, 1);
    mC.preferences.Save();
    mMarker = false;
    if (mC.setMarkerVisible)
        mC.setMarkerVisible(false);
}

void MyStuffNotifications::OnResume() {
    const bool onTop = mC.myStuffOnTop && mC.myStuffOnTop();
    if (onTop && mC.preferences.HasKey(mMyStuffPrefs) && mC.preferences.GetInt(mMyStuffPrefs, -1) == 0)
        ToggleMyStuffIcon(true);
}

void MyStuffNotifications::OnPush(const platform::PushMessage& message) {
    platform::Debug::Log("MyStuffNotifications::onFirebaseMessageReceived.");
    if (message.data.empty()) {
        platform::Debug::LogWarning(
            "MyStuffNotifications::onFirebaseMessageReceived - Message data is null.");
        return;
    }
    const auto it = message.data.find(mEventKey);
    if (it == message.data.end()) {
        platform::Debug::Log(
            "onFirebaseMessageReceived: event_type key was not found in user data dictionary.");
        return;
    }
    const std::string& type = it->second;
    if (type != mMyStuffExpiryKey && type != mMyStuffNewKey) {
        platform::Debug::Log(
            "MyStuffNotifications: onFirebaseMessageReceived event type not used by mystuff - " + type);
        return;
    }
    const bool onTop = mC.myStuffOnTop && mC.myStuffOnTop();
    // A NewOffer push that was not tapped, arriving while another page is on top, ends here with
    // the marker on and 0 stored. A missing myStuffOnTop callback counts as not on top.
    if (!onTop && !message.notificationOpened) {
        ToggleMyStuffIcon(true);
        return;
    }
    // A missing isLoggedIn callback counts as signed out. Then nothing is refreshed or selected,
    // but the marker is still hidden below.
    if (mC.isLoggedIn && mC.isLoggedIn()) {
        if (onTop) {
            if (mC.refreshMyStuff)
                mC.refreshMyStuff();
        } else if (mC.selectMyStuff) {
            mC.selectMyStuff();
        }
    }
    mMarker = false;
    if (mC.setMarkerVisible)
        mC.setMarkerVisible(false);
}

Event<const std::map<std::string, std::string>&>&
RemoteNotificationDictionary::onRemoteNotificationDictionaryReceived() {
    // Created on the first call and shared by all callers, so subscribers need no
    // RemoteNotificationDictionary object.
    static Event<const std::map<std::string, std::string>&> event;
    return event;
}

Event<bool>& RemoteNotificationDictionary::onNotificationPermissionDecisionResultReceived() {
    static Event<bool> event;
    return event;
}

// Splits first and pairs afterwards. Empty pieces vanish before pairing, so an empty value shifts
// what follows: "a;;b;1" gives the pieces a, b, 1 and the map a=b, with 1 left over.
std::map<std::string, std::string> RemoteNotificationDictionary::Parse(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::map<std::string, std::string> map;
    // Written as i + 1 < size because size is unsigned: size - 1 would wrap round for an empty
    // list.
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
        if (map.contains(pieces[i]))
            platform::Debug::LogWarning("RemoteNotificationDictionary: the key '" + pieces[i] +
                                        "' is repeated; its later value is kept");
        map[pieces[i]] = pieces[i + 1];
    }
    return map;
}

void RemoteNotificationDictionary::OnRemoteNotificationDictSync(const std::string& text) {
    // Empty text raises no event, whereas ";" parses to an empty map that is still raised.
    if (text.empty())
        return;
    onRemoteNotificationDictionaryReceived().Raise(Parse(text));
}

void RemoteNotificationDictionary::OnNotificationPermissionDecisionResult(const std::string& text) {
    // The match is exact and case-sensitive; other text, such as "true", raises nothing.
    if (text == "True")
        onNotificationPermissionDecisionResultReceived().Raise(true);
    else if (text == "False")
        onNotificationPermissionDecisionResultReceived().Raise(false);
}

}  // namespace Lumaro::Notifications
