// Finished files held while their group of saves is committed, then logged and reported in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Batch.h"
#include "core/FileProcessor.h"
#include "core/GroupedSaves.h"
#include "core/LogFile.h"
#include "core/Progress.h"

namespace kelvane {

/// Counts a finished file (file `k` of `n`) and hands its record and lines to the observer;
/// the record is kept in the summary when `keepReports`.
void CountAndHandOver(BatchSummary& summary, FileJob& job, RunObserver& observer, size_t k, size_t n,
                      const std::vector<std::string>& lines, bool keepReports);

/// One thread kept for a run's commits, made when the first is handed to it: one commit
/// at a time runs on it while the run's thread goes on (instead of a thread started for
/// every group).
class CommitThread {
public:
    CommitThread() = default;
    ~CommitThread();
    CommitThread(const CommitThread&) = delete;
    CommitThread& operator=(const CommitThread&) = delete;

    /// Starts `work` on the thread (made on first use); false, with nothing started, when
    /// no thread can be made. The commit before must have been waited for.
    bool Start(std::function<void()> work);
    /// A commit started and not yet waited for.
    bool Pending() const { return pending_; }
    /// Whether the pending commit has finished (without waiting).
    bool Finished();
    /// Waits for the pending commit; what it threw is thrown here.
    void Wait();

private:
    void Serve();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void()> work_;
    std::exception_ptr failure_;
    bool running_ = false;
    bool quit_ = false;
    bool pending_ = false;
};

/// Files finished in listing order wait here while their group forms: their new bytes in
/// temporaries, their last lines held back. A group is sealed once it holds its number of
/// files or kGroupBytes of new bytes, or when the run ends, and committed (flushed
/// together, then renamed file by file) on a thread of its own while the next group forms;
/// only then are its files logged and reported, in listing order, from the run's thread,
/// so a log never says "saved" of a file that is not. One group is committed at a time.
class GroupCommitter {
public:
    static constexpr uint64_t kGroupBytes = 128ull << 20;

    GroupCommitter(const FileProcessor& processor, GroupedSaves* grouped, size_t groupFiles, LogFile& log,
                   RunObserver& observer, BatchSummary& summary, size_t n, bool keepReports);
    /// Commits and reports what is still in hand; nothing it meets leaves the destructor.
    ~GroupCommitter();
    GroupCommitter(const GroupCommitter&) = delete;
    GroupCommitter& operator=(const GroupCommitter&) = delete;

    /// How far past the last file reported the files worked on may get: the two groups the
    /// committer may hold, and a file for each worker.
    static size_t MaxLeadOverReported(size_t groupFiles, unsigned jobs) {
        return 2 * std::max<size_t>(groupFiles, 1) + jobs;
    }

    /// Takes file `k`, the next in listing order; `owned` when the committer is to keep it.
    void Add(size_t k, FileJob& job, std::unique_ptr<FileJob> owned = nullptr);
    /// Commits what is in hand, waits for it and reports every file.
    void Finish();
    /// Files before this one in listing order have been reported.
    size_t Reported() const { return reported_; }

private:
    struct Entry {
        size_t k;
        FileJob* job;
        std::unique_ptr<FileJob> owned;
    };

    /// The group in hand goes to be committed, once the one before it is done and reported.
    void Seal();
    /// Waits for the group being committed and reports its files.
    void ReportCommitted();
    /// Writes the file's held lines to the log, counts it and hands it to the observer.
    void ReportFile(size_t k, FileJob& job);

    const FileProcessor& processor_;
    GroupedSaves* grouped_;
    const size_t groupFiles_;
    LogFile& log_;
    RunObserver& observer_;
    BatchSummary& summary_;
    const size_t n_;
    const bool keepReports_;
    std::vector<Entry> filling_;  ///< the group forming
    std::vector<Entry> committed_;  ///< the group being committed, reported once it is
    CommitThread committing_;
    uint64_t bytes_ = 0;
    size_t reported_ = 0;
};

}  // namespace kelvane
