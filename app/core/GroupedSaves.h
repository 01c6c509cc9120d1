// The saves of a run made durable in groups: one wait for the disk per group of files, not one per file.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "core/AtomicWrite.h"

namespace kelvane {

class ThreadPool;

/// Each file's temporary is written as soon as its bytes are ready (Stage, from any
/// thread), and a group of them is then flushed together, before each is renamed over its
/// file in the order given (Commit). The flushes of a group are issued side by side, so the
/// file system writes them out and commits them as one (ext4 and XFS join concurrent
/// flushes into one journal commit): one wait for the disk per group instead of one per
/// file, for the group's own files only (a flush of the whole file system would also wait
/// for every other program's writes). On a disk each flush starts as soon as its temporary
/// is staged, on threads kept for it, so by the time a group is committed its flushes have
/// mostly been done while the group formed; and the replaced contents are given back on
/// those threads while the next group forms. A crash at any point still leaves every file
/// with its old bytes or its new ones. Without `sync` (scratch folders) the renames follow
/// unflushed: after a power loss, files may be empty or lost.
class GroupedSaves {
public:
    /// `hooks` are the commit's (beforeRename, afterGroupSync); `folders`, when given,
    /// collects the folders renamed into, to be synced once at the end (with `sync` only).
    /// `jobs` is the number of workers whose files are committed: the flushes kept in
    /// flight follow it (see FlushesAtOnce).
    GroupedSaves(bool sync, ReplaceHooks hooks = {}, FolderSyncs* folders = nullptr, unsigned jobs = 1);
    ~GroupedSaves();
    GroupedSaves(const GroupedSaves&) = delete;
    GroupedSaves& operator=(const GroupedSaves&) = delete;
    bool Syncs() const { return sync_; }

    /// Writes the temporary that ReplaceFileContents (`mustExist`) or WriteFileAtomically
    /// would, with the same checks and errors, and leaves it waiting in `staged`. Safe to
    /// call from several threads. On a disk the temporary's flush starts at once.
    bool Stage(const std::string& path, std::span<const uint8_t> bytes, bool mustExist, const ReplaceHooks& hooks,
               std::string* error, const WriteRules& rules, StagedSave& staged);
    /// Flushes the waiting saves of `group` together, then renames each over its file in
    /// order. Each answers in its own `placed` and `error`; a save that fails is removed
    /// and its file left as it was. One commit at a time.
    void Commit(std::span<StagedSave* const> group);
    /// Waits until the replaced contents given back after the commits so far are gone (at
    /// the end of a run, before its folders are synced).
    void Drain();

    /// The most flushes in flight at once.
    static constexpr size_t kFlushThreads = 64;
    /// The flushes in flight at once for `jobs` workers. Where a flush waits for the disk,
    /// enough that the flushes keep up with what the workers make: a flush takes a few
    /// round trips to the disk (data, inode, the disk's cache), a millisecond or more, while
    /// a worker makes a file in about half of one, so 8 for each worker, at most
    /// kFlushThreads. They run on the threads that flush saves ahead of their commit (one
    /// fewer: without a thread to spare, the committing thread flushes too). Where a flush
    /// waits for nothing (no flush at all, or a folder held in memory), only the old
    /// contents' giving back is shared out, on the committing thread and up to 3 more.
    static size_t FlushesAtOnce(unsigned jobs, bool flushesWait);

private:
    class FlushAhead;
    /// The threads that flush the saves staged into `folder` as they come (made on first
    /// use); null for a folder held in memory, or when no thread can be made: the commit
    /// flushes those.
    FlushAhead* AheadFor(const std::string& folder);
    /// Runs `work` on up to `helpers` threads of the flush pool and on the calling thread at
    /// once, the pool made (or made again) with `poolSize` threads when it has too few.
    void RunOnFlushThreads(size_t helpers, size_t poolSize, const std::function<void()>& work);

    const bool sync_;
    const unsigned jobs_;
    const ReplaceHooks hooks_;
    FolderSyncs* folders_;
    /// Threads kept for the commits of a run, as many as FlushesAtOnce can ask for, made by
    /// the first commit that shares its work out (none while one commit takes no helper):
    /// every commit shares its flushes, and the giving back of the contents its renames
    /// replaced, among the same threads, instead of starting threads for each group.
    std::unique_ptr<ThreadPool> flushThreads_;
    std::mutex aheadMutex_;  ///< guards the making of ahead_
    /// The threads that flush staged saves as they come and give back replaced contents:
    /// made by the first save staged on a disk, and kept for the run.
    std::unique_ptr<FlushAhead> ahead_;
    std::atomic<FlushAhead*> aheadReady_{nullptr};  ///< ahead_ once made, read without the lock
    bool aheadUnavailable_ = false;  ///< no thread could be made for it
};

}  // namespace kelvane
