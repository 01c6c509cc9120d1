// Holding finished files while their group of saves is committed, then logging and reporting them in order.
#include "core/GroupCommitter.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kelvane {

// Reports finished files in listing order while their saves are committed in groups on a helper
// thread. Files collect in one list; when it is full it is sealed, which first waits for the
// previous group and reports it, then starts the new commit, so one group can fill while another
// commits. Files must be added in listing order, and finishing commits and reports whatever is
// still held. The helper thread shares its work, running flag and failure with its owner under one
// mutex.
void CountAndHandOver(BatchSummary& summary, FileJob& job, RunObserver& observer, size_t k, size_t n,
                      const std::vector<std::string>& lines, bool keepReports) {
    ++summary.filesDone;
    switch (job.road.outcome) {
        case FileOutcome::Saved: ++summary.saved; break;
        case FileOutcome::LoadFailed: ++summary.loadFailed; break;
        case FileOutcome::ConvertFailed: ++summary.convertFailed; break;
        case FileOutcome::SaveFailed: ++summary.saveFailed; break;
        case FileOutcome::Unchanged: ++summary.unchanged; break;
        case FileOutcome::Skipped: ++summary.skipped; break;
        case FileOutcome::VerifyFailed: ++summary.verifyFailed; break;
    }
    summary.totals.Add(job.report.verdict);
    observer.FileLog(lines);
    if (!job.report.reason.empty()) observer.FileReason(job.report.reason);
    observer.FileDone(k, n, job.road.name, job.road.outcome);
    // Moved last, as the totals and the reason above still read the report.
    if (keepReports) summary.files.push_back(std::move(job.report));
}

// Work already queued still runs before the thread ends, because Serve leaves only when it wakes
// with no work.
CommitThread::~CommitThread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

// The thread is created on first use and then kept for later groups. Earlier work must have been
// waited for, or its slot would be overwritten. False means nothing was queued and the caller has
// to do the work itself.
bool CommitThread::Start(std::function<void()> work) {
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Serve(); });
        } catch (const std::system_error&) { return false; }
    }
    {
        std::lock_guard lock(mutex_);
        work_ = std::move(work);
        // Set here rather than by the thread, so Finished cannot answer true before the thread has
        // woken.
        running_ = true;
    }
    pending_ = true;
    wake_.notify_one();
    return true;
}

bool CommitThread::Finished() {
    std::lock_guard lock(mutex_);
    return !running_;
}

void CommitThread::Wait() {
    if (!pending_) return;
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return !running_; });
        failure = std::exchange(failure_, nullptr);
    }
    // Cleared before the rethrow, so a failure is delivered once and a second Wait returns at
    // once.
    pending_ = false;
    if (failure) std::rethrow_exception(failure);
}

void CommitThread::Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || work_; });
        if (!work_) return;
        // Emptying `work_` keeps the next wait from running the same work again.
        const std::function<void()> work = std::exchange(work_, nullptr);
        // Unlocked while working, so the owner can call Finished without blocking for the whole
        // commit.
        lock.unlock();
        std::exception_ptr failure;
        try {
            // An exception leaving the thread would end the program, so it is carried to Wait
            // instead.
            work();
        } catch (...) { failure = std::current_exception(); }
        lock.lock();
        failure_ = failure;
        running_ = false;
        done_.notify_one();
    }
}

GroupCommitter::GroupCommitter(const FileProcessor& processor, GroupedSaves* grouped, size_t groupFiles, LogFile& log,
                               RunObserver& observer, BatchSummary& summary, size_t n, bool keepReports)
    : processor_(processor),
      grouped_(grouped),
      groupFiles_(std::max<size_t>(groupFiles, 1)),
      log_(log),
      observer_(observer),
      summary_(summary),
      n_(n),
      keepReports_(keepReports) {}

GroupCommitter::~GroupCommitter() {
    try {
        Finish();
    } catch (...) {
        // Each file's own failure is handled where it happens; what is left (the log or the
        // observer failing) must not end the program while it unwinds.
    }
}

void GroupCommitter::Add(size_t k, FileJob& job, std::unique_ptr<FileJob> owned) {
    if (committing_.Pending() && committing_.Finished()) ReportCommitted();
    // A file with nothing to commit is reported at once only if no earlier file is held. With file
    // 5 waiting for its group, an unchanged file 6 queues behind it, which keeps the log in order.
    if (filling_.empty() && committed_.empty() && !job.Waiting()) {
        ReportFile(k, job);
        return;
    }
    if (job.Waiting()) bytes_ += job.report.bytesAfter;
    filling_.push_back({k, &job, std::move(owned)});
    if (filling_.size() >= groupFiles_ || bytes_ >= kGroupBytes) Seal();
}

void GroupCommitter::Finish() {
    Seal();
    ReportCommitted();
}

void GroupCommitter::Seal() {
    // The previous group must be over first, since `committed_` is replaced below while its commit
    // would still use those jobs.
    ReportCommitted();
    if (filling_.empty()) return;
    committed_ = std::move(filling_);
    filling_.clear();
    bytes_ = 0;
    std::vector<StagedSave*> group;
    for (auto& e : committed_)
        if (e.job->Waiting()) group.push_back(&e.job->waiting.staged);
    // With nothing to commit the files stay in `committed_` and are reported by the next
    // ReportCommitted.
    if (!grouped_ || group.empty()) return;
    // No thread to spare: committed here, the same but without the overlap.
    if (!committing_.Start([this, group] { grouped_->Commit(group); })) grouped_->Commit(group);
}

void GroupCommitter::ReportCommitted() {
    if (committing_.Pending()) {
        try {
            committing_.Wait();
        } catch (const std::exception& e) {
            // The commit stopped part-way: what it did not place is discarded and failed.
            for (auto& entry : committed_)
                if (entry.job->Waiting() && !entry.job->waiting.staged.placed) {
                    entry.job->waiting.staged.Discard();
                    entry.job->waiting.staged.error = std::string("an internal error stopped the commit: ") + e.what();
                }
        }
    }
    for (auto& e : committed_) {
        // Complete comes first, as it settles the outcome and lines that ReportFile then counts
        // and logs.
        processor_.Complete(*e.job);
        ReportFile(e.k, *e.job);
    }
    committed_.clear();
}

void GroupCommitter::ReportFile(size_t k, FileJob& job) {
    if (!job.logged)
        for (const auto& line : job.lines) log_.WriteLogLine(line);
    CountAndHandOver(summary_, job, observer_, k, n_, std::exchange(job.lines, {}), keepReports_);
    // A count, not an index: after file 7 it is 8. RunParallel reads it to decide how far ahead
    // workers may claim.
    reported_ = k + 1;
}

}  // namespace kelvane
