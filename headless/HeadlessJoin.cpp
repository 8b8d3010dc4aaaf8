/*
 * Runs one join from the wait for a credential to an exit code. The constructor assembles the
 * session and subscribes to its events; Init starts the wait, and both Update and the credential
 * events call TryJoin until it can start the join. mWaitingForCredential guards those paths, so
 * the join is started once. Each ending goes through Finish, where the first one wins. The event
 * handlers close an open progress bar before they print, so that their lines do not run into it.
 */
#include "headless/HeadlessJoin.h"

#include <fmt/format.h>
#include <unistd.h>

#include "platform/Debug.h"

namespace Lumaro::Client::Headless {

using Networking::ConnectStatus;

namespace {

constexpr int BAR_WIDTH = 24;

// Sizes below one megabyte are shown in KB, however small: 512 bytes give "0.5 KB" and 1048576
// bytes give "1.0 MB".
std::string Size(uint64_t bytes) {
    if (bytes < 1024 * 1024)
        return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

bool IsDownload(ConnectStatus status) {
    return status == ConnectStatus::DownloadingTemplates || status == ConnectStatus::DownloadingPlaylist;
}

}  // namespace

// The host factory reads mOptions while mSession is being built, so mOptions must stay declared
// before mSession in the class.
HeadlessJoin::HeadlessJoin(Collaborators c, Options options, Finished finished)
    : mC(c),
      mOptions(std::move(options)),
      mFinished(std::move(finished)),
      mSession(Networking::AssembleSession(
          c, Networking::SessionOptions{mOptions.BuildVersion, mOptions.PackagePath},
          [&c, this](const Networking::SessionParts& parts) -> GameHost::IGameHost& {
              // Host() casts the session's host to this type without a check, so the factory must
              // not create another kind.
              return c.registry.Create<HeadlessGameHost>(
                  c.loop, parts.connection, parts.assets, c.users, c.identity, c.analytics,
                  HeadlessGameHost::Options{mOptions.PersistentDataPath, mOptions.AppVersion,
                                            mOptions.OsVersion, "", mOptions.ReplyDelaySeconds,
                                            mOptions.Script});
          })) {
    mTty = mOptions.Out && ::isatty(::fileno(mOptions.Out));

    mSubscriptions.push_back(mSession.connection.OnStatusChanged.Subscribe([this](ConnectStatus status) {
        PrintStatus(status);
        if (status == ConnectStatus::Expired)
            Finish(1, "the connection timed out");
    }));
    // The join starts as soon as a credential arrives, not at the next poll of the wait.
    const auto credentialAnswered = [this](bool, int64_t) {
        // A credential may be refreshed again long after the join began; without this test each
        // refresh would join anew. The event's own result is ignored because TryJoin looks at the
        // credential itself.
        if (mWaitingForCredential)
            TryJoin();
    };
    mSubscriptions.push_back(c.auth.OnGuestTokenRefresh.Subscribe(credentialAnswered));
    mSubscriptions.push_back(c.auth.OnTokenRefresh.Subscribe(credentialAnswered));
    mSubscriptions.push_back(mSession.assets.DownloadProgressChanged.Subscribe(
        [this](const Networking::Download::DownloadProgress& progress) { PrintProgress(progress); }));
    mSubscriptions.push_back(Host().OnGameStarted.Subscribe([this](const std::string& name, int32_t id) {
        EndProgressLine();
        if (mOptions.Out)
            fmt::print(mOptions.Out, "[{:8.3f}s] game {} started ({})\n", Elapsed(), id, name);
    }));
    mSubscriptions.push_back(Host().OnGameEnded.Subscribe([this] {
        EndProgressLine();
        if (mOptions.Out)
            fmt::print(mOptions.Out, "[{:8.3f}s] the show's playlist ended\n", Elapsed());
        // When the option is off, the run goes on after the playlist and ends only through another
        // call of Finish.
        if (mOptions.StopAtPlaylistEnd)
            Finish(0, "");
    }));
}

HeadlessJoin::~HeadlessJoin() = default;

double HeadlessJoin::Elapsed() const {
    // The steady clock keeps the printed times from jumping when the system time is changed.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStarted).count();
}

void HeadlessJoin::Init() {
    if (mOptions.Out)
        fmt::print(mOptions.Out, "[{:8.3f}s] joining room code {}\n", Elapsed(), mOptions.JoinCode);
    // The flag and the frame request are set before TryJoin, which clears both if a valid
    // credential is already there.
    mWaitingForCredential = true;
    mFrames = mC.loop.RequestFrames(0.05);
    TryJoin();
}

void HeadlessJoin::Update(float dt) {
    if (!mWaitingForCredential)
        return;
    mWaited += dt;
    // Trying before the timeout test lets a credential that becomes valid on the last frame still
    // win. The flag is then tested again because TryJoin may have cleared it.
    TryJoin();
    if (mWaitingForCredential && mWaited >= mOptions.CredentialTimeoutSeconds) {
        // Cleared before Finish, so a credential that arrives later cannot start a join after the
        // failure was reported.
        mWaitingForCredential = false;
        mFrames.Release();
        Finish(1, "no player credential could be obtained");
    }
}

void HeadlessJoin::OnDestroy() {
    mSubscriptions.clear();
    mFrames.Release();
}

void HeadlessJoin::TryJoin() {
    const auto* credentials = mC.users.Credentials();
    // Returning here leaves the wait in place, so the next frame or credential event tries again.
    if (!credentials || credentials->IsExpired() || mC.auth.AuthenticationPending())
        return;
    // The wait ends before the join call, so nothing that happens during the call can start a
    // second one.
    mWaitingForCredential = false;
    mFrames.Release();
    mJoinStarted = true;
    mSession.connection.JoinWithCode(
        mOptions.JoinCode, mLifetime.Bind([this](bool success, const std::string& message) {
            EndProgressLine();
            if (!success) {
                Finish(1, "the join failed: " + message);
                return;
            }
            // A successful join does not finish the run; the show still has to play.
            mJoined = true;
            if (mOptions.Out) {
                fmt::print(mOptions.Out, "[{:8.3f}s] joined room {} ({})\n", Elapsed(),
                           mSession.connection.CurrentRoomId(), mSession.connection.CurrentRoomName());
            }
        }));
}

void HeadlessJoin::Finish(int exitCode, const std::string& line) {
    // Several endings can follow each other, such as an expired connection and then a failed join.
    // Only the first is printed and reported.
    if (mDone)
        return;
    mDone = true;
    EndProgressLine();
    if (!line.empty() && mOptions.Out)
        fmt::print(mOptions.Out, "[{:8.3f}s] {}\n", Elapsed(), line);
    // Flushed ahead of the callback, so the last line is out even if the callback ends the
    // process.
    if (mOptions.Out)
        std::fflush(mOptions.Out);
    if (mFinished)
        mFinished(exitCode);
}

void HeadlessJoin::PrintStatus(ConnectStatus status) {
    if (!mOptions.Out)
        return;
    EndProgressLine();
    fmt::print(mOptions.Out, "[{:8.3f}s] status {:>2} {}\n", Elapsed(), static_cast<int>(status),
               Networking::ToString(status));
    // No real count equals -1, so the first progress report after a status change is printed even
    // when no file is done yet.
    mLastFilesDone = -1;
    std::fflush(mOptions.Out);
}

void HeadlessJoin::PrintProgress(const Networking::Download::DownloadProgress& progress) {
    if (!mOptions.Out || !IsDownload(mSession.connection.ConnectionStatus()))
        return;
    // Without a terminal a new line is written per finished file, not per chunk.
    if (!mTty && progress.FilesDone == mLastFilesDone)
        return;
    mLastFilesDone = progress.FilesDone;
    // Files, not bytes, fill the bar: the expected bytes grow as downloads announce their sizes.
    const double fraction = progress.FilesTotal > 0
                                ? std::min(1.0, static_cast<double>(progress.FilesDone) / progress.FilesTotal)
                                : 0.0;
    // Adding 0.5 rounds to the nearest cell: 3 of 10 files give 7.7, cut to 7 marks and 17 dashes.
    // The cap at 1.0 above keeps the number of dashes from going negative.
    const int filled = static_cast<int>(fraction * BAR_WIDTH + 0.5);
    const std::string bar =
        std::string(static_cast<size_t>(filled), '#') + std::string(BAR_WIDTH - filled, '-');
    const std::string text = fmt::format("           [{}] {:3.0f}%  {}/{} files  {} of {}", bar,
                                         fraction * 100, progress.FilesDone, progress.FilesTotal,
                                         Size(progress.BytesReceived), Size(progress.BytesExpected));
    if (mTty) {
        // The carriage return draws over the previous bar. The line stays open until
        // EndProgressLine ends it.
        fmt::print(mOptions.Out, "\r{}", text);
        mProgressOpen = true;
    } else {
        fmt::print(mOptions.Out, "{}\n", text);
    }
    std::fflush(mOptions.Out);
}

// Does nothing when no bar is open, so callers need not check first.
void HeadlessJoin::EndProgressLine() {
    if (!mProgressOpen || !mOptions.Out)
        return;
    fmt::print(mOptions.Out, "\n");
    mProgressOpen = false;
}

}  // namespace Lumaro::Client::Headless
