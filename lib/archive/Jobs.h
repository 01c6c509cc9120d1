// Work on several threads, handed back in order: item i is made on any thread, and taken
// on the calling thread after item i-1. At most `2 × jobs` items are made ahead of the one
// being taken, so memory stays a few items per job whatever the count.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvane::archive {

/// Makes items 0..count-1 with `make(i, slot)` on up to `jobs` threads and hands each to
/// `take(i, slot)` in order; `take` answers false to stop (no item is made after that). An
/// exception from `make` is thrown again from here, when its item's turn comes. False when stopped.
template <class T>
bool InOrder(size_t count, unsigned jobs, const std::function<void(size_t, T&)>& make,
             const std::function<bool(size_t, T&)>& take) {
    if (jobs <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            T slot{};
            make(i, slot);
            if (!take(i, slot)) return false;
        }
        return true;
    }
    const size_t window = static_cast<size_t>(jobs) * 2;
    std::vector<T> slots(window);
    std::vector<char> ready(window, 0);
    std::vector<std::exception_ptr> thrown(window);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, taken = 0;
    bool stop = false;
    auto worker = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || next >= count || next < taken + window; });
            if (stop || next >= count) return;
            const size_t i = next++;
            lock.unlock();
            std::exception_ptr failure;
            try {
                make(i, slots[i % window]);
            } catch (...) { failure = std::current_exception(); }
            lock.lock();
            thrown[i % window] = failure;
            ready[i % window] = 1;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const size_t helpers = std::min<size_t>(jobs, count);
    threads.reserve(helpers);
    for (size_t t = 0; t < helpers; ++t) threads.emplace_back(worker);
    auto finish = [&] {
        {
            std::lock_guard guard(mutex);
            stop = true;
        }
        changed.notify_all();
        for (auto& t : threads) t.join();
    };
    bool complete = true;
    try {
        for (size_t i = 0; i < count; ++i) {
            T* slot = nullptr;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ready[i % window] != 0; });
                if (thrown[i % window]) std::rethrow_exception(thrown[i % window]);
                slot = &slots[i % window];
            }
            const bool more = take(i, *slot);
            {
                std::lock_guard guard(mutex);
                *slot = T{};
                ready[i % window] = 0;
                taken = i + 1;
            }
            changed.notify_all();
            if (!more) {
                complete = false;
                break;
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return complete;
}

}  // namespace kelvane::archive
