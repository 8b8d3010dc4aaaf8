/*
 * Tests the decoder with real GStreamer pipelines fed from files, so no camera is needed, and
 * tests DecodeQR directly on pictures in memory. Handlers run only while the test thread calls
 * TaskController::Update, which RunUntil does in small steps until a condition holds. The handlers
 * can therefore fill local vectors without a lock.
 */
#include "platform/gst/GstQRDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/gst/tests/QrPicture.h"
#include "platform/testing/TempDirectory.h"

namespace platform::gst {
namespace {

using namespace std::chrono_literals;

// Runs the main thread's queue until `done`, at most five seconds.
bool RunUntil(TaskController& tasks, const std::function<bool()>& done) {
    // 500 rounds of 10 ms make the five seconds. The condition is tested before each update, so
    // one that already holds returns without running a task.
    for (int i = 0; i < 500 && !done(); ++i) {
        tasks.Update();
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(GstQRDecoder, DecodesTheJoinLinkOfAPictureFedThroughTheSource) {
    platform::testing::TempDirectory dir;
    const std::string link = "lumaro://join?joincode=QR1234";
    const std::string png = dir / "join.png";
    testing::WritePng(png, testing::QrPicture(link));

    TaskController tasks;
    // imagefreeze repeats the single picture endlessly, so the decoder sees a steady stream of
    // frames with the same code.
    GstQRDecoder decoder(tasks, "filesrc location=" + png + " ! pngdec ! imagefreeze");
    EXPECT_EQ(decoder.Unavailable(), "");
    std::vector<std::string> texts, errors;
    int previews = 0;
    decoder.SetScanFinishedHandler([&](const std::string& t) { texts.push_back(t); });
    decoder.SetErrorHandler([&](const std::string& e) { errors.push_back(e); });
    decoder.SetPreviewHandler([&](const GstQRDecoder::Frame& f) { previews += f.width > 0; });
    decoder.SetEnabled(true);
    decoder.SetCameraEnabled(true);
    decoder.StartDecoding();
    // On a timeout the first camera error, if there is one, is printed as the reason.
    ASSERT_TRUE(RunUntil(tasks, [&] { return !texts.empty() && previews > 0; }))
        << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(texts, std::vector<std::string>{link});
    // One code is reported once until the decoder is reset.
    RunUntil(tasks, [&] { return decoder.FrameCounts().received > 20; });
    // Frames are counted as received even after a code was found, so the wait above lets more of
    // them pass with the code still in view.
    EXPECT_EQ(texts.size(), 1u);
    decoder.ResetDecoding();
    ASSERT_TRUE(RunUntil(tasks, [&] { return texts.size() == 2; }));
    // The queue never holds more than its bound: frames the decoder cannot take are dropped.
    const auto counts = decoder.FrameCounts();
    // Not an equality: frames that arrive while no code is wanted count only as received, and some
    // may still be queued.
    EXPECT_LE(counts.decoded + counts.dropped, counts.received);
    decoder.SetCameraEnabled(false);
    // With the code allowed again, only the stopped camera can keep the number of texts at two.
    decoder.ResetDecoding();
    const auto stopped = decoder.FrameCounts().received;
    std::this_thread::sleep_for(100ms);
    tasks.Update();
    EXPECT_EQ(decoder.FrameCounts().received, stopped);
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_TRUE(errors.empty());
}

// Covers two ways to fail: a missing file, where the pipeline is built but cannot run, and an
// unknown element, where gst_parse_launch already fails.
TEST(GstQRDecoder, ABrokenSourceIsAClearErrorNotAHang) {
    TaskController tasks;
    GstQRDecoder decoder(tasks, "filesrc location=/nonexistent/qr.png ! pngdec ! imagefreeze");
    std::vector<std::string> errors;
    decoder.SetErrorHandler([&](const std::string& e) { errors.push_back(e); });
    decoder.SetCameraEnabled(true);
    decoder.StartDecoding();
    ASSERT_TRUE(RunUntil(tasks, [&] { return !errors.empty(); }));
    decoder.SetCameraEnabled(false);

    GstQRDecoder nonsense(tasks, "no-such-element");
    std::vector<std::string> failures;
    nonsense.SetErrorHandler([&](const std::string& e) { failures.push_back(e); });
    nonsense.SetCameraEnabled(true);
    ASSERT_TRUE(RunUntil(tasks, [&] { return !failures.empty(); }));
    EXPECT_NE(failures[0].find("cannot be opened"), std::string::npos) << failures[0];

    // Without any video device the default webcam source says so before anything opens.
    bool anyCamera = false;
    for (const auto& e : std::filesystem::directory_iterator("/dev"))
        anyCamera |= e.path().filename().string().rfind("video", 0) == 0;
    if (!anyCamera) {
        // Checked only on machines without a /dev/video* entry, since elsewhere the default source
        // counts as available.
        EXPECT_NE(GstQRDecoder(tasks).Unavailable().find("No camera found"), std::string::npos);
    }
}

TEST(DecodeQR, APictureWithoutACodeGivesNothing) {
    testing::RgbPicture blank;
    blank.width = blank.height = 64;
    // Uniform grey: 64 * 64 pixels of three bytes, 12288 in all.
    blank.rgb.assign(64 * 64 * 3, 200);
    EXPECT_EQ(DecodeQR(blank.rgb.data(), 64, 64, 64 * 3), "");
    const auto code = testing::QrPicture("lumaro://join?joincode=AB12", 4);
    // The picture's rows have no padding, so the stride is just three bytes a pixel.
    EXPECT_EQ(DecodeQR(code.rgb.data(), code.width, code.height, code.width * 3),
              "lumaro://join?joincode=AB12");
}

}  // namespace
}  // namespace platform::gst
