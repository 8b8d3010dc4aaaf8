/*
 * Plays the share flow frame by frame on a manual clock: a tap asks for a capture, the test
 * decides when the picture's file appears, and the next frame lets the waiting task find it. The
 * fixture stands in for the screen capture and records what it was asked, while handlers set on
 * the desktop companion record the shares and dialogs that come out at the far end.
 */
#include "native_bridge/SocialShare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "native_bridge/DesktopCompanion.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/testing/LogCapture.h"
#include "platform/testing/ManualClock.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Client::Native {
namespace {

struct Fixture {
    Fixture() {
        DesktopNativeBridge::Options options;
        options.BrowserCommand = "";
        bridge = std::make_unique<DesktopNativeBridge>(options);
        companion = std::make_unique<DesktopCompanion>(*bridge, events);
        Plugins::SetBridge(companion.get());
    }
    ~Fixture() { Plugins::SetBridge(nullptr); }
    // The clock moves before the loop runs, so the tasks see the new time. The default step of 0.1
    // seconds is longer than the 1/60 second between looks, so a waiting capture is due in each
    // frame.
    void Frame(float dt = 0.1f) {
        clock.Advance(dt);
        loop.RunFrame(dt);
    }
    // With `writes` false the capture is asked for but no file ever appears. The share holds
    // references into the fixture and must be destroyed before it.
    std::unique_ptr<SocialShare> Make(bool writes) {
        return std::make_unique<SocialShare>(
            SocialShare::Collaborators{loop.Tasks(), dir.Path().string(),
                                       [this, writes](const std::string& path, std::function<bool()> w) {
                                           captures.push_back(path);
                                           wanted = std::move(w);
                                           if (writes)
                                               pending = path;  // written at the end of the frame
                                       },
                                       nullptr, [this](const std::string& b) { clicks.push_back(b); }});
    }
    // Plays the end of the frame. Clearing the path keeps a second call from writing the same
    // picture again.
    void WritePending() {
        if (!pending.empty())
            std::ofstream(pending) << "png";
        pending.clear();
    }
    platform::testing::TempDirectory dir;
    platform::testing::ManualClock clock;
    platform::TaskController tasks;
    // Built from the clock and the task controller, so it must stay declared after both.
    platform::FrameLoop loop{clock, tasks};
    NativeEventHandler events;
    std::unique_ptr<DesktopNativeBridge> bridge;
    std::unique_ptr<DesktopCompanion> companion;
    std::vector<std::string> captures, clicks, shares, dialogs;
    std::string pending;
    std::function<bool()> wanted;
};

TEST(SocialShare, SharesTheCapturedScreenAndDeletesItWithTheScreen) {
    Fixture f;
    f.companion->SetShareHandler([&](const std::string& s, const std::string& t, const std::string& p) {
        f.shares.push_back(s + "|" + t + "|" + p);
    });
    auto share = f.Make(true);
    // The "/" and the 36 characters of a GUID.
    ASSERT_EQ(share->imageName.size(), 37u);
    const std::string path = share->ScreenshotPath();
    EXPECT_EQ(path, f.dir.Path().string() + share->imageName + ".png");

    share->OnTwitterShareImageClick();
    EXPECT_EQ(f.clicks, std::vector<std::string>{"Twitter Share"});
    EXPECT_TRUE(f.shares.empty());  // the picture is not there yet
    f.WritePending();
    f.Frame();
    // The empty middle part is the text, which the buttons leave out.
    ASSERT_EQ(f.shares, std::vector<std::string>{"Twitter||" + path});

    // A second tap finds the first picture and shares at once; the new capture replaces it.
    share->OnFacebookShareImageClick();
    EXPECT_EQ(f.shares.back(), "Facebook||" + path);
    EXPECT_EQ(f.captures, (std::vector<std::string>{path, path}));
    share.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SocialShare, ACaptureStillOnItsWayWhenTheShareGoesIsNoLongerWanted) {
    Fixture f;
    auto share = f.Make(true);
    share->OnTwitterShareImageClick();
    ASSERT_TRUE(f.wanted);
    EXPECT_TRUE(f.wanted()) << "the picture is wanted while the share waits for it";
    // The fixture still holds the `wanted` function after the share is gone, so that function may
    // depend only on its own token, not on the share.
    share.reset();  // the pop-up closed within the frame
    EXPECT_FALSE(f.wanted()) << "written now, the picture would be left in the data folder";
}

TEST(SocialShare, NoServiceShowsTheMessageAndALostCaptureIsGivenUp) {
    Fixture f;
    f.companion->SetDialogHandler(
        [&](const std::string& m, const std::string& ok) { f.dialogs.push_back(m + "|" + ok); });
    auto share = f.Make(true);
    // No share handler is set here, so the service counts as unavailable and the dialog is shown
    // in place of a share.
    share->OnInstagramShareImageClick();
    f.WritePending();
    f.Frame();
    EXPECT_EQ(f.dialogs,
              std::vector<std::string>{"No Instagram account found.\nDownload Instagram and Log In.|Ok"});

    platform::testing::LogCapture log;
    // A second share has a file name of its own, so it cannot find the picture the first one left.
    auto lost = f.Make(false);
    lost->OnFacebookShareImageClick();
    // 60 frames of 0.1 seconds make 6 seconds, past the 5 second limit.
    for (int i = 0; i < 60; ++i)
        f.Frame();
    // Still the one dialog from before: a lost capture is only logged.
    EXPECT_EQ(f.dialogs.size(), 1u);
    EXPECT_TRUE(log.Contains("Saving Image: " + lost->imageName + ".png"));
    EXPECT_EQ(log.Count(platform::LogType::Warning, "was not saved; nothing shared"), 1);
    // Each look logs a line, so an unchanged count after one more frame shows that the task has
    // ended.
    const int polls = log.Count(platform::LogType::Log, "Saving Image: ");
    f.Frame();
    EXPECT_EQ(log.Count(platform::LogType::Log, "Saving Image: "), polls);
}

}  // namespace
}  // namespace Lumaro::Client::Native
