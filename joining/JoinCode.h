#pragma once
// Join codes as the big screen shows them: letters and digits.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Lumaro::Joining {

constexpr size_t MAX_JOIN_CODE_LENGTH = 32;

// The text without any white space (codes are typed and printed in groups).
std::string RemoveSpaces(const std::string& text);
// The code of a link or a QR picture, spaces removed, when it is 1 to MAX_JOIN_CODE_LENGTH ASCII
// letters and digits; none otherwise (such text never reaches the dispatcher).
std::optional<std::string> CleanJoinCode(const std::string& text);

// A link split into its parts: scheme://host[/path][?query]. None when the text has no scheme.
struct LinkParts {
    std::string scheme;
    std::string host;   // lower case
    std::string query;  // from the '?' on, "" when none
};
std::optional<LinkParts> ParseLink(const std::string& text);

// Joins a room: the callback gets (success, message) once.
using JoinFunction =
    std::function<void(const std::string& code, std::function<void(bool ok, const std::string& message)>)>;

}  // namespace Lumaro::Joining
