/*
 * Finds a picture by address and puts it on an element, asking memory first, then disk, then the
 * fetch. The cache keeps what it reads from disk in memory as well. The downloader numbers its
 * requests with a shared generation counter, and an answer is used only if its number is still the
 * current one.
 */
#include "ui/ImageDownloader.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace Lumaro::UI {

namespace fs = std::filesystem;

std::string ImageCache::PathOf(const std::string& url) const {
    // A file name from the address alone: a fixed-width hash, so no part of the address reaches the path.
    const uint64_t h = std::hash<std::string>{}(url);
    // Sixteen hex digits, ".img" and the terminator take 21 bytes, so 32 leaves room.
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.img", static_cast<unsigned long long>(h));
    return (fs::path(mFolder) / name).string();
}

PictureBytes ImageCache::Find(const std::string& url) {
    if (auto it = mMemory.find(url); it != mMemory.end())
        return it->second;
    if (mFolder.empty())
        return nullptr;
    std::ifstream in(PathOf(url), std::ios::binary);
    if (!in)
        return nullptr;
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                        std::istreambuf_iterator<char>());
    // An empty file counts as a miss, so the picture is fetched again.
    if (bytes->empty())
        return nullptr;
    mMemory[url] = bytes;
    return bytes;
}

void ImageCache::Store(const std::string& url, const PictureBytes& picture) {
    if (!picture)
        return;
    mMemory[url] = picture;
    if (mFolder.empty())
        return;
    std::error_code ec;
    fs::create_directories(mFolder, ec);
    // The bytes go to a ".part" file that is renamed once its stream has closed, so a half-written
    // picture does not appear under the name Find opens.
    const std::string path = PathOf(url), temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(picture->data()),
                  static_cast<std::streamsize>(picture->size()));
        if (!out)
            return;
    }
    fs::rename(temp, path, ec);
}

ImageDownloader::ImageDownloader(IImageSurface& surface, ImageCache& cache, Fetch fetch)
    : mSurface(surface), mCache(cache), mFetch(std::move(fetch)) {}

ImageDownloader::~ImageDownloader() {
    ++*mGeneration;  // an answer still on its way is dropped
}

void ImageDownloader::OnEnable() {
    if (!ImageUrl.empty())
        LoadImage(ImageUrl);
}

void ImageDownloader::LoadImage(const std::string& url) {
    ImageUrl = url;
    // If A is requested as 1 and then B as 2, A's late answer finds 2 in the counter and is
    // neither shown nor stored.
    const uint64_t generation = ++*mGeneration;
    if (PictureBytes cached = mCache.Find(url)) {
        Show(cached);
        return;
    }
    if (!mFetch)
        return;
    // The callback may outlive the downloader, so it holds the counter weakly and checks it before
    // touching any member.
    std::weak_ptr<uint64_t> alive = mGeneration;
    mFetch(url, [this, alive, generation, url](PictureBytes picture) {
        auto current = alive.lock();
        if (!current || *current != generation || !picture)
            return;  // gone, superseded, or failed: the element stays as it was
        // Only a picture that decodes is kept, so a broken answer is fetched again next time.
        if (Show(picture))
            mCache.Store(url, picture);
    });
}

bool ImageDownloader::Show(const PictureBytes& picture) {
    if (!mSurface.SetPicture(picture))
        return false;
    mSurface.SetColor(1, 1, 1, 1);
    mSurface.SetVisible(true);
    return true;
}

void ImageDownloader::ResetImage() {
    // Cancels a fetch in progress, which would otherwise bring the picture back. ImageUrl is kept,
    // so the next OnEnable loads it again.
    ++*mGeneration;
    mSurface.SetColor(0, 0, 0, 1);
    mSurface.ClearPicture();
    mSurface.SetVisible(false);
}

void ImageDownloader::LoadImageFromSprite(const PictureBytes& sprite) {
    ++*mGeneration;
    Show(sprite);
}

}  // namespace Lumaro::UI
