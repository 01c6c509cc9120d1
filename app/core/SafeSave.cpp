#include "core/SafeSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Platform.h"

namespace kelvane {
namespace {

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

mode_t CurrentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

/// Where a save goes once its temporary is written: with `stage`, it waits there for its
/// group (GroupedSaves `owner`); without, it is flushed and renamed at once.
struct Staging {
    GroupedSaves* owner = nullptr;
    StagedSave* stage = nullptr;
};

/// The common road of both atomic writes; `original` is null for a file that is new.
bool WriteViaTemporary(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                       std::string* error, const struct stat* original, FolderSyncs* syncLater,
                       const Staging& staging = {}) {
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
    if (ok && staging.stage) {
        StagedSave& staged = *staging.stage;
        staged.Discard();
        staged.path = path;
        staged.temp = temp;
        staged.folder = folder;
        staged.fd = fd;
        staged.placed = false;
        staged.error.clear();
        return true;
    }
    if (ok && ::fsync(fd) != 0) ok = false, err = errno, step = "flushing to disk";
    if (::close(fd) != 0 && ok) ok = false, err = errno, step = "closing";
    if (ok && hooks.beforeRename) hooks.beforeRename(temp);
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, err = errno, step = "renaming into place";
    if (!ok) {
        ::unlink(temp.c_str());
        SetError(error, step, err);
        return false;
    }
    // Make the rename itself durable; the file is in place either way, so a folder that
    // cannot be synced is the caller's to report (SyncAll), and is silent here.
    if (syncLater)
        syncLater->Add(folder);
    else
        (void)SyncFolder(folder);
    return true;
}

}  // namespace

bool SyncFolder(const std::string& folder, std::string* error) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        SetError(error, "opening the folder to sync it", errno);
        return false;
    }
    bool ok = true;
    if (::fsync(dirFd) != 0 && errno != EINVAL) {  // EINVAL: a file system without folder syncs
        SetError(error, "syncing the folder", errno);
        ok = false;
    }
    ::close(dirFd);
    return ok;
}

void FolderSyncs::Add(const std::string& folder) {
    std::lock_guard lock(mutex_);
    folders_.insert(folder);
}

size_t FolderSyncs::Pending() const {
    std::lock_guard lock(mutex_);
    return folders_.size();
}

std::vector<std::string> FolderSyncs::SyncAll() {
    std::set<std::string> folders;
    {
        std::lock_guard lock(mutex_);
        folders.swap(folders_);
    }
    std::vector<std::string> failures;
    for (const auto& folder : folders) {
        std::string why;
        if (!SyncFolder(folder, &why)) failures.push_back("'" + folder + "': " + why);
    }
    return failures;
}

std::string SizeText(uint64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double v = static_cast<double>(bytes) / 1024;
    int u = 0;
    while (v >= 1024 && u < 3) v /= 1024, ++u;
    char text[32];
    if (v == static_cast<double>(static_cast<uint64_t>(v)))
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(v), units[u]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    return text;
}

bool ParseSize(const std::string& text, uint64_t& bytes) {
    size_t i = 0;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
        ++i;
    }
    if (i == 0) return false;
    std::string unit;
    for (; i < text.size(); ++i) unit += static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
    int shift = 0;
    if (unit.empty() || unit == "b") shift = 0;
    else if (unit == "k" || unit == "kib" || unit == "kb") shift = 10;
    else if (unit == "m" || unit == "mib" || unit == "mb") shift = 20;
    else if (unit == "g" || unit == "gib" || unit == "gb") shift = 30;
    else if (unit == "t" || unit == "tib" || unit == "tb") shift = 40;
    else return false;
    if (n == 0 || n > (UINT64_MAX >> shift)) return false;
    bytes = n << shift;
    return true;
}

std::string FileKindText(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a folder";
        case S_IFLNK: return "a symbolic link";
        case S_IFIFO: return "a FIFO (named pipe)";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "of an unknown kind";
    }
}

std::string ErrorText(int errnum) {
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    return ::strerror_r(errnum, buffer, sizeof buffer);
}

bool IsSaveTemporaryName(const std::string& fileName) {
    const size_t prefix = std::strlen(kSaveTempPrefix);
    return fileName.size() == prefix + 6 && fileName.compare(0, prefix, kSaveTempPrefix) == 0;
}

namespace {

bool ReplaceVia(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                std::string* error, FolderSyncs* syncLater, const Staging& staging) {
    struct stat original {};
    if (::lstat(path.c_str(), &original) != 0) {
        SetError(error, nullptr, errno);
        return false;
    }
    if (!S_ISREG(original.st_mode)) {
        if (error) *error = "not a regular file (" + FileKindText(original.st_mode) + ")";
        return false;
    }
    return WriteViaTemporary(path, bytes, hooks, error, &original, syncLater, staging);
}

bool WriteVia(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
              std::string* error, const WriteRules& rules, const Staging& staging) {
    std::string target = path;
    struct stat original {};
    if (::lstat(path.c_str(), &original) == 0 && S_ISLNK(original.st_mode)) {
        // The rename would replace the link itself; following it means writing the file
        // it names, and only when that file is there.
        char* resolved = rules.followLinks ? ::realpath(path.c_str(), nullptr) : nullptr;
        if (!resolved) {
            struct stat pointed {};
            const bool dangling = ::stat(path.c_str(), &pointed) != 0;
            if (error)
                *error = dangling ? "a dangling symbolic link; it is not written through"
                         : rules.followLinks ? "a symbolic link that cannot be resolved"
                                             : "a symbolic link; outputs are not written through links";
            return false;
        }
        target = resolved;
        std::free(resolved);
    }
    if (::lstat(target.c_str(), &original) == 0) {
        if (!S_ISREG(original.st_mode)) {
            if (error) *error = "not a regular file (" + FileKindText(original.st_mode) + ")";
            return false;
        }
        return WriteViaTemporary(target, bytes, hooks, error, &original, rules.syncLater, staging);
    }
    if (errno != ENOENT) {
        SetError(error, nullptr, errno);
        return false;
    }
    return WriteViaTemporary(target, bytes, hooks, error, nullptr, rules.syncLater, staging);
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                         std::string* error, FolderSyncs* syncLater) {
    return ReplaceVia(path, bytes, hooks, error, syncLater, {});
}

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                         std::string* error, const WriteRules& rules) {
    return WriteVia(path, bytes, hooks, error, rules, {});
}

StagedSave& StagedSave::operator=(StagedSave&& other) noexcept {
    if (this != &other) {
        Discard();
        path = std::move(other.path);
        temp = std::move(other.temp);
        folder = std::move(other.folder);
        fd = std::exchange(other.fd, -1);
        placed = other.placed;
        error = std::move(other.error);
    }
    return *this;
}

void StagedSave::Discard() {
    if (fd < 0) return;
    (void)CloseFile(fd);
    (void)RemoveFile(temp);
    fd = -1;
}

GroupedSaves::GroupedSaves(bool sync, ReplaceHooks hooks, FolderSyncs* folders)
    : sync_(sync), hooks_(std::move(hooks)), folders_(folders) {}

bool GroupedSaves::Stage(const std::string& path, std::span<const uint8_t> bytes, bool mustExist,
                         const ReplaceHooks& hooks, std::string* error, const WriteRules& rules, StagedSave& staged) {
    const Staging staging{this, &staged};
    return mustExist ? ReplaceVia(path, bytes, hooks, error, nullptr, staging)
                     : WriteVia(path, bytes, hooks, error, rules, staging);
}

void GroupedSaves::Commit(std::span<StagedSave* const> group) {
    const auto fail = [](StagedSave& s, const char* step, int err) {
        s.Discard();
        s.placed = false;
        SetError(&s.error, step, err);
    };
    if (sync_) {
        std::vector<StagedSave*> waiting;
        for (StagedSave* s : group)
            if (s->Waiting()) waiting.push_back(s);
        // Every flush of the group in flight at once: the disk gets them together and the
        // file system commits them together, and each still answers for its own file.
        std::vector<int> errors(waiting.size(), 0);
        std::atomic<size_t> next{0};
        const auto flushSome = [&] {
            for (size_t i; (i = next.fetch_add(1)) < waiting.size();) {
                const int fd = waiting[i]->fd;
                if (!(hooks_.syncFile ? hooks_.syncFile(fd) : SyncFileData(fd))) errors[i] = errno ? errno : EIO;
            }
        };
        std::vector<std::thread> threads;
        try {
            for (size_t t = 1; t < std::min(waiting.size(), kFlushThreads); ++t) threads.emplace_back(flushSome);
        } catch (const std::system_error&) {
            // Fewer threads: the same flushes, fewer at a time.
        }
        flushSome();
        for (auto& t : threads) t.join();
        for (size_t i = 0; i < waiting.size(); ++i)
            if (errors[i]) fail(*waiting[i], "flushing to disk", errors[i]);
        if (hooks_.afterGroupSync) hooks_.afterGroupSync();
    }
    for (StagedSave* s : group) {
        if (!s->Waiting()) continue;
        const int fd = std::exchange(s->fd, -1);
        if (!CloseFile(fd)) {
            const int err = errno;
            (void)RemoveFile(s->temp);
            SetError(&s->error, "closing", err);
            continue;
        }
        if (hooks_.beforeRename) hooks_.beforeRename(s->temp);
        if (::rename(s->temp.c_str(), s->path.c_str()) != 0) {
            const int err = errno;
            (void)RemoveFile(s->temp);
            SetError(&s->error, "renaming into place", err);
            continue;
        }
        s->placed = true;
        if (sync_ && folders_) folders_->Add(s->folder);
        else if (sync_) (void)SyncFolder(s->folder);
    }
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

bool ReadMeshFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error, bool followLinks,
                  uint64_t maxSize) {
    // Non-blocking, so that opening a FIFO answers at once instead of waiting for a writer;
    // the type is then checked on what was opened, before any read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && !followLinks && error)
            *error = "a symbolic link";
        else
            SetError(error, nullptr, err);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SetError(error, nullptr, errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = "not a regular file (" + FileKindText(st.st_mode) + ")";
        ::close(fd);
        return false;
    }
    const auto tooLarge = [&] {
        if (error) *error = "larger than the limit of " + SizeText(maxSize) + " per file (--max-file-size)";
        ::close(fd);
        return false;
    };
    if (static_cast<uint64_t>(st.st_size) > maxSize) return tooLarge();
    bytes.clear();
    try {
        bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        if (error) *error = "not enough memory to read it";
        ::close(fd);
        return false;
    }
    // One read normally fills the buffer. A file that grew since it was examined is read
    // on in small pieces, up to the limit and no further; the end of the file is found
    // without growing the buffer.
    size_t got = 0;
    bool ok = true;
    const auto readSome = [&](uint8_t* into, size_t want) {
        for (;;) {
            const ssize_t n = ::read(fd, into, want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                SetError(error, "reading", errno);
                ok = false;
            }
            return n < 0 ? 0 : static_cast<size_t>(n);
        }
    };
    while (ok && got < bytes.size()) {
        const size_t n = readSome(bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        got += n;
    }
    if (ok && got == bytes.size()) {
        uint8_t piece[1 << 16];
        for (;;) {
            const size_t n = readSome(piece, sizeof piece);
            if (n == 0) break;
            if (got + n > maxSize) return tooLarge();
            try {
                bytes.insert(bytes.end(), piece, piece + n);
            } catch (const std::bad_alloc&) {
                if (error) *error = "not enough memory to read it";
                ::close(fd);
                return false;
            }
            got += n;
        }
    }
    bytes.resize(got);
    ::close(fd);
    return ok;
}

}  // namespace kelvane
