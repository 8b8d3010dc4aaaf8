#pragma once
// An image element's drawn form on the desktop: a GtkPicture showing pictures decoded from bytes
// (PNG or JPEG only), with limits on the encoded size and the pixel count so a hostile or broken
// download cannot make the app allocate without bound.
//
//   GtkPictureSurface surface(layout.Widget("avatar"));   // a GtkPicture of a layout
//   UI::ImageDownloader loader(surface, ui.Images(), ui.ImageFetch());
//   loader.LoadImage(url);
#include <gtk/gtk.h>

#include <cstddef>
#include <string>

#include "ui/ImageDownloader.h"

namespace Lumaro::Desktop {

struct PictureLimits {
    size_t maxBytes = 16u << 20;
    int maxSide = 8192;
    long long maxPixels = 4096LL * 4096LL;
};

// Decodes `bytes` into a texture, or null (with the reason in `error`) when they are not a PNG or
// JPEG picture within `limits`. The caller owns the texture.
GdkTexture* DecodePicture(const void* bytes, size_t size, const PictureLimits& limits = {},
                          std::string* error = nullptr);

class GtkPictureSurface final : public UI::IImageSurface {
public:
    // Takes a reference on `picture` (a GtkPicture).
    explicit GtkPictureSurface(GtkWidget* picture, PictureLimits limits = {});
    ~GtkPictureSurface() override;
    GtkPictureSurface(const GtkPictureSurface&) = delete;
    GtkPictureSurface& operator=(const GtkPictureSurface&) = delete;

    bool SetPicture(const UI::PictureBytes& picture) override;
    void ClearPicture() override;
    // The picture is drawn multiplied by the colour (white: as it is).
    void SetColor(float r, float g, float b, float a) override;
    void SetVisible(bool visible) override;

    GtkWidget* Widget() const { return mPicture; }
    // The decoded picture as shown (before the colour), or null.
    GdkTexture* Texture() const { return mTexture; }

private:
    void Apply();
    GtkWidget* mPicture;
    PictureLimits mLimits;
    GdkTexture* mTexture = nullptr;
    float mColor[4] = {1, 1, 1, 1};
};

}  // namespace Lumaro::Desktop
