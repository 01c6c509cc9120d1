// A few threads kept for rounds of shared work.
#include "core/ThreadPool.h"

#include <algorithm>
#include <system_error>

namespace kelvane {

ThreadPool::ThreadPool(size_t threads) {
    try {
        // The index fixed here decides which rounds a thread joins: RunShared takes helpers from
        // the lowest indices up.
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Serve(i); });
    } catch (const std::system_error&) {
        // Fewer threads: the same work, less of it at once.
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    // The flag was set under the lock, so a thread between its test and its sleep cannot miss this
    // wake-up.
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::RunShared(size_t helpers, const std::function<void()>& work) {
    helpers = std::min(helpers, threads_.size());
    {
        std::lock_guard lock(mutex_);
        work_ = &work;
        helpers_ = helpers;
        // Counts the helpers without the caller; `work` is held by pointer, so RunShared must wait
        // for zero before it returns.
        busy_ = helpers;
        ++round_;
    }
    if (helpers) wake_.notify_all();
    work();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    work_ = nullptr;
}

void ThreadPool::Serve(size_t index) {
    uint64_t seen = 0;
    for (;;) {
        const std::function<void()>* work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || round_ != seen; });
            if (quit_) return;
            seen = round_;
            // With helpers_ at 2, threads 0 and 1 take the work and thread 2 goes back to waiting.
            if (index >= helpers_) continue;
            work = work_;
        }
        (*work)();
        std::lock_guard lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

}  // namespace kelvane
