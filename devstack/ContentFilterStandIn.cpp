/*
 * Answers nickname checks over HTTP by matching the name against a replaceable word list. A
 * request passes the path, method, authorization and nickname checks in that order, and the first
 * failure decides the status. Requests that get as far as the authorization check leave one record
 * each; the 404 and 405 answers leave none. mLock guards the word list alone, so the list can be
 * replaced while requests are handled.
 */
#include "devstack/ContentFilterStandIn.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "devstack/ServiceSupport.h"
#include "platform/Crypto.h"

namespace Lumaro::DevStack {

namespace {

std::string Upper(std::string text) {
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The first field of that name wins; a missing field and an empty one both give an empty string.
std::string Field(const std::vector<std::pair<std::string, std::string>>& form, std::string_view name) {
    for (const auto& [key, value] : form) {
        if (key == name)
            return value;
    }
    return {};
}

}  // namespace

ContentFilterStandIn::ContentFilterStandIn(std::string authorization, Records& records)
    : mAuthorization(std::move(authorization)), mRecords(records) {}

bool ContentFilterStandIn::LoadWordList(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot read the word list " + path;
        return false;
    }
    std::vector<std::string> words;
    for (std::string line; std::getline(in, line);) {
        // This also strips the carriage return of CRLF files, which would otherwise stay in the
        // word and keep it from matching.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        words.push_back(line.substr(start));
    }
    SetWords(std::move(words));
    return true;
}

void ContentFilterStandIn::SetWords(std::vector<std::string> words) {
    // Done before locking, so lookups wait only for the move.
    for (std::string& w : words)
        w = Upper(std::move(w));
    std::lock_guard guard(mLock);
    mWords = std::move(words);
}

bool ContentFilterStandIn::Refused(const std::string& upperName) const {
    std::lock_guard guard(mLock);
    return std::any_of(mWords.begin(), mWords.end(), [&](const std::string& w) {
        // Matches anywhere in the name: the word "CAT" refuses "EDUCATOR". An empty word would be
        // found in every name, so it is skipped.
        return !w.empty() && upperName.find(w) != std::string::npos;
    });
}

platform::HttpServerResponse ContentFilterStandIn::Handle(const platform::HttpServerRequest& request,
                                                          std::string_view path) {
    if (path != "/nicknames/verify" && path != "nicknames/verify")
        return ErrorAnswer(404, "Not found");
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    const std::string authorization = request.Header("Authorization");
    // An empty configured value refuses every request. The sizes must match first, because
    // CRYPTO_memcmp reads the same number of bytes from both.
    if (mAuthorization.empty() || authorization.size() != mAuthorization.size() ||
        CRYPTO_memcmp(authorization.data(), mAuthorization.data(), authorization.size()) != 0) {
        mRecords.Add(RecordKind::ContentFilter, {{"status", 401}});
        platform::HttpServerResponse response = ErrorAnswer(401, "Unauthorized");
        response.headers.emplace_back("WWW-Authenticate", "Bearer");
        return response;
    }
    const auto form = platform::ParseQuery(request.body);
    const std::string uid = Field(form, "uid");
    const std::string nickname = Upper(Field(form, "nickname"));
    if (nickname.empty()) {
        mRecords.Add(RecordKind::ContentFilter, {{"uid", uid}, {"status", 422}});
        return ErrorAnswer(422, "nickname is required");
    }
    nlohmann::ordered_json answer{{"nickname", nickname}};
    std::string result;
    // The word list goes first: with "CAT" listed, "reviewcat" is rejected, not pending.
    if (Refused(nickname)) {
        answer["error"] = "rejected";
        result = "rejected";
    } else if (nickname.rfind("REVIEW", 0) == 0) {
        result = "pending";
    } else {
        answer["verification"] = platform::NewGuid();
        result = "accepted";
    }
    mRecords.Add(RecordKind::ContentFilter,
                 {{"uid", uid}, {"nickname", nickname}, {"result", result}, {"status", 200}});
    return JsonAnswer(200, answer);
}

}  // namespace Lumaro::DevStack
