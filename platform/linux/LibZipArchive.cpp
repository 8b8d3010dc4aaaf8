/*
 * Reads zip archives through libzip and writes new ones. Opening a file or a buffer gives an
 * archive object that owns the libzip handle; entries are looked up in it by index, and each
 * opened entry gets a reader that unpacks bytes as they are asked for. A reader does not keep its
 * archive alive, so the archive has to outlive the reading. Written entries are queued with their
 * data in memory and libzip produces the file at the closing call, so a writer destroyed before
 * that leaves its work unwritten.
 */
#include "platform/linux/LibZipArchive.h"

#include <sys/stat.h>
#include <zip.h>

#include <vector>

namespace platform::linux_impl {

namespace {

// For zip_open, which reports a bare code and leaves no handle to ask. The text belongs to the
// error object, so it is copied before zip_error_fini releases it.
std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

class LibZipEntryReader final : public IZipEntryReader {
public:
    explicit LibZipEntryReader(zip_file_t* file) : mFile(file) {}
    ~LibZipEntryReader() override { zip_fclose(mFile); }
    int64_t Read(void* buffer, size_t size) override {
        // n is the byte count, 0 at the end of the entry and negative on failure. A later good
        // read does not clear mError.
        zip_int64_t n = zip_fread(mFile, buffer, size);
        if (n < 0)
            mError = zip_error_strerror(zip_file_get_error(mFile));
        return n;
    }
    const std::string& Error() const override { return mError; }

private:
    zip_file_t* mFile;
    std::string mError;
};

class LibZipArchive final : public IZipArchive {
public:
    LibZipArchive(zip_t* archive, std::shared_ptr<const std::string> keepAlive)
        : mArchive(archive), mKeepAlive(std::move(keepAlive)) {}
    // Discarding closes without writing anything back. This body runs before the members are
    // destroyed, so the bytes held by mKeepAlive are still there while libzip lets go of them.
    ~LibZipArchive() override { zip_discard(mArchive); }

    size_t EntryCount() const override {
        zip_int64_t n = zip_get_num_entries(mArchive, 0);
        return n < 0 ? 0 : static_cast<size_t>(n);
    }

    std::optional<ZipEntryInfo> Entry(size_t index, std::string* error) const override {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(mArchive, index, ZIP_FL_ENC_GUESS, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            if (error)
                *error = zip_strerror(mArchive);
            return std::nullopt;
        }
        ZipEntryInfo info;
        info.name = st.name;
        info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        info.isDirectory = !info.name.empty() && info.name.back() == '/';
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(mArchive, index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // Unix hosts keep the file mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, octal
            // 120777, a symlink. Other hosts use the field differently, hence the opsys test.
            mode_t mode = static_cast<mode_t>(attributes >> 16);
            info.isSymlink = S_ISLNK(mode);
            if (S_ISDIR(mode))
                info.isDirectory = true;
        }
        return info;
    }

    std::unique_ptr<IZipEntryReader> Open(size_t index, std::string* error) override {
        zip_file_t* file = zip_fopen_index(mArchive, index, 0);
        if (!file) {
            if (error)
                *error = zip_strerror(mArchive);
            return nullptr;
        }
        return std::make_unique<LibZipEntryReader>(file);
    }

private:
    zip_t* mArchive;
    std::shared_ptr<const std::string> mKeepAlive;  // the bytes of an archive opened from memory
};

}  // namespace

std::unique_ptr<IZipArchive> LibZipArchiveOpener::OpenFile(const std::string& path, bool strict,
                                                           std::string* error) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | (strict ? ZIP_CHECKCONS : 0), &code);
    if (!archive) {
        if (error)
            *error = ZipErrorText(code);
        return nullptr;
    }
    return std::make_unique<LibZipArchive>(archive, nullptr);
}

std::unique_ptr<IZipArchive> LibZipArchiveOpener::OpenBuffer(std::shared_ptr<const std::string> bytes,
                                                             bool strict, std::string* error) {
    zip_error_t zerror;
    zip_error_init(&zerror);
    // The 0 tells libzip not to free the bytes: they are borrowed while the archive is open.
    // `bytes` must not be null.
    zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &zerror);
    if (!source) {
        if (error)
            *error = zip_error_strerror(&zerror);
        zip_error_fini(&zerror);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | (strict ? ZIP_CHECKCONS : 0), &zerror);
    if (!archive) {
        if (error)
            *error = zip_error_strerror(&zerror);
        // The source passes to the archive only when the open succeeds; after a failure it is
        // still ours to free.
        zip_source_free(source);
        zip_error_fini(&zerror);
        return nullptr;
    }
    zip_error_fini(&zerror);
    return std::make_unique<LibZipArchive>(archive, std::move(bytes));
}

struct ZipWriter::Impl {
    zip_t* archive = nullptr;
    std::vector<std::unique_ptr<std::string>> buffers;  // entry data lives until the archive is written
};

ZipWriter::ZipWriter(std::string path) : mImpl(std::make_unique<Impl>()) {
    int code = 0;
    mImpl->archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!mImpl->archive)
        mError = ZipErrorText(code);
}

ZipWriter::~ZipWriter() {
    if (mImpl->archive)
        zip_discard(mImpl->archive);
}

bool ZipWriter::AddFile(const std::string& name, std::string data, bool compress) {
    if (!mImpl->archive)
        return false;
    // Each string has its own allocation because libzip keeps a pointer to its characters; a
    // growing vector of plain strings would move the inline characters of short ones.
    auto& buffer = mImpl->buffers.emplace_back(std::make_unique<std::string>(std::move(data)));
    zip_source_t* source = zip_source_buffer(mImpl->archive, buffer->data(), buffer->size(), 0);
    if (!source) {
        mError = zip_strerror(mImpl->archive);
        return false;
    }
    zip_int64_t index =
        zip_file_add(mImpl->archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        mError = zip_strerror(mImpl->archive);
        zip_source_free(source);
        return false;
    }
    zip_set_file_compression(mImpl->archive, static_cast<zip_uint64_t>(index),
                             compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    return true;
}

bool ZipWriter::AddDirectory(const std::string& name) {
    if (!mImpl->archive)
        return false;
    // No overwrite flag here, so a name that is already taken fails, while AddFile replaces the
    // earlier entry.
    if (zip_dir_add(mImpl->archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        mError = zip_strerror(mImpl->archive);
        return false;
    }
    return true;
}

// A zip symlink is a regular entry whose content is the target path, marked as a link by its Unix
// mode. If marking fails, the entry stays queued as a plain file.
bool ZipWriter::AddSymlink(const std::string& name, const std::string& target) {
    if (!AddFile(name, target, false))
        return false;
    zip_int64_t index = zip_name_locate(mImpl->archive, name.c_str(), 0);
    zip_uint32_t attributes = static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16;
    if (index < 0 || zip_file_set_external_attributes(mImpl->archive, static_cast<zip_uint64_t>(index), 0,
                                                      ZIP_OPSYS_UNIX, attributes) != 0) {
        mError = zip_strerror(mImpl->archive);
        return false;
    }
    return true;
}

bool ZipWriter::Close() {
    if (!mImpl->archive)
        return false;
    if (zip_close(mImpl->archive) != 0) {
        mError = zip_strerror(mImpl->archive);
        return false;
    }
    // zip_close has freed the handle, so the destructor must not discard it. After a failed close
    // the handle is still valid and is left for the destructor.
    mImpl->archive = nullptr;
    return true;
}

}  // namespace platform::linux_impl
