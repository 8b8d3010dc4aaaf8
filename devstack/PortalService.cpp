/*
 * Answers the player portal's HTTP routes from memory: sign-in exchange, the JSON API under
 * /api/v2 and the HTML offer pages. A request is turned into a form and a record, sent to one of
 * these three parts by its path, and the record is stored once the answer's status is known.
 * Players come into being the first time their uid is used, and their data, like the catalogues
 * the setters replace, is shared under one lock, because requests arrive on several server
 * threads. The stack at the end joins this service with tokens, content filter and fault injection
 * on one local server, and collects the tokens it hands out.
 */
#include "devstack/PortalService.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "devstack/Devstack.h"
#include "devstack/ServiceSupport.h"
#include "devstack/Services.h"
#include "platform/Crypto.h"
#include "platform/Text.h"
#include "platform/linux/MhdHttpServer.h"

namespace Lumaro::DevStack {

namespace {

using platform::HttpServerRequest;
using platform::HttpServerResponse;
using Json = nlohmann::ordered_json;
using Form = std::vector<std::pair<std::string, std::string>>;

// Api looks for the words "public" and "user" in a token's scope; without the "user" part an
// exchanged token would count as a guest's.
constexpr const char* kExchangeScope = "public user_read user_write";
// Form fields whose values are secrets: recorded as "(secret)".
constexpr std::array<std::string_view, 2> kSecretFields = {"password", "apple_token"};

// The first field of that name wins. An absent field and an empty one both give an empty string;
// HasField tells them apart.
std::string FormValue(const Form& form, std::string_view name) {
    for (const auto& [key, value] : form) {
        if (key == name)
            return value;
    }
    return {};
}

bool HasField(const Form& form, std::string_view name) {
    for (const auto& field : form) {
        if (field.first == name)
            return true;
    }
    return false;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ. The sizes must be compared first,
// because it reads a.size() bytes from both sides.
bool SameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// External tokens are looked up by this base64 SHA-256 text, so mIdentities doesn't hold the
// tokens themselves. AddExternalIdentity and Exchange must both go through it or no identity would
// be found.
std::string Digest(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return platform::Base64Encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

// Reduces an Authorization header to its kind, so the request records show how a client signed in
// without holding its credentials. A scheme with nothing after the space, such as "Bearer ",
// counts as "other".
std::string AuthorizationKind(std::string_view value) {
    if (value.empty())
        return "";
    if (value == "*")
        return "*";
    if (value.size() > 7 && platform::EqualsIgnoreCase(value.substr(0, 7), "Bearer "))
        return "bearer";
    if (value.size() > 6 && platform::EqualsIgnoreCase(value.substr(0, 6), "Basic "))
        return "basic";
    return "other";
}

// The fields of a multipart body: names in order, file parts as "(file NAME, N bytes)"; the file
// parts themselves (file name, content) go to `files` when given.
Form MultipartFields(const std::string& body, std::string_view contentType,
                     std::vector<std::pair<std::string, std::string>>* files = nullptr) {
    // A malformed part ends the loop, and the fields read up to there are still returned; a
    // content type without a boundary gives an empty form.
    Form fields;
    auto at = contentType.find("boundary=");
    if (at == std::string_view::npos)
        return fields;
    // The 9 is the length of "boundary=". Everything after it is taken, so the boundary is
    // expected to be the last parameter of the header.
    std::string boundary = "--" + std::string(contentType.substr(at + 9));
    // Strips the quotes of a quoted boundary: for --"abc" the size is 7, so 3 characters from
    // index 3 are kept and the result is --abc.
    if (boundary.size() > 2 && boundary[2] == '"')
        boundary = "--" + boundary.substr(3, boundary.size() - 4);
    size_t pos = body.find(boundary);
    while (pos != std::string::npos) {
        size_t start = pos + boundary.size();
        // A boundary followed by two dashes closes the body; no part comes after it.
        if (body.compare(start, 2, "--") == 0)
            break;
        start = body.find("\r\n", start);
        if (start == std::string::npos)
            break;
        start += 2;
        size_t headersEnd = body.find("\r\n\r\n", start);
        // The line break before the next boundary belongs to the delimiter, so it is searched for
        // together with it and stays out of the content.
        size_t next = body.find("\r\n" + boundary, start);
        // Headers that end only behind the next boundary belong to a later part, which means this
        // one has no blank line of its own.
        if (headersEnd == std::string::npos || next == std::string::npos || headersEnd > next)
            break;
        std::string headers = body.substr(start, headersEnd - start);
        std::string content = body.substr(headersEnd + 4, next - headersEnd - 4);
        // Reads a key="value" parameter from the part's headers. The first match counts, and
        // filename=" also contains name=", so the name has to come before the file name.
        auto quoted = [&](std::string_view key) -> std::optional<std::string> {
            auto k = headers.find(std::string(key) + "=\"");
            if (k == std::string::npos)
                return std::nullopt;
            k += key.size() + 2;
            auto e = headers.find('"', k);
            return headers.substr(k, e - k);
        };
        std::string name = quoted("name").value_or("");
        if (auto file = quoted("filename")) {
            fields.emplace_back(name, "(file " + *file + ", " + std::to_string(content.size()) + " bytes)");
            if (files)
                files->emplace_back(*file, content);
        } else
            fields.emplace_back(name, content);
        // Skips the line break so that pos stands on the boundary itself, as it does after the
        // first search.
        pos = next + 2;
    }
    return fields;
}

// Stores the fields as an array of [name, value] pairs instead of an object, which keeps their
// order and repeated names such as several "to[]". Values of the fields in kSecretFields are
// replaced before they reach the records.
Json FieldsRecord(const Form& form) {
    Json list = Json::array();
    for (const auto& [key, value] : form) {
        bool secret = false;
        for (auto s : kSecretFields)
            secret = secret || key == s;
        list.push_back(Json::array({key, secret ? "(secret)" : value}));
    }
    return list;
}

// Pairs in an array again, so a query parameter sent twice shows up twice in the record.
Json QueryRecord(const HttpServerRequest& request) {
    Json query = Json::array();
    for (const auto& [key, value] : request.query)
        query.push_back(Json::array({key, value}));
    return query;
}

HttpServerResponse Ok(const Json& body = {{"success", true}}) {
    return JsonAnswer(200, body);
}

// A small square PNG of one colour, drawn with zlib.
std::string SolidPng(uint32_t rgb) {
    constexpr uint32_t kSide = 16;
    // PNG stores its integers with the most significant byte first, whatever the byte order of the
    // machine.
    auto be32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    // Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while
    // the CRC covers the type and the data, which is why those two are joined first.
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        std::string typed = std::string(type, 4) + data;
        out += typed;
        be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                              static_cast<uInt>(typed.size()))));
    };
    std::string ihdr;
    be32(ihdr, kSide);
    be32(ihdr, kSide);
    // The explicit length of 5 is needed because the text contains zero bytes, at which a plain C
    // string would end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string raw;
    for (uint32_t y = 0; y < kSide; ++y) {
        // Each PNG row starts with a filter byte, 0 for unfiltered. A row is therefore 1 + 16 * 3
        // = 49 bytes and the whole raw image 784.
        raw.push_back('\0');
        for (uint32_t x = 0; x < kSide; ++x) {
            raw.push_back(static_cast<char>((rgb >> 16) & 0xFF));
            raw.push_back(static_cast<char>((rgb >> 8) & 0xFF));
            raw.push_back(static_cast<char>(rgb & 0xFF));
        }
    }
    // compressBound gives the largest size the result can have. compress then writes the real size
    // into the same variable, and the buffer is cut down to it before it becomes a chunk.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(size, '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    compressed.resize(size);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", "");
    return png;
}

// Relative "url" members of the catalogue become absolute for the asking client.
void AbsoluteUrls(Json& node, const std::string& base) {
    // Walks objects and arrays to any depth. Only strings under the key "url" that start with "/"
    // are changed, so addresses that are already absolute keep their host.
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it.key() == "url" && it->is_string() && it->get<std::string>().starts_with("/"))
                *it = base + it->get<std::string>();
            else
                AbsoluteUrls(*it, base);
        }
    } else if (node.is_array()) {
        for (auto& child : node)
            AbsoluteUrls(child, base);
    }
}

// Times relative to `now` in the portal's date form.
std::string PortalTime(int64_t now, int64_t offsetSeconds) {
    // The offset may be negative for times in the past. gmtime_r fills a local buffer; gmtime
    // would share one between the server's threads.
    const std::time_t t = static_cast<std::time_t>(now + offsetSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return text;
}

// Every player starts with one offer in each status the app knows, newest reward first once
// sorted; pictures are relative to the mount point until a list answer makes them absolute.
Json SeededOffers(int64_t now) {
    // Both spans are in seconds: expiresIn counts forward from `now`, rewardedAgo backward. The
    // dates are thus fresh whenever a player is created; offer 101, for instance, runs out 36
    // hours later.
    struct Seed {
        int id;
        const char* title;
        const char* status;
        int64_t expiresIn, rewardedAgo;
    };
    const Seed seeds[] = {{101, "Free small popcorn", "new", 36 * 3600, 2 * 3600},
                          {102, "2-for-1 movie ticket", "viewed", 9 * 86400, 3 * 86400},
                          {103, "Soft drink upgrade", "expiring Soon", 90 * 60, 5 * 86400},
                          {104, "Premiere draw entry", "entered", 20 * 86400, 7 * 86400},
                          {105, "Nacho combo", "redeemed", 40 * 60, 9 * 86400}};
    Json offers = Json::array();
    for (const Seed& seed : seeds) {
        // The picture name is the id modulo 6, so offer 101 points to 5.png and offer 102 to
        // 0.png.
        offers.push_back({{"id", seed.id},
                          {"title", seed.title},
                          {"status", seed.status},
                          {"expires_at", PortalTime(now, seed.expiresIn)},
                          {"rewarded_at", PortalTime(now, -seed.rewardedAgo)},
                          {"image_sm_url", "/offers/images/" + std::to_string(seed.id % 6) + ".png"},
                          {"image_lg", "/offers/images/" + std::to_string(seed.id % 6) + ".png"}});
    }
    return offers;
}

// The title is escaped here, but the body goes in as given: callers have to escape any text they
// put into it. The page must not be cached, since its content depends on the player and the
// offer's state.
HttpServerResponse HtmlPage(int status, const std::string& title, const std::string& body) {
    HttpServerResponse response = HttpServerResponse::Text(
        status,
        "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width\"><title>" +
            platform::EscapeHtml(title) +
            "</title><style>body{font-family:sans-serif;margin:24px;background:#101426;color:#eef}"
            "a{color:#abe810;display:block;margin:12px 0}h1{font-size:22px}.code{font:bold 28px monospace;"
            "background:#fff;color:#000;padding:12px;text-align:center;letter-spacing:4px}</style></"
            "head><body>" +
            body + "</body></html>",
        "text/html; charset=utf-8");
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// The ids run on across the categories: faces get 1 to 3, animals 4 to 6 and sports 7 to 9. The
// addresses are relative and gain a host only when the avatars route answers.
Json DefaultCatalogue() {
    Json categories = Json::array();
    int id = 1;
    for (const char* name : {"faces", "animals", "sports"}) {
        Json avatars = Json::array();
        for (int i = 0; i < 3; ++i, ++id)
            avatars.push_back({{"id", id}, {"url", "/api/v2/avatars/images/" + std::to_string(id) + ".png"}});
        categories.push_back({{"name", name}, {"avatars", avatars}});
    }
    return {{"categories", categories}};
}

bool IsTrueText(std::string_view value) {
    return platform::EqualsIgnoreCase(value, "true");
}

}  // namespace

PortalService::PortalService(PortalServiceOptions options, TokenService& tokens, Records& records)
    : mOptions(std::move(options)), mTokens(tokens), mRecords(records) {
    mFacebook = std::make_unique<ExternalAuthStandIn>("facebook", *this, records);
    mApple = std::make_unique<ExternalAuthStandIn>("apple", *this, records);
    mAvatarCatalogue = DefaultCatalogue();
    // The quotes are part of an HTTP entity tag. The tag is compared as a whole string with
    // If-None-Match, so they have to be stored with it.
    mAvatarEtag = "\"avatars-1\"";
    mAppVersion = {{"id", 1},
                   {"partner_id", 1},
                   {"platform", ""},
                   {"app_version", "0.0.0"},
                   {"created_at", "2024-01-01T00:00:00Z"},
                   {"updated_at", "2024-01-01T00:00:00Z"},
                   {"download_url", "https://store.lumaro.example/app"},
                   {"min_app_version", "0.0.0"}};
    SetTranslation(
        "en", {{"Locale", "en"}, {"Language", Json::array({{{"key", "Confirm"}, {"word", "Confirm"}}})}});
    mNicknames = {{1, "SWIFT FOX"}, {2, "BRAVE OWL"}, {3, "LUCKY CAT"}};
}

// The handlers capture this service by pointer, so it must outlive the router. The prefix is
// copied into the handler because the caller's string may be gone when a request arrives.
void PortalService::Mount(platform::HttpRouter& router, const std::string& prefix) const {
    router.Add(prefix, [this, prefix](const HttpServerRequest& r) { return Handle(r, prefix); });
    for (const char* route : {Routes::Facebook, Routes::Apple})
        router.Add(route, [this, route](const HttpServerRequest& r) { return HandleExternal(r, route); });
}

// Uses the token service's clock, so profile times move together with token lifetimes. The seven
// fraction digits are fixed zeros, as the clock counts whole seconds.
std::string PortalService::NowText() const {
    const std::time_t now = static_cast<std::time_t>(mTokens.Now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.0000000+00:00", &utc);
    return text;
}

// The caller must hold mLock and keep it while using the returned reference. An unknown uid
// creates the player, even from a const method, so callers that only want to look, such as
// Profile, search mPlayers themselves.
PortalService::Player& PortalService::PlayerLocked(const std::string& uid) const {
    auto it = mPlayers.find(uid);
    if (it != mPlayers.end())
        return it->second;
    Player player;
    player.uid = uid;
    const std::string now = NowText();
    // The keys listed here also decide what a profile update may write: PlayerRoute ignores a form
    // field whose key isn't in the profile.
    player.profile = {{"uid", uid},
                      {"device_id", ""},
                      {"email", ""},
                      {"avatar_id", nullptr},
                      {"nickname_id", nullptr},
                      {"created_at", now},
                      {"updated_at", now},
                      {"nickname", ""},
                      {"avatar_url", ""},
                      {"gender", ""},
                      {"birthdate", ""},
                      {"postal_code", ""},
                      {"first_name", ""},
                      {"last_name", ""},
                      {"receive_emails", false},
                      {"has_extended_profile", false},
                      {"nickname_verification", ""}};
    // The list is kept inside an object with the member "offers", the same shape the list route
    // answers.
    player.offers = {{"offers", SeededOffers(mTokens.Now())}};
    return mPlayers.emplace(uid, std::move(player)).first->second;
}

// The record is filled in two steps: the request's side before the dispatch, the subject and
// status by the handler and after it. Refused and unknown requests are recorded too.
HttpServerResponse PortalService::Handle(const HttpServerRequest& request, std::string_view prefix) const {
    const std::string path(platform::HttpRouter::Below(request.path, prefix));
    const std::string contentType = request.Header("Content-Type");
    Form form;
    // A body that isn't multipart is read as a URL-encoded form whatever its content type says.
    // The multipart call passes no `files`, so at this point only the names and sizes of
    // attachments are kept.
    if (platform::ContainsIgnoreCase(contentType, "multipart/form-data"))
        form = MultipartFields(request.body, contentType);
    else if (!request.body.empty())
        form = platform::ParseQuery(request.body);

    // hasLocale is kept beside locale because an absent header and an empty one would otherwise
    // look the same. "sub" stays empty unless a handler learns who is asking.
    Json record = {{"method", request.method},
                   {"path", path},
                   {"query", QueryRecord(request)},
                   {"fields", FieldsRecord(form)},
                   {"locale", request.Header("locale")},
                   {"hasLocale", platform::HasHeader(request.headers, "locale")},
                   {"ifNoneMatch", request.Header("If-None-Match")},
                   {"authorization", AuthorizationKind(request.Header("Authorization"))},
                   {"contentType", contentType},
                   {"sub", ""}};
    HttpServerResponse response;
    if (path == "/oauth/token")
        response = Exchange(request, form, record);
    else if (Faults::PathMatches("/api/v2", path))
        response = Api(request, path, form, record);
    else if (Faults::PathMatches("/offers", path))
        response = OfferPage(request, path, prefix, record);
    else
        response = ErrorAnswer(404, "Not found");
    record["status"] = response.status;
    mRecords.Add(RecordKind::Portal, std::move(record));
    return response;
}

// Trades an external sign-in for the portal's own tokens: the client's credentials are checked
// first, then the grant and origin, then the external token. The identity found gives the uid, and
// the player is created if this is the first visit.
HttpServerResponse PortalService::Exchange(const HttpServerRequest& request, const Form& form,
                                           Json& record) const {
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    const std::string authorization = request.Header("Authorization");
    // With no client authorization configured the exchange refuses everyone; otherwise a request
    // without the header would match the empty setting.
    if (mOptions.clientAuthorization.empty() || !SameSecret(authorization, mOptions.clientAuthorization)) {
        HttpServerResponse response = JsonAnswer(
            401, {{"error", "invalid_client"}, {"error_description", "Invalid client credentials"}});
        response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"portal\"");
        return response;
    }
    const std::string origin = FormValue(form, "origin");
    if (FormValue(form, "grant_type") != "password" || (origin != "facebook" && origin != "apple"))
        return JsonAnswer(400,
                          {{"error", "unsupported_grant_type"}, {"error_description", "Unsupported grant"}});
    // Facebook's token travels in the "password" field and Apple's in "apple_token". Both names
    // are in kSecretFields, so neither value reaches the records.
    const std::string externalToken = FormValue(form, origin == "facebook" ? "password" : "apple_token");
    std::string uid;
    {
        // The lock covers only the identity and the player. It is released before the tokens are
        // issued, for which the copied uid is enough.
        std::lock_guard guard(mLock);
        // The origin is part of the key: a token registered for facebook isn't found when the form
        // says apple.
        auto it = mIdentities.find({origin, Digest(externalToken)});
        if (externalToken.empty() || it == mIdentities.end())
            return JsonAnswer(
                400, {{"error", "invalid_grant"}, {"error_description", "Unknown external identity"}});
        uid = it->second.uid;
        Player& player = PlayerLocked(uid);
        // The identity's e-mail only fills a gap, so an address the player already has survives
        // later sign-ins.
        if (player.profile["email"].get<std::string>().empty())
            player.profile["email"] = it->second.email;
        const std::string nicknameId = FormValue(form, "nickname_id");
        // "-1" stands for no nickname. A nickname id already in the profile is kept, and text that
        // isn't a number is ignored, because a bad nickname shouldn't stop the sign-in.
        if (!nicknameId.empty() && nicknameId != "-1" && player.profile["nickname_id"].is_null()) {
            try {
                player.profile["nickname_id"] = std::stoi(nicknameId);
            } catch (const std::exception&) {
            }
        }
    }
    record["sub"] = uid;
    Json answer = {
        {"access_token", mTokens.IssueAccessToken(uid, kExchangeScope, mOptions.exchangeTokenLifetime)},
        {"token_type", "Bearer"},
        {"expires_in", mOptions.exchangeTokenLifetime},
        {"scope", kExchangeScope},
        // A signed-in record renews itself with the refresh grant after every profile sync; without
        // one, an external sign-in ends in "Login Required" at once.
        {"refresh_token", mTokens.IssueRefreshToken(uid, kExchangeScope)},
        {"refresh_expires_in", mTokens.Options().refreshTokenLifetime}};
    HttpServerResponse response = JsonAnswer(200, answer);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// Expects a name such as "7.png", from which "7" is left after the last four characters are cut
// off. Text without a leading number, or a number too big for an int, makes std::stoi throw and is
// answered with 404.
HttpServerResponse PortalService::AvatarImage(std::string_view name) const {
    if (!name.ends_with(".png"))
        return ErrorAnswer(404, "Not found");
    int id = 0;
    try {
        id = std::stoi(std::string(name.substr(0, name.size() - 4)));
    } catch (const std::exception&) {
        return ErrorAnswer(404, "Not found");
    }
    const uint32_t palette[] = {0xE64A19, 0x1976D2, 0x388E3C, 0xFBC02D, 0x7B1FA2, 0x0097A7};
    HttpServerResponse response = HttpServerResponse::Text(200, SolidPng(palette[id % 6]), "image/png");
    return response;
}

// The order of the steps matters: public routes come before authentication, then the token and its
// "public" scope are checked, then the player and offer routes branch off, and the shared
// catalogues follow under the lock.
HttpServerResponse PortalService::Api(const HttpServerRequest& request, std::string_view path,
                                      const Form& form, Json& record) const {
    const auto segments = PathSegments(path.substr(std::string_view("/api/v2").size()));
    const std::string& method = request.method;
    // Avatar pictures are public files; the support mail is sent without a token.
    if (segments.size() == 3 && segments[0] == "avatars" && segments[1] == "images")
        return AvatarImage(segments[2]);
    if (segments.size() == 1 && segments[0] == "email") {
        if (request.method != "POST")
            return MethodNotAllowed("POST");
        if (!HasField(form, "to[]"))
            return ErrorAnswer(422, "to is required");
        Mail mail;
        // A mail holds one recipient and one copy address, so when a field is repeated the last
        // one stays.
        for (const auto& [key, value] : form) {
            if (key == "to[]")
                mail.to = value;
            else if (key == "cc[]")
                mail.cc = value;
            else if (key == "subject")
                mail.subject = value;
            else if (key == "body")
                mail.body = value;
        }
        // The body is parsed a second time here because the form from Handle describes files by
        // name and size only, while the mail keeps their content.
        const std::string contentType = request.Header("Content-Type");
        if (platform::ContainsIgnoreCase(contentType, "multipart/form-data"))
            MultipartFields(request.body, contentType, &mail.attachments);
        // Taken only after the parsing, so a large attachment doesn't hold up other requests.
        std::lock_guard g(mLock);
        mMails.push_back(std::move(mail));
        return Ok();
    }

    // From here on a valid token is required. The reason for a refusal goes into the answer, so a
    // client can tell the cases apart.
    const TokenService::Caller caller = mTokens.Authenticate(request.Header("Authorization"));
    if (caller.result != TokenService::AuthResult::Ok)
        return TokenService::Unauthorized(caller.result);
    record["sub"] = caller.sub;
    if (!platform::ContainsIgnoreCase(caller.scope, "public"))
        return ErrorAnswer(403, "Scope public required");
    // A request for /api/v2 itself has no segments; this must be checked before segments[0] is
    // read.
    if (segments.empty())
        return ErrorAnswer(404, "Not found");
    const std::string& head = segments[0];
    // A scope such as "public user_read" contains "user" and counts as signed in, while "public"
    // alone is a guest's.
    const bool signedIn = platform::ContainsIgnoreCase(caller.scope, "user");

    // PlayerRoute and OfferRoute take mLock themselves, so they have to be called before the guard
    // further down. A guest is passed as an empty uid, which PlayerRoute turns away after its
    // guest routes.
    if (head == "player")
        return PlayerRoute(request, segments, form, signedIn ? caller.sub : std::string{});
    if (head == "offers") {
        if (!signedIn)
            return ErrorAnswer(403, "A signed-in player is required");
        return OfferRoute(request, segments, form, caller.sub);
    }
    // The remaining routes have a single segment; only "leaders" may be followed by more.
    if (segments.size() != 1 && head != "leaders")
        return ErrorAnswer(404, "Not found");

    // Held until the answer is built, since the routes below read catalogues that the setters may
    // replace from another thread.
    std::lock_guard guard(mLock);
    if (head == "get_translation" && method == "GET") {
        auto it = mTranslations.find(request.QueryValue("locale"));
        if (it == mTranslations.end())
            return ErrorAnswer(404, "No translation for this locale");
        // An absent If-None-Match reads as an empty string, which can't equal the quoted tag, so
        // such a client gets the document. The tag is sent with the 304 as well as with the 200.
        HttpServerResponse response = request.Header("If-None-Match") == it->second.etag
                                          ? HttpServerResponse::Status(304)
                                          : JsonAnswer(200, it->second.document);
        response.headers.emplace_back("ETag", it->second.etag);
        return response;
    }
    if (head == "client_configurations" && method == "GET") {
        // Without config_key the client gets every group; with it, an object holding just that
        // group under its own name, so both answers have the same shape.
        if (!request.HasQuery("config_key"))
            return JsonAnswer(200, mClientConfigurations);
        const std::string key = request.QueryValue("config_key");
        if (!mClientConfigurations.contains(key))
            return ErrorAnswer(404, "No such configuration");
        return JsonAnswer(200, {{key, mClientConfigurations[key]}});
    }
    if (head == "app_versions" && method == "GET") {
        // A copy, so the platform echoed to one client doesn't stay in the stored version for the
        // next.
        Json info = mAppVersion;
        info["platform"] = request.QueryValue("platform");
        return JsonAnswer(200, info);
    }
    if (head == "avatars" && method == "GET") {
        // "*" asks for the catalogue whatever the client holds.
        const std::string tag = request.Header("If-None-Match");
        HttpServerResponse response;
        if (!tag.empty() && tag == mAvatarEtag) {
            response = HttpServerResponse::Status(304);
        } else {
            // The stored catalogue keeps its relative addresses. Only this copy is changed, since
            // clients may reach the server under different host names.
            Json catalogue = mAvatarCatalogue;
            const std::string host = request.Header("Host");
            // Cuts the route off the full path to find the mount point: /p/api/v2/avatars has 17
            // characters and /api/v2/avatars has 15, which leaves "/p".
            const std::string prefix(request.path.substr(0, request.path.size() - path.size()));
            AbsoluteUrls(catalogue, "http://" + host + prefix);
            response = JsonAnswer(200, catalogue);
        }
        response.headers.emplace_back("ETag", mAvatarEtag);
        return response;
    }
    if (head == "nicknames" && method == "GET") {
        // The client sends the highest id it knows and gets the names above it. With the default
        // list, nickname_id=2 returns only LUCKY CAT; an absent or unreadable number counts as 0.
        int highest = 0;
        try {
            highest = std::stoi(request.QueryValue("nickname_id"));
        } catch (const std::exception&) {
        }
        Json names = Json::array();
        for (const auto& [id, name] : mNicknames) {
            if (id > highest)
                names.push_back({{"id", id}, {"name", name}});
        }
        return JsonAnswer(200, {{"nicknames", names}});
    }
    // The suggestion is accepted and echoed, but neither the nickname list nor a profile changes.
    if (head == "suggest_nickname" && method == "POST") {
        const std::string name = request.QueryValue("nickname");
        if (name.empty())
            return ErrorAnswer(422, "nickname is required");
        return Ok({{"success", true}, {"nickname", name}});
    }
    if (head == "ip_location" && method == "GET")
        return JsonAnswer(200, {{"country", mCountry}});
    if (head == "advertiser_property" && method == "POST") {
        if (FormValue(form, "ad_id").empty())
            return ErrorAnswer(422, "ad_id is required");
        return Ok();
    }
    if (head == "leaders" && method == "GET")
        return JsonAnswer(200, Json::array());
    return ErrorAnswer(404, "Not found");
}

// Runs wholly under mLock. The routes at the top accept a guest; from the check of `sub` on, the
// player's record is at hand and may be changed. Helpers called from here must not lock mLock
// again, which is why PlayerLocked expects it held.
HttpServerResponse PortalService::PlayerRoute(const HttpServerRequest& request,
                                              const std::vector<std::string>& segments, const Form& form,
                                              const std::string& sub) const {
    if (segments.size() != 2)
        return ErrorAnswer(404, "Not found");
    const std::string& what = segments[1];
    const std::string& method = request.method;
    std::lock_guard guard(mLock);

    // Routes open to a guest token.
    if (what == "register" && method == "POST") {
        const std::string username = FormValue(form, "username");
        const std::string password = FormValue(form, "password");
        // Only a rough check of the address: it needs an "@" and a dot somewhere.
        const bool plausible =
            username.find('@') != std::string::npos && username.find('.') != std::string::npos;
        if (!plausible || password.size() < 6)
            return JsonAnswer(422,
                              {{"type", "error"}, {"message", "A valid e-mail and a password of 6 or more"}});
        const std::string key = platform::ToLowerAscii(username);
        for (const auto& [uid, player] : mPlayers) {
            if (platform::ToLowerAscii(player.profile["email"].get<std::string>()) == key)
                return ErrorAnswer(409, "Email has already been registered");
        }
        const std::string uid = platform::NewGuid();
        // The token service gets the same uid as the profile, so a later sign-in with this
        // password leads to the player created here.
        mTokens.AddUser({username, password, uid});
        Player& player = PlayerLocked(uid);
        player.profile["email"] = username;
        player.profile["device_id"] = FormValue(form, "device_id");
        const std::string nicknameId = FormValue(form, "nickname_id");
        if (!nicknameId.empty() && nicknameId != "-1") {
            try {
                player.profile["nickname_id"] = std::stoi(nicknameId);
            } catch (const std::exception&) {
            }
        }
        player.profile["nickname"] = FormValue(form, "nickname");
        player.profile["nickname_verification"] = FormValue(form, "nickname_verification");
        return Ok({{"success", true}, {"uid", uid}, {"email", username}});
    }
    // No mail leaves the process. The request is noted with its locale under the lower-case
    // address, and a repeated request overwrites the earlier locale.
    if ((what == "reset_password" || what == "resend_confirmation") && method == "POST") {
        const std::string key = platform::ToLowerAscii(FormValue(form, "username"));
        for (const auto& [uid, player] : mPlayers) {
            // The test for an empty key is needed because players start with an empty e-mail:
            // without it, a request that names nobody would match the first of them.
            if (!key.empty() && platform::ToLowerAscii(player.profile["email"].get<std::string>()) == key) {
                mResetRequests[key] = FormValue(form, "locale");
                return Ok({{"success", true}, {"message", "Email sent"}});
            }
        }
        return ErrorAnswer(410, "No account is registered with this email");
    }
    if (what == "notification_register" && method == "POST")
        return Ok();

    // Must stand before PlayerLocked, which would otherwise create a player with an empty uid for
    // guests.
    if (sub.empty())
        return ErrorAnswer(403, "A signed-in player is required");
    Player& player = PlayerLocked(sub);
    Json& profile = player.profile;
    if (what == "remap" && method == "POST") {
        const std::string device = FormValue(form, "device_id");
        if (device.empty())
            return ErrorAnswer(422, "device_id is required");
        // Devices are appended in the order they arrive, repeats included; RemappedDevices returns
        // the list as it is.
        player.devices.push_back(device);
        return Ok();
    }
    if (what == "profile" && method == "GET")
        return JsonAnswer(200, profile);
    if (what == "profile" && method == "POST") {
        for (const auto& [key, value] : form) {
            if (key == "avatar_id" || key == "nickname_id") {
                // An empty value or "-1" clears the choice. It is stored as null, which the
                // summary shows as an empty text and Exchange takes as leave to set a nickname.
                if (value.empty() || value == "-1") {
                    profile[key] = nullptr;
                    continue;
                }
                try {
                    profile[key] = std::stoi(value);
                } catch (const std::exception&) {
                    return ErrorAnswer(422, key + " must be a number");
                }
            } else if (key == "receive_emails" || key == "has_extended_profile") {
                // Stored as a boolean: "true" in any case gives true, and any other text gives
                // false.
                profile[key] = IsTrueText(value);
            } else if (profile.contains(key) && key != "uid" && key != "email" && key != "created_at" &&
                       key != "updated_at" && key != "device_id") {
                profile[key] = value;
            }
        }
        profile["updated_at"] = NowText();
        return JsonAnswer(200, profile);
    }
    if (what == "avatar" && method == "POST") {
        try {
            // The number is parsed before anything is written, so a bad value leaves the profile
            // as it was.
            const int id = std::stoi(FormValue(form, "avatar_id"));
            profile["avatar_id"] = id;
            // Keeps what stands before /api/v2, so /p/api/v2/player/avatar gives "/p". The
            // picture's address thus carries the host and mount point this client used, and it is
            // stored in that form.
            const std::string prefix(request.path.substr(0, request.path.find("/api/v2")));
            profile["avatar_url"] = "http://" + request.Header("Host") + prefix + "/api/v2/avatars/images/" +
                                    std::to_string(id) + ".png";
        } catch (const std::exception&) {
            return ErrorAnswer(422, "avatar_id must be a number");
        }
        profile["updated_at"] = NowText();
        return Ok();
    }
    if (what == "name" && method == "POST") {
        // Only the id is stored. The name belonging to it is looked up when the summary is asked
        // for.
        try {
            profile["nickname_id"] = std::stoi(FormValue(form, "nickname_id"));
        } catch (const std::exception&) {
            return ErrorAnswer(422, "nickname_id must be a number");
        }
        profile["updated_at"] = NowText();
        return Ok();
    }
    if (what == "summary" && method == "GET") {
        // The summary gives ids as text: null becomes an empty string, the number 3 becomes "3",
        // and a string stays without extra quotes.
        auto text = [](const Json& v) {
            return v.is_null() ? std::string{} : v.is_string() ? v.get<std::string>() : v.dump();
        };
        std::string nickname = profile["nickname"].get<std::string>();
        // A nickname text in the profile wins over the id. The list is searched only when the text
        // is empty, and an id that isn't listed leaves the nickname empty.
        if (nickname.empty() && profile["nickname_id"].is_number()) {
            for (const auto& [id, name] : mNicknames) {
                if (id == profile["nickname_id"].get<int>())
                    nickname = name;
            }
        }
        // The totals and lists are constants in the shape the client reads; nothing in this
        // service counts plays or points.
        return JsonAnswer(200, {{"nickname", nickname},
                                {"avatar_url", profile["avatar_url"]},
                                {"nickname_id", text(profile["nickname_id"])},
                                {"avatar_id", text(profile["avatar_id"])},
                                {"email", profile["email"]},
                                {"total_points", "0"},
                                {"session_count", "0"},
                                {"top_ten_session_count", "0"},
                                {"location_count", "0"},
                                {"venue_ranks", Json::array()},
                                {"loyalty_schemes", Json::array()}});
    }
    if (what == "plays" && method == "GET")
        return JsonAnswer(200, {{"plays", Json::array()}});
    if (what == "loyalty" && method == "POST") {
        if (FormValue(form, "loyalty_scheme").empty())
            return ErrorAnswer(422, "loyalty_scheme is required");
        return Ok();
    }
    return ErrorAnswer(404, "Not found");
}

// Expects a signed-in uid; Api has turned guests away before. Changes go straight into the
// player's stored list, so the next list answer and the offer page show them.
HttpServerResponse PortalService::OfferRoute(const HttpServerRequest& request,
                                             const std::vector<std::string>& segments, const Form& form,
                                             const std::string& sub) const {
    std::lock_guard guard(mLock);
    Player& player = PlayerLocked(sub);
    Json& offers = player.offers["offers"];
    // SetOffers stores whatever it is given, so a value that isn't a list is replaced by an empty
    // one before the code below walks over it.
    if (!offers.is_array())
        offers = Json::array();
    if (segments.size() == 1 && request.method == "GET") {
        // Works on a copy: the pictures get the asking client's host, while the stored offers keep
        // their relative paths.
        Json answer = player.offers;
        const std::string base = "http://" + request.Header("Host") +
                                 std::string(request.path.substr(0, request.path.find("/api/v2")));
        for (auto& o : answer["offers"]) {
            for (const char* key : {"image_sm_url", "image_lg"}) {
                if (o.contains(key) && o[key].is_string() && o[key].get<std::string>().starts_with("/"))
                    o[key] = base + o[key].get<std::string>();
            }
        }
        return JsonAnswer(200, answer);
    }
    if (segments.size() < 2 || segments.size() > 3)
        return ErrorAnswer(404, "Not found");
    // Points into the player's own list, so the changes below are lasting. The pointer stays good
    // because the lock is held and no offer is added or removed.
    Json* offer = nullptr;
    for (auto& o : offers) {
        // Compares the id's JSON text with the path segment: the number 101 prints as 101 and
        // matches, whereas a string id would print with its quotes.
        if (o.contains("id") && o["id"].dump() == segments[1])
            offer = &o;
    }
    if (!offer)
        return ErrorAnswer(404, "No such offer");
    if (segments.size() == 2 && request.method == "GET")
        return JsonAnswer(200, *offer);
    // Deleting only sets a flag and the offer stays in the list, so posting deleted=false brings
    // it back. A request without the field counts as false.
    if (segments.size() == 2 && request.method == "POST") {
        (*offer)["deleted"] = IsTrueText(FormValue(form, "deleted"));
        return JsonAnswer(200, *offer);
    }
    // The status changes whatever it was before, so redeeming twice gives the same answer.
    if (segments.size() == 3 && segments[2] == "redeem" && request.method == "POST") {
        (*offer)["status"] = "redeemed";
        return JsonAnswer(200, *offer);
    }
    return ErrorAnswer(404, "Not found");
}

// Replaces the locale's document and gives it a new tag, so a client holding the old one gets the
// new document instead of a 304. With the counter at 4, "fr" gets the tag "tr-fr-5", quotes
// included.
void PortalService::SetTranslation(const std::string& locale, const Json& document) {
    std::lock_guard guard(mLock);
    mTranslations[locale] = {document, "\"tr-" + locale + "-" + std::to_string(++mEtagCounter) + "\""};
}

// Replaces the whole group: keys set earlier and not given again are gone. Values are stored as
// JSON strings, numbers and booleans too.
void PortalService::SetClientConfiguration(const std::string& group,
                                           const std::map<std::string, std::string>& values) {
    std::lock_guard guard(mLock);
    Json object = Json::object();
    for (const auto& [key, value] : values)
        object[key] = value;
    mClientConfigurations[group] = object;
}

void PortalService::SetAppVersion(const Json& upgradeInfo) {
    std::lock_guard guard(mLock);
    mAppVersion = upgradeInfo;
}

// Shares its counter with the translations, so the numbers in the tags may skip but two calls
// don't give the same one. With the counter at 4 the new tag is "avatars-6".
void PortalService::SetAvatarCatalogue(const Json& catalogue) {
    std::lock_guard guard(mLock);
    mAvatarCatalogue = catalogue;
    mAvatarEtag = "\"avatars-" + std::to_string(++mEtagCounter + 1) + "\"";
}

void PortalService::SetNicknames(const std::vector<std::pair<int, std::string>>& names) {
    std::lock_guard guard(mLock);
    mNicknames = names;
}

void PortalService::SetCountry(const std::string& country) {
    std::lock_guard guard(mLock);
    mCountry = country;
}

// Replaces the player's list, the seeded offers included. The player is created if the uid is new,
// so a test can prepare offers before the first sign-in.
void PortalService::SetOffers(const std::string& uid, const Json& offers) {
    std::lock_guard guard(mLock);
    PlayerLocked(uid).offers = {{"offers", offers}};
}

// Makes an external token known to Exchange. Registering the same origin and token again points
// them to the new uid and e-mail.
void PortalService::AddExternalIdentity(const std::string& origin, const std::string& externalToken,
                                        const std::string& uid, const std::string& email) {
    std::lock_guard guard(mLock);
    mIdentities[{origin, Digest(externalToken)}] = {uid, email};
}

// Returns a copy, so the caller can read it without the lock while further mails come in.
std::vector<PortalService::Mail> PortalService::Mails() const {
    std::lock_guard g(mLock);
    return mMails;
}

// An unknown uid gives a JSON null, and asking doesn't create the player.
Json PortalService::Profile(const std::string& uid) const {
    std::lock_guard guard(mLock);
    auto it = mPlayers.find(uid);
    return it == mPlayers.end() ? Json() : it->second.profile;
}

std::vector<std::string> PortalService::RemappedDevices(const std::string& uid) const {
    std::lock_guard guard(mLock);
    auto it = mPlayers.find(uid);
    return it == mPlayers.end() ? std::vector<std::string>{} : it->second.devices;
}

std::string PortalService::AvatarEtag() const {
    std::lock_guard guard(mLock);
    return mAvatarEtag;
}

std::string PortalService::TranslationEtag(const std::string& locale) const {
    std::lock_guard guard(mLock);
    auto it = mTranslations.find(locale);
    return it == mTranslations.end() ? std::string{} : it->second.etag;
}

// The service is built only when the returned function runs, because it needs the stack's tokens
// and records. `holder` is captured by reference: it has to exist at that moment and keep the
// service for as long as the router answers requests.
std::function<void(platform::HttpRouter&, Devstack&)> MountPortal(std::unique_ptr<PortalService>& holder) {
    return [&holder](platform::HttpRouter& router, Devstack& stack) {
        PortalServiceOptions options;
        options.clientAuthorization = stack.PortalAuthorization();
        holder = std::make_unique<PortalService>(options, stack.Tokens(), stack.Recorded());
        holder->Mount(router, Routes::Portal);
    };
}

// The returned function owns the holder through a shared pointer, so the service lives as long as
// that function or a copy of it. The router's handlers hold only a plain pointer to the service,
// so one of them must be kept while the router is in use.
std::function<void(platform::HttpRouter&, Devstack&)> MountPortal() {
    auto holder = std::make_shared<std::unique_ptr<PortalService>>();
    return [holder](platform::HttpRouter& router, Devstack& stack) { MountPortal (*holder)(router, stack); };
}

// --- PortalStack ---

PortalStack::PortalStack(PortalStackOptions options)
    : mTokens(std::move(options.tokens), mRecords),
      mPortal(std::move(options.portal), mTokens, mRecords),
      mContentFilter(options.contentFilterAuthorization, mRecords),
      mServer(std::make_unique<platform::linux_impl::MhdHttpServer>()) {
    const std::string auth = Routes::Auth;
    // Token answers pass through NoteSecrets so that a test can later look for the tokens where
    // they don't belong; the logout answer is passed on as it is.
    mRouter.Add(auth + "/token",
                [this](const HttpServerRequest& r) { return NoteSecrets(mTokens.Token(r)); });
    mRouter.Add(auth + "/logout", [this](const HttpServerRequest& r) { return mTokens.Logout(r); });
    mContentFilter.SetWords(options.contentFilterWords);
    for (const char* route : {Routes::Facebook, Routes::Apple}) {
        mRouter.Add(route,
                    [this, route](const HttpServerRequest& r) { return mPortal.HandleExternal(r, route); });
    }
    mRouter.Add(Routes::ContentFilter, [this](const HttpServerRequest& r) {
        return mContentFilter.Handle(r, platform::HttpRouter::Below(r.path, Routes::ContentFilter));
    });
    // Registers the portal route itself instead of calling Mount, because the answer has to be
    // looked at on its way out. Only the exchange hands out tokens, so other answers aren't
    // parsed.
    mRouter.Add(Routes::Portal, [this](const HttpServerRequest& r) {
        HttpServerResponse response = mPortal.Handle(r, Routes::Portal);
        return platform::HttpRouter::Below(r.path, Routes::Portal) == "/oauth/token"
                   ? NoteSecrets(std::move(response))
                   : response;
    });
}

// The server's threads use the router and the services through `this`, so they must have stopped
// before the members are destroyed.
PortalStack::~PortalStack() {
    Stop();
}

bool PortalStack::Start(std::string* error) {
    platform::HttpServerOptions options;
    // Up to four requests can run side by side, one of them perhaps held by an injected delay.
    // This is why the services guard their data with locks.
    options.threads = 4;
    return mServer->Start(
        options, [this](const HttpServerRequest& r) { return Serve(r); }, error);
}

// Interrupt comes first because a handler may be waiting in mFaults.Delay when the stop begins,
// and it would hold up the server's own stop.
void PortalStack::Stop() {
    mFaults.Interrupt();
    mServer->Stop();
}

// The port comes from the running server, so this address is useful only after Start has
// succeeded.
std::string PortalStack::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(mServer->Port());
}
std::string PortalStack::PortalUrl() const {
    return BaseUrl() + Routes::Portal;
}
// Ends with a slash, unlike PortalUrl: callers append "token" here, but "/oauth/token" there.
std::string PortalStack::AuthUrl() const {
    return BaseUrl() + Routes::Auth + "/";
}

// Asks for an injected fault before any routing. A fault with a delay and status 0 only slows the
// request, which then goes on to the real handler; any other status is answered here, so the
// services neither see nor record the request.
HttpServerResponse PortalStack::Serve(const HttpServerRequest& request) {
    if (auto fault = mFaults.Take(request.method, request.target)) {
        if (fault->delaySeconds > 0)
            mFaults.Delay(fault->delaySeconds);
        if (fault->status != 0) {
            HttpServerResponse response =
                HttpServerResponse::Text(fault->status, fault->body, fault->contentType);
            // An injected body may hold tokens as well, so it is searched like a real answer.
            return NoteSecrets(std::move(response));
        }
    }
    return mRouter.Handle(request);
}

// Copies the tokens out of a JSON answer and returns the answer unchanged. Parsing is told not to
// throw: a body that isn't JSON gives a discarded value, which is no object and is skipped.
HttpServerResponse PortalStack::NoteSecrets(HttpServerResponse response) {
    auto answer = nlohmann::json::parse(response.body, nullptr, false);
    if (answer.is_object()) {
        // The list has a lock of its own because the services' locks aren't within reach here, and
        // several answers may pass at the same time.
        std::lock_guard guard(mSecretsLock);
        for (const char* key : {"access_token", "refresh_token"}) {
            if (answer.contains(key) && answer[key].is_string())
                mSecrets.push_back(answer[key].get<std::string>());
        }
    }
    return response;
}

std::vector<std::string> PortalStack::IssuedSecrets() const {
    std::lock_guard guard(mSecretsLock);
    return mSecrets;
}

}  // namespace Lumaro::DevStack

namespace Lumaro::DevStack {

// Serves the HTML side of an offer. Someone who comes with a bearer token gets a session id in a
// cookie, and the links followed from the page are recognised by that cookie. The uid found either
// way decides whose offer list is searched.
HttpServerResponse PortalService::OfferPage(const HttpServerRequest& request, std::string_view path,
                                            std::string_view prefix, Json& record) const {
    const auto segments = PathSegments(path);  // "offers", id, ...
    // Noted before any check, so the two headers are in the record of a refused request as well.
    record["userUid"] = request.Header("X-User-Uid");
    record["featureToggles"] = request.Header("X-APP-FEATURE-TOGGLES");
    if (request.method != "GET")
        return MethodNotAllowed("GET");
    // Offer pictures are public files.
    if (segments.size() == 3 && segments[1] == "images") {
        const std::string& name = segments[2];
        int id = 0;
        try {
            // stoi stops at the first character that isn't a digit, so "3.png" gives 3. A name
            // that doesn't begin with a number throws and is answered with 404.
            id = std::stoi(name);
        } catch (const std::exception&) {
            return ErrorAnswer(404, "Not found");
        }
        const uint32_t palette[] = {0xFF4E60, 0xABE810, 0x395AFF, 0xFFB300, 0x9C27B0, 0x00BCD4};
        return HttpServerResponse::Text(200, SolidPng(palette[id % 6]), "image/png");
    }
    // A page address needs "offers", the id and the page's name, three segments in all.
    if (segments.size() < 3)
        return HtmlPage(404, "Not found", "<h1>Not found</h1>");
    // The page is the player's: the first request carries the bearer token; the page's own links
    // go by the session the first request opened (here: the uid in the address).
    std::string sub;
    const std::string authorization = request.Header("Authorization");
    // A token that is present decides alone: if it has expired, the page asks for a new sign-in
    // and doesn't fall back to the cookie.
    if (!authorization.empty()) {
        const TokenService::Caller caller = mTokens.Authenticate(authorization);
        if (caller.result != TokenService::AuthResult::Ok)
            return HtmlPage(401, "Sign-in needed",
                            "<h1>Your session has ended</h1><p>Please sign in again.</p>");
        sub = caller.sub;
    } else {
        // This guard has to end with the branch, because mLock is taken again further down.
        std::lock_guard guard(mLock);
        const std::string cookie = request.Header("Cookie");
        const auto at = cookie.find("portal_session=");
        if (at != std::string::npos) {
            // The 15 is the length of "portal_session=". In "portal_session=abc; x=1" the
            // semicolon is at 18, so 18 - 0 - 15 = 3 characters are taken; without a semicolon the
            // rest of the header is the id.
            const std::string id = cookie.substr(at + 15, cookie.find(';', at) - at - 15);
            if (auto it = mPageSessions.find(id); it != mPageSessions.end())
                sub = it->second;
        }
    }
    record["sub"] = sub;
    if (sub.empty())
        return HtmlPage(401, "Sign-in needed", "<h1>Please sign in to see this offer</h1>");
    std::lock_guard guard(mLock);
    std::string session;
    // A session is opened only for a request with a token; one that came with a cookie goes on
    // with the session it has.
    if (!authorization.empty()) {
        session = platform::NewGuid();
        mPageSessions[session] = sub;
    }
    Player& player = PlayerLocked(sub);
    // Finds the offer by the same comparison as OfferRoute, so both sides accept the same ids.
    const Json* offer = nullptr;
    for (const auto& o : player.offers["offers"]) {
        if (o.contains("id") && o["id"].dump() == segments[1])
            offer = &o;
    }
    if (!offer)
        return HtmlPage(404, "No such offer", "<h1>This offer is no longer available</h1>");
    const std::string title = offer->value("title", "");
    // The page's links start from the mount point, for example /p/offers/101, so they work
    // wherever the portal is mounted. By now segments[1] is known to equal the id of a stored
    // offer.
    const std::string base = std::string(prefix) + "/offers/" + segments[1];
    // "details" shows the code for the counter; any other name in third place gives the main page.
    if (segments[2] == "details") {
        return HtmlPage(200, title,
                        "<h1>" + platform::EscapeHtml(title) +
                            "</h1><p>Show this code at the counter:</p><div class=\"code\">" + "LM-" +
                            segments[1] +
                            "-7Q2X</div><a id=\"back\" href=\"lumaro://offers\">Back to My Stuff</a>");
    }
    const std::string host = request.Header("Host");
    HttpServerResponse page = HtmlPage(
        200, title,
        "<h1 id=\"title\">" + platform::EscapeHtml(title) +
            "</h1><p id=\"status\">Status: " + platform::EscapeHtml(offer->value("status", "")) +
            "</p><p>Expires " + platform::EscapeHtml(offer->value("expires_at", "")) +
            "</p><a id=\"details\" href=\"" + base + "/details\">Redeem now</a>" +
            "<a id=\"terms\" href=\"lumaro://launch_browser?url=https://www.lumaro.example/terms?offer=" +
            segments[1] + "&amp;lang=en\">Terms and conditions</a>" + "<a id=\"calendar\" href=\"webcal://" +
            host + base + "/event.ics\">Add to calendar</a>" +
            "<a id=\"leaderboard\" href=\"lumaro://leaderboard\">See the rankings</a>");
    // Without this cookie the page's own links would be refused, since a browser that follows them
    // doesn't send the Authorization header. HttpOnly keeps the id away from scripts in the page.
    if (!session.empty())
        page.headers.emplace_back("Set-Cookie", "portal_session=" + session + "; Path=/; HttpOnly");
    return page;
}

}  // namespace Lumaro::DevStack
