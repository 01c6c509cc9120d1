// Writing a file so that it holds either its old bytes or all of the new ones: a temporary
// beside it, flushed, renamed over it, the folder synced.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/Platform.h"

namespace kelvane {

/// Points where the replacement touches the file system, for tests that need a step to
/// fail. Empty members use the system calls.
struct ReplaceHooks {
    /// Writes `size` bytes to `fd`; false on failure (with errno set when it can say why).
    std::function<bool(int fd, const uint8_t* data, size_t size)> write;
    /// Creates the temporary file from a mkstemp template (rewritten in place); the file
    /// descriptor, or -1.
    std::function<int(std::string& pathTemplate)> createTemp;
    /// Called with the temporary's path once it is complete and flushed, just before the
    /// rename; tests stop the process here to leave a temporary behind.
    std::function<void(const std::string& tempPath)> beforeRename;
    /// Called once a group of saves is flushed to disk, before the first of its renames.
    std::function<void()> afterGroupSync;
    /// Flushes one temporary of a group (the group's are flushed side by side, from
    /// several threads); false with errno set.
    std::function<bool(int fd)> syncFile;
};

/// Makes renames durable: flushes the folder's entry list to disk. False, with the
/// system's reason in `error`, when the folder cannot be opened or flushed.
bool SyncFolder(const std::string& folder, std::string* error = nullptr);

/// The folders a run renamed files into, each synced once when the run has placed its
/// files rather than after every rename. Safe to fill from several threads.
class FolderSyncs {
public:
    void Add(const std::string& folder);
    /// Syncs every folder added since the last call; answers one line per folder that
    /// failed ("'FOLDER': reason").
    std::vector<std::string> SyncAll();
    size_t Pending() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> folders_;
};

/// How an output file may be written.
struct WriteRules {
    /// An output path that is a symbolic link is written through (the file it points to is
    /// replaced); otherwise such a path is refused. A dangling link is refused either way.
    bool followLinks = false;
    /// When given, the folder is added here to be synced later instead of at once.
    FolderSyncs* syncLater = nullptr;
};

/// Where a write to `path` under `rules` lands: `target` is `path`, or the file a followed
/// link names; `original` describes it and `exists` says whether it is there. Answers false,
/// with the reason in `error`, for a link not to be followed, a dangling or unresolvable
/// link, something other than a regular file there, or a path that cannot be examined.
bool ResolveWriteTarget(const std::string& path, const WriteRules& rules, std::string& target, FileInfo& original,
                        bool& exists, std::string& error);

/// Every temporary this program writes is named ".kelvane-save-" and six characters, in
/// the folder of the file it replaces; nothing else is ever given that name.
inline constexpr const char* kSaveTempPrefix = ".kelvane-save-";
bool IsSaveTemporaryName(const std::string& fileName);

/// Writes `bytes` to a new temporary file in the folder of `path`, gives it the original's
/// owner and permission bits, flushes it to disk and renames it over `path`. Answers true
/// when the new bytes are in place. On any failure `path` is left exactly as it was, the
/// temporary file is removed and `error` (when given) says why in words. `path` must name
/// an existing regular file.
bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks = {},
                         std::string* error = nullptr, FolderSyncs* syncLater = nullptr);

/// Like ReplaceFileContents, but `path` may not exist yet: it is then created with mode
/// 0666 less the umask. Folders are not created. A `path` that is a symbolic link is
/// refused unless the rules say to follow it.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, const ReplaceHooks& hooks = {},
                         std::string* error = nullptr, const WriteRules& rules = {});

/// A save whose temporary is complete (the new bytes written, the original's owner and mode
/// given) but neither flushed nor renamed: GroupedSaves::Commit puts it in place together
/// with others. One dropped before its commit removes its temporary.
/// A staged save's flush, started as soon as its temporary is written rather than when its
/// group is committed (see GroupedSaves::Stage). Once done it says how the flush went and
/// holds the replaced file's contents open (-1 when there were none to hold).
class FlushTicket {
public:
    /// For a temporary staged without a name: the template of the name the flush gives it
    /// once its bytes are on the disk, then that name. Set before the flush is queued.
    std::string name;

    /// The flush is done: `error` (errno; 0 when it held) in `step`, whether it gave the
    /// temporary its name, and the replaced contents held open.
    void Finish(int error, const char* step, bool named, int held);
    /// Waits until the flush is done; what follows is read after it.
    void Wait();
    int Error() const { return error_; }
    const char* Step() const { return step_; }
    bool Named() const { return named_; }
    int TakeHeld() { return std::exchange(held_, -1); }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    int error_ = 0;
    const char* step_ = "flushing to disk";
    bool named_ = false;
    int held_ = -1;
};

struct StagedSave {
    std::string path;  ///< the file it replaces or creates
    std::string temp;  ///< the temporary beside it
    std::string folder;  ///< the folder both are in
    int fd = -1;  ///< the temporary, open until the commit
    bool placed = false;  ///< the new bytes are in place (set by the commit)
    std::string error;  ///< why they are not, in words
    bool replaceReadOnly = false;  ///< a read-only file is replaced in place, as RenameOver says
    /// The temporary's flush when it was started ahead of the commit; the commit (or a
    /// Discard) waits for it before the temporary is touched again.
    std::shared_ptr<FlushTicket> flush;
    /// The temporary has no name yet (`temp` is its template): its flush names it.
    bool unnamed = false;

    StagedSave() = default;
    StagedSave(StagedSave&& other) noexcept { *this = std::move(other); }
    StagedSave& operator=(StagedSave&& other) noexcept;
    StagedSave(const StagedSave&) = delete;
    StagedSave& operator=(const StagedSave&) = delete;
    ~StagedSave() { Discard(); }
    /// Waiting for its commit: the temporary is there.
    bool Waiting() const { return fd >= 0; }
    /// Closes and removes the temporary of a save still waiting, once a flush started for
    /// it is done; the file stays as it was.
    void Discard();
    /// Waits for the flush started for it, if any, and takes what it left: the name it gave
    /// the temporary, the replaced contents held open (into `held`, or closed). Returns the
    /// flush's errno (0 when it held, or when none was started), its step in `step`.
    int TakeFlush(const char** step = nullptr, int* held = nullptr);
};

/// The first half of ReplaceFileContents (`mustExist`) or WriteFileAtomically, with the
/// same checks and errors: the temporary is written and given the original's owner and
/// mode, and left waiting in `staged` to be flushed and renamed later. Safe to call from
/// several threads. With `leaveUnnamed`, a temporary the file system makes without a name is left so (its
/// flush is to name it; see StagedSave::unnamed).
bool StageAtomicWrite(const std::string& path, std::span<const uint8_t> bytes, bool mustExist,
                      const ReplaceHooks& hooks, std::string* error, const WriteRules& rules, StagedSave& staged,
                      bool leaveUnnamed = false);

}  // namespace kelvane
