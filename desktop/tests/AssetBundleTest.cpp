// A package of screen objects downloaded over loopback HTTP, checked, unpacked and shown.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "desktop/AssetBundleLoader.h"
#include "platform/Clock.h"
#include "platform/FrameLoop.h"
#include "platform/TaskController.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibZipArchive.h"
#include "platform/linux/MhdHttpServer.h"
#include "platform/testing/TempDirectory.h"

namespace Lumaro::Desktop {
namespace {

namespace fs = std::filesystem;

// Makes a real PNG of a chosen size, so a test can recognise the picture by its dimensions. For 8
// by 5 the buffer is 160 bytes, in rows of 32.
std::string Png(int w, int h) {
    std::vector<guchar> pixels(static_cast<size_t>(w) * h * 4, 200);
    GBytes* raw = g_bytes_new(pixels.data(), pixels.size());
    GdkTexture* t = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, raw, static_cast<size_t>(w) * 4);
    g_bytes_unref(raw);
    GBytes* png = gdk_texture_save_to_png_bytes(t);
    g_object_unref(t);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(png, &size));
    // PNG data contains zero bytes, so the string is built with the explicit size.
    std::string out(data, size);
    g_bytes_unref(png);
    return out;
}

// Writes the archive to a file and returns its bytes for serving. Since entries is a map, files
// are added in name order and no name appears twice.
std::string Zip(const fs::path& path, const std::map<std::string, std::string>& entries) {
    platform::linux_impl::ZipWriter writer(path.string());
    for (const auto& [name, data] : entries)
        writer.AddFile(name, data);
    // Closing completes the archive on disk, so it has to come before the read below.
    EXPECT_TRUE(writer.Close()) << writer.Error();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that do not compress.
std::string Noise(size_t n) {
    std::string s(n, '\0');
    // A fixed start gives the same bytes on every run. It must not be zero, because the shifts and
    // XORs would then yield zeros for ever, which compress very well.
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// The picture's id carries the path of its file within the package, so a package using this layout
// must also contain images/logo.png.
const char* CARD = R"(<interface>
  <object class="GtkBox" id="card">
    <property name="orientation">vertical</property>
    <child><object class="GtkLabel"><property name="label">Tonight's show</property></object></child>
    <child><object class="GtkPicture" id="picture:images/logo.png"/></child>
  </object>
</interface>)";

// Runs a loopback server that answers from mServed, and a frame loop the test turns by hand. Every
// test gets its own directory, server and box.
class AssetBundle : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets cannot be made without a display, so the test fails here with a clear reason
        // instead of crashing later.
        ASSERT_TRUE(gtk_init_check()) << "no display";
        std::string error;
        ASSERT_TRUE(mServer.Start(
            {},
            [this](const platform::HttpServerRequest& r) {
                // The server may call this outside the test's thread, so the map is read under the
                // same lock that Serve takes.
                std::lock_guard lock(mMutex);
                auto it = mServed.find(r.path);
                // A path that was never served answers 404, which the download error check relies
                // on.
                if (it == mServed.end())
                    return platform::HttpServerResponse::Status(404);
                return platform::HttpServerResponse::Text(200, it->second, "application/zip");
            },
            &error))
            << error;
        mBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // The box has no parent to own it, so the fixture takes the reference and drops it in
        // TearDown.
        g_object_ref_sink(mBox);
    }
    void TearDown() override {
        // The handler uses the mutex and the map, so the server stops before the fixture's members
        // go.
        mServer.Stop();
        // TearDown also runs after a failed SetUp, when the box may not have been made.
        if (mBox)
            g_object_unref(mBox);
    }
    void Serve(const std::string& path, std::string bytes) {
        std::lock_guard lock(mMutex);
        mServed[path] = std::move(bytes);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(mServer.Port()) + path;
    }
    // Loads `path` and waits for the answer.
    std::pair<bool, std::string> Load(AssetBundleLoader& loader) {
        bool finished = false, ok = false;
        std::string error;
        loader.Start([&](bool success, const std::string& message) {
            finished = true;
            ok = success;
            error = message;
        });
        // Turns the loop until the callback has run, sleeping 2 ms per round. After 1000 rounds,
        // at least 2 seconds, it gives up and the expectation below fails instead of the test
        // hanging.
        for (int i = 0; i < 1000 && !finished; ++i) {
            mLoop.RunFrame(0.01f);
            g_usleep(2000);
        }
        EXPECT_TRUE(finished);
        return {ok, error};
    }
    AssetBundleLoader::Options Options(const std::string& path) {
        // All loads in a test use the same working folder, so each also runs over whatever an
        // earlier one left there.
        return {Url(path), (mDir.Path() / "bundle").string()};
    }

    platform::testing::TempDirectory mDir;
    // Declared before the loop and the HTTP client, which are both constructed with it.
    platform::TaskController mTasks;
    platform::FrameLoop mLoop{platform::SystemClock::Instance(), mTasks};
    platform::linux_impl::CurlHttpClient mHttp{mTasks};
    platform::linux_impl::LibZipArchiveOpener mZips;
    platform::linux_impl::MhdHttpServer mServer;
    std::mutex mMutex;
    std::map<std::string, std::string> mServed;
    GtkWidget* mBox = nullptr;
};

// The inner block ends the loader's life before the last check, which is how the removal of its
// objects is seen.
TEST_F(AssetBundle, PackageObjectsAreShownWithTheirPicturesAndTheFilesRemoved) {
    Serve("/card.zip",
          Zip(mDir.Path() / "card.zip", {{"layouts/card.ui", CARD}, {"images/logo.png", Png(8, 5)}}));
    {
        AssetBundleLoader loader(mHttp, mZips, mBox, Options("/card.zip"));
        auto [ok, error] = Load(loader);
        ASSERT_TRUE(ok) << error;
        // Only the layout yields an object; the picture file in the package does not count as one.
        ASSERT_EQ(loader.Objects().size(), 1u);
        GtkWidget* card = loader.Objects()[0];
        EXPECT_EQ(gtk_widget_get_parent(card), mBox);
        // The children are met in the order CARD lists them: the label, then the picture.
        GtkWidget* label = gtk_widget_get_first_child(card);
        ASSERT_TRUE(GTK_IS_LABEL(label));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Tonight's show");
        GtkWidget* picture = gtk_widget_get_next_sibling(label);
        ASSERT_TRUE(GTK_IS_PICTURE(picture));
        GdkPaintable* shown = gtk_picture_get_paintable(GTK_PICTURE(picture));
        ASSERT_NE(shown, nullptr);
        // The width of 8 matches the generated PNG, which shows that the packaged picture was
        // loaded and not a placeholder.
        EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown), 8);
        // Nothing of the package stays on disk.
        EXPECT_FALSE(fs::exists(mDir.Path() / "bundle" / "bundle.zip"));
        EXPECT_FALSE(fs::exists(mDir.Path() / "bundle" / "bundle"));
        // Called once the package's files are gone, so it has to manage without them.
        loader.ForceUpdate();
    }
    EXPECT_EQ(gtk_widget_get_first_child(mBox), nullptr) << "objects leave with the loader";
}

TEST_F(AssetBundle, UnsafeOrBrokenPackagesAddNothing) {
    const std::string picture = Png(4, 4);
    // The errorPart must occur in the reported error, so a package refused for some other reason
    // still fails its case.
    struct Case {
        const char* what;
        std::map<std::string, std::string> entries;
        const char* errorPart;
    };
    const Case cases[] = {
        {"a signal handler",
         {{"a.ui",
           R"(<interface><object class="GtkButton"><signal name="clicked" handler="exit"/></object></interface>)"}},
         "<signal>"},
        {"a type function",
         {{"a.ui", R"(<interface><object class="GtkBox" type-func="g_object_get_type"/></interface>)"}},
         "type functions"},
        {"a class that opens files",
         {{"a.ui", R"(<interface><object class="GtkFileChooserWidget"/></interface>)"}},
         "GtkFileChooserWidget"},
        {"a picture read from a path",
         {{"a.ui",
           R"(<interface><object class="GtkPicture"><property name="file">/etc/hostname</property></object></interface>)"}},
         "\"file\""},
        {"a picture outside the package",
         {{"a.ui", R"(<interface><object class="GtkPicture" id="picture:../../logo.png"/></interface>)"},
          {"logo.png", picture}},
         "not in the package"},
        {"an entry climbing out of the package",
         {{"ok.ui", CARD}, {"images/logo.png", picture}, {"../escaped.ui", CARD}},
         "unsafe names"},
        {"no layout", {{"images/logo.png", picture}}, "no layout"},
        {"a layout that does not parse", {{"a.ui", "<interface><object class=\"GtkBox\">"}}, "a.ui"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // With n raised first, the cases run from /case1.zip, each at its own address and with a
        // loader of its own.
        const std::string path = "/case" + std::to_string(++n) + ".zip";
        Serve(path, Zip(mDir.Path() / ("case" + std::to_string(n) + ".zip"), c.entries));
        AssetBundleLoader loader(mHttp, mZips, mBox, Options(path));
        auto [ok, error] = Load(loader);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.what << ": " << error;
        // Checked while the loader is alive, so an empty box means nothing was added, not that the
        // destructor tidied up.
        EXPECT_EQ(gtk_widget_get_first_child(mBox), nullptr) << c.what;
        EXPECT_FALSE(fs::exists(mDir.Path() / ".." / "escaped.ui")) << c.what;
    }

    // A download error, a damaged archive and one over the download limit.
    {
        AssetBundleLoader loader(mHttp, mZips, mBox, Options("/missing.zip"));
        auto [ok, error] = Load(loader);
        EXPECT_FALSE(ok);
        // Searching backwards from position 0 can match only there, so this tests how the message
        // starts.
        EXPECT_EQ(error.rfind("WWW download had an error:", 0), 0u) << error;
    }
    std::string damaged = Zip(mDir.Path() / "d.zip", {{"a.ui", CARD}, {"images/logo.png", picture}});
    // XOR with a nonzero value is certain to change the byte, and the archive keeps its length. No
    // particular error text is expected below, only failure.
    damaged[damaged.size() / 3] ^= 0x5a;
    Serve("/damaged.zip", damaged);
    {
        AssetBundleLoader loader(mHttp, mZips, mBox, Options("/damaged.zip"));
        EXPECT_FALSE(Load(loader).first);
    }
    // The noise keeps the archive far above the 1000 byte limit; 20000 repeated bytes could have
    // been compressed to below it.
    Serve("/big.zip", Zip(mDir.Path() / "big.zip",
                          {{"a.ui", CARD}, {"images/logo.png", picture}, {"pad", Noise(20000)}}));
    {
        auto options = Options("/big.zip");
        options.maxDownloadBytes = 1000;
        AssetBundleLoader loader(mHttp, mZips, mBox, options);
        auto [ok, error] = Load(loader);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    }
    // Looks once more after all loaders are gone, in case destroying one left something in the
    // box.
    EXPECT_EQ(gtk_widget_get_first_child(mBox), nullptr);
}

}  // namespace
}  // namespace Lumaro::Desktop
