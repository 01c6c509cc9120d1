#pragma once

#include <cstddef>
#include <span>

namespace kelvane {

/// Sorts a handful of entries in place, stably (equal entries keep their order), by
/// `before(a, b)`: an insertion sort, which for a vertex's few influences beats
/// std::stable_sort and takes no buffer from the heap.
template <class T, class Before>
void SmallStableSort(std::span<T> items, Before before) {
    for (size_t i = 1; i < items.size(); ++i) {
        const T x = items[i];
        size_t j = i;
        for (; j > 0 && before(x, items[j - 1]); --j) items[j] = items[j - 1];
        items[j] = x;
    }
}

}  // namespace kelvane
