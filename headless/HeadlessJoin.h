#pragma once
// The headless run of one join: creates the session's components (dispatcher requests, asset
// controller, connection controller, headless game host), waits until the player has a valid
// credential, joins the room with the given code, prints each status change on a line of its own
// (with a progress bar for the downloads), plays the show with scripted input and finishes when
// the room ends its game sequence.
//
//   auto& join = registry.Create<HeadlessJoin>(collaborators, options, [&](int code) { ... });
//   registry.StartAll(); registry.InitAll(); loop.Run();
//
// Main loop only.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "foundation/Component.h"
#include "game_host/HeadlessGameHost.h"
#include "platform/FrameLoop.h"
#include "platform/Lifetime.h"
#include "session/SessionAssembly.h"

namespace Lumaro::Client::Headless {

using GameHost::HeadlessGameHost;

class HeadlessJoin final : public Lumaro::Component, public Lumaro::IInitOnStart {
public:
    // The app's components the join runs on; they must outlive it.
    using Collaborators = Networking::SessionCollaborators;

    struct Options {
        std::string JoinCode;
        std::string PersistentDataPath;
        std::string BuildVersion;  // the full build version text
        std::string AppVersion;    // the marketing version
        std::string OsVersion;
        std::string PackagePath;  // the app's packaged template copies
        // Longest wait for a valid credential before the join gives up.
        double CredentialTimeoutSeconds = 30;
        // Finish (exit code 0) when the room ends its game sequence.
        bool StopAtPlaylistEnd = true;
        HeadlessGameHost::InputScript Script = HeadlessGameHost::DemoShowScript();
        double ReplyDelaySeconds = 0.5;
        std::FILE* Out = stdout;  // status lines
    };

    // Called once with the exit code: 0 after the playlist ended, 1 when the join failed, timed
    // out or no credential came.
    using Finished = std::function<void(int exitCode)>;

    // Creates the session's components in `registry` (before this one, so they start first).
    HeadlessJoin(Collaborators collaborators, Options options, Finished finished);
    ~HeadlessJoin() override;
    HeadlessJoin(const HeadlessJoin&) = delete;
    HeadlessJoin& operator=(const HeadlessJoin&) = delete;

    void Init() override;  // starts waiting for the credential
    void Update(float dt) override;
    void OnDestroy() override;

    Networking::SessionState& State() { return mSession.state; }
    Networking::LM3Services& Services() { return mSession.services; }
    Networking::AssetController& Assets() { return mSession.assets; }
    Networking::ConnectionController& Connection() { return mSession.connection; }
    HeadlessGameHost& Host() { return static_cast<HeadlessGameHost&>(mSession.host); }
    bool Joined() const { return mJoined; }

private:
    void TryJoin();
    void Finish(int exitCode, const std::string& line);
    void PrintStatus(Networking::ConnectStatus status);
    void PrintProgress(const Networking::Download::DownloadProgress& progress);
    void EndProgressLine();
    double Elapsed() const;

    Collaborators mC;
    Options mOptions;
    Finished mFinished;
    Networking::Session mSession;

    std::chrono::steady_clock::time_point mStarted = std::chrono::steady_clock::now();
    bool mWaitingForCredential = false;
    double mWaited = 0;
    bool mJoinStarted = false;
    bool mJoined = false;
    bool mDone = false;
    bool mTty = false;
    bool mProgressOpen = false;  // a progress bar is drawn on the current line
    int mLastFilesDone = -1;
    platform::FrameRequest mFrames;
    std::vector<Lumaro::Subscription> mSubscriptions;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Headless
