// A vertex-map lookup that allocates nothing per call.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/PerThread.h"

namespace kelvane {

/// Shape vertex to its place in a partition's vertex map (the first place it has), as a
/// flat per-thread table over every 16-bit index: set from a map, read, then cleared again
/// by the same map, so no lookup allocates.
class LocalIndex {
public:
    explicit LocalIndex(const std::vector<uint16_t>& vertexMap) : map_(vertexMap), table_(Table()) {
        for (size_t i = 0; i < map_.size(); ++i)
            if (table_[map_[i]] < 0) table_[map_[i]] = static_cast<int32_t>(i);
    }
    ~LocalIndex() {
        for (const uint16_t v : map_) table_[v] = -1;
    }
    LocalIndex(const LocalIndex&) = delete;
    LocalIndex& operator=(const LocalIndex&) = delete;
    /// The local index, or -1 when the map does not hold `v`.
    int32_t Find(uint16_t v) const { return table_[v]; }

private:
    static std::vector<int32_t>& Table() {
        return PerThread<std::vector<int32_t>>([] { return std::vector<int32_t>(0x10000, -1); });
    }
    const std::vector<uint16_t>& map_;
    std::vector<int32_t>& table_;
};

}  // namespace kelvane
