// Committing groups of staged saves: their flushes side by side, then their renames in order.
#include "core/GroupedSaves.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/Platform.h"
#include "core/SaveSupport.h"
#include "core/ThreadPool.h"

namespace kelvane {

GroupedSaves::GroupedSaves(bool sync, ReplaceHooks hooks, FolderSyncs* folders, unsigned jobs)
    : sync_(sync), jobs_(std::max(jobs, 1u)), hooks_(std::move(hooks)), folders_(folders) {}

GroupedSaves::~GroupedSaves() = default;

size_t GroupedSaves::FlushesAtOnce(unsigned jobs, bool flushesWait) {
    jobs = std::max(jobs, 1u);
    if (!flushesWait) return std::min<size_t>(jobs, 4);
    return std::min<size_t>(size_t{8} * jobs, kFlushThreads);
}

void GroupedSaves::RunOnFlushThreads(size_t helpers, size_t poolSize, const std::function<void()>& work) {
    // Made for the first commit that shares its work out; made again, larger, only when a
    // later one's folder wants more flushes at once (a run over a disk and memory both).
    if (helpers && (!flushThreads_ || flushThreads_->Size() < std::min(helpers, poolSize)))
        flushThreads_ = std::make_unique<ThreadPool>(poolSize);
    if (helpers)
        flushThreads_->RunShared(helpers, work);
    else
        work();
}

bool GroupedSaves::Stage(const std::string& path, std::span<const uint8_t> bytes, bool mustExist,
                         const ReplaceHooks& hooks, std::string* error, const WriteRules& rules, StagedSave& staged) {
    return StageAtomicWrite(path, bytes, mustExist, hooks, error, rules, staged);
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
    // A flush of a folder held in memory has nothing to wait for.
    const bool flushesWait = sync_ && !waiting.empty() && !IsMemoryBackedFolder(waiting.front()->folder);
    const size_t atOnce = FlushesAtOnce(jobs_, flushesWait);
    const size_t helpers = waiting.size() > 1 ? std::min(waiting.size(), atOnce) - 1 : 0;
    // Every flush of the group in flight at once: the disk gets them together and the file
    // system commits them together, and each still answers for its own file. Each file's
    // old contents are held open meanwhile, so the renames below only swap names and the
    // old contents are given back side by side afterwards.
    std::vector<int> errors(waiting.size(), 0), held(waiting.size(), -1);
    std::atomic<size_t> next{0};
    RunOnFlushThreads(helpers, atOnce - 1, [&] {
        for (size_t i; (i = next.fetch_add(1)) < waiting.size();) {
            try {
                if (sync_) {
                    const int fd = waiting[i]->fd;
                    // The whole inode with the data: its mode and owner were set on the
                    // temporary, and fdatasync need not take them to the disk.
                    if (!(hooks_.syncFile ? hooks_.syncFile(fd) : SyncFile(fd))) errors[i] = errno ? errno : EIO;
                }
                held[i] = DeferFreeingOldContents(waiting[i]->path);
            } catch (...) {
                errors[i] = EIO;  // a flush that cannot be vouched for is a failed one
            }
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
        bool renamed = false;
        try {
            if (hooks_.beforeRename) hooks_.beforeRename(s->temp);
            renamed = RenameOver(s->temp, s->path, s->replaceReadOnly);
        } catch (...) { errno = EIO; }
        if (!renamed) {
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
    RunOnFlushThreads(helpers, atOnce - 1, [&] {
        for (size_t i; (i = next.fetch_add(1)) < held.size();)
            if (held[i] >= 0) (void)CloseFile(held[i]);
    });
}

}  // namespace kelvane
