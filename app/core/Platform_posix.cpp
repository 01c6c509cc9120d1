#include "core/Platform.h"

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace kelvane {

std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string ErrorText(int errnum) {
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    return ::strerror_r(errnum, buffer, sizeof buffer);
}

namespace {

FileKind KindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return FileKind::Regular;
        case S_IFDIR: return FileKind::Folder;
        case S_IFLNK: return FileKind::Link;
        case S_IFIFO: return FileKind::Fifo;
        case S_IFCHR: return FileKind::CharDevice;
        case S_IFBLK: return FileKind::BlockDevice;
        case S_IFSOCK: return FileKind::Socket;
        default: return FileKind::Other;
    }
}

void Describe(const struct stat& st, FileInfo& info) {
    info.kind = KindOf(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.preserved.mode = st.st_mode & 07777;
    info.preserved.uid = st.st_uid;
    info.preserved.gid = st.st_gid;
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

bool InspectFile(const std::string& path, FileInfo& info, bool followLinks) {
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    Describe(st, info);
    return true;
}

bool ResolveLinks(const std::string& path, std::string& resolved) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    resolved = real;
    std::free(real);
    return true;
}

bool IdentifyFile(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    identity = {static_cast<uint64_t>(st.st_dev), 0, static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool IsTopFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(folder, ec).lexically_normal();
    if (!ec && !full.has_relative_path()) return true;
    // A folder whose ".." is itself (the root, also as a link or a bind mount names it).
    FileIdentity self, up;
    return IdentifyFile(folder, self) && IdentifyFile(folder + "/..", up) && self == up;
}

int OpenForReading(const std::string& path, bool followLinks) {
    // Non-blocking, so that opening a FIFO answers at once instead of waiting for a writer;
    // the type is then checked on what was opened, before any read.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
}

bool InspectOpenFile(int fd, FileInfo& info) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    Describe(st, info);
    return true;
}

long ReadSome(int fd, uint8_t* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long ReadFileStart(const std::string& path, uint8_t* buffer, size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<long>(got);
}

int OpenForWriting(const std::string& path, bool append, bool followLinks) {
    // Non-blocking only for the open, so that a FIFO without a reader fails at once
    // instead of waiting for one.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (append ? O_APPEND : O_TRUNC) |
                              (followLinks ? 0 : O_NOFOLLOW),
                          0666);
    if (fd >= 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

int OpenForRewrite(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }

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

bool ReadAt(int fd, uint64_t offset, uint8_t* buffer, size_t size) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        buffer += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        data += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OverwriteFile(int fd, const uint8_t* data, size_t size) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, data, size) &&
           ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
}

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

bool CloseFile(int fd) { return ::close(fd) == 0; }

bool SyncFileData(int fd) { return ::fdatasync(fd) == 0; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

int CreateTempFile(std::string& pathTemplate) { return ::mkostemp(pathTemplate.data(), O_CLOEXEC); }

namespace {
/// Set once a link of an unnamed temporary failed for want of a way to do it: later saves
/// make named temporaries at once.
std::atomic<bool> unnamedTempsUnusable{false};
/// Whether linking through the descriptor itself (AT_EMPTY_PATH, which needs the right to
/// search any folder) failed once: later links go through /proc/self/fd at once.
std::atomic<bool> emptyPathRefused{false};
/// Set once LinkTempFile has named a temporary.
std::atomic<bool> unnamedTempsNamed{false};
}  // namespace

bool UnnamedTempsNameable() { return unnamedTempsNamed.load(std::memory_order_relaxed); }

int CreateUnnamedTempFile(const std::string& folder) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (unnamedTempsUnusable.load(std::memory_order_relaxed)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

bool LinkTempFile(int fd, std::string& pathTemplate) {
#if defined(__linux__) && defined(O_TMPFILE)
    const size_t at = pathTemplate.size() >= 6 ? pathTemplate.size() - 6 : std::string::npos;
    if (at == std::string::npos || pathTemplate.compare(at, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return false;
    }
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 pick{std::random_device{}() ^ static_cast<uint64_t>(::gettid())};
    const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t bits = pick();
        for (size_t i = 0; i < 6; ++i, bits >>= 6) pathTemplate[at + i] = kLetters[bits % 62];
        int done = -1;
        if (!emptyPathRefused.load(std::memory_order_relaxed)) {
            done = ::linkat(fd, "", AT_FDCWD, pathTemplate.c_str(), AT_EMPTY_PATH);
            if (done != 0 && errno == ENOENT) emptyPathRefused = true;  // not allowed: no such right
        }
        if (done != 0 && emptyPathRefused.load(std::memory_order_relaxed))
            done = ::linkat(AT_FDCWD, viaProc.c_str(), AT_FDCWD, pathTemplate.c_str(), AT_SYMLINK_FOLLOW);
        if (done == 0) {
            unnamedTempsNamed.store(true, std::memory_order_relaxed);
            return true;
        }
        if (errno == EEXIST) continue;
        // Without /proc neither way is open to this process: named temporaries from now on.
        const int err = errno;
        if (err == ENOENT && ::access(viaProc.c_str(), F_OK) != 0) unnamedTempsUnusable = true;
        errno = err;
        return false;
    }
    errno = EEXIST;
    return false;
#else
    (void)fd;
    (void)pathTemplate;
    errno = EOPNOTSUPP;
    return false;
#endif
}

bool ApplyPreservedAttributes(int fd, const PreservedAttributes* original) {
    // Owner first: a change of owner may clear the set-id bits the mode then restores. A
    // user who may not give files away keeps the file as their own.
    if (original && (original->uid != ::geteuid() || original->gid != ::getegid()))
        (void)!::fchown(fd, original->uid, original->gid);
    const mode_t mode = original ? original->mode : (0666 & ~CurrentUmask());
    return ::fchmod(fd, mode) == 0;
}

bool RenameOver(const std::string& temp, const std::string& path, bool) {
    return ::rename(temp.c_str(), path.c_str()) == 0;
}

int DeferFreeingOldContents(const std::string& path) {
#ifdef __linux__
    // Opened as the reader opens a mesh: never through a link, never waiting on a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st {};
    struct statfs fs {};
    // Only on the local file systems known to keep an open file's contents without
    // anything of their own: a network file system may instead rename a file that is open
    // out of the way before the rename over it, which would leave no file at the path for a
    // moment.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fstatfs(fd, &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
            case TMPFS_MAGIC:
            case EXT4_SUPER_MAGIC:  // also ext2 and ext3
            case XFS_SUPER_MAGIC:
            case BTRFS_SUPER_MAGIC:
            case F2FS_SUPER_MAGIC: return fd;
            default: break;
        }
    }
    ::close(fd);
#else
    (void)path;
#endif
    return -1;
}

bool IsMemoryBackedFolder(const std::string& folder) {
#ifdef __linux__
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return false;
    return static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC || static_cast<unsigned long>(fs.f_type) == RAMFS_MAGIC;
#else
    (void)folder;
    return false;
#endif
}

FolderSync SyncFolderEntries(const std::string& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return FolderSync::NotOpened;
    FolderSync result = FolderSync::Done;
    if (::fsync(dirFd) != 0 && errno != EINVAL)
        result = FolderSync::NotSynced;  // EINVAL: a file system without folder syncs
    const int err = errno;
    ::close(dirFd);
    errno = err;
    return result;
}

FolderListing ReadFolder(const std::string& folder, std::set<std::pair<uint64_t, uint64_t>>* visited) {
    FolderListing out;
    const auto stop = [&out](FolderListing::Outcome outcome) {
        out.outcome = outcome;
        out.error = errno;
        return out;
    };
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return stop(FolderListing::Outcome::NotOpened);
    struct stat self {};
    if (::fstat(fd, &self) != 0) {
        stop(FolderListing::Outcome::NotExamined);
        ::close(fd);
        return out;
    }
    out.identity = {static_cast<uint64_t>(self.st_dev), static_cast<uint64_t>(self.st_ino)};
    if (visited && !visited->emplace(out.identity).second) {
        ::close(fd);
        out.outcome = FolderListing::Outcome::SeenBefore;
        return out;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        stop(FolderListing::Outcome::NotOpened);
        ::close(fd);
        return out;
    }
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            out.endError = errno;
            break;
        }
        FolderEntry entry;
        entry.name = e->d_name;
        if (entry.name == "." || entry.name == "..") continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Listed but not examinable (a folder without search permission, an entry gone
            // meanwhile).
            const int err = errno;
            if (err == ENOENT) continue;
            entry.error = err;
            entry.maybeFolder = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
        } else {
            entry.kind = KindOf(st.st_mode);
            if (entry.kind == FileKind::Link) {
                struct stat target {};
                entry.linkToFolder = ::fstatat(fd, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            } else if (entry.kind == FileKind::Regular) {
                // The mode bits count even for a user the system would let write anyway. A file
                // this user cannot read is not "read-only": reading it fails, with the reason.
                const bool readable = ::faccessat(fd, e->d_name, R_OK, AT_EACCESS) == 0;
                entry.readOnly =
                    readable && ((st.st_mode & 0222) == 0 || ::faccessat(fd, e->d_name, W_OK, AT_EACCESS) != 0);
                entry.links = static_cast<unsigned>(st.st_nlink);
                entry.size = static_cast<uint64_t>(st.st_size);
            }
        }
        out.entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return out;
}

unsigned LogicalProcessorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void PrepareConsole() {}

bool StdoutTakesEscapes() {
    if (!StdoutIsTerminal()) return false;
    const char* term = std::getenv("TERM");
    return !term || std::strcmp(term, "dumb") != 0;
}

void WriteStd(StdStream stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream == StdStream::Out ? stdout : stderr);
}

namespace {

std::atomic<std::atomic<int>*> stopFirst{nullptr};
constexpr int kStopSignals[3] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3]{};

extern "C" void OnStopSignal(int signal) {
    if (std::atomic<int>* first = stopFirst.load()) {
        int none = 0;
        first->compare_exchange_strong(none, signal);
    }
}

}  // namespace

static_assert(kStopHangUp == SIGHUP && kStopInterrupt == SIGINT && kStopTerminate == SIGTERM);

void InstallStopHandlers(std::atomic<int>* first) {
    stopFirst = first;
    // SA_RESETHAND lets a second request of the same kind end the program at once.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &action, &previousActions[i]);
}

void RemoveStopHandlers() {
    for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &previousActions[i], nullptr);
    stopFirst = nullptr;
}

}  // namespace kelvane

#endif  // !_WIN32
