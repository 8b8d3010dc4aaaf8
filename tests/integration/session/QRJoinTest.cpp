// The at-home screen's scan, for real: the stand-in's join link as a QR picture, fed through the
// GStreamer source the desktop's scanner reads, joins the stand-in's room.
#include <gtest/gtest.h>

#include "joining/LMLiveView.h"
#include "joining/QRScanner.h"
#include "platform/gst/GstQRDecoder.h"
#include "platform/gst/tests/QrPicture.h"
#include "tests/integration/session/SessionTestSupport.h"
#include "ui/tests/RecordingSurface.h"

namespace Lumaro::Client::testing {
namespace {

// Stands in for both the join view and the scan overlay, keeping the last page, code and overlay
// state it was given. The setters with empty bodies are not checked by the test.
struct LiveScreen final : Joining::LMLiveView::IView, platform::IScanOverlay {
    void ShowPage(int p, const std::string&) override { page = p; }
    void SetJoinCodeText(const std::string& t) override { code = t; }
    std::string JoinCodeText() const override { return code; }
    void SetJoinEnabled(bool) override {}
    void SetSkipChecked(bool) override {}
    void SetSkipColour(Joining::LMLiveView::Colour) override {}
    void SetVisible(bool v) override { overlay = v; }
    int page = 0;
    std::string code;
    bool overlay = false;
};

class QRJoinTest : public SessionTest {};

TEST_F(QRJoinTest, TheScannedJoinLinkJoinsTheRoomAndShowsTheRoomScreen) {
    const std::string png = mData / "join.png";
    platform::gst::testing::WritePng(png, platform::gst::testing::QrPicture(mStack->JoinLink()));
    // imagefreeze repeats the one decoded picture as a continuous stream, so the decoder gets
    // frame after frame as it would from a camera.
    platform::gst::GstQRDecoder decoder(mTasks, "filesrc location=" + png + " ! pngdec ! imagefreeze");
    LiveScreen screen;
    // The same screen serves as overlay here and as view below. Decoder and screen are declared
    // first, so they outlive the scanner.
    Joining::QRScanner scanner(decoder, screen);

    UI::testing::FakeLogin login;
    UI::testing::FakeUIPlatform input;
    UI::ViewManagerV2 manager(mLoop, login, input);
    UI::testing::RecordingSurface roomSurface, liveSurface;
    UI::ViewV2 room(UI::Type::ChannelConnect, roomSurface);
    Joining::LMLiveView live(
        liveSurface, {screen, mPrefs, mDialogs,
                      [this](const std::string& code, std::function<void(bool, const std::string&)> done) {
                          mConnection->JoinWithCode(code, std::move(done));
                      },
                      &scanner});
    manager.Register(room);
    manager.Register(live);
    manager.InitialView = &live;
    mLoop.Add(&manager);
    manager.Start();

    live.ScanQRButton();
    EXPECT_TRUE(screen.overlay);
    // PumpUntil runs frames of zero length, so the decoding and the join take real time; the limit
    // is 20 s instead of the default 10.
    ASSERT_TRUE(PumpUntil([&] { return manager.CurrentView == &room; }, 20)) << "no join from the QR picture";
    // The picture holds the join link, so equality with the bare code shows that the code was
    // taken out of it.
    EXPECT_EQ(mConnection->CurrentJoinCode(), mStack->JoinCode());
    // Compared by enum order, as the session may already be past ConnectedToRMB when the view
    // changes.
    EXPECT_GE(mConnection->ConnectionStatus(), Networking::ConnectStatus::ConnectedToRMB);
    EXPECT_EQ(mPrefs.GetString(Joining::LMLiveView::KEY_LAST_JOINCODE), mStack->JoinCode());
    // The camera is off and the overlay gone once the room is joined.
    EXPECT_FALSE(scanner.Scanning());
    EXPECT_FALSE(screen.overlay);
    // TearDown runs more frames through Settle after this local manager is destroyed, so the loop
    // must let go of it first.
    mLoop.Remove(&manager);
}

}  // namespace
}  // namespace Lumaro::Client::testing
