// The socials pop-up in the window app, end to end: a guest joins a stand-in room whose show is
// one short game; when the show's playlist ends the pop-up comes over the room screen, and its
// share button, pressed through the accessibility bus, puts a picture of the window on the
// clipboard and offers to save it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devstack/Devstack.h"
#include "devstack/SettingsFile.h"
#include "platform/testing/TempDirectory.h"
#include "tests/integration/a11y/Atspi.h"

namespace Lumaro {
namespace {

using namespace A11y;
namespace fs = std::filesystem;

// Width and height of a PNG file; none when it is not one.
std::optional<std::pair<int, int>> PngSize(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) ||
        std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0)
        return std::nullopt;
    auto be32 = [&](int at) {
        return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
    };
    return std::pair{be32(16), be32(20)};
}

// The screenshots a share leaves in the data folder ("<GUID>.png").
std::vector<fs::path> Screenshots(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".png" && e.path().stem().string().size() == 36)
            found.push_back(e.path());
    return found;
}

// The size of the picture on the display's clipboard, read as another program pasting it would.
std::optional<std::pair<int, int>> ClipboardPictureSize() {
    if (!gtk_is_initialized() && !gtk_init_check())
        return std::nullopt;
    struct Read {
        bool done = false;
        GdkTexture* texture = nullptr;
    } read;
    gdk_clipboard_read_texture_async(
        gdk_display_get_clipboard(gdk_display_get_default()), nullptr,
        [](GObject* clipboard, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Read*>(data);
            r->texture = gdk_clipboard_read_texture_finish(GDK_CLIPBOARD(clipboard), result, nullptr);
            r->done = true;
        },
        &read);
    WaitFor(
        [&] {
            while (g_main_context_iteration(nullptr, false)) {
            }
            return read.done;
        },
        10);
    if (!read.texture)
        return std::nullopt;
    std::pair size{gdk_texture_get_width(read.texture), gdk_texture_get_height(read.texture)};
    g_object_unref(read.texture);
    return size;
}

// A loopback port free now, for the app's local web server: the product's port stays free for
// the tests that need it taken or free.
std::string FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return std::to_string(port ? port : 8393);
}

// The save dialog's Save button; GTK names a button with a mnemonic by its caption and its text
// ("_Save Save").
Ref SaveButton(AtspiAccessible* app) {
    const int n = atspi_accessible_get_child_count(app, nullptr);
    for (int i = 0; i < n; ++i) {
        Ref window(atspi_accessible_get_child_at_index(app, i, nullptr));
        if (!window || Name(window.a) != "Save the picture")
            continue;
        for (const char* name : {"Save", "_Save Save"})
            if (Ref save = Find(window.a, ATSPI_ROLE_PUSH_BUTTON, name))
                return save;
    }
    return {};
}

TEST(SocialsShare, ThePopUpAfterTheShowSharesAPictureOfTheScreen) {
    const char* window = std::getenv("LUMARO_WINDOW");
    ASSERT_NE(window, nullptr) << "LUMARO_WINDOW names the window app";
    platform::testing::TempDirectory data, config, home;
    DevStack::DevstackOptions options;
    options.show.loop = false;
    options.show.timings.lobbySeconds = 0.5;
    options.show.timings.armDelaySeconds = 0.2;
    options.show.timings.roundSeconds = 1;
    options.show.timings.questionSeconds = 1;
    options.show.timings.revealSeconds = 0.2;
    options.show.timings.scoresSeconds = 0.5;
    DevStack::Devstack stack(options);
    std::string error;
    ASSERT_TRUE(stack.Start(&error)) << error;
    // One short game: the show ends soon after the join.
    DevStack::Playlist playlist = stack.DemoRoom().CurrentPlaylist();
    if (playlist.games.size() > 1)
        playlist.games.resize(1);
    stack.DemoRoom().SetPlaylist(playlist);
    const std::string settings = (config.Path() / "settings.json").string();
    ASSERT_TRUE(
        DevStack::WriteSettingsFile(settings, DevStack::DefaultSettingsTemplate(), stack.Local(), &error))
        << error;

    // The save dialog opens in the home folder (no picture folder is configured there).
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.Path() / ".config").c_str(), 1);
    WindowProcess app;
    ASSERT_TRUE(app.Start(window, {"--data-dir", data.Path().string(), "--env", "local", "--settings",
                                   settings, "--join", stack.JoinCode(), "--local-port", FreePort()}));
    ASSERT_TRUE(app.FindWindow()) << "the window app on the accessibility bus";

    Ref share;
    ASSERT_TRUE(WaitFor(
        [&] {
            return static_cast<bool>(share = Find(app.Frame(), ATSPI_ROLE_PUSH_BUTTON, "Share on Twitter"));
        },
        90))
        << "title: " << app.Title() << "\n"
        << Describe(app.Frame());
    EXPECT_EQ(app.Title(), "Room");
    EXPECT_TRUE(Find(app.Frame(), ATSPI_ROLE_PUSH_BUTTON, "Share on Facebook"));
    EXPECT_TRUE(Find(app.Frame(), ATSPI_ROLE_PUSH_BUTTON, "Share on Instagram"));
    ASSERT_TRUE(Press(share.a));

    Ref save;
    ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(save = SaveButton(app.App())); }, 10))
        << Describe(app.App());
    ASSERT_EQ(Screenshots(data.Path()).size(), 1u) << "the screenshot in the data folder";
    const auto shot = PngSize(Screenshots(data.Path())[0]);
    ASSERT_TRUE(shot);
    EXPECT_GT(shot->first, 100);
    EXPECT_GT(shot->second, 100);
    EXPECT_EQ(ClipboardPictureSize(), shot) << "the picture on the clipboard";

    ASSERT_TRUE(Press(save.a));
    const fs::path saved = home.Path() / "lumaro.png";
    EXPECT_TRUE(WaitFor([&] { return PngSize(saved).has_value(); }, 10)) << saved;
    EXPECT_EQ(PngSize(saved), shot);

    ASSERT_TRUE(app.PressControl("Follow us", ATSPI_ROLE_PUSH_BUTTON, "Close")) << Describe(app.Frame());
    EXPECT_TRUE(WaitFor([&] { return Screenshots(data.Path()).empty(); }, 5))
        << "closing the pop-up deletes the screenshot";
}

}  // namespace
}  // namespace Lumaro
