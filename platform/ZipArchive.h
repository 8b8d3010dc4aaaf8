#pragma once
// Reading zip archives: the entries of an archive and the data of each, checked against its CRC.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ZipEntryInfo {
    std::string name;   // as stored in the archive
    uint64_t size = 0;  // uncompressed size as declared by the archive
    bool isDirectory = false;
    bool isSymlink = false;  // a Unix symbolic link (its data is the link target)
};

// Reads one entry's data in order. The CRC is checked when the end is reached: a mismatch is a read
// error, not a short read.
class IZipEntryReader {
public:
    virtual ~IZipEntryReader() = default;
    // Bytes read (0 at the end), or -1 on error (see Error()).
    virtual int64_t Read(void* buffer, size_t size) = 0;
    virtual const std::string& Error() const = 0;
};

class IZipArchive {
public:
    virtual ~IZipArchive() = default;
    virtual size_t EntryCount() const = 0;
    virtual std::optional<ZipEntryInfo> Entry(size_t index, std::string* error = nullptr) const = 0;
    virtual std::unique_ptr<IZipEntryReader> Open(size_t index, std::string* error = nullptr) = 0;
};

class IZipArchiveOpener {
public:
    virtual ~IZipArchiveOpener() = default;
    // `strict` also checks the archive's directory for consistency when opening. Null with a reason
    // in `error` when the archive cannot be opened.
    virtual std::unique_ptr<IZipArchive> OpenFile(const std::string& path, bool strict,
                                                  std::string* error) = 0;
    virtual std::unique_ptr<IZipArchive> OpenBuffer(std::shared_ptr<const std::string> bytes, bool strict,
                                                    std::string* error) = 0;
};

}  // namespace platform
