/*
 * Reads whole files and replaces them through a temporary file that is renamed into place. Both
 * public writers share WriteReplacing and differ only in whether they flush the data and the
 * directory entry to disk. Failures come back as false or an absent value, with text in the
 * optional error string.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::Files {

namespace {
void SetError(std::string* error, const char* what, const std::string& path, int err) {
    if (!error)
        return;
    error->assign(what).append(path).append(": ").append(std::strerror(err));
}

// One write may take fewer bytes than asked: of 10 bytes with 4 written, the view shrinks to the
// last 6 and the loop goes on. A signal that interrupts before any byte is written only repeats
// the call.
bool WriteFully(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
}  // namespace

namespace {
bool WriteReplacing(const std::string& path, std::string_view data, std::string* error, unsigned mode,
                    bool durable) {
    // The temporary sits beside the target because rename cannot move a file across file systems.
    // mkostemp replaces the six X characters in place with a unique suffix.
    std::string temp = path;
    temp.append(".XXXXXX");
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        SetError(error, "cannot create ", temp, errno);
        return false;
    }
    // mkostemp creates the file with mode 0600, so the requested bits are set here, unaffected by
    // the umask. The chain stops at the first failure, whose errno is saved before close can
    // change it.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteFully(fd, data) &&
              (!durable || ::fsync(fd) == 0);
    int err = errno;
    // An earlier error stays the reported one; a failing close counts only when everything before
    // it worked.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        SetError(error, "cannot write ", path, err);
        return false;
    }
    if (!durable)
        return true;
    // The rename itself is durable only once the directory is flushed.
    std::string dir = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent path, which open would reject.
    if (dir.empty())
        dir = ".";
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}
}  // namespace

bool WriteAllAtomic(const std::string& path, std::string_view data, std::string* error, unsigned mode) {
    return WriteReplacing(path, data, error, mode, true);
}

bool WriteAllReplacing(const std::string& path, std::string_view data, std::string* error, unsigned mode) {
    return WriteReplacing(path, data, error, mode, false);
}

std::optional<std::string> ReadAll(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetError(error, "cannot open ", path, errno);
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        SetError(error, "cannot read ", path, errno);
        return std::nullopt;
    }
    return std::move(out).str();
}

}  // namespace platform::Files
