#pragma once
// A development aid: downloads a package of ready-made screen objects (a zip of GtkBuilder
// layouts and the pictures they show) and adds the objects to a box on screen. The package is
// outside input, so it is checked before anything of it is used:
// - the download and the unpacked package are size-limited, and the archive is tested whole
//   before it is unpacked (through the project's zip unpacking, which refuses entries that would
//   land outside the package's folder);
// - a layout may only create GTK and libadwaita objects: no signal handlers, no type functions,
//   no closures, no properties that read files; what it would call by name is never looked up;
// - pictures come only from the package (a GtkPicture whose id is "picture:" + the picture's path
//   inside the package), decoded with the desktop's picture limits.
// The package's files are removed once its objects exist. Pressing "C" over the box re-lays out
// every object (log "C").
//
//   AssetBundleLoader loader(http, zips, box, {url, cacheFolder});
//   loader.Start([](bool ok, const std::string& error) { ... });
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/PictureSurface.h"
#include "platform/HttpClient.h"
#include "platform/ZipArchive.h"

namespace Lumaro::Desktop {

// Whether a layout's text keeps to what a package may contain; the reason in `error` when not.
bool CheckBundleLayout(const std::string& text, std::string* error);

class AssetBundleLoader {
public:
    struct Options {
        std::string bundleURL;
        std::string folder;  // the loader's own working folder (created, emptied of its files)
        uint64_t maxDownloadBytes = 32u << 20;
        uint64_t maxUnpackedBytes = 64u << 20;
        uint64_t maxLayoutBytes = 1u << 20;
        size_t maxLayouts = 64;
        double timeoutSeconds = 60;
        PictureLimits pictures{};
    };
    using DoneCallback = std::function<void(bool ok, const std::string& error)>;

    // `box`: a GtkBox the objects are appended to.
    AssetBundleLoader(platform::IHttpClient& http, platform::IZipArchiveOpener& zips, GtkWidget* box,
                      Options options);
    ~AssetBundleLoader();  // removes the objects it added
    AssetBundleLoader(const AssetBundleLoader&) = delete;
    AssetBundleLoader& operator=(const AssetBundleLoader&) = delete;

    // Downloads and instantiates the package; `done` runs once on the main thread.
    void Start(DoneCallback done = {});
    // The top-level objects added to the box, in layout order.
    const std::vector<GtkWidget*>& Objects() const { return mObjects; }
    // Re-lays out every object (the "C" key).
    void ForceUpdate();

private:
    void Downloaded(const platform::HttpResponse& response);
    bool Instantiate(const std::string& folder, std::string* error);
    void Finish(bool ok, const std::string& error);

    platform::IHttpClient& mHttp;
    platform::IZipArchiveOpener& mZips;
    GtkWidget* mBox;
    Options mOptions;
    DoneCallback mDone;
    std::vector<GtkWidget*> mObjects;
    GtkEventController* mKeys = nullptr;
    platform::HttpRequestHandle mRequest;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace Lumaro::Desktop
