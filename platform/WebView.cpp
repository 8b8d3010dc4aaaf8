#include "platform/WebView.h"

#include "platform/HttpServer.h"
#include "platform/Text.h"

namespace platform {

std::string WebViewMessage::Arg(std::string_view name) const {
    for (const auto& [key, value] : args) {
        if (key == name)
            return value;
    }
    return {};
}

bool WebViewMessage::HasArg(std::string_view name) const {
    for (const auto& arg : args) {
        if (arg.first == name)
            return true;
    }
    return false;
}

WebViewMessage WebViewMessage::Parse(std::string_view url) {
    WebViewMessage message;
    message.rawMessage = std::string(url);
    std::string_view rest = url;
    if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
        message.scheme = ToLowerAscii(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//"))
        rest.remove_prefix(2);

    const size_t pathEnd = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, pathEnd);
    while (path.ends_with('/'))
        path.remove_suffix(1);
    message.path = PercentDecode(path);
    if (pathEnd != std::string_view::npos && rest[pathEnd] == '?') {
        std::string_view query = rest.substr(pathEnd + 1);
        query = query.substr(0, query.find('#'));
        message.args = ParseQuery(query);
    }
    return message;
}

bool NavigationAllowed(std::string_view origin, std::string_view url) {
    if (origin.empty())
        return true;
    for (std::string_view local : {"about:", "data:", "blob:"}) {
        if (url.size() >= local.size() && EqualsIgnoreCase(url.substr(0, local.size()), local))
            return true;
    }
    if (url.size() < origin.size() || !EqualsIgnoreCase(url.substr(0, origin.size()), origin))
        return false;
    // "http://127.0.0.1:8393" must not admit "http://127.0.0.1:83930" or "...:8393@evil.example".
    return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
           url[origin.size()] == '#';
}

}  // namespace platform
