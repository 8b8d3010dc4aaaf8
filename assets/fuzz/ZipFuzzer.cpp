// Unpacks arbitrary bytes as a zip archive into a scratch folder (which is emptied after each
// input), through both the tested path (file, whole-archive check first) and the stream path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "assets/ZipUtility.h"
#include "platform/linux/LibZipArchive.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path scratch =
        fs::temp_directory_path() / ("lumaro-zip-fuzz-" + std::to_string(::getpid()));
    static platform::linux_impl::LibZipArchiveOpener opener;
    // A small limit keeps archive bombs quick.
    static Lumaro::Client::Util::ZipUtility zip(opener, 1 << 20);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch / "out", ec);
    auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] % 2 == 0) {
        const fs::path archive = scratch / "package.zip";
        std::ofstream(archive, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(size));
        zip.UnZipReplacing(archive.string(), (scratch / "out/game").string());
    } else {
        std::string error;
        zip.UnzipFromBytes(bytes, (scratch / "out").string(), &error);
    }
    // Nothing may land outside the target folder.
    for (const auto& entry : fs::directory_iterator(scratch, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "out" && name != "package.zip")
            __builtin_trap();
    }
    return 0;
}
