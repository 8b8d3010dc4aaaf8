// Pictures decoded for the desktop's image elements, through the image downloader.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <map>
#include <vector>

#include "desktop/PictureSurface.h"
#include "ui/ImageDownloader.h"

namespace Lumaro::Desktop {
namespace {

// A w x h PNG of one colour (BGRA bytes), encoded by GTK.
UI::PictureBytes Png(int w, int h, guchar b, guchar g, guchar r) {
    // Four bytes per pixel and no row padding, so one row takes `w * 4` bytes.
    std::vector<guchar> pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = b;
        pixels[i + 1] = g;
        pixels[i + 2] = r;
        // Fully opaque, so the colour bytes mean the same with or without premultiplied alpha.
        pixels[i + 3] = 255;
    }
    GBytes* raw = g_bytes_new(pixels.data(), pixels.size());
    GdkTexture* t = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, raw, static_cast<size_t>(w) * 4);
    // The texture holds its own reference to the pixels, so this one can be dropped at once.
    g_bytes_unref(raw);
    GBytes* png = gdk_texture_save_to_png_bytes(t);
    g_object_unref(t);
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(png, &size));
    // Copies the encoded bytes, because `data` points into `png` and dies with it.
    auto out = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    g_bytes_unref(png);
    return out;
}

// The first pixel of what the picture widget shows, as BGRA.
std::vector<guchar> ShownPixel(GtkWidget* picture) {
    // The paintable is borrowed from the widget and is not released here. Nothing shown, or
    // something other than a texture, gives an empty vector.
    GdkPaintable* p = gtk_picture_get_paintable(GTK_PICTURE(picture));
    if (!p || !GDK_IS_TEXTURE(p))
        return {};
    GdkTexture* t = GDK_TEXTURE(p);
    // Downloading writes the whole texture, so the buffer has to hold all of it although only four
    // bytes are returned.
    std::vector<guchar> pixels(static_cast<size_t>(gdk_texture_get_width(t)) * gdk_texture_get_height(t) * 4);
    gdk_texture_download(t, pixels.data(), static_cast<size_t>(gdk_texture_get_width(t)) * 4);
    return {pixels.begin(), pixels.begin() + 4};
}

TEST(Picture, DownloadedPictureIsDecodedShownTintedAndReset) {
    ASSERT_TRUE(gtk_init_check()) << "no display";
    GtkWidget* widget = gtk_picture_new();
    // Takes over the floating reference, so the widget outlives the surface in the block below.
    g_object_ref_sink(widget);
    {
        GtkPictureSurface surface(widget);
        UI::ImageCache cache("");
        std::map<std::string, UI::PictureBytes> served{
            {"https://portal.example/red.png", Png(6, 4, 0, 0, 255)},
            {"https://portal.example/text.svg",
             std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'<', 's', 'v', 'g', '>'})}};
        // Answers before LoadImage returns, which is why the results can be checked without
        // running a main loop. An address not in the map is answered with null.
        UI::ImageDownloader loader(surface, cache, [&](const std::string& url, auto done) {
            auto it = served.find(url);
            done(it == served.end() ? nullptr : it->second);
        });
        loader.LoadImage("https://portal.example/red.png");
        EXPECT_TRUE(gtk_widget_get_visible(widget));
        ASSERT_NE(surface.Texture(), nullptr);
        EXPECT_EQ(gdk_texture_get_width(surface.Texture()), 6);
        EXPECT_EQ(gdk_texture_get_height(surface.Texture()), 4);
        // Blue and green are 0, red and alpha 255: the picture was shown untinted.
        EXPECT_EQ(ShownPixel(widget), (std::vector<guchar>{0, 0, 255, 255}));

        // Not a PNG or JPEG: refused, the red picture stays.
        loader.LoadImage("https://portal.example/text.svg");
        EXPECT_EQ(ShownPixel(widget), (std::vector<guchar>{0, 0, 255, 255}));

        // Half-grey tint multiplies every channel.
        surface.SetColor(0.5f, 0.5f, 0.5f, 1);
        // Red becomes 255 * 0.5 = 127.5, rounded to 128; zero channels stay zero, and the tint's
        // alpha of 1 keeps 255.
        EXPECT_EQ(ShownPixel(widget), (std::vector<guchar>{0, 0, 128, 255}));

        // Resetting both hides the widget and takes the picture out of it.
        loader.ResetImage();
        EXPECT_FALSE(gtk_widget_get_visible(widget));
        EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(widget)), nullptr);
    }
    g_object_unref(widget);
}

TEST(Picture, OversizedOrBrokenPicturesAreRefused) {
    ASSERT_TRUE(gtk_init_check()) << "no display";
    // Only 9000 pixels in all, so it is the length of one side that is refused, as the error text
    // confirms.
    const auto wide = Png(9000, 1, 0, 0, 0);
    std::string error;
    EXPECT_EQ(DecodePicture(wide->data(), wide->size(), {}, &error), nullptr);
    EXPECT_NE(error.find("dimensions"), std::string::npos) << error;

    const auto square = Png(20, 20, 0, 0, 0);
    PictureLimits small;
    // 20 x 20 is 400 pixels, above this limit of 100.
    small.maxPixels = 100;
    EXPECT_EQ(DecodePicture(square->data(), square->size(), small, &error), nullptr);
    // Back to the default limits first, so that only the byte limit, one less than the file's
    // size, can refuse the picture.
    small = {};
    small.maxBytes = square->size() - 1;
    EXPECT_EQ(DecodePicture(square->data(), square->size(), small, &error), nullptr);
    EXPECT_NE(error.find("bytes"), std::string::npos) << error;

    // A PNG cut short does not decode.
    EXPECT_EQ(DecodePicture(square->data(), 40, {}, &error), nullptr);
    // The same bytes decode under the default limits, so the refusals above came from the limits
    // and the cut. The returned texture belongs to the caller.
    GdkTexture* whole = DecodePicture(square->data(), square->size());
    ASSERT_NE(whole, nullptr);
    g_object_unref(whole);
}

}  // namespace
}  // namespace Lumaro::Desktop
