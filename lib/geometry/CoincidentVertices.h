// The vertices that share one position (within a tolerance): the seams the normal
// smoothing merges across. A free function over a flat position array.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geometry/Math.h"

namespace kelvane {

/// Two vertices count as one position when they differ by less than this on every axis.
inline constexpr float kCoincidentTolerance = 0.0001f;

/// The coincident-vertex pairs (i, j), in order of i: each vertex with finite position is
/// matched against the earlier vertices that were not matched themselves, and paired with
/// the first of them that lies within `kCoincidentTolerance` on every axis; a vertex that
/// finds none becomes a match target for the later ones. NaN or infinite positions match
/// nothing. Precondition: fewer than 2^32 - 1 positions. Expected cost is linear (a hash
/// grid of cells twice the tolerance, holding only the match targets, sized once).
std::vector<std::pair<uint32_t, uint32_t>> FindCoincidentVertices(std::span<const Vector3> positions);

}  // namespace kelvane
