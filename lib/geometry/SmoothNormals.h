// Vertex normals from triangles (area weighted), and the smoothing across seams where
// separate vertices share one position. Free functions over plain arrays, used by the
// legacy geometry data and the packed shapes alike.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geometry/Math.h"

namespace kelvane {

/// Two vertices count as one position when they differ by less than this on every axis.
inline constexpr float kCoincidentTolerance = 0.0001f;

/// Area-weighted vertex normals. On entry `normals` holds the old normals (entries past
/// its end count as zero); on exit it has one unit normal per position. A triangle with a
/// corner not below the vertex count, or whose face normal is not finite (a NaN or
/// infinite corner), adds nothing. A vertex that ends with no direction (no triangle,
/// only zero-area triangles, faces that cancel) keeps its old normal when that is finite
/// and gets the zero vector otherwise, so the output never holds NaN.
void CalcFaceNormals(std::span<const Vector3> positions, std::span<const Triangle> triangles,
                     std::vector<Vector3>& normals);

/// The coincident-vertex pairs (i, j), in order of i: each vertex with finite position is
/// matched against the earlier vertices that were not matched themselves, and paired with
/// the first of them that lies within `kCoincidentTolerance` on every axis; a vertex that
/// finds none becomes a match target for the later ones. Expected cost is linear (a hash
/// grid of cells twice the tolerance, holding only the match targets).
std::vector<std::pair<uint32_t, uint32_t>> FindCoincidentVertices(std::span<const Vector3> positions);

/// Merges the normals of coincident vertices whose normals are less than
/// `maxAngleDegrees` apart: for each pair in order, both become the sum of the two
/// (taken before the pair), so a vertex in several pairs accumulates; every vertex a pair
/// touched is normalised again. A sum of zero length leaves that vertex's normal as it
/// was before the seams were merged.
void SmoothSeamNormals(std::span<const Vector3> positions, std::vector<Vector3>& normals, float maxAngleDegrees);

/// Face normals, then (with `smoothSeams`) the seam merge within `maxAngleDegrees`.
void CalcSmoothNormals(std::span<const Vector3> positions, std::span<const Triangle> triangles,
                       std::vector<Vector3>& normals, float maxAngleDegrees, bool smoothSeams);

}  // namespace kelvane
