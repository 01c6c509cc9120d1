// A long run on a thread of its own: the folder run (the same OptimizeFolders the command
// line calls) or the texture scan, with what it reports gathered for the window, which
// takes it on its own thread whenever it is told there is news. Knows nothing of the
// toolkit, so the benchmarks drive it as the window does.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Progress.h"
#include "optimize/Road.h"

namespace kelvane {

/// One file as the run reported it.
struct FileRow {
    std::string path;  ///< as the run names it
    FileOutcome outcome = FileOutcome::Saved;
    std::string reason;  ///< why it failed or was skipped, in words; empty otherwise
};

class BackgroundRun : private RunObserver {
public:
    /// `wake` is called from the run's thread when news waits and none was waiting; the
    /// caller then takes it with Take(), on its own thread. It must not block.
    explicit BackgroundRun(std::function<void()> wake);
    /// Cancels the run and waits for it.
    ~BackgroundRun() override;
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    /// Starts `work` on the run's thread with this run as its observer. False (and `work`
    /// not run) when a run is under way or no thread could be started.
    bool Start(std::function<void(RunObserver&)> work);
    /// Asks the run to stop after the files in hand.
    void Cancel() { cancelled_ = true; }
    bool CancelRequested() const { return cancelled_; }
    /// Waits for the run's thread to end.
    void Join();

    struct News {
        std::vector<FileRow> rows;  ///< files finished since the last Take, in the run's order
        bool started = false;  ///< the run has opened its progress
        size_t done = 0, count = 0;  ///< files reported, of those found
        size_t inHand = 0;  ///< the number (from 1) of the file the run started last
        float percent = 0;
        std::string status;  ///< the file in hand, as the run words it
        bool finished = false;  ///< the work has returned: nothing more will come
    };
    /// What happened since the last call.
    News Take();

private:
    void StartProgress(const std::string& message) override;
    void UpdateProgress(float percent, const std::string& text) override;
    void EndProgress(const std::string& message) override;
    void FileStarted(size_t index, size_t count, const std::string& path) override;
    void FileReason(const std::string& reason) override;
    void FileDone(size_t index, size_t count, const std::string& path, FileOutcome outcome) override;
    bool NotCancelled() override { return !cancelled_; }
    /// With the lock held: calls `wake` when the news is the first since the last Take.
    void Notify(std::unique_lock<std::mutex>& lock);

    std::function<void()> wake_;
    std::thread thread_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    News news_;
    bool wakePending_ = false;
    std::string reason_;  ///< the reason of the file about to be reported (run's thread only)
};

}  // namespace kelvane
