/*
 * Keeps the avatar catalogue and its pictures, and delivers sprites to callbacks. The catalogue
 * comes from a local cache or from the portal, with an etag to detect changes, and Build turns its
 * JSON into lists. A sprite is looked for in memory, then in the image folder, then downloaded;
 * requests for ids not yet in the catalogue wait until Build replays them. Downloads for the same
 * id share one request, and failures are collected for a limited number of retry passes. Start has
 * to run first, because it sets the folder path and the cache.
 */
#include "accounts/AvatarsDataSource.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace Lumaro::Client::Users {

namespace fs = std::filesystem;

namespace {

// Member names of the catalogue are matched without regard to case.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
    // Also catches the discarded value that a failed parse yields, so Build needs no separate test
    // for broken JSON.
    if (!object.is_object())
        return nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (platform::EqualsIgnoreCase(it.key(), name))
            return &*it;
    }
    return nullptr;
}

// Needs four readable bytes from `at` on. The casts to uint8_t keep bytes of 0x80 and above from
// being sign-extended: 00 00 02 00 gives 512.
uint32_t BigEndian32(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

}  // namespace

bool AvatarsDataSource::LooksLikePicture(const std::string& bytes) {
    static const std::string png("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes reach exactly to the end of the height: 8 of signature, 4 of chunk length, 4 for
    // "IHDR", 4 of width and 4 of height.
    if (bytes.size() >= 24 && bytes.compare(0, 8, png) == 0 && bytes.compare(12, 4, "IHDR") == 0) {
        const uint32_t w = BigEndian32(bytes, 16), h = BigEndian32(bytes, 20);
        // Limits the size from the header alone, without decoding: 4096 by 4096 passes, while 4097
        // or 0 on either side is refused.
        return w > 0 && h > 0 && w <= 4096 && h <= 4096;
    }
    // The start of a JPEG. Its dimensions are not looked at here.
    return bytes.size() > 3 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8 &&
           uint8_t(bytes[2]) == 0xFF;
}

// An empty check selects LooksLikePicture, so mCheck can be called without a test.
AvatarsDataSource::AvatarsDataSource(platform::IHttpClient& http, Networking::Portal& portal,
                                     PictureCheck check)
    : mHttp(http), mPortal(portal), mCheck(check ? std::move(check) : PictureCheck(&LooksLikePicture)) {}

AvatarsDataSource::~AvatarsDataSource() {
    // Closed before the members go away, so answers still under way do not reach a half-destroyed
    // object.
    mLifetime.Close();
}

void AvatarsDataSource::Start() {
    // Set before the catalogue is built, because Build may replay waiting requests that need the
    // folder path.
    mImagesFolderPath = (fs::path(Client::Data::DataCache::FolderPath()) / _imageCacheFolder).string();
    mCache = Client::Data::DataCache::Load(_cacheName);
    if (!mCache) {
        std::string error;
        mCache = Client::Data::DataCache::Create(_cacheName, &error);
        if (!mCache) {
            platform::Debug::LogError("AvatarsDataSource: cannot create the avatars cache: " + error);
            // If the cache can be neither loaded nor created, an object is made directly, so that
            // mCache holds a value from here on.
            mCache = Client::Data::DataCache(_cacheName);
        }
    }
    // The error_code overloads report file system trouble through ec instead of throwing out of
    // Start.
    std::error_code ec;
    if (!fs::exists(mImagesFolderPath, ec)) {
        fs::create_directories(mImagesFolderPath, ec);
        platform::Debug::Log("AvatarsDataSource: created directory for cached images.");
    }
    const auto etag = mCache->Read<std::string>(_cacheEtagKey);
    const auto json = mCache->Read<std::string>(_cacheJsonKey);
    // Start asks the portal only if one of the two is missing or empty; a complete cache is used
    // as it stands.
    if (!etag || etag->empty() || !json || json->empty())
        Refresh();
    else
        BuildFromCache();
}

void AvatarsDataSource::Refresh() {
    const std::string etag = mCache ? mCache->Read<std::string>(_cacheEtagKey).value_or("") : "";
    mPortal.GetAvatarsJsonAsync(etag, mLifetime.Bind([this](const platform::HttpResponse* r, bool ok) {
        OnCatalogueAnswer(r, ok, false);
    }));
}

void AvatarsDataSource::OnCatalogueAnswer(const platform::HttpResponse* response, bool success,
                                          bool retriedWithStar) {
    // Tested before the success flag, so "not modified" leads to the cached catalogue however the
    // flag is set.
    if (response && response->statusCode == 304) {
        BuildFromCache();
    } else if (success && response) {
        TakeServerAnswer(*response, retriedWithStar);
    } else {
        platform::Debug::Log("AvatarsDataSource: request for avatars json failed.");
        Networking::Portal::PrintWebRequestResponseHeaders(response);
        // A failed request falls back on the last catalogue saved.
        BuildFromCache();
    }
}

void AvatarsDataSource::TakeServerAnswer(const platform::HttpResponse& response, bool retriedWithStar) {
    if (response.body.empty()) {
        platform::Debug::LogWarning(
            "AvatarsDataSource: server response for avatars json was empty. checking cache.");
        // One unconditional ask at most: an empty answer to it too leaves the catalogue as it is.
        if (Client::Data::DataCache::Exists(_cacheName) && mCache &&
            mCache->Read<std::string>(_cacheJsonKey)) {
            BuildFromCache();
        } else if (!retriedWithStar) {
            // Passing true marks the answer as the second one, which stops a run of empty answers
            // from asking again and again.
            mPortal.GetAvatarsJsonAsync("*", mLifetime.Bind([this](const platform::HttpResponse* r, bool ok) {
                OnCatalogueAnswer(r, ok, true);
            }));
        }
        return;
    }
    platform::Debug::Log("AvatarsDataSource: initializing avatars json from server.");
    // Etag and text are replaced together, since the etag describes exactly this text. An empty
    // body returned earlier, so it cannot overwrite a usable pair.
    mCache->Set(_cacheEtagKey, response.Header("etag"));
    mCache->Set(_cacheJsonKey, response.body);
    mCache->Save();
    Build(response.body);
}

void AvatarsDataSource::BuildFromCache() {
    const std::string json = mCache ? mCache->Read<std::string>(_cacheJsonKey).value_or("") : "";
    if (json.empty()) {
        platform::Debug::LogError("AvatarsDataSource: the avatars json cache is unexpectedly empty.");
        return;
    }
    platform::Debug::Log("AvatarsDataSource: initializing avatars json from cache.");
    Build(json);
}

void AvatarsDataSource::Build(const std::string& text) {
    // The last argument turns exceptions off; a broken text gives a discarded value instead.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json* categories = Member(json, "categories");
    if (!categories || !categories->is_array()) {
        platform::Debug::LogError("AvatarsDataSource: failed to deserialize the avatars json.");
        return;
    }
    // Filled apart from the members, so a text without a category list returns early and leaves
    // the earlier catalogue in place.
    std::vector<Avatar> all, faces, animals, sports;
    for (const auto& category : *categories) {
        const nlohmann::json* name = Member(category, "name");
        const nlohmann::json* avatars = Member(category, "avatars");
        const std::string categoryName = name && name->is_string() ? name->get<std::string>() : "";
        if (!avatars || !avatars->is_array())
            continue;
        for (const auto& a : *avatars) {
            const nlohmann::json* id = Member(a, "id");
            const nlohmann::json* url = Member(a, "url");
            // A faulty entry is skipped by itself and the rest of its category is kept. An id
            // written as "7" in quotes is not a number and is skipped.
            if (!id || !id->is_number_integer() || !url || !url->is_string())
                continue;
            Avatar avatar{id->get<int32_t>(), url->get<std::string>()};
            // Values, unlike member names, are compared exactly: avatars under "Faces" end up only
            // in the full list.
            if (categoryName == "faces")
                faces.push_back(avatar);
            else if (categoryName == "animals")
                animals.push_back(avatar);
            else if (categoryName == "sports")
                sports.push_back(avatar);
            // Moved last, because the branches above copy from it.
            all.push_back(std::move(avatar));
        }
    }
    mAll = std::move(all);
    mFaces = std::move(faces);
    mAnimals = std::move(animals);
    mSports = std::move(sports);
    if (!mPendingRequests.empty()) {
        platform::Debug::Log("AvatarsDataSource: processing " + std::to_string(mPendingRequests.size()) +
                             " pending requests.");
        // Taken out before the replay, since GetSpriteAsync may add to mPendingRequests and would
        // disturb a loop running over it. The clear() gives the moved-from map a definite state.
        auto pending = std::move(mPendingRequests);
        mPendingRequests.clear();
        for (auto& [id, waiters] : pending) {
            const Avatar* avatar = Find(id);
            if (!avatar)
                continue;
            for (auto& waiter : waiters)
                GetSpriteAsync(id, std::move(waiter), true);
        }
    }
}

// Returns the first entry with this id, or null. The pointer leads into mAll and is good only
// until Build replaces that list.
const AvatarsDataSource::Avatar* AvatarsDataSource::Find(int32_t id) const {
    for (const Avatar& a : mAll) {
        if (a.id == id)
            return &a;
    }
    return nullptr;
}

// The ".png" is only a naming rule: JPEG bytes are stored under it too, and pictures are
// recognised by content.
std::string AvatarsDataSource::PicturePath(int32_t id) const {
    return (fs::path(mImagesFolderPath) / (std::to_string(id) + ".png")).string();
}

std::string AvatarsDataSource::ResolveUrl(const std::string& url) const {
    // Catalogue addresses are absolute; a path is taken below the portal's address.
    if (!url.empty() && url.front() == '/')
        return Config::PortalUrl() + url;
    return url;
}

// The first picture kept for an id wins, and later bytes for it are dropped. Sprites are held by
// unique_ptr, so pointers already handed out stay valid when other ids are added.
const AvatarSprite* AvatarsDataSource::Keep(int32_t id, std::string bytes, const std::string& source) {
    auto& slot = mSprites[id];
    if (!slot)
        slot = std::make_unique<AvatarSprite>(
            AvatarSprite{id, std::make_shared<const Image>(Image{source, std::move(bytes)})});
    return slot.get();
}

// The callback may run before this returns, when the picture is in memory or on disk. For an id
// the catalogue does not know, it is queued until a later Build.
void AvatarsDataSource::GetSpriteAsync(int32_t id, SpriteCallback callback, bool supressLogs) {
    if (auto it = mSprites.find(id); it != mSprites.end()) {
        if (callback)
            callback(it->second.get(), true);
        return;
    }
    if (const Avatar* avatar = Find(id)) {
        LoadPicture(*avatar, std::move(callback));
        return;
    }
    auto& waiters = mPendingRequests[id];
    // Read before the push: operator[] has just created an empty list if this is the first request
    // for the id.
    const bool already = !waiters.empty();
    waiters.push_back(std::move(callback));
    if (!supressLogs)
        platform::Debug::Log(std::string(already ? "AvatarsDataSource: already queued request for avatar id: "
                                                 : "AvatarsDataSource: queued request for avatar id: ") +
                             std::to_string(id));
}

void AvatarsDataSource::LoadPicture(const Avatar& avatar, SpriteCallback callback) {
    const std::string path = PicturePath(avatar.id);
    std::error_code ec;
    if (fs::exists(path, ec)) {
        // Files are checked like downloads, so a truncated or foreign file does not become a
        // sprite.
        if (auto bytes = platform::Files::ReadAll(path); bytes && mCheck(*bytes)) {
            const AvatarSprite* sprite = Keep(avatar.id, std::move(*bytes), "file://" + path);
            if (callback)
                callback(sprite, true);
            return;
        }
        // A damaged file is replaced by a fresh download.
        platform::Debug::LogError("AvatarsDataSource: error loading the image for avatar id: " +
                                  std::to_string(avatar.id));
        fs::remove(path, ec);
    }
    Download(avatar, std::move(callback));
}

void AvatarsDataSource::Download(const Avatar& avatar, SpriteCallback callback) {
    // Joins a download already running: three callers asking for id 7 cause one request and three
    // callbacks.
    if (auto it = mPendingDownloads.find(avatar.id); it != mPendingDownloads.end()) {
        it->second.push_back(std::move(callback));
        return;
    }
    mPendingDownloads[avatar.id].push_back(std::move(callback));
    platform::HttpRequest request = platform::HttpRequest::Get(ResolveUrl(avatar.url));
    request.timeoutSeconds = Config::RequestTimeout;
    // The avatar is captured by value because Build may replace mAll before the answer comes.
    mHttp.Send(std::move(request), mLifetime.Bind([this, avatar](const platform::HttpResponse& response) {
        // The entry is removed before any waiter runs, so a waiter that asks for the same id again
        // starts a new download instead of joining a finished one.
        Waiters waiters = std::move(mPendingDownloads[avatar.id]);
        mPendingDownloads.erase(avatar.id);
        std::string error = response.error;
        // The first problem found is the one logged. An error page delivered with an empty error
        // field is stopped by the picture check.
        if (error.empty() && response.body.size() > MAX_PICTURE_BYTES)
            error = "picture too large";
        if (error.empty() && !mCheck(response.body))
            error = "not a picture";
        if (!error.empty()) {
            platform::Debug::LogWarning("AvatarsDataSource: error downloading avatar id: " +
                                        std::to_string(avatar.id) + ", error: " + error);
            for (auto& waiter : waiters) {
                // Recorded before the waiter is called, because that waiter may be the last of its
                // pass and then looks at mFailedDownloads to decide on a retry.
                mFailedDownloads.emplace_back(avatar, waiter);
                if (waiter)
                    waiter(nullptr, false);
            }
            return;
        }
        std::string writeError;
        // A failed write is only logged; the waiters still get the picture from memory.
        if (!platform::Files::WriteAllAtomic(PicturePath(avatar.id), response.body, &writeError))
            platform::Debug::LogWarning("AvatarsDataSource: could not save avatar " +
                                        std::to_string(avatar.id) + ": " + writeError);
        const AvatarSprite* sprite = Keep(avatar.id, response.body, "file://" + PicturePath(avatar.id));
        for (auto& waiter : waiters) {
            if (waiter)
                waiter(sprite, true);
        }
    }));
}

void AvatarsDataSource::GetSpritesAsync(SpriteCallback callback, CatalogueCallback catalogueCallback) {
    // Shared because every picture's callback and the retry passes all need the same function
    // object.
    auto shared = std::make_shared<SpriteCallback>(std::move(callback));
    auto loadAll = [this, shared, catalogueCallback]() {
        if (catalogueCallback)
            catalogueCallback(mAll, true);
        if (mSprites.size() >= mAll.size() && !mAll.empty()) {
            for (auto& [id, sprite] : mSprites)
                (*shared)(sprite.get(), true);
            return;
        }
        platform::Debug::Log("AvatarsDataSource: loading images from cache.");
        // Set to the full count before the loop, since pictures on disk answer at once. With three
        // avatars and one failed download it goes 3, 2, 1, 0, and at 0 the failure starts a retry
        // pass.
        auto remaining = std::make_shared<size_t>(mAll.size());
        for (const Avatar& avatar : mAll) {
            LoadPicture(avatar, [this, shared, remaining](const AvatarSprite* sprite, bool ok) {
                // A single failure is not passed on here; the caller hears of failures only once
                // RetryFailed gives up.
                if (ok && *shared)
                    (*shared)(sprite, true);
                if (--*remaining == 0 && !mFailedDownloads.empty())
                    RetryFailed(shared);
            });
        }
    };
    if (!mAll.empty()) {
        loadAll();
        return;
    }
    mPortal.GetAvatarsJsonAsync(
        "", mLifetime.Bind([this, shared, loadAll](const platform::HttpResponse* r, bool ok) {
            if (!ok || !r) {
                platform::Debug::Log(
                    "AvatarsDataSource: failed to download avatars from GetSpritesAsync. Headers are "
                    "following.");
                Networking::Portal::PrintWebRequestResponseHeaders(r);
                if (*shared)
                    (*shared)(nullptr, false);
                return;
            }
            // Fills mAll from the answer, so it has to come before loadAll.
            TakeServerAnswer(*r, false);
            loadAll();
        }));
}

// Runs one pass over the failed downloads and calls itself again while some still fail. The
// attempt count is a member, so it carries over from pass to pass and ends the chain with a single
// (nullptr, false).
void AvatarsDataSource::RetryFailed(std::shared_ptr<SpriteCallback> callback) {
    if (mNumRetryDownloadAttempts >= _maxRetryDownloadAttempts) {
        platform::Debug::Log(
            "AvatarsDataSource: aborted retry download as we've reached the max number of attempts.");
        if (*callback)
            (*callback)(nullptr, false);
        return;
    }
    platform::Debug::Log("AvatarsDataSource: retrying download of failed images from server.");
    ++mNumRetryDownloadAttempts;
    // Emptied first, so that mFailedDownloads collects only what fails during this pass.
    auto pass = std::move(mFailedDownloads);
    mFailedDownloads.clear();
    auto remaining = std::make_shared<size_t>(pass.size());
    // The stored waiter is left out because it was already told of the failure; results now go to
    // the shared callback.
    for (auto& [avatar, ignored] : pass) {
        Download(avatar, [this, callback, remaining](const AvatarSprite* sprite, bool ok) {
            if (ok && *callback)
                (*callback)(sprite, true);
            // With two pictures, one of which fails again, the count reaches 0 with one entry in
            // the list, and the next pass handles just that one.
            if (--*remaining == 0 && !mFailedDownloads.empty())
                RetryFailed(callback);
        });
    }
}

}  // namespace Lumaro::Client::Users
