/*
 * Builds the JSON answers of the HTTP handlers and splits their request paths into segments.
 */
#pragma once
// Small helpers shared by the stand-in services.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpServer.h"

namespace Lumaro::DevStack {

inline platform::HttpServerResponse JsonAnswer(int status, const nlohmann::ordered_json& body) {
    return platform::HttpServerResponse::Json(status, body.dump());
}

// The stand-ins' error body: {"type": "error", "message": ...}.
inline platform::HttpServerResponse ErrorAnswer(int status, std::string_view message) {
    return JsonAnswer(status, {{"type", "error"}, {"message", message}});
}

// HTTP requires a 405 answer to name the permitted methods in an Allow header, so it is added on
// top of the error body.
inline platform::HttpServerResponse MethodNotAllowed(std::string_view allowed) {
    platform::HttpServerResponse response = ErrorAnswer(405, "Method not allowed");
    response.headers.emplace_back("Allow", std::string(allowed));
    return response;
}

// "/room/abc/join" -> {"room", "abc", "join"}; empty segments are dropped.
inline std::vector<std::string> PathSegments(std::string_view path) {
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            segments.emplace_back(path.substr(start, end - start));
        // Without a further slash, end is path.size(), so start passes the size and the loop
        // stops: for "a/b" (size 3) start goes 0, 2, 4.
        start = end + 1;
    }
    return segments;
}

}  // namespace Lumaro::DevStack
