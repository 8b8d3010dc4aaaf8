/*
 * Answers every request of an image downloader by hand: the fake fetch just stores the url and its
 * callback, and the test later runs the callback with the bytes it wants. One loader goes through
 * a success, a failure, an undecodable picture and a late answer. A second loader with a new cache
 * on the same directory then has to manage without a request. The entries of `pending` are
 * numbered in request order, so the indices depend on which loads were served from a cache.
 */
#include <gtest/gtest.h>

#include "platform/testing/TempDirectory.h"
#include "ui/ImageDownloader.h"

namespace Lumaro::UI {
namespace {

struct RecordingImage final : IImageSurface {
    bool SetPicture(const PictureBytes& p) override {
        // A refusal returns before the assignment, so the picture shown earlier stays in place.
        // Null or empty bytes get past this check and are stored.
        if (p && !p->empty() && (*p)[0] == 'X')
            return false;  // does not decode
        picture = p;
        return true;
    }
    void ClearPicture() override { picture = nullptr; }
    void SetColor(float r, float, float, float) override { white = r == 1; }
    void SetVisible(bool v) override { visible = v; }
    PictureBytes picture;
    bool white = false, visible = false;
};

PictureBytes Bytes(const std::string& s) {
    return std::make_shared<std::vector<uint8_t>>(s.begin(), s.end());
}

TEST(ImageDownloader, LoadsThroughTheCachesAndLeavesTheElementOnFailure) {
    platform::testing::TempDirectory dir;
    // Declared outside the inner block because `fetch` refers to it and serves the second loader
    // too.
    std::vector<std::pair<std::string, std::function<void(PictureBytes)>>> pending;
    auto fetch = [&](const std::string& url, std::function<void(PictureBytes)> done) {
        pending.emplace_back(url, std::move(done));
    };
    {
        ImageCache cache(dir / "images");
        RecordingImage image;
        ImageDownloader loader(image, cache, fetch);
        loader.ImageUrl = "https://portal.example/a.png";
        loader.OnEnable();
        ASSERT_EQ(pending.size(), 1u);
        pending[0].second(Bytes("PNG-a"));
        EXPECT_TRUE(image.visible);
        EXPECT_TRUE(image.white);
        EXPECT_EQ(std::string(image.picture->begin(), image.picture->end()), "PNG-a");

        // A failed or undecodable answer changes nothing.
        loader.LoadImage("https://portal.example/b.png");
        pending[1].second(nullptr);
        loader.LoadImage("https://portal.example/c.png");
        pending[2].second(Bytes("X-broken"));
        EXPECT_EQ(std::string(image.picture->begin(), image.picture->end()), "PNG-a");
        // What did not decode is not kept: the next load asks again.
        loader.LoadImage("https://portal.example/c.png");
        // Requests so far are a, b, c and c again, so the repeated c is entry 3.
        ASSERT_EQ(pending.size(), 4u);
        pending[3].second(nullptr);

        // An older answer arriving after a newer load is dropped.
        loader.LoadImage("https://portal.example/d.png");
        loader.LoadImage("https://portal.example/a.png");  // from memory, at once
        // Loading a.png added no entry, so d.png is still entry 4 and the last one.
        pending[4].second(Bytes("PNG-d"));
        EXPECT_EQ(std::string(image.picture->begin(), image.picture->end()), "PNG-a");

        loader.ResetImage();
        EXPECT_FALSE(image.visible);
        EXPECT_FALSE(image.white);
        EXPECT_EQ(image.picture, nullptr);
        loader.LoadImageFromSprite(Bytes("PNG-s"));
        EXPECT_TRUE(image.visible);
    }
    // A later run finds the picture on disk without fetching.
    ImageCache cache(dir / "images");
    RecordingImage image;
    ImageDownloader loader(image, cache, fetch);
    // Compared with itself after the load, since the earlier requests are still in the list.
    const size_t fetches = pending.size();
    loader.LoadImage("https://portal.example/a.png");
    EXPECT_EQ(pending.size(), fetches);
    EXPECT_TRUE(image.visible);
}

}  // namespace
}  // namespace Lumaro::UI
