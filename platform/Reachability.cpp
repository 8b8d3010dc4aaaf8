/*
 * Decides from the text alone, without a name lookup, whether a URL or bare host names the
 * loopback, by peeling off everything around the host.
 */
#include "platform/Reachability.h"

#include <string>

#include "platform/Text.h"

namespace platform {

bool IsLoopbackHost(std::string_view text) {
    std::string_view host = text;
    if (size_t scheme = host.find("://"); scheme != std::string_view::npos)
        host = host.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (size_t at = host.rfind('@'); at != std::string_view::npos)
        host = host.substr(at + 1);
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        host = host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        return host == "::1" || EqualsIgnoreCase(host, "0:0:0:0:0:0:0:1");
    }
    host = host.substr(0, host.find(':'));
    if (EqualsIgnoreCase(host, "localhost"))
        return true;
    if (host.substr(0, 4) != "127.")
        return false;
    // A dotted IPv4 literal in 127.0.0.0/8.
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

}  // namespace platform
