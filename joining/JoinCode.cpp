/*
 * Turns raw text into join codes and link parts. The functions keep no state, and the two that can
 * refuse their input answer nullopt instead of a partial result. Cleaning strips white space first
 * and judges length and characters afterwards, so a code printed in groups still passes.
 */
#include "joining/JoinCode.h"

#include <algorithm>
#include <cctype>

namespace Lumaro::Joining {

std::string RemoveSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The cast is needed because isspace is undefined for negative values, which a signed char
        // gives for bytes above 127.
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    }
    return out;
}

std::optional<std::string> CleanJoinCode(const std::string& text) {
    std::string code = RemoveSpaces(text);
    if (code.empty() || code.size() > MAX_JOIN_CODE_LENGTH)
        return std::nullopt;
    // Explicit ranges keep the test independent of the locale, which isalnum would not.
    const bool plain = std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!plain)
        return std::nullopt;
    return code;
}

std::optional<LinkParts> ParseLink(const std::string& text) {
    const size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    LinkParts parts;
    parts.scheme = text.substr(0, colon);
    for (char c : parts.scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    const size_t hostStart = colon + 3;
    size_t hostEnd = text.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos)
        hostEnd = text.size();
    parts.host = text.substr(hostStart, hostEnd - hostStart);
    std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t query = text.find('?', hostEnd);
    if (query != std::string::npos) {
        const size_t fragment = text.find('#', query);
        parts.query =
            text.substr(query, fragment == std::string::npos ? std::string::npos : fragment - query);
    }
    return parts;
}

}  // namespace Lumaro::Joining
