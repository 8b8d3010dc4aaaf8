#pragma once
// Loads an image element's picture from an address: through the memory cache, then the disk
// cache, then the fetch the app gives it (the portal's image request on the main thread). A
// failed load leaves the element as it was.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Lumaro::UI {

using PictureBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The image element's drawn form.
class IImageSurface {
public:
    virtual ~IImageSurface() = default;
    // Encoded picture bytes (PNG, JPEG); false when they do not decode (nothing changes then).
    virtual bool SetPicture(const PictureBytes& picture) = 0;
    virtual void ClearPicture() = 0;
    // White shows the picture as it is; black with no picture is the reset form.
    virtual void SetColor(float r, float g, float b, float a) = 0;
    virtual void SetVisible(bool visible) = 0;
};

// Pictures by address, shared by every downloader of a run, with copies on disk.
class ImageCache {
public:
    // `folder`: where pictures are kept between runs (empty: memory only).
    explicit ImageCache(std::string folder) : mFolder(std::move(folder)) {}
    PictureBytes Find(const std::string& url);
    void Store(const std::string& url, const PictureBytes& picture);

private:
    std::string PathOf(const std::string& url) const;
    std::string mFolder;
    std::map<std::string, PictureBytes> mMemory;
};

class ImageDownloader {
public:
    // (url, done(bytes or null)), answered on the main thread.
    using Fetch = std::function<void(const std::string& url, std::function<void(PictureBytes)> done)>;
    ImageDownloader(IImageSurface& surface, ImageCache& cache, Fetch fetch);
    ~ImageDownloader();

    std::string ImageUrl;  // may be preset; loaded when the component starts or is enabled
    void OnEnable();
    void LoadImage(const std::string& url);
    void ResetImage();
    void LoadImageFromSprite(const PictureBytes& sprite);

private:
    bool Show(const PictureBytes& picture);
    IImageSurface& mSurface;
    ImageCache& mCache;
    Fetch mFetch;
    std::shared_ptr<uint64_t> mGeneration = std::make_shared<uint64_t>(0);
};

}  // namespace Lumaro::UI
