// Replacing a file's contents so that it holds either its old bytes or all of the new ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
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

/// The largest file read by default (the --max-file-size option changes it).
inline constexpr uint64_t kDefaultMaxFileSize = 256ull << 20;
/// "256 MiB", "1.5 GiB", "700 KiB", "12 bytes".
std::string SizeText(uint64_t bytes);
/// Reads "268435456", "256M", "256MiB", "1G", "64k" (binary units, case ignored); false
/// for anything else or zero.
bool ParseSize(const std::string& text, uint64_t& bytes);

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

class GroupedSaves;

/// A save whose temporary is complete (the new bytes written, the original's owner and mode
/// given) but neither flushed nor renamed: GroupedSaves::Commit puts it in place together
/// with others. One dropped before its commit removes its temporary.
struct StagedSave {
    std::string path;  ///< the file it replaces or creates
    std::string temp;  ///< the temporary beside it
    std::string folder;  ///< the folder both are in
    int fd = -1;  ///< the temporary, open until the commit
    bool placed = false;  ///< the new bytes are in place (set by the commit)
    std::string error;  ///< why they are not, in words

    StagedSave() = default;
    StagedSave(StagedSave&& other) noexcept { *this = std::move(other); }
    StagedSave& operator=(StagedSave&& other) noexcept;
    StagedSave(const StagedSave&) = delete;
    StagedSave& operator=(const StagedSave&) = delete;
    ~StagedSave() { Discard(); }
    /// Waiting for its commit: the temporary is there.
    bool Waiting() const { return fd >= 0; }
    /// Closes and removes the temporary of a save still waiting; the file stays as it was.
    void Discard();
};

/// The saves of a run, made durable in groups: each file's temporary is written as soon as
/// its bytes are ready (Stage, from any thread), and a group of them is then flushed
/// together, before each is renamed over its file in the order given (Commit). The flushes
/// of a group are issued side by side, so the file system writes them out and commits them
/// as one (ext4 and XFS join concurrent flushes into one journal commit): one wait for the
/// disk per group instead of one per file, for the group's own files only (a flush of the
/// whole file system would also wait for every other program's writes). A crash at any
/// point still leaves every file with its old bytes or its new ones. Without `sync`
/// (scratch folders) the renames follow unflushed: after a power loss, files may be empty
/// or lost.
class GroupedSaves {
public:
    /// `hooks` are the commit's (beforeRename, afterGroupSync); `folders`, when given,
    /// collects the folders renamed into, to be synced once at the end (with `sync` only).
    GroupedSaves(bool sync, ReplaceHooks hooks = {}, FolderSyncs* folders = nullptr);
    ~GroupedSaves();
    GroupedSaves(const GroupedSaves&) = delete;
    GroupedSaves& operator=(const GroupedSaves&) = delete;
    bool Syncs() const { return sync_; }

    /// Writes the temporary that ReplaceFileContents (`mustExist`) or WriteFileAtomically
    /// would, with the same checks and errors, and leaves it waiting in `staged`. Safe to
    /// call from several threads.
    bool Stage(const std::string& path, std::span<const uint8_t> bytes, bool mustExist, const ReplaceHooks& hooks,
               std::string* error, const WriteRules& rules, StagedSave& staged);
    /// Flushes the waiting saves of `group` together, then renames each over its file in
    /// order. Each answers in its own `placed` and `error`; a save that fails is removed
    /// and its file left as it was. One commit at a time.
    void Commit(std::span<StagedSave* const> group);

    /// The most flushes of a group in flight at once.
    static constexpr size_t kFlushThreads = 16;

private:
    class Crew;
    /// Runs `work` on up to `helpers` threads of the crew and on the calling thread at once.
    void Together(size_t helpers, const std::function<void()>& work);

    const bool sync_;
    const ReplaceHooks hooks_;
    FolderSyncs* folders_;
    std::unique_ptr<Crew> crew_;  ///< made by the first commit of several files
};

/// Rewrites `path` in place, so every hard link to it sees the new bytes. This cannot be
/// made atomic: the new bytes are first written to a temporary beside it (so a full disk
/// fails before the file is touched), then copied over the file; if that copy fails the
/// old bytes, given in `previous`, are written back.
bool RewriteInPlace(const std::string& path, std::span<const uint8_t> bytes, std::span<const uint8_t> previous,
                    std::string* error = nullptr);

/// Reads a whole regular file (a symbolic link is refused unless `followLinks`). Anything
/// else (a pipe, a device, a socket, a folder) is refused before a byte is read and without
/// waiting, and so is a file larger than `maxSize`. On failure answers false and, when
/// `error` is given, the reason in words ("Permission denied", "not a regular file (a FIFO)").
bool ReadMeshFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error = nullptr,
                  bool followLinks = false, uint64_t maxSize = kDefaultMaxFileSize);

/// What kind of file it is, for messages: "a FIFO", "a character device", ...
std::string FileKindText(FileKind kind);

}  // namespace kelvane
