/*
 * Sends usage events to the analytics service and stores them as session documents. LogEvent
 * redacts the parameter values, writes a log line, passes the event to the service if the tracking
 * and build flags allow, and then tries the document whatever the flags say. The first manager
 * constructed registers itself as the instance; a later one marks itself a duplicate and forwards
 * its logging calls to the first. The id and address sources are read anew for each document,
 * while the device id is read once, in Start.
 */
#include "analytics/AnalyticsManager.h"

#include <fmt/format.h>

#include "foundation/ApplicationVersion.h"
#include "platform/Crypto.h"
#include "platform/Debug.h"

namespace Lumaro::Client {

namespace {

// Not owned. The first manager sets it and clears it on destruction, after which the next one
// constructed can take its place.
AnalyticsManager* sInstance = nullptr;

constexpr const char* SERVER_TIMESTAMP_FIELD = "@timestamp";

bool IsBase64UrlChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The end of a JWT (three base64url parts joined by dots, the header starting "eyJ") at `start`,
// or `start` when there is none.
size_t JwtEnd(const std::string& text, size_t start) {
    if (text.compare(start, 3, "eyJ") != 0)
        return start;
    // The first two parts must be non-empty and followed by a dot; the third may be empty.
    // "eyJh.b.c" gives start + 8 and "eyJh.b." gives start + 7, but "eyJh.b" lacks the second dot
    // and gives start.
    size_t i = start;
    for (int part = 0; part < 3; ++part) {
        const size_t begin = i;
        while (i < text.size() && IsBase64UrlChar(text[i]))
            ++i;
        if (i == begin && part < 2)
            return start;
        if (part < 2) {
            if (i >= text.size() || text[i] != '.')
                return start;
            ++i;
        }
    }
    return i;
}

}  // namespace

AnalyticsManager::AnalyticsManager() : AnalyticsManager(Collaborators{}, Options{}) {}

AnalyticsManager::AnalyticsManager(Collaborators collaborators, Options options)
    : mOutlets(collaborators), mOptions(std::move(options)) {
    // A duplicate returns before the version is read, so its build flag keeps the default false.
    if (sInstance) {
        mDuplicate = true;
        platform::Debug::LogWarning("AnalyticsManager: destroying duplicate instance: " + mOptions.Name);
        return;
    }
    sInstance = this;
    SetBuildVersion(mOptions.BuildVersion.empty() ? ApplicationVersion::BuildVersionText()
                                                  : mOptions.BuildVersion);
}

void AnalyticsManager::SetBuildVersion(const std::string& version) {
    // A text that does not read as a version counts as 0.0.0, as the app's version does.
    const std::optional<Version> parsed = Version::Parse(version);
    mBuildAnalytics = parsed && !ApplicationVersion::IsLocalBuild(*parsed);
}

AnalyticsManager::~AnalyticsManager() {
    // Destroying a duplicate must leave the registered manager in place.
    if (sInstance == this)
        sInstance = nullptr;
}

AnalyticsManager* AnalyticsManager::Instance() {
    if (!sInstance)
        platform::Debug::LogError("AnalyticsManager: Instance - the analytics manager is missing");
    return sInstance;
}

void AnalyticsManager::Start() {
    if (mDuplicate)
        return;
    // The outlet and the device id source must be set before Start, or no user id is set.
    if (mOutlets.analytics && mDeviceId)
        mOutlets.analytics->SetUserId(mDeviceId());
}

std::string AnalyticsManager::RuntimePlatformText() {
#if defined(__APPLE__) && defined(__IPHONE_OS_VERSION_MIN_REQUIRED)
    return "iPhone OS";
#else
    return "Android";
#endif
}

std::string AnalyticsManager::GetStorePath(const std::string& sessionId) const {
    // Session "abc" on "Android" gives "home/lumaro/main/abc/app/Android/client/target/es". The id
    // is inserted unchecked, so LogToFirestore tests it first.
    return fmt::format("home/lumaro/main/{0}/app/{1}/client/target/es", sessionId, mOptions.Platform);
}

bool AnalyticsManager::IsSafePathSegment(const std::string& text) {
    if (text.empty() || text.find('/') != std::string::npos || text.find("..") != std::string::npos)
        return false;
    // Read as unsigned char, because with a signed char the UTF-8 bytes from 0x80 up would be
    // negative and count as control characters.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::string AnalyticsManager::RedactCredentials(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Tested before the JWT, so a JWT behind "Bearer " is swallowed whole and leaves one mark.
        // The closing character is kept: {"a":"Bearer xyz"} becomes {"a":"Bearer [redacted]"}.
        if (text.compare(i, 7, "Bearer ") == 0) {
            size_t end = i + 7;
            while (end < text.size() && text[end] != '"' && text[end] != ' ' && text[end] != ',' &&
                   text[end] != '}' && text[end] != '\\')
                ++end;
            out += "Bearer [redacted]";
            i = end;
            continue;
        }
        // An end equal to i means no token starts here; the character is then copied and the scan
        // moves on by one.
        if (const size_t end = JwtEnd(text, i); end != i) {
            out += "[redacted]";
            i = end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

void AnalyticsManager::LogEvent(const std::string& eventName, const AnalyticsParameters& parameters) {
    if (mDuplicate && sInstance) {
        sInstance->LogEvent(eventName, parameters);
        return;
    }
    // The log line, the service and the document all take their values from this redacted copy.
    AnalyticsParameters safe;
    safe.reserve(parameters.size());
    for (const auto& [key, value] : parameters)
        safe.emplace_back(key, RedactCredentials(value));

    std::string line = "AnalyticsManager: LogEvent " + eventName + " {";
    for (size_t i = 0; i < safe.size(); ++i) {
        if (i)
            line += ", ";
        line += safe[i].first + "=" + safe[i].second;
    }
    line += "}";
    platform::Debug::Log(line);

    if (Sending() && mOutlets.analytics) {
        platform::AnalyticsEventParameters values;
        values.reserve(safe.size());
        for (const auto& [key, value] : safe)
            values.emplace_back(key, value);
        mOutlets.analytics->LogEvent(eventName, values);
    }
    // The session document is written whatever the flags say.
    LogToFirestore(eventName, safe);
}

void AnalyticsManager::LogToFirestore(const std::string& eventName, const AnalyticsParameters& parameters) {
    if (!mOutlets.documents)
        return;
    const std::string sessionId = mSessionId ? mSessionId() : std::string();
    // No session id means no room session, so there is no collection to write to.
    if (sessionId.empty()) {
        platform::Debug::LogWarning("AnalyticsManager: LogEvent - No session id, skipping firestore");
        return;
    }
    if (!IsSafePathSegment(sessionId)) {
        platform::Debug::LogWarning(
            "AnalyticsManager: LogEvent - the session id is not a single path segment, skipping firestore");
        return;
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [key, value] : parameters)
        document[key] = value;
    // Written after the caller's parameters, so a parameter named "event_name", "ip" or
    // "player_id" is overwritten by the manager's value.
    document["event_name"] = eventName;
    std::string ip = mLocalIp ? mLocalIp() : std::string();
    document["ip"] = ip.empty() ? "0.0.0.0" : ip;
    document["player_id"] = mPlayerId ? mPlayerId() : std::string();
    const std::string collection = GetStorePath(sessionId);
    // A new id for each event, so events do not replace one another.
    const std::string documentId = platform::NewGuid();
    const std::string path = collection + "/" + documentId;
    // The answer may come later, so the callback holds its own copy of the path.
    mOutlets.documents->SetDocument(
        collection, documentId, std::move(document), SERVER_TIMESTAMP_FIELD,
        mLifetime.Bind([path](bool stored) {
            if (stored)
                platform::Debug::Log("AnalyticsManager: LogToFirestore COMPLETE - " + path);
            else
                platform::Debug::LogWarning("AnalyticsManager: LogToFirestore FAILED - " + path);
        }));
}

void AnalyticsManager::LogScreen(const std::string& title) {
    if (mDuplicate && sInstance) {
        sInstance->LogScreen(title);
        return;
    }
    // A screen view goes to the service alone, without a document.
    if (Sending() && mOutlets.analytics)
        mOutlets.analytics->SetCurrentScreen(title);
}

void AnalyticsManager::LogButtonClick(const std::string& eventName) {
    if (mDuplicate && sInstance) {
        sInstance->LogButtonClick(eventName);
        return;
    }
    // With either flag off, a click stops here and leaves neither a log line nor a document,
    // unlike a direct LogEvent.
    if (!Sending())
        return;
    LogEvent(EventNames::ButtonClick, {{"button", eventName}});
}

void AnalyticsManager::LogTimedEvent(const std::string& eventName, const std::string& eventCategory,
                                     int64_t durationMs) {
    if (mDuplicate && sInstance) {
        sInstance->LogTimedEvent(eventName, eventCategory, durationMs);
        return;
    }
    if (!Sending() || !mOutlets.analytics)
        return;
    // Calls the service directly because LogEvent carries only strings. Category "load" with 1500
    // ms goes out as load = 1500, with no document.
    mOutlets.analytics->LogEvent(eventName, {{eventCategory, durationMs}});
}

}  // namespace Lumaro::Client
