// Triangle strips turned into triangle lists, shared by the strips geometry and the skin
// partitions stored as strips.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/Math.h"

namespace kelvane {

/// For strip points k, k+1, k+2 the triangle is (a, b, c) on even k and (a, c, b) on odd
/// k; a triangle with two equal corners is left out (the parity still advances).
inline std::vector<Triangle> StripsToTriangles(const std::vector<std::vector<uint16_t>>& strips) {
    std::vector<Triangle> out;
    for (const auto& strip : strips) {
        for (size_t k = 0; k + 2 < strip.size(); ++k) {
            const uint16_t a = strip[k], b = strip[k + 1], c = strip[k + 2];
            if (a == b || b == c || a == c) continue;
            out.push_back((k & 1) ? Triangle{a, c, b} : Triangle{a, b, c});
        }
    }
    return out;
}

}  // namespace kelvane
