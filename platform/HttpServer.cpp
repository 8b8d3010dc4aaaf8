/*
 * Provides the parts of the server that do not depend on how connections are handled: query
 * lookup, response builders and a router from path prefixes to handlers. ParseQuery makes the
 * decoded pairs that QueryValue and HasQuery search. PathUnderPrefix decides the match for both
 * HttpRouter::Handle and HttpRouter::Below, so choosing a route and stripping its prefix follow
 * the same rule.
 */
#include "platform/HttpServer.h"

#include <unistd.h>

#include "platform/Text.h"

namespace platform {

OpenedFile::~OpenedFile() {
    // Release leaves -1 behind, so a descriptor that was given up is not closed a second time
    // here.
    if (mFd >= 0)
        ::close(mFd);
}

std::string HttpServerRequest::QueryValue(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name)
            return value;
    }
    return {};
}

// Separates "?a" from a query without a, where QueryValue returns an empty string for both.
bool HttpServerRequest::HasQuery(std::string_view name) const {
    for (const auto& entry : query) {
        if (entry.first == name)
            return true;
    }
    return false;
}

HttpServerResponse HttpServerResponse::Text(int status, std::string body, std::string contentType) {
    HttpServerResponse r;
    r.status = status;
    r.body = std::move(body);
    if (!contentType.empty())
        r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

HttpServerResponse HttpServerResponse::Json(int status, std::string body) {
    return Text(status, std::move(body), "application/json");
}

HttpServerResponse HttpServerResponse::File(std::string path, std::string contentType) {
    HttpServerResponse r;
    r.filePath = std::move(path);
    if (!contentType.empty())
        r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

HttpServerResponse HttpServerResponse::Status(int status) {
    HttpServerResponse r;
    r.status = status;
    return r;
}

bool PathUnderPrefix(std::string_view path, std::string_view prefix) {
    if (prefix.empty() || prefix == "/")
        return true;
    // Dropping the slash lets "/portal/" match "/portal" itself as well.
    if (prefix.back() == '/')
        prefix.remove_suffix(1);
    if (path.substr(0, prefix.size()) != prefix)
        return false;
    // The size test comes first and guards the index. For "/portals" under "/portal", the
    // character at index 7 is "s", so it does not match.
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

HttpRouter& HttpRouter::Add(std::string prefix, HttpHandler handler) {
    mRoutes.emplace_back(std::move(prefix), std::move(handler));
    return *this;
}

HttpRouter& HttpRouter::SetFallback(HttpHandler handler) {
    mFallback = std::move(handler);
    return *this;
}

HttpServerResponse HttpRouter::Handle(const HttpServerRequest& request) const {
    const HttpHandler* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [prefix, handler] : mRoutes) {
        // The test for no match yet lets an empty prefix, of length 0, be chosen. The strict
        // comparison keeps the route added first when lengths are equal.
        if (PathUnderPrefix(request.path, prefix) && (!best || prefix.size() > bestLength)) {
            best = &handler;
            bestLength = prefix.size();
        }
    }
    if (best)
        return (*best)(request);
    if (mFallback)
        return mFallback(request);
    return HttpServerResponse::Status(404);
}

HttpHandler HttpRouter::AsHandler() const {
    return [this](const HttpServerRequest& request) { return Handle(request); };
}

std::string_view HttpRouter::Below(std::string_view path, std::string_view prefix) {
    // Without this, "/portal/x" below "/portal/" would lose its leading slash; now it gives "/x".
    // A prefix of "/" becomes empty and leaves the whole path.
    if (!prefix.empty() && prefix.back() == '/')
        prefix.remove_suffix(1);
    if (!PathUnderPrefix(path, prefix))
        return path;
    return path.substr(prefix.size());
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Skips the empty parts that "a=1&&b=2" or a trailing "&" produces.
        if (part.empty())
            continue;
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            out.emplace_back(PercentDecode(part, true), std::string());
        } else {
            // Splitting at the first "=" before decoding keeps later ones in the value: "a=b=c"
            // gives "a" and "b=c", and an escaped %26 or %3D cannot act as a separator.
            out.emplace_back(PercentDecode(part.substr(0, eq), true),
                             PercentDecode(part.substr(eq + 1), true));
        }
    }
    return out;
}

}  // namespace platform
