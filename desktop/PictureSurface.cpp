/*
 * Decodes PNG or JPEG bytes into a GdkTexture under size limits and shows it in a GtkPicture.
 * DecodePicture checks the byte count, then the signature, then the declared dimensions, so each
 * test runs before the costlier step after it. The surface keeps the undecorated texture and the
 * colour apart, and Apply combines them anew whenever either one changes. Tinting therefore never
 * builds on an already tinted picture.
 */
#include "desktop/PictureSurface.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Lumaro::Desktop {

namespace {

// The decoders allowed by the picture's first bytes; anything else is refused unread.
const char* SniffType(const unsigned char* b, size_t n) {
    // PNG needs all eight signature bytes and JPEG its first three; shorter data matches neither.
    static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= sizeof png && std::memcmp(b, png, sizeof png) == 0)
        return "png";
    if (n >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff)
        return "jpeg";
    return nullptr;
}

// Carries the limits into the size-prepared handler and the verdict back out of it.
struct SizeCheck {
    const PictureLimits* limits;
    bool tooLarge = false;
};

}  // namespace

GdkTexture* DecodePicture(const void* bytes, size_t size, const PictureLimits& limits, std::string* error) {
    auto fail = [error](std::string why) -> GdkTexture* {
        if (error)
            *error = std::move(why);
        return nullptr;
    };
    if (!bytes || size == 0)
        return fail("no picture data");
    if (size > limits.maxBytes)
        return fail("picture of " + std::to_string(size) + " bytes is over the limit");
    const auto* data = static_cast<const unsigned char*>(bytes);
    const char* type = SniffType(data, size);
    if (!type)
        return fail("not a PNG or JPEG picture");
    GError* gerror = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &gerror);
    if (!loader) {
        std::string why = gerror ? gerror->message : "no decoder";
        g_clear_error(&gerror);
        return fail(why);
    }
    SizeCheck check{&limits};
    // Told the declared size before any pixel memory is taken: an oversized picture is decoded at
    // 1 x 1 (nothing large allocated) and then refused.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer p) {
                         auto* c = static_cast<SizeCheck*>(p);
                         // The product is computed as long long so it cannot overflow int. With
                         // the default limits 8192 x 2048 is exactly 16777216 pixels and passes,
                         // while 8192 x 2049 is refused although both sides fit.
                         if (w <= 0 || h <= 0 || w > c->limits->maxSide || h > c->limits->maxSide ||
                             static_cast<long long>(w) * h > c->limits->maxPixels) {
                             c->tooLarge = true;
                             gdk_pixbuf_loader_set_size(l, 1, 1);
                         }
                     }),
                     &check);
    const bool written = gdk_pixbuf_loader_write(loader, data, size, &gerror);
    // The loader must be closed before its last reference goes. After a failed write `gerror` is
    // already set, so close gets null in its place and the first reason is kept.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &gerror : nullptr);
    GdkTexture* texture = nullptr;
    std::string why;
    // Tested first, because an oversized picture may well have decoded without error at 1 x 1.
    if (check.tooLarge) {
        why = "picture dimensions over the limit";
    } else if (!written || !closed) {
        why = gerror ? gerror->message : "the picture does not decode";
    } else if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        texture = gdk_texture_new_for_pixbuf(pixbuf);
    } else {
        why = "the picture does not decode";
    }
    g_clear_error(&gerror);
    // The handler points at `check` on this stack frame, so it is disconnected before the function
    // returns.
    g_signal_handlers_disconnect_by_data(loader, &check);
    g_object_unref(loader);
    return texture ? texture : fail(why);
}

GtkPictureSurface::GtkPictureSurface(GtkWidget* picture, PictureLimits limits)
    : mPicture(picture), mLimits(limits) {
    g_object_ref(mPicture);
}

GtkPictureSurface::~GtkPictureSurface() {
    if (mTexture)
        g_object_unref(mTexture);
    g_object_unref(mPicture);
}

bool GtkPictureSurface::SetPicture(const UI::PictureBytes& picture) {
    if (!picture)
        return false;
    // Decoding comes before the old texture is released: when it fails, the picture shown so far
    // stays.
    GdkTexture* texture = DecodePicture(picture->data(), picture->size(), mLimits);
    if (!texture)
        return false;
    if (mTexture)
        g_object_unref(mTexture);
    mTexture = texture;
    Apply();
    return true;
}

// The colour is kept and applies to the next picture.
void GtkPictureSurface::ClearPicture() {
    if (mTexture)
        g_object_unref(mTexture);
    mTexture = nullptr;
    Apply();
}

void GtkPictureSurface::SetColor(float r, float g, float b, float a) {
    const float c[4] = {r, g, b, a};
    // An unchanged colour returns early, which spares a full copy of the pixels.
    if (std::memcmp(c, mColor, sizeof c) == 0)
        return;
    std::memcpy(mColor, c, sizeof c);
    Apply();
}

void GtkPictureSurface::SetVisible(bool visible) {
    gtk_widget_set_visible(mPicture, visible);
}

void GtkPictureSurface::Apply() {
    if (!mTexture) {
        gtk_picture_set_paintable(GTK_PICTURE(mPicture), nullptr);
        return;
    }
    const bool white = mColor[0] == 1 && mColor[1] == 1 && mColor[2] == 1 && mColor[3] == 1;
    // Plain white would multiply by one, so the texture is shown directly without a copy.
    if (white) {
        gtk_picture_set_paintable(GTK_PICTURE(mPicture), GDK_PAINTABLE(mTexture));
        return;
    }
    // Tinted copy: premultiplied BGRA, each channel times the colour (alpha included).
    const int w = gdk_texture_get_width(mTexture), h = gdk_texture_get_height(mTexture);
    const size_t stride = static_cast<size_t>(w) * 4;
    std::vector<guchar> pixels(stride * h);
    gdk_texture_download(mTexture, pixels.data(), stride);
    // Colour channels are multiplied by alpha as well, because the pixels are premultiplied.
    // Colour (1, 0.5, 0, 0.5) gives factors 0, 0.25, 0.5, 0.5 in blue, green, red, alpha order,
    // and an opaque white pixel becomes 0, 64, 128, 128.
    const float a = std::clamp(mColor[3], 0.0f, 1.0f);
    const float mul[4] = {std::clamp(mColor[2], 0.0f, 1.0f) * a, std::clamp(mColor[1], 0.0f, 1.0f) * a,
                          std::clamp(mColor[0], 0.0f, 1.0f) * a, a};
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<guchar>(pixels[i] * mul[i % 4] + 0.5f);
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkTexture* tinted = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, bytes, stride);
    g_bytes_unref(bytes);
    gtk_picture_set_paintable(GTK_PICTURE(mPicture), GDK_PAINTABLE(tinted));
    // The GtkPicture holds its own reference to the tinted copy; mTexture stays the untinted
    // original.
    g_object_unref(tinted);
}

}  // namespace Lumaro::Desktop
