// Scheduling the files of a folder run: one at a time, or claimed by worker threads in listing order.
#include "core/FileScheduler.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/FileRead.h"
#include "core/LogFile.h"

namespace kelvane {

void Prefetch(const ListedFile& entry, uint64_t maxFileSize) {
    if (!entry.skipReason.empty() || !entry.failure.empty() || entry.size == 0 || entry.size > maxFileSize) return;
    PrefetchFile(entry.path);
}

std::string StatusText(const std::string& path) { return Format("'%s'...", LogValue(FileNameOf(path)).c_str()); }

bool RunParallel(const std::vector<ListedFile>& files, unsigned jobCount, uint64_t budget, uint64_t maxFileSize,
                 size_t groupFiles, const FileProcessor& processor, RunObserver& observer, GroupCommitter& committer,
                 BatchSummary& summary) {
    const size_t n = files.size();
    // Room for the workers to run on well past a file that takes long (a big skinned mesh
    // takes as long as hundreds of small ones), so it does not leave them idle; a finished
    // file waiting for its turn holds only its log lines and record, a few kilobytes.
    const size_t window = std::min<size_t>(n, std::max<size_t>(1024, 64 * static_cast<size_t>(jobCount)));
    std::vector<std::unique_ptr<FileJob>> slots(window);
    std::vector<char> done(window, 0);

    std::mutex mutex;
    // Workers wait on `claimable` for a file they may claim, this thread on `finished` for
    // the file it reports next; each side wakes the other only when it waits, so a run whose
    // workers are all busy costs no wake-ups.
    std::condition_variable claimable, finished;
    size_t workersWaiting = 0;
    size_t awaited = SIZE_MAX;  ///< the file this thread waits for, if it waits
    size_t nextClaim = 0;
    size_t handedOver = 0;  ///< files given to the committer; file k may be claimed once k < handedOver + window
    bool stop = false;
    // Files are claimed in listing order, each once the memory the files in hand take
    // leaves room for it, so a file never waits for one claimed after it; and no further
    // ahead of the last file reported than two groups, which bounds the temporaries open.
    const size_t maxLead = GroupCommitter::MaxLeadOverReported(groupFiles, jobCount);
    size_t reported = 0;  ///< files the committer has reported
    uint64_t inFlight = 0;
    size_t filesInFlight = 0;
    const auto cost = [&](size_t k) {
        const uint64_t size = files[k].skipReason.empty() && files[k].failure.empty() ? files[k].size : 0;
        return std::max<uint64_t>(size, 1) * kMemoryPerFileByte;
    };

    auto worker = [&] {
        for (;;) {
            size_t k;
            uint64_t taken;
            {
                std::unique_lock lock(mutex);
                ++workersWaiting;
                claimable.wait(lock, [&] {
                    return stop || nextClaim >= n ||
                           (nextClaim < handedOver + window && nextClaim < reported + maxLead &&
                            (filesInFlight == 0 || inFlight + cost(nextClaim) <= budget));
                });
                --workersWaiting;
                if (stop || nextClaim >= n) return;
                k = nextClaim++;
                taken = cost(k);
                inFlight += taken;
                summary.maxInFlight = std::max(summary.maxInFlight, ++filesInFlight);
            }
            // The file the next free worker will claim is read ahead while this one is worked on.
            if (k + jobCount < n) Prefetch(files[k + jobCount], maxFileSize);
            // The slot's last file (k - window) has been reported and released.
            auto job = std::make_unique<FileJob>(files[k]);
            job->Attach(nullptr);
            processor.Process(*job);
            bool wakeReporter, wakeWorkers;
            {
                std::lock_guard lock(mutex);
                slots[k % window] = std::move(job);
                done[k % window] = 1;
                inFlight -= taken;
                --filesInFlight;
                wakeReporter = awaited == k;
                wakeWorkers = workersWaiting > 0;  // the memory given back may let one claim
            }
            if (wakeReporter) finished.notify_one();
            if (wakeWorkers) claimable.notify_all();
        }
    };
    // Should this thread leave by an exception, the workers are stopped and joined first:
    // a joinable thread destroyed would end the program.
    struct Workers {
        std::vector<std::thread> list;
        std::function<void()> stopAll;
        ~Workers() {
            bool running = false;
            for (auto& t : list) running = running || t.joinable();
            if (!running) return;
            stopAll();
            for (auto& t : list)
                if (t.joinable()) t.join();
        }
    } workers{{}, [&] {
                  {
                      std::lock_guard lock(mutex);
                      stop = true;
                  }
                  claimable.notify_all();
              }};
    std::vector<std::thread>& threads = workers.list;
    try {
        for (unsigned i = 0; i < jobCount; ++i) threads.emplace_back(worker);
    } catch (const std::system_error&) {
        // Fewer workers than asked for still give the same result; none means none.
        if (threads.empty()) return false;
    }

    const float step = 100.0f / static_cast<float>(n);
    float percent = 0;
    bool stopped = false;
    for (size_t k = 0; k < n; ++k) {
        if (stopped) {
            std::lock_guard lock(mutex);
            if (k >= nextClaim) break;
        }
        percent += step;
        observer.FileStarted(k, n, files[k].path);
        observer.UpdateProgress(percent, StatusText(files[k].path));
        std::unique_ptr<FileJob> job;
        {
            std::unique_lock lock(mutex);
            awaited = k;
            finished.wait(lock, [&] { return done[k % window] != 0; });
            awaited = SIZE_MAX;
            done[k % window] = 0;
            job = std::move(slots[k % window]);
        }
        FileJob& added = *job;
        committer.Add(k, added, std::move(job));
        bool wakeWorkers;
        {
            std::lock_guard lock(mutex);
            handedOver = k + 1;
            reported = committer.Reported();
            wakeWorkers = workersWaiting > 0;
        }
        if (wakeWorkers) claimable.notify_all();
        if (stopped) continue;
        observer.Yield();
        if (!observer.NotCancelled()) {
            stopped = summary.cancelled = true;
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            claimable.notify_all();
        }
    }
    // The last group, and with it every temporary, before the workers (all idle by now)
    // and the jobs go.
    committer.Finish();
    for (auto& t : threads) t.join();
    return true;
}

void RunInOrder(const std::vector<ListedFile>& files, uint64_t maxFileSize, LogFile* direct,
                const FileProcessor& processor, RunObserver& observer, GroupCommitter& committer,
                BatchSummary& summary) {
    const size_t n = files.size();
    if (n) summary.maxInFlight = 1;
    const float step = n ? 100.0f / static_cast<float>(n) : 100.0f;
    float percent = 0;
    for (size_t k = 0; k < n; ++k) {
        percent += step;
        observer.FileStarted(k, n, files[k].path);
        observer.UpdateProgress(percent, StatusText(files[k].path));
        if (k + 1 < n) Prefetch(files[k + 1], maxFileSize);
        auto job = std::make_unique<FileJob>(files[k]);
        job->Attach(direct);
        processor.Process(*job);
        FileJob& added = *job;
        committer.Add(k, added, std::move(job));
        observer.Yield();
        if (!observer.NotCancelled()) {
            summary.cancelled = true;
            break;
        }
    }
    committer.Finish();
}

}  // namespace kelvane
