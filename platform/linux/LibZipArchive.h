#pragma once
// Zip archives on libzip: the reader behind platform::IZipArchiveOpener, and a writer for building
// packages (stand-in content, test fixtures).
#include <memory>
#include <string>

#include "platform/ZipArchive.h"

namespace platform::linux_impl {

class LibZipArchiveOpener final : public IZipArchiveOpener {
public:
    std::unique_ptr<IZipArchive> OpenFile(const std::string& path, bool strict, std::string* error) override;
    std::unique_ptr<IZipArchive> OpenBuffer(std::shared_ptr<const std::string> bytes, bool strict,
                                            std::string* error) override;
};

// Builds an archive; nothing is on disk until Close succeeds. Entry names are stored as given,
// unchecked, so fixtures can hold hostile names.
class ZipWriter {
public:
    explicit ZipWriter(std::string path);
    ~ZipWriter();  // discards an archive not closed
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool AddFile(const std::string& name, std::string data, bool compress = true);
    bool AddDirectory(const std::string& name);
    bool AddSymlink(const std::string& name, const std::string& target);
    bool Close();
    const std::string& Error() const { return mError; }

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    std::string mError;
};

}  // namespace platform::linux_impl
