#include "core/SafeSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kelvane {
namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks) {
    struct stat original {};
    if (::lstat(path.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) return false;

    // A short fixed name, so that a long mesh name cannot make the temporary's too long.
    const std::string folder = FolderOf(path);
    std::string temp = (folder == "/" ? "" : folder) + "/.kelvane-save-XXXXXX";
    const int fd = hooks.createTemp ? hooks.createTemp(temp) : ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;

    bool ok = hooks.write ? hooks.write(fd, bytes.data(), bytes.size()) : WriteAll(fd, bytes.data(), bytes.size());
    // Owner first: a change of owner may clear the set-id bits the mode then restores. A
    // user who may not give files away keeps the file as their own.
    if (ok && (original.st_uid != ::geteuid() || original.st_gid != ::getegid()))
        (void)!::fchown(fd, original.st_uid, original.st_gid);
    ok = ok && ::fchmod(fd, original.st_mode & 07777) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; the file is in place either way.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace kelvane
