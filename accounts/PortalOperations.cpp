// The portal operations: each is a thin call of the pipeline with its path, fields and scope.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/Portal.h"
#include "foundation/Config.h"
#include "foundation/CustomConstants.h"
#include "platform/Debug.h"
#include "platform/Text.h"

namespace Lumaro::Client::Networking {

namespace {

using CC = CustomConstants;

// Values placed into a query or a path segment are escaped, so outside text (a typed name, an id
// from an answer) cannot add parameters or change the path. Plain ids and codes are unchanged.
std::string Escape(std::string_view value) {
    // Meant for a single value at a time: escaping a finished "a=1&b=2" would also encode the
    // separators, so callers escape each part and then join them.
    return platform::PercentEncode(value);
}

// scheme, host and port of an absolute URL ("" when it has none), host in lower case.
std::string OriginOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    auto rest = url.substr(scheme + 3);
    // The authority is cut off before '@' is searched for, so an '@' later in the path or query is
    // not mistaken for the end of a user name. Without any delimiter, substr takes the whole rest.
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string origin =
        platform::ToLowerAscii(url.substr(0, scheme)) + "://" + platform::ToLowerAscii(authority);
    // Spell out the default ports so "https://h" and "https://h:443" compare equal.
    if (authority.find(':') == std::string_view::npos || authority.back() == ']') {
        // Reached for a host without a port, including a bracketed IPv6 host such as [::1], whose
        // colons are not port separators. An empty authority already passes the first half of the
        // test, so back() is not called on an empty view. Schemes other than these two get no port
        // added.
        if (origin.starts_with("https://"))
            origin += ":443";
        else if (origin.starts_with("http://"))
            origin += ":80";
    }
    return origin;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives nullopt,
// which SendEmailAsync turns into a failed mail.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    // For an empty file this sets failbit on `bytes`, not on `in`, so an empty file comes back as
    // an empty string and not as nullopt.
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return bytes.str();
}

// Puts the separator before each part but the first: {"a", "b"} with "," gives "a,b", one part
// stays as it is, and an empty list gives "".
std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

// Cuts the current locale to its first two characters, "en-US" to "en". With no locale source, or
// with a shorter text, substr(0, 2) returns what there is, so the result can be empty and is then
// sent as an empty field.
std::string Portal::ShortLocale() const {
    std::string locale = mCurrentLocale ? mCurrentLocale() : std::string{};
    return locale.substr(0, 2);
}

// Decimal text of the nickname id, because form fields carry strings only.
std::string Portal::NicknameIdText() const {
    return std::to_string(mUsers.NicknameId());
}

// Common route of the GET operations on the portal's API. `path` is appended to ApiUrl()
// unchanged, so a caller that builds a query must already have escaped its values.
void Portal::ApiGet(const std::string& path, const char* scope, WebRequestCallBack callback,
                    std::optional<HeaderMap> extraHeaders) {
    HeaderMap headers = DefaultHeader();
    // Extra headers are added after the default ones and replace none of them. A name that
    // DefaultHeader() already holds would therefore appear twice.
    if (extraHeaders)
        headers.insert(headers.end(), extraHeaders->begin(), extraHeaders->end());
    sendGetRequestWithUrl(ApiUrl() + path, std::move(headers), std::move(callback), scope);
}

// The POST counterpart of ApiGet. It takes the fields by value and moves them on, so callers hand
// over a finished list; the headers are exactly those of DefaultHeader().
void Portal::ApiPost(const std::string& path, FormFields fields, const char* scope,
                     WebRequestCallBack callback) {
    sendPostRequestWithUrl(ApiUrl() + path, std::move(fields), DefaultHeader(), std::move(callback), scope);
}

// --- Sign-in token exchanges ---

void Portal::RequestFacebookLoginAsync(Users::Data::FacebookData fb, FacebookLoginCallback callback) {
    // The password grant carries Facebook's access token in the password field and the e-mail as
    // user name. The fields copy from `fb` here, which has to happen before the callback below
    // moves `fb` away.
    FormFields fields{{CC::KEY_USERNAME, fb.Email},           {CC::KEY_PASSWORD, fb.AccessToken},
                      {CC::KEY_DEVICE_ID, mUsers.DeviceId()}, {CC::KEY_GRANT_TYPE, "password"},
                      {CC::KEY_SCOPE, SIGN_IN_SCOPE},         {CC::KEY_ORIGIN, "facebook"},
                      {CC::KEY_EXTERNAL_ID, fb.UserId}};
    // Set before sending, so that an answer delivered during the send call still finds it set and
    // clears it. Setting it afterwards could leave it true with no request under way.
    mIsAuthenticationPending = true;
    // The answer belongs to the user who asked, even if another one is current by then.
    std::string uid = mUsers.Uid();
    // Sends its own Authorization header in place of DefaultHeader(), since this request is the
    // one that obtains the user's credentials.
    sendPostRequestWithUrl(OauthUrl(), std::move(fields),
                           HeaderMap{{Config::KEY_AUTHORIZATION, Config::PORTAL_V2_AUTHORIZATION()}},
                           mLifetime.Bind([this, fb = std::move(fb), uid, callback](
                                              const platform::HttpResponse* request, bool success) {
                               // Cleared before anything else, on success and on failure alike, so
                               // that a sign-in started from inside the callback does not have its
                               // own flag wiped afterwards.
                               mIsAuthenticationPending = false;
                               // `request` is read only after success. The result of storing
                               // replaces `success`, so an answer whose credentials cannot be
                               // stored reaches the caller as a failure, and on success the
                               // credentials are in place before the callback runs.
                               if (success)
                                   success = storeNewCredentials(request->body, uid);
                               if (callback)
                                   callback(fb, request, success);
                           }),
                           "");
}

// Same exchange as RequestFacebookLoginAsync, with the same rules for the pending flag, the
// captured uid and the order of storing and calling back. It differs in the fields: Apple's token
// has a field of its own, no user name or password is sent, and the nickname id goes along.
void Portal::RequestAppleLoginAsync(Users::Data::AppleData data, AppleLoginCallback callback) {
    FormFields fields{{"apple_token", data.AccessToken},      {CC::KEY_NICK_ID, NicknameIdText()},
                      {CC::KEY_DEVICE_ID, mUsers.DeviceId()}, {CC::KEY_GRANT_TYPE, "password"},
                      {CC::KEY_SCOPE, SIGN_IN_SCOPE},         {CC::KEY_ORIGIN, "apple"}};
    mIsAuthenticationPending = true;
    // Taken now and not in the callback, because the current user can change while the request is
    // under way and the credentials must be stored for the one who asked.
    std::string uid = mUsers.Uid();
    sendPostRequestWithUrl(OauthUrl(), std::move(fields),
                           HeaderMap{{Config::KEY_AUTHORIZATION, Config::PORTAL_V2_AUTHORIZATION()}},
                           mLifetime.Bind([this, data = std::move(data), uid, callback](
                                              const platform::HttpResponse* request, bool success) {
                               // Cleared first, as in the Facebook exchange, so that the caller's
                               // callback can start another sign-in.
                               mIsAuthenticationPending = false;
                               if (success)
                                   success = storeNewCredentials(request->body, uid);
                               if (callback)
                                   callback(data, request, success);
                           }),
                           "");
}

// --- Account operations ---

void Portal::RequestRegisterAsync(const std::string& username, const std::string& password,
                                  WebRequestCallBack callback) {
    // These four fields are sent with each registration. The custom nickname and its verification
    // code are added below only when they hold text, so the portal sees a missing field and not a
    // blank one.
    FormFields fields{{CC::KEY_USERNAME, username},
                      {CC::KEY_PASSWORD, password},
                      {CC::KEY_DEVICE_ID, mUsers.DeviceId()},
                      {CC::KEY_NICK_ID, NicknameIdText()}};
    if (std::string nickname = mUsers.CustomNickname(); !nickname.empty())
        fields.emplace_back(CC::KEY_NICK_NAME, nickname);
    // Tested separately from the nickname: either field can be sent without the other.
    if (std::string code = mUsers.VerificationCode(); !code.empty())
        fields.emplace_back(CC::KEY_NICK_NAME_VERIFICATION, code);
    fields.emplace_back(CC::KEY_LOCALE, ShortLocale());
    ApiPost(Config::PORTAL_V2_PLAYER_REGISTER, std::move(fields), API_LUMARO, std::move(callback));
}

// The portal gets the two-letter language along with the user name; no password or device id is
// part of this request.
void Portal::RequestForgotPasswordAsync(const std::string& username, WebRequestCallBack callback) {
    ApiPost(Config::PORTAL_V2_PLAYER_PASSWORD_RESET,
            {{CC::KEY_USERNAME, username}, {CC::KEY_LOCALE, ShortLocale()}}, API_LUMARO, std::move(callback));
}

void Portal::RemapDevice(WebRequestCallBack callback) {
    sendPostRequestWithUrl(ApiUrl() + Config::PORTAL_V2_REMAP_DEVICE,
                           FormFields{{CC::KEY_DEVICE_ID, mUsers.DeviceId()}}, DefaultHeader(),
                           std::move(callback), "");
}

void Portal::GetProfileDataAsync(WebRequestCallBack callback) {
    ApiGet(Config::PORTAL_V2_PROFILE, API_USERREAD, std::move(callback));
}

// Sends only the fields that have a value. With {a: "", b: "1"} just b is posted, so this call
// cannot be used to blank out a stored value.
void Portal::SetProfileDataAsync(const FormFields& profile, WebRequestCallBack callback) {
    FormFields fields;
    for (const auto& field : profile) {
        if (!field.second.empty())
            fields.push_back(field);
    }
    // With nothing left to send, no request is made. The callback runs before this method returns
    // and gets a null response, so callers must check the pointer before reading an error from it.
    if (fields.empty()) {
        platform::Debug::LogWarning("Portal.setProfileDataAsync: rejected as profile data is empty.");
        if (callback)
            callback(nullptr, false);
        return;
    }
    ApiPost(Config::PORTAL_V2_PROFILE, std::move(fields), API_USERWRITE, std::move(callback));
}

void Portal::GetPlayerSummaryAsync(WebRequestCallBack callback) {
    ApiGet(Config::PORTAL_V2_PLAYER_SUMMARY, API_USERREAD, std::move(callback));
}

void Portal::GetMyRankingsAsync(WebRequestCallBack callback) {
    ApiGet(Config::PORTAL_V2_PLAYER_SUMMARY, API_USERREAD, std::move(callback));
}

void Portal::SetAvatarIdAsync(int id, WebRequestCallBack callback) {
    ApiPost(Config::PORTAL_V2_AVATARS_SUBMIT, {{CC::KEY_AVATAR_ID, std::to_string(id)}}, API_USERWRITE,
            std::move(callback));
}

// `etag` is the tag of the copy the caller already holds. It goes out as If-None-Match, which lets
// the server answer 304 without a body when that copy is current; an empty tag asks for the full
// list.
void Portal::GetAvatarsJsonAsync(const std::string& etag, WebRequestCallBack callback) {
    std::optional<HeaderMap> extra;
    if (!etag.empty())
        extra = HeaderMap{{HEADER_IF_NONE_MATCH, etag}};
    ApiGet(Config::PORTAL_V2_AVATARS, API_PUBLIC, std::move(callback), std::move(extra));
}

void Portal::GetIPLocationAsync(WebRequestCallBack callback) {
    ApiGet(Config::PORTAL_V2_IPLOCATION, API_LUMARO, std::move(callback));
}

// The device and user ids come from the caller and not from mUsers, so they may differ from the
// current user's.
void Portal::SendDeviceIdInfoAsync(const std::string& deviceId, const std::string& userId,
                                   const std::string& ad_id, const std::string& type,
                                   const std::optional<FormFields>& conversionTrackDict,
                                   WebRequestCallBack callback) {
    FormFields fields{{CC::KEY_ADVERTISING_TYPE, type},
                      {CC::KEY_ADVERTISING_ID, ad_id},
                      {CC::KEY_DEVICE_ID, deviceId},
                      {CC::KEY_USER_ID, userId}};
    // Conversion data is appended after the four fixed fields under its own keys, without a prefix
    // and without a check for a key that is already present.
    if (conversionTrackDict)
        fields.insert(fields.end(), conversionTrackDict->begin(), conversionTrackDict->end());
    ApiPost(Config::PORTAL_V2_ADVERTISER_PROPERTY, std::move(fields), API_PUBLIC, std::move(callback));
}

// --- Content and configuration operations ---

void Portal::GetMyOffersAsync(WebRequestCallBack callback) {
    ApiGet(Config::PORTAL_V2_PLAYER_Offers, API_USERREAD, std::move(callback));
}

// An empty key leaves the query out altogether, so the plain configuration path is requested
// instead of one with a blank parameter.
void Portal::GetRemoteConfiguration(const std::string& configKey, WebRequestCallBack callback) {
    std::string path = Config::PORTAL_V2_CLIENT_CONFIG;
    if (!configKey.empty())
        path += std::string("?") + CC::KEY_CONFIG + "=" + Escape(configKey);
    ApiGet(path, API_PUBLIC, std::move(callback));
}

// The platform name is the only thing sent; the app's own version is not part of the request, so
// comparing the two is left to whoever reads the answer.
void Portal::GetUpgradeInfoAsync(WebRequestCallBack callback) {
    ApiGet(std::string(Config::PORTAL_V2_APP_VERSION) + "?" + "platform=" + Escape(GetPlatform(mPlatform)),
           API_PUBLIC, std::move(callback));
}

void Portal::GetLanguageUpgradeAsync(const std::string& locale, WebRequestCallBack callback) {
    std::optional<HeaderMap> extra;
    // One tag is kept per locale, as ETAGKEY followed by the unescaped locale. This method only
    // reads it; code that saves a translation must store its tag under the same key, or the full
    // text is requested again.
    const std::string etagKey = std::string(Config::ETAGKEY) + locale;
    if (mPreferences.HasKey(etagKey))
        extra = HeaderMap{{HEADER_IF_NONE_MATCH, mPreferences.GetString(etagKey)}};
    ApiGet(std::string(Config::PORTAL_V2_APP_TRANSLATION) + "?locale=" + Escape(locale), API_PUBLIC,
           std::move(callback), std::move(extra));
}

// Takes a complete URL and does not prefix ApiUrl(). Scheme, host and port must all match the
// portal's for the Authorization header to stay: the same host over http instead of https, or on
// another port, loses it. A URL without a scheme has an empty origin and loses it too, even if the
// portal's origin were empty.
void Portal::GetImage(const std::string& url, WebRequestCallBack callback) {
    HeaderMap headers = DefaultHeader();
    // The portal's token goes only to the portal itself.
    if (OriginOf(url).empty() || OriginOf(url) != OriginOf(Config::PortalUrl()))
        std::erase_if(headers, [](const auto& h) {
            // Header names are case-insensitive in HTTP, so "authorization" has to be caught as
            // well.
            return platform::EqualsIgnoreCase(h.first, Config::KEY_AUTHORIZATION);
        });
    sendGetRequestWithUrl(url, std::move(headers), std::move(callback), API_PUBLIC);
}

// Same behaviour as GetImage, including its rule for the Authorization header.
void Portal::GetImageAsync(const std::string& url, WebRequestCallBack callback) {
    GetImage(url, std::move(callback));
}

// Chooses between two encodings: a plain form without attachments, a multipart form with them.
// Recipients are joined into one comma-separated field in both, and `cc[]` is left out when there
// is no list.
void Portal::SendEmailAsync(const std::optional<std::vector<std::string>>& to,
                            const std::optional<std::vector<std::string>>& cc, const std::string& subject,
                            const std::string& body, const std::vector<std::string>& attachments,
                            WebRequestCallBack callback) {
    const std::string url = ApiUrl() + "/email";
    // Reports a mail that was never sent, within the call itself. `unsent` is a local, so the
    // callback may use the pointer only while it runs. The lambda holds `callback` by reference
    // and must be used before `callback` is moved into a send call, as both uses below are.
    auto fail = [&](const std::string& message) {
        platform::Debug::LogError("Portal: " + message);
        platform::HttpResponse unsent;
        unsent.url = url;
        unsent.error = message;
        if (callback)
            callback(&unsent, false);
    };
    if (!to) {
        fail("'to' is required and cannot be null");
        return;
    }
    if (attachments.empty()) {
        FormFields fields{{"subject", subject}, {"body", body}, {"to[]", Join(*to, ",")}};
        if (cc)
            fields.emplace_back("cc[]", Join(*cc, ","));
        // Passes nullopt for the headers, so DefaultHeader() is not added by this method.
        sendPostRequestWithUrl(url, std::move(fields), std::nullopt, std::move(callback), API_PUBLIC);
        return;
    }
    platform::MultipartForm form;
    form.AddField("subject", subject).AddField("body", body).AddField("to[]", Join(*to, ","));
    if (cc)
        form.AddField("cc[]", Join(*cc, ","));
    // Each file is read into the form before anything is sent, so one unreadable attachment stops
    // the whole mail and no partial one goes out.
    for (const std::string& path : attachments) {
        auto bytes = ReadWholeFile(path);
        if (!bytes) {
            // A mail without the promised attachment would be reported as sent.
            fail("cannot read the attachment " + path);
            return;
        }
        // Only the last path component is sent: "/tmp/a/log.txt" becomes the field
        // "attachments[log.txt]" with file name "log.txt", which keeps the device's directory
        // names out of the mail.
        std::string name = std::filesystem::path(path).filename().string();
        form.AddFile("attachments[" + name + "]", name, std::move(*bytes), "text/plain");
    }
    // The Content-Type has to come from this very form, because it names the boundary that
    // separates the parts in its body.
    sendPostRequestWithForm(url, form, HeaderMap{{HEADER_CONTENT_TYPE, form.ContentType()}},
                            std::move(callback), API_PUBLIC);
}

// --- Operations no other part of the app calls yet ---

void Portal::SetNicknameIdAsync(int id, WebRequestCallBack callback) {
    ApiPost(Config::PORTAL_V2_NAME_SUBMIT, {{CC::KEY_NICK_ID, std::to_string(id)}}, API_USERWRITE,
            std::move(callback));
}

// The e-mail address travels in the user name field, the same field that registration and password
// reset use.
void Portal::RequestResendConfirmationEmailAsync(const std::string& email, WebRequestCallBack callback) {
    ApiPost(Config::PORTAL_V2_PLAYER_RESEND_CONFIRMATION,
            {{CC::KEY_USERNAME, email}, {CC::KEY_LOCALE, ShortLocale()}}, API_LUMARO, std::move(callback));
}

void Portal::RegisterForPushNotificationAsync(const std::string& platform, const std::string& token,
                                              WebRequestCallBack callback) {
    ApiPost(Config::PORTAL_V2_PLAYER_REGISTER_NOTIFICATION,
            {{CC::KEY_PLATFORM, platform}, {CC::KEY_TOKEN, token}, {CC::KEY_LOCALE, ShortLocale()}},
            API_LUMARO, std::move(callback));
}

// `highestId` is a number, so its text needs no escaping in the query.
void Portal::RequestNicknameListAsync(int highestId, WebRequestCallBack callback) {
    ApiGet(std::string(Config::PORTAL_V2_NICKNAMES) + "?nickname_id=" + std::to_string(highestId), API_PUBLIC,
           std::move(callback));
}

// A POST whose data sits in the query: the form body is empty and the escaped name is the only
// parameter.
void Portal::SendSuggestNameAsync(const std::string& name, WebRequestCallBack callback) {
    ApiPost(std::string(Config::PORTAL_V2_SUGGEST_NAME) + "?nickname=" + Escape(name), {}, API_PUBLIC,
            std::move(callback));
}

void Portal::GetMyScoresAsync(WebRequestCallBack callback) {
    ApiGet(Config::PORTAL_V2_PLAYER_PLAYS, API_USERREAD, std::move(callback));
}

void Portal::requestLegacyCredentialsAsync(WebRequestCallBack callback) {
    ApiGet(Config::PORTAL_V2_PLAYER_LEGACY, API_USERWRITE, std::move(callback));
}

// The id becomes one path segment below the offers path. GetMyOffersAsync asks for that same path
// without an id and so gets the whole list.
void Portal::GetOfferDetails(const std::string& offerId, WebRequestCallBack callback) {
    ApiGet(std::string(Config::PORTAL_V2_PLAYER_Offers) + "/" + Escape(offerId), API_USERREAD,
           std::move(callback));
}

// Posts to the path that GetOfferDetails reads. The action is passed on as given, without a check
// of its value here.
void Portal::ModifyOfferDetail(const std::string& offerId, const std::string& deletionAction,
                               WebRequestCallBack callback) {
    ApiPost(std::string(Config::PORTAL_V2_PLAYER_Offers) + "/" + Escape(offerId),
            {{CC::KEY_DELETED, deletionAction}}, API_USERWRITE, std::move(callback));
}

// Each key is wrapped so that the offer's own fields form one group: {"code", "7"} is sent as
// redeem_fields[code]=7. With no data the request still goes out, with an empty form.
void Portal::RedeemOffer(const std::string& offerId, const FormFields& data, WebRequestCallBack callback) {
    FormFields fields;
    for (const auto& [key, value] : data)
        fields.emplace_back("redeem_fields[" + key + "]", value);
    ApiPost(std::string(Config::PORTAL_V2_PLAYER_Offers) + "/" + Escape(offerId) + "/redeem",
            std::move(fields), API_USERREAD, std::move(callback));
}

// The general form for a scheme with its own fields: {"pin", "1"} is sent as data[pin]=1 next to
// the scheme name. Here the scheme is the first argument, while in the overload with name and
// number it is the last string.
void Portal::SendLoyaltyAsync(const std::string& loyalty, const FormFields& data,
                              WebRequestCallBack callback) {
    FormFields fields{{CC::KEY_LOYALTY_SCHEME, loyalty}};
    for (const auto& [key, value] : data)
        fields.emplace_back("data[" + key + "]", value);
    ApiPost(Config::PORTAL_V2_LOYALTY, std::move(fields), API_USERWRITE, std::move(callback));
}

// For schemes described by a card name and number. All three values are strings, so the compiler
// does not notice swapped arguments: the order is name, number, scheme.
void Portal::SendLoyaltyAsync(const std::string& name, const std::string& number, const std::string& loyalty,
                              WebRequestCallBack callback) {
    ApiPost(Config::PORTAL_V2_LOYALTY,
            {{CC::KEY_LOYALTY_SCHEME, loyalty},
             {CC::KEY_LOYALTY_DATA_NUMBER, number},
             {CC::KEY_LOYALTY_DATA_NAME, name}},
            API_USERWRITE, std::move(callback));
}

// Fills in DEFAULT_LOYALTY_SCHEME, the same constant OrbitAccountView::Fill looks for when it
// shows the stored card, so both ends stay on one scheme.
void Portal::SendLoyaltyAsync(const std::string& name, const std::string& number,
                              WebRequestCallBack callback) {
    SendLoyaltyAsync(name, number, DEFAULT_LOYALTY_SCHEME, std::move(callback));
}

// Platform and version are always in the query; the venue is added only when given. Version "3"
// and venue "9" end the path with "&version=3&venue_id=9".
void Portal::RequestLoyaltyAssetBundleManifestAsync(const std::string& version, const std::string& venueId,
                                                    WebRequestCallBack callback) {
    std::string path = std::string(Config::PORTAL_V2_LOYALTY_MANIFEST) +
                       "?platform=" + Escape(GetPlatform(mPlatform)) + "&version=" + Escape(version);
    if (!venueId.empty())
        path += "&venue_id=" + Escape(venueId);
    ApiGet(path, API_PUBLIC, std::move(callback));
}

void Portal::GetVenueLogoInfoAsync(const std::string& venueId, WebRequestCallBack callback) {
    // Uses the full locale, unlike ShortLocale(), so "en-US" keeps its region. Without a locale
    // source the parameter is still sent, with an empty value.
    std::string locale = mCurrentLocale ? mCurrentLocale() : std::string{};
    ApiGet(std::string(Config::PORTAL_V2_VENUE_LOGO) + "?" + "venue_id=" + Escape(venueId) +
               "&locale=" + Escape(locale),
           API_PUBLIC, std::move(callback));
}

// Goes through GetImage, so a logo hosted elsewhere is fetched without the portal's Authorization
// header.
void Portal::GetVenueLogoImageAsync(const std::string& url, WebRequestCallBack callback) {
    GetImage(url, std::move(callback));
}

// The caller supplies both the filters and the scope. The scope is a std::string here, whereas
// ApiGet takes a const char*, so the request is put together in this method.
void Portal::GetLeaderboardRankingsAsync(const std::optional<FormFields>& args, const std::string& scope,
                                         WebRequestCallBack callback) {
    std::string path = Config::PORTAL_V2_LEADERBOARDS_RANKINGS;
    if (args && !args->empty()) {
        path += "?";
        // Keys are escaped as well as values, since both come from the caller. Order is kept: {a:
        // 1, b: 2} gives "?a=1&b=2". An absent or empty list adds no "?".
        for (size_t i = 0; i < args->size(); ++i) {
            if (i)
                path += "&";
            path += Escape((*args)[i].first) + "=" + Escape((*args)[i].second);
        }
    }
    HeaderMap headers = DefaultHeader();
    sendGetRequestWithUrl(ApiUrl() + path, std::move(headers), std::move(callback), scope);
}

void Portal::GetLeaderboardFiltersAsync(WebRequestCallBack callback) {
    ApiGet(Config::PORTAL_V2_LEADERBOARDS_FILTERS, API_PUBLIC, std::move(callback));
}

void Portal::GetLeaderboardVenuesAsync(WebRequestCallBack callback) {
    ApiGet(Config::PORTAL_V2_LEADERBOARDS_VENUES, API_PUBLIC, std::move(callback));
}

}  // namespace Lumaro::Client::Networking
