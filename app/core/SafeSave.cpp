#include "core/SafeSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvane {
namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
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

void SetError(std::string* error, const char* step, int errnum) {
    if (!error) return;
    *error = errnum ? ErrorText(errnum) : std::string("failed");
    if (step) *error += std::string(" (") + step + ")";
}

void SyncFolder(const std::string& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

/// The common road of both atomic writes; `original` is null for a file that is new.
bool WriteViaTemporary(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                       std::string* error, const struct stat* original) {
    // A short fixed name, so that a long mesh name cannot make the temporary's too long.
    const std::string folder = FolderOf(path);
    std::string temp = (folder == "/" ? "" : folder) + "/" + kSaveTempPrefix + "XXXXXX";
    errno = 0;
    const int fd = hooks.createTemp ? hooks.createTemp(temp) : ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        SetError(error, "creating a temporary file", errno);
        return false;
    }
    errno = 0;
    bool ok = hooks.write ? hooks.write(fd, bytes.data(), bytes.size()) : WriteAll(fd, bytes.data(), bytes.size());
    const char* step = "writing";
    int err = ok ? 0 : errno;
    if (ok && original) {
        // Owner first: a change of owner may clear the set-id bits the mode then restores. A
        // user who may not give files away keeps the file as their own.
        if (original->st_uid != ::geteuid() || original->st_gid != ::getegid())
            (void)!::fchown(fd, original->st_uid, original->st_gid);
    }
    const mode_t mode = original ? (original->st_mode & 07777) : (0666 & ~CurrentUmask());
    if (ok && ::fchmod(fd, mode) != 0) ok = false, err = errno, step = "setting permissions";
    if (ok && ::fsync(fd) != 0) ok = false, err = errno, step = "flushing to disk";
    if (::close(fd) != 0 && ok) ok = false, err = errno, step = "closing";
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, err = errno, step = "renaming into place";
    if (!ok) {
        ::unlink(temp.c_str());
        SetError(error, step, err);
        return false;
    }
    // Make the rename itself durable; the file is in place either way.
    SyncFolder(folder);
    return true;
}

}  // namespace

std::string ErrorText(int errnum) {
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    return ::strerror_r(errnum, buffer, sizeof buffer);
}

bool IsSaveTemporaryName(const std::string& fileName) {
    const size_t prefix = std::strlen(kSaveTempPrefix);
    return fileName.size() == prefix + 6 && fileName.compare(0, prefix, kSaveTempPrefix) == 0;
}

bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                         std::string* error) {
    struct stat original {};
    if (::lstat(path.c_str(), &original) != 0) {
        SetError(error, nullptr, errno);
        return false;
    }
    if (!S_ISREG(original.st_mode)) {
        if (error) *error = "not a regular file";
        return false;
    }
    return WriteViaTemporary(path, bytes, hooks, error, &original);
}

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                         std::string* error) {
    struct stat original {};
    if (::lstat(path.c_str(), &original) == 0) {
        if (!S_ISREG(original.st_mode)) {
            if (error) *error = "not a regular file";
            return false;
        }
        return WriteViaTemporary(path, bytes, hooks, error, &original);
    }
    if (errno != ENOENT) {
        SetError(error, nullptr, errno);
        return false;
    }
    return WriteViaTemporary(path, bytes, hooks, error, nullptr);
}

bool RewriteInPlace(const std::string& path, std::span<const uint8_t> bytes, std::span<const uint8_t> previous,
                    std::string* error) {
    // The temporary proves there is room for the new bytes before the file is opened.
    const std::string folder = FolderOf(path);
    std::string temp = (folder == "/" ? "" : folder) + "/" + kSaveTempPrefix + "XXXXXX";
    const int tfd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (tfd < 0) {
        SetError(error, "creating a temporary file", errno);
        return false;
    }
    bool ok = WriteAll(tfd, bytes.data(), bytes.size()) && ::fsync(tfd) == 0;
    int err = ok ? 0 : errno;
    ::close(tfd);
    ::unlink(temp.c_str());
    if (!ok) {
        SetError(error, "writing", err);
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, "opening", errno);
        return false;
    }
    const auto put = [&](std::span<const uint8_t> b) {
        return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, b.data(), b.size()) &&
               ::ftruncate(fd, static_cast<off_t>(b.size())) == 0 && ::fsync(fd) == 0;
    };
    ok = put(bytes);
    if (!ok) {
        err = errno;
        (void)put(previous);
    }
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (!ok) SetError(error, "writing in place", err);
    return ok;
}

namespace {

std::vector<std::string> StaleTemporaries(const std::string& folder, bool recursive, bool remove) {
    std::vector<std::string> removed;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        const std::string dirPath = pending.back();
        pending.pop_back();
        DIR* dir = ::opendir(dirPath.c_str());
        if (!dir) continue;
        const std::string prefix = dirPath.back() == '/' ? dirPath : dirPath + "/";
        std::vector<std::string> subs;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (recursive) subs.push_back(prefix + name);
            } else if (S_ISREG(st.st_mode) && IsSaveTemporaryName(name)) {
                if (!remove || ::unlinkat(::dirfd(dir), e->d_name, 0) == 0) removed.push_back(prefix + name);
            }
        }
        ::closedir(dir);
        std::sort(subs.begin(), subs.end(), std::greater<>());
        for (auto& s : subs) pending.push_back(std::move(s));
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

}  // namespace

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder, bool recursive) {
    return StaleTemporaries(folder, recursive, true);
}

std::vector<std::string> FindStaleTemporaries(const std::string& folder, bool recursive) {
    return StaleTemporaries(folder, recursive, false);
}

bool ReadMeshFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error, bool followLinks) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && error)
            *error = "a symbolic link";
        else
            SetError(error, nullptr, err);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "not a regular file";
        ::close(fd);
        return false;
    }
    bytes.clear();
    bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetError(error, "reading", errno);
            ok = false;
        }
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return ok;
}

}  // namespace kelvane
