#include "native_bridge/INativeBridge.h"

#include "platform/Text.h"

namespace Lumaro::Client::Native {

bool IsWebUrl(const std::string& url) {
    const std::string lower = platform::ToLowerAscii(url.substr(0, 8));
    size_t hostStart = 0;
    if (lower.rfind("http://", 0) == 0) {
        hostStart = 7;
    } else if (lower.rfind("https://", 0) == 0) {
        hostStart = 8;
    } else {
        return false;
    }
    // A host must follow; white space or control characters have no place in an address handed on.
    if (hostStart >= url.size() || url[hostStart] == '/' || url[hostStart] == '?' || url[hostStart] == '#')
        return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

}  // namespace Lumaro::Client::Native
