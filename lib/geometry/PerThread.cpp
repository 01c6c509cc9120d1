#include "geometry/PerThread.h"

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <new>

namespace kelvane::detail {

unsigned NewThreadSlot(ThreadSlotDeleter deleter) {
    // 64-bit Windows has one calling convention, so a plain function is the callback.
    static_assert(sizeof(void*) == 8, "the callback's calling convention is the plain one on 64-bit Windows only");
    const DWORD slot = ::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(deleter));
    if (slot == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
    return slot;
}

void* ThreadSlotValue(unsigned slot) { return ::FlsGetValue(slot); }

void SetThreadSlotValue(unsigned slot, void* value) {
    if (!::FlsSetValue(slot, value)) throw std::bad_alloc();
}

}  // namespace kelvane::detail

#endif  // _WIN32
