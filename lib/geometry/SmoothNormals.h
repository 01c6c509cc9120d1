// Vertex normals from triangles (area weighted), and the smoothing across seams where
// separate vertices share one position. Free functions over flat arrays, used by the
// legacy geometry data and the packed shapes alike.
//
// Preconditions: none beyond the array sizes stated below. Any input is accepted: a
// triangle corner at or past the vertex count, and NaN or infinite values, are skipped as
// each function says, so a damaged mesh loses only what is damaged.
#pragma once

#include <span>
#include <vector>

#include "geometry/Math.h"

namespace kelvane {

/// Area-weighted vertex normals. On entry `normals` holds the old normals (entries past
/// its end count as zero); on exit it has one unit normal per position. A triangle with a
/// corner not below the vertex count, or whose face normal is not finite (a NaN or
/// infinite corner), adds nothing. A vertex that ends with no direction (no triangle,
/// only zero-area triangles, faces that cancel) keeps its old normal when that is finite
/// and gets the zero vector otherwise, so the output never holds NaN.
void CalcFaceNormals(std::span<const Vector3> positions, std::span<const Triangle> triangles,
                     std::vector<Vector3>& normals);

/// Merges the normals of coincident vertices (FindCoincidentVertices) whose normals are less than
/// `maxAngleDegrees` apart: for each pair in order, both become the sum of the two
/// (taken before the pair), so a vertex in several pairs accumulates; every vertex a pair
/// touched is normalised again. A sum of zero length leaves that vertex's normal as it
/// was before the seams were merged.
void SmoothSeamNormals(std::span<const Vector3> positions, std::vector<Vector3>& normals, float maxAngleDegrees);

/// Face normals, then (with `smoothSeams`) the seam merge within `maxAngleDegrees`.
void CalcSmoothNormals(std::span<const Vector3> positions, std::span<const Triangle> triangles,
                       std::vector<Vector3>& normals, float maxAngleDegrees, bool smoothSeams);

}  // namespace kelvane
