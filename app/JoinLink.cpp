/*
 * Checks a link's fixed prefix, then walks its query part by part and keeps the join code it
 * finds.
 */
#include "app/JoinLink.h"

namespace Lumaro::App {

std::string JoinCodeOfLink(const std::string& link) {
    const std::string prefix = "lumaro://join";
    if (link.compare(0, prefix.size(), prefix) != 0)
        return {};
    size_t query = prefix.size();
    if (query < link.size() && link[query] == '/')
        ++query;
    if (query >= link.size() || link[query] != '?')
        return {};
    std::string code;
    size_t start = query + 1;
    while (start <= link.size()) {
        size_t end = link.find('&', start);
        if (end == std::string::npos)
            end = link.size();
        const std::string part = link.substr(start, end - start);
        const size_t equals = part.find('=');
        // The value ends at a second '=': "joincode=AB=C" has them at 8 and 11, so 11 - 8 - 1 = 2
        // characters, "AB", are taken.
        if (equals != std::string::npos && part.compare(0, equals, "joincode") == 0)
            code = part.substr(equals + 1, part.find('=', equals + 1) - equals - 1);
        start = end + 1;
    }
    return code;
}

}  // namespace Lumaro::App
