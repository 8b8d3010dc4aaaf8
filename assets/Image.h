#pragma once
// A picture as the app keeps it before the UI decodes it: the encoded bytes (PNG or JPEG) and where
// they came from. Shared, read-only.
#include <memory>
#include <string>

namespace Lumaro::Client {

struct Image {
    std::string Source;  // file path or URL
    std::string Bytes;   // encoded picture
};

using ImageHandle = std::shared_ptr<const Image>;

}  // namespace Lumaro::Client
