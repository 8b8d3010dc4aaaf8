/*
 * Merges the template manifest, the asset manifest and the playlists into maps of templates,
 * pictures and download tasks, and answers what is still pending. Template maps are keyed by the
 * lower-cased name, so different spellings in manifest and playlist meet in one entry; picture
 * maps are keyed by UID. The asset manifest has to be added before a playlist that uses its
 * pictures, because a picture without an entry there is skipped. Adding the same data again keeps
 * existing tasks and their state. Whoever downloads changes that state through the task pointers
 * handed out here.
 */
#include "assets/AssetCatalogue.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "asset_store/MobileAssetStoreHelper.h"
#include "platform/Debug.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace Lumaro::Client::Networking {

using MobileAssetStore::MobileAssetStoreHelper;
using platform::Debug::Log;
using platform::Debug::LogError;
using platform::Debug::LogWarning;

namespace {

// The numbers of a dotted version ("1.10.2"), as digit texts without leading zeros; absent unless
// it has two to four numbers.
std::optional<std::vector<std::string>> VersionNumbers(const std::string& version) {
    std::vector<std::string> numbers;
    size_t start = 0;
    while (true) {
        size_t dot = version.find('.', start);
        std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty part refuses "", "1..2" and "1." alike; signs, spaces and letters fail the
        // digit test.
        if (part.empty() ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        // Strips leading zeros but keeps the last digit: "007" becomes "7", and "000", where no
        // other digit is found, becomes "0". CompareNumbers relies on this form.
        part.erase(0, std::min(part.find_first_not_of('0'), part.size() - 1));
        numbers.push_back(std::move(part));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // A lone number such as "5" is refused, and so are five or more.
    if (numbers.size() < 2 || numbers.size() > 4)
        return std::nullopt;
    return numbers;
}

// Numeric order of digit texts without leading zeros, of any length.
int CompareNumbers(const std::string& a, const std::string& b) {
    // Without leading zeros the longer text is the larger number, so "10" beats "9". For equal
    // lengths, text order is numeric order. Nothing is converted to an integer, so long numbers
    // cannot overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

void AddOnce(std::vector<int32_t>& ids, int32_t id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

}  // namespace

bool IsVersionGreater(const std::string& candidate, const std::string& current) {
    auto a = VersionNumbers(candidate);
    auto b = VersionNumbers(current);
    // Tested first, so an invalid candidate never wins, not even against another invalid version.
    if (!a)
        return false;
    if (!b)
        return true;
    // VersionNumbers returns at most four numbers, so four rounds cover both sides.
    for (size_t i = 0; i < 4; ++i) {
        const bool hasA = i < a->size(), hasB = i < b->size();
        if (!hasA && !hasB)
            return false;
        // One side has run out while all earlier numbers were equal. For "1.2.0" against "1.2"
        // this happens at index 2, and the candidate wins because it has the extra number, even
        // though that is 0.
        if (hasA != hasB)
            return hasA;
        if (int c = CompareNumbers((*a)[i], (*b)[i]); c != 0)
            return c > 0;
    }
    return false;
}

// Works in two stages: every entry is merged into the maps first, then the two web packages are
// taken out. Text that does not parse or is not a list returns before anything is changed.
std::optional<WebAssetInfo> AssetCatalogue::AddTemplateManifest(const std::string& text) {
    nlohmann::json entries;
    try {
        entries = platform::Json::ParseText(text);
    } catch (const std::exception& e) {
        LogError(std::string("AssetController: fetchTemplateManifest Error - ") + e.what());
        return std::nullopt;
    }
    if (!entries.is_array()) {
        LogError("AssetController: fetchTemplateManifest Error - the manifest is not a list");
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        WebAssetInfo info;
        // The inner try confines a malformed entry to itself, so the rest of the list is still
        // added.
        try {
            platform::Json::GetTo(entry, info);
        } catch (const std::exception& e) {
            LogWarning(std::string("AssetController: skipped a template manifest entry - ") + e.what());
            continue;
        }
        // Both end up as path components: the UID as a directory, the name as a file and folder.
        if (!MobileAssetStoreHelper::IsPlainName(info.Uid) ||
            !MobileAssetStoreHelper::IsPlainName(info.Name)) {
            LogError("AssetController: refused the template manifest entry \"" + info.Name + "\" (UID \"" +
                     info.Uid + "\"): not a plain name");
            continue;
        }
        const std::string key = platform::ToLowerAscii(info.Name);
        auto known = mTemplateManifest.find(key);
        if (known == mTemplateManifest.end()) {
            // The first entry of a template is stored even with an invalid version, with a
            // warning. Any valid version that follows replaces it, as it ranks higher.
            if (VersionNumbers(info.Version) == std::nullopt) {
                LogWarning("AssetController: template " + key + " has the version \"" + info.Version +
                           "\", which is not a dotted number");
            }
            // An equal version does not replace the entry either, so the first one seen stays.
            mTemplateManifest.emplace(key, info);
        } else if (IsVersionGreater(info.Version, known->second.Version)) {
            known->second = info;
        }
        // A template already registered, perhaps by a playlist, keeps its name, pictures and
        // instances.
        if (!mTemplates.count(key))
            mTemplates[key].Name = info.DisplayName;
        // An existing task is left alone, so its state and times survive another manifest.
        if (!mTemplateTasks.count(key))
            mTemplateTasks[key] = DownloadTask{key, 0, 0, AssetDownloadStatus::Pending};
    }

    // Done after the loop, when the highest version in the list is known. The two web packages
    // leave the manifest and the tasks, so they do not count in AnyTemplatePending. The copy must
    // come before the erase, which destroys the entry `it` points to.
    if (auto it = mTemplateManifest.find(WEB_ASSETS_KEY); it != mTemplateManifest.end()) {
        mWebAssetsInfo = it->second;
        mTemplateManifest.erase(it);
        mTemplateTasks.erase(WEB_ASSETS_KEY);
    }
    if (auto it = mTemplateManifest.find(WEB_CLIENT_KEY); it != mTemplateManifest.end()) {
        mWebClientInfo = it->second;
        mTemplateManifest.erase(it);
        mTemplateTasks.erase(WEB_CLIENT_KEY);
        return mWebClientInfo;
    }
    // The other templates of this manifest have been added by now; the empty result speaks only of
    // the web client.
    LogError("AssetController: the template manifest has no web client");
    return std::nullopt;
}

void AssetCatalogue::AddAssetManifest(const Data::AssetManifestData& manifest) {
    for (const Data::AssetData& asset : manifest.Data) {
        if (!MobileAssetStoreHelper::IsPlainName(asset.Uid) ||
            !MobileAssetStoreHelper::IsPlainName(asset.FileName)) {
            LogError("AssetController: refused the asset manifest entry \"" + asset.Uid + "\" (file \"" +
                     asset.FileName + "\"): not a plain name");
            continue;
        }
        // A later entry for the same UID replaces the earlier one. Pictures already registered
        // keep their file name until a playlist adds them again.
        mAssetManifest[asset.Uid] = asset;
    }
}

// The order of the three loops matters: templates are registered first, because instances and
// pictures are attached only to templates found in mTemplates.
void AssetCatalogue::AddPlaylist(const Data::ResourceData& resources, const std::string& assetManagerUrl) {
    for (const auto& t : resources.GameTemplates) {
        const std::string key = platform::ToLowerAscii(t.GameTemplate);
        if (!MobileAssetStoreHelper::IsPlainName(key)) {
            LogError("AssetController: createDownloadTasks - refused the template name \"" + t.GameTemplate +
                     "\": not a plain name");
            continue;
        }
        if (!mTemplates.count(key))
            mTemplates[key].Name = t.GameTemplate;
        // This adds a task but no manifest entry, so a template known only from a playlist has a
        // pending task while TemplateInfo gives nullptr.
        if (!mTemplateTasks.count(key))
            mTemplateTasks[key] = DownloadTask{key, 0, 0, AssetDownloadStatus::Pending};
    }
    for (const auto& [idText, name] : resources.TemplateInstances) {
        if (name.empty())
            continue;
        // An instance of an unknown template is passed over without a log line, unlike a picture,
        // which gets a warning.
        auto tmpl = mTemplates.find(platform::ToLowerAscii(name));
        if (tmpl == mTemplates.end())
            continue;
        auto id = platform::ParseInt32(idText);
        if (!id) {
            LogWarning("AssetController:createDownloadTasks - game instance id \"" + idText +
                       "\" of template " + name + " is not a number; skipped");
            continue;
        }
        AddOnce(tmpl->second.GameInstanceIds, *id);
    }
    for (const auto& asset : resources.Assets) {
        auto tmpl = mTemplates.find(platform::ToLowerAscii(asset.GameTemplate));
        if (tmpl == mTemplates.end()) {
            LogWarning("AssetController:createDownloadTasks - invalid Template (" + asset.GameTemplate +
                       ") for Image: " + asset.Uid);
            continue;
        }
        // The playlist does not supply the file name used here; it comes from the asset manifest,
        // so a picture without an entry cannot be registered.
        auto entry = mAssetManifest.find(asset.Uid);
        if (entry == mAssetManifest.end()) {
            LogWarning("AssetController:createDownloadTasks - no asset manifest entry for Image: " +
                       asset.Uid + " (template " + asset.GameTemplate + "); skipped");
            continue;
        }
        ImageData image{asset.Uid, asset.AssetTag, assetManagerUrl + "/assets/" + asset.Uid,
                        asset.GameInstanceId, entry->second.FileName};
        auto& images = tmpl->second.Images;
        // UID, game instance and tag together identify a registration. A repeat overwrites it in
        // place, which takes up a new URL or file name without growing the list.
        auto same = std::find_if(images.begin(), images.end(), [&](const ImageData& i) {
            return i.Uid == image.Uid && i.GameInstanceId == image.GameInstanceId && i.Tag == image.Tag;
        });
        if (same != images.end()) {
            *same = image;
        } else {
            images.push_back(image);
        }
        // The picture's instance is registered too, so an instance named only by a picture is
        // still known to the template.
        AddOnce(tmpl->second.GameInstanceIds, asset.GameInstanceId);
        // One task per UID, however many templates or instances use the picture. A task that has
        // finished stays finished when another playlist names the same picture.
        if (!mImageTasks.count(asset.Uid)) {
            mImageTasks[asset.Uid] = DownloadTask{asset.Uid, 0, 0, AssetDownloadStatus::Pending};
        }
    }
}

// Looks at the pictures alone, not at the template's own task. A known template without pictures
// therefore counts as downloaded.
bool AssetCatalogue::IsTemplateDownloaded(const std::string& templateName) const {
    const std::string key = platform::ToLowerAscii(templateName);
    auto tmpl = mTemplates.find(key);
    if (tmpl == mTemplates.end()) {
        LogWarning("AssetController: IsTemplateDownloaded (" + key + ") - Template data not found.");
        return false;
    }
    for (const ImageData& image : tmpl->second.Images) {
        auto task = mImageTasks.find(image.Uid);
        // AddPlaylist makes a task for each picture it registers, so this covers images put in by
        // other means, such as through FindTemplate.
        if (task == mImageTasks.end()) {
            LogWarning("AssetController: IsTemplateDownloaded (" + key +
                       ") - Image not in active playlist: " + image.Url);
            return false;
        }
        if (task->second.Status == AssetDownloadStatus::Pending)
            return false;
    }
    return true;
}

// An empty map has nothing pending, so the answer is false before any manifest or playlist is
// added.
bool AssetCatalogue::AnyPending(const std::map<std::string, DownloadTask>& tasks) {
    return std::any_of(tasks.begin(), tasks.end(),
                       [](const auto& t) { return t.second.Status == AssetDownloadStatus::Pending; });
}

// Returns copies in UID order. They do not follow later changes, and changing them has no effect
// on the catalogue; PictureTask gives the live task.
std::vector<DownloadTask> AssetCatalogue::PendingPictures() const {
    std::vector<DownloadTask> tasks;
    for (const auto& [uid, task] : mImageTasks) {
        if (task.Status == AssetDownloadStatus::Pending)
            tasks.push_back(task);
    }
    return tasks;
}

// Finished means succeeded or failed, so callers have to look at Status to tell them apart.
std::vector<DownloadTask> AssetCatalogue::FinishedPictures() const {
    std::vector<DownloadTask> tasks;
    for (const auto& [uid, task] : mImageTasks) {
        if (task.Status != AssetDownloadStatus::Pending)
            tasks.push_back(task);
    }
    return tasks;
}

// Expects the lower-cased key and does not convert it, unlike IsTemplateDownloaded. The pointer
// stays valid while other templates are added, since a std::map does not move its entries.
Template* AssetCatalogue::FindTemplate(const std::string& key) {
    auto it = mTemplates.find(key);
    return it == mTemplates.end() ? nullptr : &it->second;
}

// Gives nullptr for the web client and the shared web assets once AddTemplateManifest has taken
// them out; WebClientInfo and WebAssetsInfo hold those.
const WebAssetInfo* AssetCatalogue::TemplateInfo(const std::string& key) const {
    auto it = mTemplateManifest.find(key);
    return it == mTemplateManifest.end() ? nullptr : &it->second;
}

const Data::AssetData* AssetCatalogue::PictureEntry(const std::string& uid) const {
    auto it = mAssetManifest.find(uid);
    return it == mAssetManifest.end() ? nullptr : &it->second;
}

// DropTemplateTask and AddTemplateManifest can erase a task, after which a pointer to it must not
// be used.
DownloadTask* AssetCatalogue::TemplateTask(const std::string& key) {
    auto it = mTemplateTasks.find(key);
    return it == mTemplateTasks.end() ? nullptr : &it->second;
}

// Picture tasks are never erased by this class, so the pointer holds as long as the catalogue
// does.
DownloadTask* AssetCatalogue::PictureTask(const std::string& uid) {
    auto it = mImageTasks.find(uid);
    return it == mImageTasks.end() ? nullptr : &it->second;
}

// The name is set because operator[] makes a missing task with an empty one. A task that is
// started again keeps its old Duration until Finish sets a new one.
DownloadTask& AssetCatalogue::StartTemplateTask(const std::string& key, double now) {
    DownloadTask& task = mTemplateTasks[key];
    task.Name = key;
    task.Start(now);
    return task;
}

}  // namespace Lumaro::Client::Networking
