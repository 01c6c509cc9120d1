#include "nif/Object.h"

#include <new>
#include <utility>

namespace kelvane {
namespace {

#if defined(_WIN32)
#define KELVANE_BLOCK_POOL 0  // MinGW may free a thread_local's storage before its destructor runs
#elif defined(__SANITIZE_ADDRESS__)
#define KELVANE_BLOCK_POOL 0  // the sanitizer must see every block's memory freed
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_BLOCK_POOL 0
#endif
#endif
#ifndef KELVANE_BLOCK_POOL
#define KELVANE_BLOCK_POOL 1
#endif

#if KELVANE_BLOCK_POOL
constexpr size_t kGrain = 16;
constexpr size_t kClasses = 64;  // blocks up to 1 KiB; larger ones are rare
constexpr size_t kMaxKept = size_t{8} << 20;  // per thread

/// One thread's freed block memory, a list per size class. Freed memory goes back to the
/// general allocator once the lists hold kMaxKept, and all of it when the thread ends.
struct BlockPool {
    struct Free {
        Free* next;
    };
    Free* lists[kClasses] = {};
    size_t kept = 0;
    ~BlockPool() {
        alive = false;
        for (Free*& head : lists)
            while (head) ::operator delete(std::exchange(head, head->next));
    }
    static thread_local bool alive;
};
thread_local bool BlockPool::alive = true;
thread_local BlockPool pool;

size_t ClassOf(size_t size) { return (size + kGrain - 1) / kGrain - 1; }
#endif

}  // namespace

void* NiObject::operator new(size_t size) {
#if KELVANE_BLOCK_POOL
    const size_t c = ClassOf(size);
    if (c < kClasses) {
        if (BlockPool::alive) {
            if (BlockPool::Free* f = pool.lists[c]) {
                pool.lists[c] = f->next;
                pool.kept -= (c + 1) * kGrain;
                return f;
            }
        }
        return ::operator new((c + 1) * kGrain);
    }
#endif
    return ::operator new(size);
}

void NiObject::operator delete(void* p, size_t size) noexcept {
    if (!p) return;
#if KELVANE_BLOCK_POOL
    const size_t c = ClassOf(size);
    if (c < kClasses) {
        const size_t bytes = (c + 1) * kGrain;
        if (BlockPool::alive && pool.kept + bytes <= kMaxKept) {
            auto* f = static_cast<BlockPool::Free*>(p);
            f->next = pool.lists[c];
            pool.lists[c] = f;
            pool.kept += bytes;
            return;
        }
        ::operator delete(p);  // unsized: not every compiler offers the sized form by default
        return;
    }
#endif
    (void)size;
    ::operator delete(p);
}

}  // namespace kelvane
