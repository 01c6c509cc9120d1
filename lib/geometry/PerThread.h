// Buffers that a function keeps from call to call on the same thread.
#pragma once

namespace kelvane {

namespace detail {
using ThreadSlotDeleter = void (*)(void*);
/// A new slot that holds one pointer per thread; what a thread left in it is given to
/// `deleter` when that thread ends.
unsigned NewThreadSlot(ThreadSlotDeleter deleter);
void* ThreadSlotValue(unsigned slot);
void SetThreadSlotValue(unsigned slot, void* value);
}  // namespace detail

/// The calling thread's own T, made by `make()` on the thread's first call from this place
/// and destroyed when the thread ends: a `thread_local T` that every C++ runtime destroys
/// soundly. MinGW-w64's (emulated thread-local storage over winpthreads) may free a
/// thread-local object's storage before it runs the object's destructor at thread exit, and
/// the destructor then frees garbage; there the object lives on the heap, in a slot of the
/// system's own (a fiber-local one), whose clean-up runs when the thread ends.
template <class T, class Make>
T& PerThread(Make make) {
#ifdef _WIN32
    static const unsigned slot = detail::NewThreadSlot([](void* object) { delete static_cast<T*>(object); });
    T* object = static_cast<T*>(detail::ThreadSlotValue(slot));
    if (!object) {
        object = new T(make());
        detail::SetThreadSlotValue(slot, object);
    }
    return *object;
#else
    thread_local T object = make();
    return object;
#endif
}

}  // namespace kelvane
