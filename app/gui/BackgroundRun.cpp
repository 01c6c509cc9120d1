/*
 * Runs one piece of work on its own thread and gathers its reports in news_ until the window takes
 * them. The observer methods fill news_ under mutex_, and Notify calls wake_ once, then stays
 * quiet until Take. The work's return is itself reported as news, after which the owner calls Join
 * so that Start can be used again.
 */
#include "gui/BackgroundRun.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kelvane {

BackgroundRun::BackgroundRun(std::function<void()> wake) : wake_(std::move(wake)) {}

BackgroundRun::~BackgroundRun() {
    Cancel();
    Join();
}

bool BackgroundRun::Start(std::function<void(RunObserver&)> work) {
    // A finished run still counts as under way until Join, because its thread stays joinable.
    if (thread_.joinable()) return false;
    cancelled_ = false;
    {
        std::lock_guard lock(mutex_);
        news_ = {};
        wakePending_ = false;
    }
    reason_.clear();
    try {
        thread_ = std::thread([this, work = std::move(work)] {
            work(*this);
            std::unique_lock lock(mutex_);
            news_.finished = true;
            Notify(lock);
        });
    } catch (const std::system_error&) { return false; }
    return true;
}

void BackgroundRun::Join() {
    if (thread_.joinable()) thread_.join();
}

BackgroundRun::News BackgroundRun::Take() {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock as the copy, so news that comes after it wakes the window again.
    wakePending_ = false;
    News taken;
    taken.rows.swap(news_.rows);  // the rows go to the caller; the counts stay
    taken.started = news_.started;
    taken.done = news_.done;
    taken.count = news_.count;
    taken.inHand = news_.inHand;
    taken.percent = news_.percent;
    taken.status = news_.status;
    taken.finished = news_.finished;
    return taken;
}

void BackgroundRun::Notify(std::unique_lock<std::mutex>& lock) {
    if (wakePending_) return;
    wakePending_ = true;
    // The callback runs without the mutex, so it cannot hold up a Take on another thread.
    lock.unlock();
    if (wake_) wake_();
}

void BackgroundRun::StartProgress(const std::string&) {
    std::unique_lock lock(mutex_);
    news_.started = true;
    Notify(lock);
}

void BackgroundRun::UpdateProgress(float percent, const std::string& text) {
    std::unique_lock lock(mutex_);
    news_.percent = percent;
    news_.status = text;
    Notify(lock);
}

void BackgroundRun::EndProgress(const std::string&) {}

void BackgroundRun::FileStarted(size_t index, size_t count, const std::string&) {
    std::unique_lock lock(mutex_);
    news_.count = count;
    // Files may start out of order: index 4 and then index 2 leave this at 5.
    news_.inHand = std::max(news_.inHand, index + 1);
}

void BackgroundRun::FileReason(const std::string& reason) { reason_ = reason; }

void BackgroundRun::FileDone(size_t, size_t count, const std::string& path, FileOutcome outcome) {
    std::unique_lock lock(mutex_);
    // The exchange empties reason_, so one file's reason does not pass to the next.
    news_.rows.push_back({path, outcome, std::exchange(reason_, {})});
    ++news_.done;
    news_.count = count;
    Notify(lock);
}

}  // namespace kelvane
