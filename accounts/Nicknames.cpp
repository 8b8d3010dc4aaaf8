/*
 * Supplies list names by id and asks a web filter about names that players make up. The name list
 * is read from a local copy or the packaged resource and is looked up by id, with random picks
 * coming from a fixed pool of ids. Sign-in and the typing pop-up share one request path to the
 * filter, and both pass the outcome on to the current user. The pop-up also turns each answer into
 * a dialog or a mark and an analytics status, while the second pop-up shows the current name and
 * offers the ways to change it.
 */
#include "accounts/Nicknames.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "foundation/Config.h"
#include "platform/Debug.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "ui/ViewManagerV2.h"

namespace Lumaro::Client::Users {

// The ids random names are drawn from; 32634 is there twice on purpose (twice the chance).
const std::array<int, NamesDataSource::POOL_SIZE> NamesDataSource::mRandomNameIndexes = {
    32565, 3054,  32566, 1065,  32567, 32568, 32569, 32570, 32571, 32572, 32573, 32574, 32575, 32576, 32577,
    32578, 32579, 32580, 32581, 32582, 32583, 32584, 32585, 32586, 32587, 32588, 32589, 32590, 32591, 21619,
    8628,  32592, 32593, 32594, 32595, 32596, 32597, 32598, 32599, 32600, 32601, 32602, 32603, 30969, 32604,
    32605, 32606, 32607, 32608, 32609, 32610, 32611, 12584, 32366, 32612, 32613, 4451,  32614, 32615, 32616,
    32617, 32618, 32619, 32620, 32621, 32622, 32623, 25077, 32624, 32625, 32626, 2025,  32627, 32628, 32629,
    32630, 32631, 32632, 2960,  32633, 32423, 32634, 32634, 23407, 32635, 32636, 32637, 32638, 32639, 32640,
    32641, 32642, 32643, 32644, 32645, 32646, 32647, 32648, 32649, 25383, 32650, 32651, 32652, 32653, 32654,
    32655, 32656, 32657, 32658, 32659, 32660, 32661, 32662, 32663, 32664, 32665, 32666, 32667, 32668, 32669,
    24281, 32670, 32671, 32672, 32673, 32674, 32675, 32676, 32677, 32678, 32679, 32680, 32681};

// Touches neither the disk nor the resource: the list is loaded by Start or by the first GetName.
// The preferences are held by reference and must outlive this object.
NamesDataSource::NamesDataSource(platform::IPreferences& preferences, std::string persistentDataPath,
                                 std::function<std::optional<std::string>()> resourceText,
                                 std::string appVersion)
    : mPreferences(preferences),
      mPath((std::filesystem::path(persistentDataPath) / FILE_NAME).string()),
      mResourceText(std::move(resourceText)),
      mAppVersion(std::move(appVersion)) {}

// GetName may have loaded the list already, in which case it is kept.
void NamesDataSource::Start() {
    if (mAllNames.empty())
        Load();
}

// Prefers the local copy, and only while the saved version equals the running one, so an app
// update brings in the new packaged list. If the resource is missing too, the list stays empty and
// the next GetName tries again.
void NamesDataSource::Load() {
    std::optional<std::string> text;
    int fails = 0;
    if (mPreferences.GetString(KEY_SAVED_VERSION, "") == mAppVersion && std::filesystem::exists(mPath)) {
        platform::Debug::Log("NamesDataSource: loading nicknames from file.");
        text = platform::Files::ReadAll(mPath);
        // The copy is written without waiting for the disk, so a power cut can leave it empty
        // while the saved version still matches: then the resource is read again.
        if (text)
            fails = Parse(*text);
        // A copy that gives no names counts as unread; clearing the text sends control into the
        // resource branch below.
        if (text && mAllNames.empty())
            text.reset();
    }
    if (!text) {
        platform::Debug::Log("NamesDataSource: loading nicknames from static resource.");
        text = mResourceText ? mResourceText() : std::nullopt;
        if (!text) {
            platform::Debug::LogError("NamesDataSource: the names resource is missing.");
            return;
        }
        // A copy of the packaged list, made again from it whenever it is missing or empty.
        std::string error;
        // The version is stored only after the write succeeded. After an update with a failed
        // write the old version stays stored, so the next start reads the resource again instead
        // of an outdated copy.
        if (platform::Files::WriteAllReplacing(mPath, *text, &error))
            mPreferences.SetString(KEY_SAVED_VERSION, mAppVersion);
        else
            platform::Debug::LogWarning("NamesDataSource: could not save the names: " + error);
        // Runs whether or not the copy could be saved, so a full disk does not cost the player the
        // names.
        fails = Parse(*text);
    }
    platform::Debug::Log("NamesDataSource: parsed " + std::to_string(mAllNames.size()) +
                         " names from string with " + std::to_string(fails) + " fails.");
}

// Replaces the list with the lines of the text, each an id, a comma and a name, where a second
// comma ends the name: "12,ANNA,x" gives id 12 and "ANNA". Lines without a comma are skipped and
// not counted as fails; a line such as "x,ANNA" is counted.
int NamesDataSource::Parse(const std::string& text) {
    mAllNames.clear();
    int fails = 0;
    size_t start = 0;
    // Without a final newline, end is the text's size and start becomes one more, which ends the
    // loop. After a final newline one empty line remains, which is skipped for want of a comma.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos)
            continue;
        std::string_view name = line.substr(comma + 1);
        name = name.substr(0, name.find(','));
        // With Windows line ends the carriage return stays on a name that no second comma cut off,
        // and would otherwise become part of it.
        if (!name.empty() && name.back() == '\r')
            name.remove_suffix(1);
        const auto id = platform::ParseInt32(line.substr(0, comma));
        if (!id) {
            ++fails;
            continue;
        }
        mAllNames.push_back({*id, std::string(name)});
        mHighestNicknameId = std::max(mHighestNicknameId, *id);
    }
    return fails;
}

std::optional<std::string> NamesDataSource::GetName(int id) {
    if (mAllNames.empty())
        Load();
    // A linear search, so the first entry wins if an id is listed twice.
    for (const Nickname& n : mAllNames) {
        if (n.id == id)
            return n.name;
    }
    return std::nullopt;
}

// Both bounds of the distribution are inclusive, hence 0 to 132 for the 133 entries. The id is not
// checked against the loaded list, so GetName may still return none for it.
int NamesDataSource::GetRandomNameId() {
    std::uniform_int_distribution<size_t> pick(0, POOL_SIZE - 1);
    return mRandomNameIndexes[pick(mRandom)];
}

// --- ContentFilter

ContentFilter::ContentFilter(platform::IHttpClient& http, UserManager& users,
                             Authentication::AuthController& auth)
    : mHttp(http), mUsers(users) {
    mLoggedIn = auth.OnLoggedIn.Subscribe([this] { CheckAndSetNickname(); });
}

ContentFilter::~ContentFilter() {
    mLifetime.Close();
}

// Parsing is told not to throw: malformed text yields a discarded value, which is no object and so
// returns none. A member that is missing or not a string becomes an empty text, so a null
// "verification" reads as no code.
std::optional<NicknameVerificationData> ContentFilter::ParseAnswer(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) {
        platform::Debug::LogException("ContentFilter: the answer is not a JSON object.");
        return std::nullopt;
    }
    auto text = [&](const char* key) {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return NicknameVerificationData{text("verification"), text("nickname"), text("error")};
}

// The callback gets none both when the request fails and when the body is not a JSON object, so
// callers cannot tell the two apart. The answer handler is bound to mLifetime, which the
// destructor closes; callers' callbacks that capture this filter depend on that.
void ContentFilter::RequestNicknameVerification(const std::string& nickname, const std::string& uid,
                                                Callback callback) {
    platform::UrlEncodedForm form;
    form.Add("uid", uid).Add("nickname", nickname);
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Post;
    request.url = Config::ContentFilterUrl() + "nicknames/verify";
    request.SetForm(form);
    request.headers.emplace_back("Authorization", Config::CONTENT_FILTER_AUTHORIZATION());
    request.timeoutSeconds = Config::RequestTimeout;
    mHttp.Send(std::move(request), mLifetime.Bind([callback](const platform::HttpResponse& response) {
        std::optional<NicknameVerificationData> result;
        if (response.Ok())
            result = ParseAnswer(response.body);
        else
            platform::Debug::LogError("ContentFilter::requestNicknameVerification: " + response.error);
        if (callback)
            callback(result);
    }));
}

// A missing answer, or one with neither a code nor "rejected", leaves the user untouched. A code
// stores the name as the filter returned it; a rejection passes the name on with an empty code and
// false.
void ContentFilter::CheckAndSetNickname() {
    std::string name = mUsers.CurrentUser().CustomName();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    if (name.empty())
        return;
    RequestNicknameVerification(
        name, mUsers.Uid(), [this, name](const std::optional<NicknameVerificationData>& data) {
            if (!data)
                return;
            if (!data->VerificationCode.empty())
                mUsers.CurrentUser().SetNickname(data->Nickname, data->VerificationCode, true, false);
            else if (platform::EqualsIgnoreCase(data->Error, "rejected"))
                mUsers.CurrentUser().SetNickname(name, "", false, false);
        });
}

}  // namespace Lumaro::Client::Users

namespace Lumaro::Client::Screens {

namespace {

// Works byte by byte. The cast to unsigned char matters because toupper is undefined for negative
// values other than EOF.
std::string UpperInvariant(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

EnterNicknameView::EnterNicknameView(UI::IElementSurface& surface, Collaborators collaborators,
                                     UI::IDimLayer* dim)
    : PopupV2(UI::Type::EnterNickname, surface, dim), mC(std::move(collaborators)) {}

// Without a translator the key itself is shown.
std::string EnterNicknameView::T(const std::string& key) const {
    return mC.translate ? mC.translate(key) : key;
}

// An accepted name leaves its mark visible when the pop-up exits, so both marks are cleared before
// it is shown again.
void EnterNicknameView::Enter() {
    mC.view.SetValidVisible(false);
    mC.view.SetInvalidVisible(false);
    PopupV2::Enter();
}

// For example {"type":"guest","name":"ANNA"}; the ordered JSON keeps the type first. The name must
// be valid UTF-8, since dump throws otherwise.
std::string EnterNicknameView::ApprovalLabel(bool signedIn, const std::string& customNickname) {
    if (customNickname.empty())
        return {};
    nlohmann::ordered_json label;
    label["type"] = signedIn ? "user" : "guest";
    label["name"] = customNickname;
    return label.dump();
}

// Reads the user at the time of the call. After a rejection nothing new was stored, so the label
// carries the earlier custom name, if any, and not the refused one.
void EnterNicknameView::LogApproval(const std::string& status) {
    const Users::User& user = mC.users.CurrentUser();
    mC.analytics.LogEvent(
        "nickname_approval",
        {{"status", status}, {"label", ApprovalLabel(user.IsLoggedIn(), user.CustomName())}});
}

void EnterNicknameView::SubmitNameAsync() {
    const std::string typed = mC.view.InputText();
    // Spaces do not count towards the three: "A B" has two and is refused, "A B C" passes and is
    // sent with its spaces.
    if (std::count_if(typed.begin(), typed.end(), [](char c) { return c != ' '; }) < 3) {
        mC.dialogs.DisplayDialog("Invalid Name", T("atleast-three-characters"), nullptr, nullptr, "Confirm",
                                 "Cancel");
        return;
    }
    // Keeps a second request from starting while one is pending. The answer handler enables the
    // button first, before any branch, so a failed request does not leave it disabled.
    mC.view.SetSubmitEnabled(false);
    const std::string name = UpperInvariant(typed);
    platform::Debug::Log("EditNameView: requesting verification for: " + platform::EscapeForLog(name));
    mC.filter.RequestNicknameVerification(
        name, mC.users.Uid(),
        mLifetime.Bind([this](const std::optional<Users::NicknameVerificationData>& data) {
            mC.view.SetSubmitEnabled(true);
            if (!data) {
                mC.dialogs.DisplayDialog("Some Error Occured", "Please try again later.", nullptr, nullptr,
                                         "Confirm", "Cancel");
                // Leaves before LogApproval: a request without a usable answer is not reported as
                // a status.
                return;
            }
            std::string status;
            if (platform::EqualsIgnoreCase(data->Error, "rejected")) {
                mC.dialogs.DisplayDialog("Name rejected", T("name-not-approved"), nullptr, nullptr, "Confirm",
                                         "Cancel");
                mC.view.SetInvalidVisible(true);
                status = "rejected";
            } else if (data->VerificationCode.empty()) {
                // Copied because data is valid only during this callback, while the dialog may
                // call back later. Nothing is stored until it does.
                const std::string answered = data->Nickname;
                mC.dialogs.DisplayDialog(
                    T("Verification Required"), T("verify-name-message"),
                    [this, answered] {
                        mC.users.CurrentUser().SetNickname(answered, "", false, true);
                        mC.users.CurrentUser().SetRandomNickname();
                    },
                    nullptr, "Confirm", "Cancel");
                status = "verification-required";
            } else {
                // Stores the filter's spelling together with its code, not the typed text, and
                // does so before LogApproval reads the user.
                mC.users.CurrentUser().SetNickname(data->Nickname, data->VerificationCode, true, true);
                mC.view.SetValidVisible(true);
                Exit();
                status = "accepted";
            }
            LogApproval(status);
        }));
}

NicknameView::NicknameView(UI::IElementSurface& surface, Users::UserManager& users,
                           std::function<void(const std::string&)> showNickname, UI::IDimLayer* dim)
    : PopupV2(UI::Type::Nickname, surface, dim), mUsers(users), mShow(std::move(showNickname)) {
    mChanged = users.Events().NicknameChanged.Subscribe([this](const std::string& n) {
        if (mShow)
            mShow(n);
    });
}

// Picks a random name first if the player has none, so that the pop-up does not open with an empty
// one.
void NicknameView::Enter() {
    if (mUsers.Nickname().empty())
        mUsers.CurrentUser().SetRandomNickname();
    if (mShow)
        mShow(mUsers.Nickname());
    PopupV2::Enter();
}

void NicknameView::RandomNameButton() {
    mUsers.CurrentUser().SetRandomNickname();
    if (mShow)
        mShow(mUsers.Nickname());
}

// Does nothing while the pop-up has no manager.
void NicknameView::ChooseNameButton() {
    if (mManager)
        mManager->Select(UI::Type::EnterNickname);
}

}  // namespace Lumaro::Client::Screens
