#pragma once
// Unpacks zip archives (web client, web assets, game templates) into a folder.
//
// Every entry name is checked before anything is written: rooted names, names climbing out with
// "..", names with backslashes and symbolic links are skipped, so nothing lands outside the target
// folder. The total unpacked size is limited, so a small archive cannot fill the disk.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ZipArchive.h"

namespace Lumaro::Client::Util {

class ZipUtility {
public:
    static constexpr uint64_t DEFAULT_MAX_UNPACKED_BYTES = uint64_t(1) << 30;
    static constexpr size_t BUFFER_SIZE = 4096;

    explicit ZipUtility(platform::IZipArchiveOpener& opener,
                        uint64_t maxUnpackedBytes = DEFAULT_MAX_UNPACKED_BYTES);

    // Tests the whole archive first (every entry's data and CRC, and the size limit) and unpacks
    // nothing if that fails. Entries whose names contain "DS_Store" are left out. Failures are only
    // logged; the result says whether every file entry was unpacked.
    bool UnZip(const std::string& filePath, const std::string& outFolder);
    // The same, but entries whose first name (a folder or file at the top of the target, compared
    // ignoring case) is one of `refusedNames` are skipped with a warning, like unsafe names.
    bool UnZip(const std::string& filePath, const std::string& outFolder,
               const std::vector<std::string>& refusedNames);

    // As UnZip, for a folder that is the package's alone: unpacks beside it and swaps the result in
    // only when complete, so the folder is always either a whole package or absent (also after a
    // kill at any moment). A failure leaves the previous folder as it was.
    bool UnZipReplacing(const std::string& filePath, const std::string& outFolder);

    // Unpacks the entries one after another, creating directory entries too. An error ends the
    // unpacking (entries before it stay written) and is returned: false with the reason in `error`.
    bool UnzipFromStream(std::istream& zipStream, const std::string& outFolder, std::string* error = nullptr);
    bool UnzipFromBytes(std::shared_ptr<const std::string> zipBytes, const std::string& outFolder,
                        std::string* error = nullptr);

    uint64_t MaxUnpackedBytes() const { return mMaxUnpackedBytes; }

private:
    // False on a failure; `whole` is false too when unsafe entries were skipped.
    bool Unpack(const std::string& filePath, const std::string& outFolder, bool& whole,
                const std::vector<std::string>& refusedNames = {});

    platform::IZipArchiveOpener& mOpener;
    uint64_t mMaxUnpackedBytes;
};

}  // namespace Lumaro::Client::Util
