// Committing groups of staged saves: their flushes side by side, then their renames in order.
#include "core/GroupedSaves.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/Platform.h"
#include "core/SaveSupport.h"
#include "core/ThreadPool.h"

namespace kelvane {

namespace {

/// A staged save's temporary `fd` flushed (with `sync`; through `syncFile` when set), then
/// given to `afterFlush` when set (its naming), then the contents at `original` that its
/// rename will replace held open in `held` (-1 when there are none). The errno of the step
/// that failed, 0 when all held.
int FlushAndHold(int fd, const std::string& original, bool sync, const std::function<bool(int)>& syncFile, int& held,
                 const std::function<bool(int)>* afterFlush = nullptr) {
    try {
        errno = 0;
        // The whole inode with the data: its mode and owner were set on the temporary, and
        // fdatasync need not take them to the disk.
        if (sync && !(syncFile ? syncFile(fd) : SyncFile(fd))) return errno ? errno : EIO;
        if (afterFlush && !(*afterFlush)(fd)) return errno ? errno : EIO;
        held = DeferFreeingOldContents(original);
        return 0;
    } catch (...) {
        return EIO;  // a flush that cannot be vouched for is a failed one
    }
}

}  // namespace

/// Flushes of staged saves taken as they come, and the replaced contents given back after
/// each commit, on a few threads kept for a run. Flushes go before any giving back.
class GroupedSaves::FlushAhead {
public:
    FlushAhead(size_t threads, std::function<bool(int)> syncFile) : syncFile_(std::move(syncFile)) {
        try {
            for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            // Fewer threads: fewer flushes at once.
        }
    }
    /// Whatever is still queued is done before the threads go.
    ~FlushAhead() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    bool Running() const { return !threads_.empty(); }

    /// Flushes `fd`, then holds open what is at `original` (the contents its rename will
    /// replace), and says so in `ticket`.
    void Flush(int fd, std::string original, std::shared_ptr<FlushTicket> ticket) {
        {
            std::lock_guard lock(mutex_);
            flushes_.push_back({fd, std::move(original), std::move(ticket)});
        }
        wake_.notify_one();
    }
    /// Closes `fds` (replaced contents, which the file system frees then), once the ones
    /// handed over before are closed: no more than one commit's are ever held.
    void Close(std::vector<int> fds) {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return closes_.empty() && closing_ == 0; });
        for (int fd : fds)
            if (fd >= 0) closes_.push_back(fd);
        lock.unlock();
        wake_.notify_all();
    }
    /// Waits until every close handed over is done.
    void Drain() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return closes_.empty() && closing_ == 0; });
    }

private:
    struct Pending {
        int fd;
        std::string original;
        std::shared_ptr<FlushTicket> ticket;
    };
    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || !flushes_.empty() || !closes_.empty(); });
            if (!flushes_.empty()) {
                Pending p = std::move(flushes_.front());
                flushes_.pop_front();
                lock.unlock();
                int held = -1;
                const char* step = "flushing to disk";
                bool named = false;
                // A temporary left unnamed gets its name only once its bytes are on the disk:
                // its flush then writes no entry of the folder's, which the workers are adding
                // to meanwhile.
                const std::function<bool(int)> nameIt = [&](int fd) {
                    errno = 0;
                    named = LinkTempFile(fd, p.ticket->name);
                    if (!named) step = "naming the temporary file";
                    return named;
                };
                const int error =
                    FlushAndHold(p.fd, p.original, true, syncFile_, held, p.ticket->name.empty() ? nullptr : &nameIt);
                p.ticket->Finish(error, step, named, held);
                lock.lock();
            } else if (!closes_.empty()) {
                const int fd = closes_.front();
                closes_.pop_front();
                ++closing_;
                lock.unlock();
                (void)CloseFile(fd);
                lock.lock();
                if (--closing_ == 0 && closes_.empty()) idle_.notify_all();
            } else {
                return;  // quit_, with nothing left
            }
        }
    }

    const std::function<bool(int)> syncFile_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Pending> flushes_;
    std::deque<int> closes_;
    size_t closing_ = 0;
    bool quit_ = false;
};

GroupedSaves::GroupedSaves(bool sync, ReplaceHooks hooks, FolderSyncs* folders, unsigned jobs)
    : sync_(sync), jobs_(std::max(jobs, 1u)), hooks_(std::move(hooks)), folders_(folders) {}

GroupedSaves::~GroupedSaves() = default;

void GroupedSaves::Drain() {
    if (FlushAhead* ahead = aheadReady_.load(std::memory_order_acquire)) ahead->Drain();
}

GroupedSaves::FlushAhead* GroupedSaves::AheadFor(const std::string& folder) {
    // A folder held in memory has nothing to wait for: its flushes stay with the commit.
    // (Asked for every save: a statfs, next to a save's own dozen calls. No thread_local
    // cache: MinGW's threads end badly with thread_local objects that have destructors.)
    if (IsMemoryBackedFolder(folder)) return nullptr;
    if (FlushAhead* ahead = aheadReady_.load(std::memory_order_acquire)) return ahead;
    std::lock_guard lock(aheadMutex_);
    if (!ahead_ && !aheadUnavailable_) {
        // As many flushes in flight as the commit would keep, without the committing
        // thread, which no longer flushes.
        auto made = std::make_unique<FlushAhead>(FlushesAtOnce(jobs_, true) - 1, hooks_.syncFile);
        if (made->Running()) {
            ahead_ = std::move(made);
            aheadReady_.store(ahead_.get(), std::memory_order_release);
        } else {
            aheadUnavailable_ = true;
        }
    }
    return ahead_.get();
}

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
    FlushAhead* ahead = sync_ ? AheadFor(FolderOf(path)) : nullptr;
    // Once naming has been seen to work, a temporary is named by its flush.
    if (!StageAtomicWrite(path, bytes, mustExist, hooks, error, rules, staged, ahead && UnnamedTempsNameable()))
        return false;
    if (ahead) {
        staged.flush = std::make_shared<FlushTicket>();
        if (staged.unnamed) staged.flush->name = staged.temp;
        ahead->Flush(staged.fd, staged.path, staged.flush);
    }
    return true;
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
    std::vector<const char*> steps(waiting.size(), "flushing to disk");
    // Flushes started when the saves were staged are only waited for.
    bool ahead = false;
    std::vector<size_t> here;
    for (size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i]->flush) {
            errors[i] = waiting[i]->TakeFlush(&steps[i], &held[i]);
            ahead = true;
        } else {
            here.push_back(i);
        }
    }
    std::atomic<size_t> next{0};
    const size_t hereHelpers = here.size() > 1 ? std::min(here.size(), atOnce) - 1 : 0;
    if (!here.empty())
        RunOnFlushThreads(hereHelpers, atOnce - 1, [&] {
            for (size_t j; (j = next.fetch_add(1)) < here.size();) {
                const size_t i = here[j];
                errors[i] = FlushAndHold(waiting[i]->fd, waiting[i]->path, sync_, hooks_.syncFile, held[i]);
            }
        });
    for (size_t i = 0; i < waiting.size(); ++i)
        if (errors[i]) fail(*waiting[i], steps[i], errors[i]);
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
    // The replaced contents are given back while the next group forms when the flushes
    // were made ahead; otherwise side by side, here.
    if (FlushAhead* closer = ahead ? aheadReady_.load(std::memory_order_acquire) : nullptr) {
        closer->Close(std::move(held));
        return;
    }
    next = 0;
    RunOnFlushThreads(helpers, atOnce - 1, [&] {
        for (size_t i; (i = next.fetch_add(1)) < held.size();)
            if (held[i] >= 0) (void)CloseFile(held[i]);
    });
}

}  // namespace kelvane
