#pragma once
// The avatar catalogue the portal serves, kept with its entity tag in the "avatars" data cache, and
// every avatar picture kept as a file beside it. Pictures are read from their files, downloaded
// when missing or unreadable (one download per picture, every waiting caller answered), and retried
// a bounded number of times per run. Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/IAvatarsDataSource.h"
#include "accounts/Portal.h"
#include "accounts/UserManager.h"
#include "assets/DataCache.h"
#include "foundation/Component.h"
#include "platform/HttpClient.h"
#include "platform/Lifetime.h"

namespace Lumaro::Client::Users {

class AvatarsDataSource final : public Lumaro::Component, public IAvatarsDataSource {
public:
    struct Avatar {
        int32_t id = 0;
        std::string url;
    };
    struct Category {
        std::string name;
        std::vector<Avatar> avatars;
    };
    // Whether bytes are a picture the app can show (a maintained decoder with a size limit).
    using PictureCheck = std::function<bool(const std::string& bytes)>;
    using CatalogueCallback = std::function<void(const std::vector<Avatar>& avatars, bool success)>;

    static constexpr const char* _cacheName = "avatars";
    static constexpr const char* _cacheJsonKey = "avatarsJson";
    static constexpr const char* _cacheEtagKey = "avatarsJsonEtag";
    static constexpr const char* _imageCacheFolder = "images";
    static constexpr int _maxRetryDownloadAttempts = 3;
    // Pictures larger than this are not taken from the network.
    static constexpr size_t MAX_PICTURE_BYTES = 2 * 1024 * 1024;

    // `check` empty: the built-in PNG/JPEG header check.
    AvatarsDataSource(platform::IHttpClient& http, Networking::Portal& portal, PictureCheck check = {});
    ~AvatarsDataSource() override;

    void Start() override;
    void Refresh();
    void GetSpriteAsync(int32_t id, SpriteCallback callback, bool supressLogs) override;
    // Every picture, one callback each; `catalogueCallback` (may be empty) gets the catalogue first.
    void GetSpritesAsync(SpriteCallback callback, CatalogueCallback catalogueCallback);

    const std::vector<Avatar>& allTheAvatars() const { return mAll; }
    const std::vector<Avatar>& allFacesAvatars() const { return mFaces; }
    const std::vector<Avatar>& allAnimalsAvatars() const { return mAnimals; }
    const std::vector<Avatar>& allSportsAvatars() const { return mSports; }
    std::string PicturePath(int32_t id) const;
    size_t DownloadsInFlight() const { return mPendingDownloads.size(); }

    // A PNG or JPEG header whose stated size is within 4096 x 4096.
    static bool LooksLikePicture(const std::string& bytes);

private:
    using Waiters = std::vector<SpriteCallback>;
    void OnCatalogueAnswer(const platform::HttpResponse* response, bool success, bool retriedWithStar);
    void TakeServerAnswer(const platform::HttpResponse& response, bool retriedWithStar);
    void BuildFromCache();
    void Build(const std::string& json);
    void LoadPicture(const Avatar& avatar, SpriteCallback callback);
    void Download(const Avatar& avatar, SpriteCallback callback);
    void RetryFailed(std::shared_ptr<SpriteCallback> callback);
    const Avatar* Find(int32_t id) const;
    std::string ResolveUrl(const std::string& url) const;
    const AvatarSprite* Keep(int32_t id, std::string bytes, const std::string& source);

    platform::IHttpClient& mHttp;
    Networking::Portal& mPortal;
    PictureCheck mCheck;
    std::optional<Client::Data::DataCache> mCache;
    std::string mImagesFolderPath;
    std::vector<Avatar> mAll, mFaces, mAnimals, mSports;
    std::map<int32_t, std::unique_ptr<AvatarSprite>> mSprites;
    std::map<int32_t, Waiters> mPendingDownloads;  // id -> everyone waiting for that download
    std::deque<std::pair<Avatar, SpriteCallback>> mFailedDownloads;
    std::map<int32_t, Waiters> mPendingRequests;  // asked before the catalogue knew the id
    int mNumRetryDownloadAttempts = 0;
    platform::LifetimeGuard mLifetime;
};

}  // namespace Lumaro::Client::Users
