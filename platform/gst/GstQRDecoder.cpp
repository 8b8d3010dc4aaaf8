/*
 * Captures camera frames through a GStreamer pipeline ending in an appsink and turns them into QR
 * texts. Each sample is copied on a streaming thread and given to Shared::Push, which posts a
 * preview now and then and queues the frame while a code is wanted; the worker thread runs Decode
 * on that queue and posts a text it finds. Starting launches the worker before the pipeline plays,
 * and StopCamera ends the pipeline before it joins the worker. GStreamer and the worker hold plain
 * pointers to Shared, so both must have stopped before the decoder lets it go, while posted tasks
 * hold a shared_ptr and may run later.
 */
#include "platform/gst/GstQRDecoder.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

// Must come before the ZXing include: it makes text() return a UTF-8 std::string, which DecodeQR
// passes on as it is.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <chrono>
#include <filesystem>

#include "platform/Debug.h"

namespace platform::gst {

// `stride` is the distance between row starts in bytes, so rows with padding at their end decode
// correctly.
std::string DecodeQR(const unsigned char* rgb, int width, int height, int stride) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const auto result =
        ZXing::ReadBarcode(ZXing::ImageView(rgb, width, height, ZXing::ImageFormat::RGB, stride), hints);
    return result.isValid() ? result.text() : std::string();
}

// What the streaming thread, the decoder thread and the main thread share. The handlers are only
// touched on the main thread; the rest is named with its lock.
struct GstQRDecoder::Shared {
    std::function<void(const std::string&)> onScan, onError;
    std::function<void(const Frame&)> onPreview;

    std::atomic<bool> decoding{false};
    std::atomic<bool> decoded{false};  // a code was reported; set again by ResetDecoding
    std::atomic<bool> running{false};
    std::atomic<bool> failed{false};  // one error a camera start: a broken source reports several
    TaskController::Poster main;

    std::mutex lock;  // guards queue, stop and the counts
    std::condition_variable wake;
    std::deque<Frame> queue;
    bool stop = false;
    Counts counts;
    std::chrono::steady_clock::time_point lastPreview{};

    GstElement* pipeline = nullptr;  // main thread
    std::thread worker;

    // Runs on a streaming thread for each usable sample. Every frame counts as received, even when
    // it is neither queued nor shown.
    void Push(Frame frame) {
        bool preview = false;
        {
            std::lock_guard g(lock);
            ++counts.received;
            const auto now = std::chrono::steady_clock::now();
            // Measured from the last preview, not on a fixed grid: with frames 40 ms apart, those
            // at 0, 120 and 240 ms are shown.
            if (now - lastPreview >= std::chrono::duration<double>(PREVIEW_INTERVAL)) {
                lastPreview = now;
                preview = true;
            }
            if (decoding && !decoded) {
                // Drops from the front, so the worker gets recent pictures: with two frames
                // waiting, the older one goes and the new one takes its place behind the other.
                while (queue.size() >= MAX_QUEUED_FRAMES) {
                    queue.pop_front();
                    ++counts.dropped;
                }
                // Copies the pixels only if the preview below needs them as well.
                queue.push_back(preview ? frame : std::move(frame));
            }
        }
        wake.notify_one();
        if (preview) {
            auto shared = Self();
            main.Post([shared, frame = std::move(frame)] {
                // Checked when the task runs, since the camera may have been stopped after the
                // task was posted.
                if (shared->running && shared->onPreview)
                    shared->onPreview(frame);
            });
        }
    }

    void Decode() {
        while (true) {
            Frame frame;
            {
                std::unique_lock g(lock);
                // The predicate covers spurious wake-ups, notifications for frames that were not
                // queued, and frames pushed before the wait began.
                wake.wait(g, [&] { return stop || !queue.empty(); });
                // Stopping wins over waiting frames; they are not decoded.
                if (stop)
                    return;
                frame = std::move(queue.front());
                queue.pop_front();
            }
            // The frame may have been queued before StopDecoding, or before an earlier frame gave
            // a code.
            if (!decoding || decoded)
                continue;
            // Runs without the lock, so a slow decode does not hold up Push on the streaming
            // thread.
            const std::string text = DecodeQR(frame.rgb.data(), frame.width, frame.height, frame.stride);
            {
                std::lock_guard g(lock);
                ++counts.decoded;
            }
            // The empty test comes first, so a frame without a code leaves `decoded` alone. The
            // exchange lets one text through until ResetDecoding.
            if (text.empty() || decoded.exchange(true))
                continue;
            auto shared = Self();
            main.Post([shared, text] {
                if (shared->running && shared->decoding && shared->onScan)
                    shared->onScan(text);
            });
        }
    }

    // Called from the main thread and from GStreamer's threads. The task does not test `running`,
    // because a camera that never started must still report its error.
    void Fail(const std::string& message) {
        if (failed.exchange(true))
            return;
        auto shared = Self();
        main.Post([shared, message] {
            if (shared->onError)
                shared->onError(message);
        });
    }

    std::shared_ptr<Shared> Self() { return self.lock(); }
    // Weak, because a shared_ptr to itself would keep Shared alive forever.
    std::weak_ptr<Shared> self;
};

namespace {

GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    auto* shared = static_cast<GstQRDecoder::Shared*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buffer &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        GstQRDecoder::Frame frame;
        frame.width = GST_VIDEO_INFO_WIDTH(&info);
        frame.height = GST_VIDEO_INFO_HEIGHT(&info);
        frame.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        // GStreamer pads RGB rows to a multiple of four bytes: a picture 10 pixels wide has a
        // stride of 32, not 30. The size test below keeps the copy within the mapped memory.
        const size_t size = static_cast<size_t>(frame.stride) * frame.height;
        if (map.size >= size) {
            frame.rgb.assign(map.data, map.data + size);
            shared->Push(std::move(frame));
        }
        gst_buffer_unmap(buffer, &map);
    }
    // The pulled sample belongs to this function, while its buffer and caps are borrowed from it,
    // so it is released last.
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// A sync handler runs in the thread that posts the message, so errors arrive without a main loop
// watching the bus.
GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* shared = static_cast<GstQRDecoder::Shared*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        Debug::LogWarning("GstQRDecoder: camera error: " + text);
        shared->Fail("The camera stopped: " + text);
    }
    return GST_BUS_PASS;
}

// True for "v4l2src" with or without further elements, false for "v4l2src device=/dev/video1",
// which names its own device and skips the search in /dev.
bool IsDefaultCamera(const std::string& source) {
    return source.rfind(GstQRDecoder::DEFAULT_SOURCE, 0) == 0 && source.find("device=") == std::string::npos;
}

}  // namespace

GstQRDecoder::GstQRDecoder(TaskController& mainThread, std::string source)
    : mMain(mainThread.GetPoster()), mSource(source.empty() ? DEFAULT_SOURCE : std::move(source)) {
    mShared = std::make_shared<Shared>();
    mShared->self = mShared;
    mShared->main = mMain;
}

// Tasks still pending keep Shared alive after this; with the handlers cleared they find nothing to
// call.
GstQRDecoder::~GstQRDecoder() {
    StopCamera();
    mShared->onScan = nullptr;
    mShared->onError = nullptr;
    mShared->onPreview = nullptr;
}

std::string GstQRDecoder::Unavailable() const {
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
        return "The camera cannot be used: GStreamer does not start.";
    if (IsDefaultCamera(mSource)) {
        // With an error code the iterator does not throw; a /dev that cannot be opened counts as
        // having no camera.
        std::error_code ec;
        bool any = false;
        for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
            if (entry.path().filename().string().rfind("video", 0) == 0)
                any = true;
        }
        if (!any)
            return "No camera found. Connect a camera to scan the QR code, or type the join code.";
    }
    return {};
}

void GstQRDecoder::SetCameraEnabled(bool enabled) {
    if (!enabled) {
        StopCamera();
        return;
    }
    if (mShared->pipeline)
        return;
    // Cleared before the first check, so that each start can report an error of its own, including
    // the one from Unavailable.
    mShared->failed = false;
    if (const std::string why = Unavailable(); !why.empty()) {
        mShared->Fail(why);
        return;
    }
    // The sink keeps just the newest buffer and hands it over without waiting for its presentation
    // time, so a slow reader sees current pictures. RGB is the layout DecodeQR reads.
    const std::string description = mSource +
                                    " ! videoconvert ! videoscale ! video/x-raw,format=RGB ! "
                                    "appsink name=sink max-buffers=1 drop=true sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // gst_parse_launch can return a pipeline and an error together; that counts as a failure too,
    // and the partial pipeline is released.
    if (!pipeline || error) {
        const std::string text = error ? error->message : "cannot build the pipeline";
        g_clear_error(&error);
        if (pipeline)
            gst_object_unref(pipeline);
        Debug::LogWarning("GstQRDecoder: " + text);
        mShared->Fail("The camera cannot be opened: " + text);
        return;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, mShared.get(), nullptr);
    gst_object_unref(sink);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, OnBusMessage, mShared.get(), nullptr);
    gst_object_unref(bus);

    {
        std::lock_guard g(mShared->lock);
        // The last StopCamera left this true, which would end the new worker at once.
        mShared->stop = false;
        mShared->queue.clear();
    }
    // Set before the pipeline plays, or the first preview tasks could be discarded.
    mShared->running = true;
    mShared->worker = std::thread([shared = mShared.get()] { shared->Decode(); });
    mShared->pipeline = pipeline;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        Debug::LogWarning("GstQRDecoder: the source does not start: " + mSource);
        mShared->Fail("The camera cannot be started.");
    }
}

// Can be called repeatedly or without a start: the pipeline and the worker are each tested first.
void GstQRDecoder::StopCamera() {
    Shared& s = *mShared;
    s.running = false;
    if (s.pipeline) {
        // Stops the streaming threads: no sample callback runs after this.
        gst_element_set_state(s.pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(s.pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(s.pipeline);
        s.pipeline = nullptr;
    }
    {
        std::lock_guard g(s.lock);
        // Set under the lock, so the worker cannot miss it between testing the predicate and going
        // to sleep.
        s.stop = true;
        s.queue.clear();
    }
    s.wake.notify_all();
    if (s.worker.joinable())
        s.worker.join();
}

void GstQRDecoder::StartDecoding() {
    mShared->decoding = true;
}

void GstQRDecoder::StopDecoding() {
    mShared->decoding = false;
}

// Lets frames into the queue again; a code still in view is then reported once more.
void GstQRDecoder::ResetDecoding() {
    mShared->decoded = false;
}

void GstQRDecoder::SetScanFinishedHandler(std::function<void(const std::string&)> handler) {
    mShared->onScan = std::move(handler);
}

void GstQRDecoder::SetErrorHandler(std::function<void(const std::string&)> handler) {
    mShared->onError = std::move(handler);
}

void GstQRDecoder::SetPreviewHandler(std::function<void(const Frame&)> handler) {
    mShared->onPreview = std::move(handler);
}

GstQRDecoder::Counts GstQRDecoder::FrameCounts() const {
    std::lock_guard g(mShared->lock);
    return mShared->counts;
}

}  // namespace platform::gst
