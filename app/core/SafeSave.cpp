#include "core/SafeSave.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Platform.h"

namespace kelvane {
namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = LastPathSeparator(path);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

void SetError(std::string* error, const char* step, int errnum) {
    if (!error) return;
    *error = errnum ? ErrorText(errnum) : std::string("failed");
    if (step) *error += std::string(" (") + step + ")";
}

/// Where a save goes once its temporary is written: with `stage`, it waits there for its
/// group (GroupedSaves `owner`); without, it is flushed and renamed at once.
struct Staging {
    GroupedSaves* owner = nullptr;
    StagedSave* stage = nullptr;
};

/// The common road of both atomic writes; `original` is null for a file that is new.
bool WriteViaTemporary(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks,
                       std::string* error, const FileKeep* original, FolderSyncs* syncLater,
                       const Staging& staging = {}) {
    // A short fixed name, so that a long mesh name cannot make the temporary's too long.
    const std::string folder = FolderOf(path);
    std::string temp =
        (folder.size() == 1 && IsPathSeparator(folder[0]) ? "" : folder) + kPathSeparator + kSaveTempPrefix + "XXXXXX";
    errno = 0;
    const int fd = hooks.createTemp ? hooks.createTemp(temp) : CreateTempFile(temp);
    if (fd < 0) {
        SetError(error, "creating a temporary file", errno);
        return false;
    }
    errno = 0;
    bool ok = hooks.write ? hooks.write(fd, bytes.data(), bytes.size()) : WriteAll(fd, bytes.data(), bytes.size());
    const char* step = "writing";
    int err = ok ? 0 : errno;
    // The original's owner and permission bits (its attributes on Windows).
    if (ok && !ApplyKeep(fd, original)) ok = false, err = errno, step = "setting permissions";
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
    if (ok && !SyncFile(fd)) ok = false, err = errno, step = "flushing to disk";
    if (!CloseFile(fd) && ok) ok = false, err = errno, step = "closing";
    if (ok && hooks.beforeRename) hooks.beforeRename(temp);
    if (ok && !RenameOver(temp, path)) ok = false, err = errno, step = "renaming into place";
    if (!ok) {
        RemoveFile(temp);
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
    const FolderSync done = SyncFolderEntries(folder);
    if (done == FolderSync::NotOpened) SetError(error, "opening the folder to sync it", errno);
    if (done == FolderSync::NotSynced) SetError(error, "syncing the folder", errno);
    return done == FolderSync::Done;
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
    for (; i < text.size(); ++i)
        unit += static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
    int shift = 0;
    if (unit.empty() || unit == "b")
        shift = 0;
    else if (unit == "k" || unit == "kib" || unit == "kb")
        shift = 10;
    else if (unit == "m" || unit == "mib" || unit == "mb")
        shift = 20;
    else if (unit == "g" || unit == "gib" || unit == "gb")
        shift = 30;
    else if (unit == "t" || unit == "tib" || unit == "tb")
        shift = 40;
    else
        return false;
    if (n == 0 || n > (UINT64_MAX >> shift)) return false;
    bytes = n << shift;
    return true;
}

std::string FileKindText(FileKind kind) {
    switch (kind) {
        case FileKind::Regular: return "a regular file";
        case FileKind::Folder: return "a folder";
        case FileKind::Link: return "a symbolic link";
        case FileKind::Fifo: return "a FIFO (named pipe)";
        case FileKind::CharDevice: return "a character device";
        case FileKind::BlockDevice: return "a block device";
        case FileKind::Socket: return "a socket";
        default: return "of an unknown kind";
    }
}

bool IsSaveTemporaryName(const std::string& fileName) {
    const size_t prefix = std::strlen(kSaveTempPrefix);
    return fileName.size() == prefix + 6 && fileName.compare(0, prefix, kSaveTempPrefix) == 0;
}

namespace {

bool ReplaceVia(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks, std::string* error,
                FolderSyncs* syncLater, const Staging& staging) {
    FileInfo original;
    if (!InspectFile(path, original)) {
        SetError(error, nullptr, errno);
        return false;
    }
    if (original.kind != FileKind::Regular) {
        if (error) *error = "not a regular file (" + FileKindText(original.kind) + ")";
        return false;
    }
    return WriteViaTemporary(path, bytes, hooks, error, &original.keep, syncLater, staging);
}

bool WriteVia(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks, std::string* error,
              const WriteRules& rules, const Staging& staging) {
    std::string target = path;
    FileInfo original;
    if (InspectFile(path, original) && original.kind == FileKind::Link) {
        // The rename would replace the link itself; following it means writing the file
        // it names, and only when that file is there.
        std::string resolved;
        if (!rules.followLinks || !ResolveLinks(path, resolved)) {
            FileInfo pointed;
            const bool dangling = !InspectFile(path, pointed, true);
            if (error)
                *error = dangling            ? "a dangling symbolic link; it is not written through"
                         : rules.followLinks ? "a symbolic link that cannot be resolved"
                                             : "a symbolic link; outputs are not written through links";
            return false;
        }
        target = resolved;
    }
    if (InspectFile(target, original)) {
        if (original.kind != FileKind::Regular) {
            if (error) *error = "not a regular file (" + FileKindText(original.kind) + ")";
            return false;
        }
        return WriteViaTemporary(target, bytes, hooks, error, &original.keep, rules.syncLater, staging);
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

/// Threads kept for the commits of a run: every commit shares its flushes, and the giving
/// back of the contents its renames replaced, among the same threads, instead of starting
/// threads for each group. Each round runs one piece of work on some of them at once; the
/// work shares itself out (a counter of items), so a thread that comes late finds nothing.
class GroupedSaves::Crew {
public:
    explicit Crew(size_t wanted) {
        try {
            for (size_t i = 0; i < wanted; ++i) threads_.emplace_back([this, i] { Serve(i); });
        } catch (const std::system_error&) {
            // Fewer threads: the same work, less of it at once.
        }
    }
    ~Crew() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void Run(size_t helpers, const std::function<void()>& work) {
        helpers = std::min(helpers, threads_.size());
        {
            std::lock_guard lock(mutex_);
            work_ = &work;
            helpers_ = helpers;
            busy_ = helpers;
            ++round_;
        }
        if (helpers) wake_.notify_all();
        work();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        work_ = nullptr;
    }

private:
    void Serve(size_t index) {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void()>* work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || round_ != seen; });
                if (quit_) return;
                seen = round_;
                if (index >= helpers_) continue;
                work = work_;
            }
            (*work)();
            std::lock_guard lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void()>* work_ = nullptr;
    size_t helpers_ = 0;  ///< the crew's first threads that take part in this round
    size_t busy_ = 0;
    uint64_t round_ = 0;
    bool quit_ = false;
};

GroupedSaves::GroupedSaves(bool sync, ReplaceHooks hooks, FolderSyncs* folders)
    : sync_(sync), hooks_(std::move(hooks)), folders_(folders) {}

GroupedSaves::~GroupedSaves() = default;

void GroupedSaves::Together(size_t helpers, const std::function<void()>& work) {
    if (helpers && !crew_) crew_ = std::make_unique<Crew>(kFlushThreads - 1);
    if (helpers)
        crew_->Run(helpers, work);
    else
        work();
}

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
    std::vector<StagedSave*> waiting;
    for (StagedSave* s : group)
        if (s->Waiting()) waiting.push_back(s);
    const size_t helpers = waiting.size() > 1 ? std::min(waiting.size(), kFlushThreads) - 1 : 0;
    // Every flush of the group in flight at once: the disk gets them together and the file
    // system commits them together, and each still answers for its own file. Each file's
    // old contents are held open meanwhile, so the renames below only swap names and the
    // old contents are given back side by side afterwards.
    std::vector<int> errors(waiting.size(), 0), held(waiting.size(), -1);
    std::atomic<size_t> next{0};
    Together(helpers, [&] {
        for (size_t i; (i = next.fetch_add(1)) < waiting.size();) {
            if (sync_) {
                const int fd = waiting[i]->fd;
                if (!(hooks_.syncFile ? hooks_.syncFile(fd) : SyncFileData(fd))) errors[i] = errno ? errno : EIO;
            }
            held[i] = HoldOldContents(waiting[i]->path);
        }
    });
    for (size_t i = 0; i < waiting.size(); ++i)
        if (errors[i]) fail(*waiting[i], "flushing to disk", errors[i]);
    if (sync_ && hooks_.afterGroupSync) hooks_.afterGroupSync();
    for (StagedSave* s : waiting) {
        if (!s->Waiting()) continue;
        const int fd = std::exchange(s->fd, -1);
        if (!CloseFile(fd)) {
            const int err = errno;
            (void)RemoveFile(s->temp);
            SetError(&s->error, "closing", err);
            continue;
        }
        if (hooks_.beforeRename) hooks_.beforeRename(s->temp);
        if (!RenameOver(s->temp, s->path)) {
            const int err = errno;
            (void)RemoveFile(s->temp);
            SetError(&s->error, "renaming into place", err);
            continue;
        }
        s->placed = true;
        if (sync_ && folders_)
            folders_->Add(s->folder);
        else if (sync_)
            (void)SyncFolder(s->folder);
    }
    next = 0;
    Together(helpers, [&] {
        for (size_t i; (i = next.fetch_add(1)) < held.size();)
            if (held[i] >= 0) (void)CloseFile(held[i]);
    });
}

bool RewriteInPlace(const std::string& path, std::span<const uint8_t> bytes, std::span<const uint8_t> previous,
                    std::string* error) {
    // The temporary proves there is room for the new bytes before the file is opened.
    const std::string folder = FolderOf(path);
    std::string temp =
        (folder.size() == 1 && IsPathSeparator(folder[0]) ? "" : folder) + kPathSeparator + kSaveTempPrefix + "XXXXXX";
    const int tfd = CreateTempFile(temp);
    if (tfd < 0) {
        SetError(error, "creating a temporary file", errno);
        return false;
    }
    bool ok = WriteAll(tfd, bytes.data(), bytes.size()) && SyncFile(tfd);
    int err = ok ? 0 : errno;
    CloseFile(tfd);
    RemoveFile(temp);
    if (!ok) {
        SetError(error, "writing", err);
        return false;
    }
    const int fd = OpenForRewrite(path);
    if (fd < 0) {
        SetError(error, "opening", errno);
        return false;
    }
    const auto put = [&](std::span<const uint8_t> b) { return OverwriteFile(fd, b.data(), b.size()); };
    ok = put(bytes);
    if (!ok) {
        err = errno;
        (void)put(previous);
    }
    if (!CloseFile(fd) && ok) ok = false, err = errno;
    if (!ok) SetError(error, "writing in place", err);
    return ok;
}

bool ReadMeshFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error, bool followLinks,
                  uint64_t maxSize) {
    // Opened without waiting for a FIFO's writer; the type is then checked on what was
    // opened, before any read.
    const int fd = OpenForReading(path, followLinks);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && !followLinks && error)
            *error = "a symbolic link";
        else
            SetError(error, nullptr, err);
        return false;
    }
    FileInfo st;
    if (!InspectOpenFile(fd, st)) {
        SetError(error, nullptr, errno);
        CloseFile(fd);
        return false;
    }
    if (st.kind != FileKind::Regular) {
        if (error) *error = "not a regular file (" + FileKindText(st.kind) + ")";
        CloseFile(fd);
        return false;
    }
    const auto tooLarge = [&] {
        if (error) *error = "larger than the limit of " + SizeText(maxSize) + " per file (--max-file-size)";
        CloseFile(fd);
        return false;
    };
    if (st.size > maxSize) return tooLarge();
    bytes.clear();
    try {
        bytes.resize(static_cast<size_t>(st.size));
    } catch (const std::bad_alloc&) {
        if (error) *error = "not enough memory to read it";
        CloseFile(fd);
        return false;
    }
    // One read normally fills the buffer. A file that grew since it was examined is read
    // on in small pieces, up to the limit and no further; the end of the file is found
    // without growing the buffer.
    size_t got = 0;
    bool ok = true;
    const auto readSome = [&](uint8_t* into, size_t want) {
        const long n = ReadSome(fd, into, want);
        if (n < 0) {
            SetError(error, "reading", errno);
            ok = false;
        }
        return n < 0 ? 0 : static_cast<size_t>(n);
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
                CloseFile(fd);
                return false;
            }
            got += n;
        }
    }
    bytes.resize(got);
    CloseFile(fd);
    return ok;
}

}  // namespace kelvane
