// A few threads kept for rounds of shared work, so repeated rounds do not start threads each time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvane {

/// Each round runs one piece of work on some of the pool's threads and on the calling
/// thread at once. The work shares itself out (a counter of items, say), so a thread that
/// comes late finds nothing left. One round at a time.
class ThreadPool {
public:
    /// Starts up to `threads` threads; fewer when the system refuses more (the same work
    /// then runs on fewer at once).
    explicit ThreadPool(size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Runs `work` on up to `helpers` of the pool's threads and on the calling thread, and
    /// returns once every one of them has finished it.
    void RunShared(size_t helpers, const std::function<void()>& work);

    size_t Size() const { return threads_.size(); }

private:
    void Serve(size_t index);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void()>* work_ = nullptr;
    size_t helpers_ = 0;  ///< the pool's first threads that take part in this round
    size_t busy_ = 0;
    uint64_t round_ = 0;
    bool quit_ = false;
};

}  // namespace kelvane
