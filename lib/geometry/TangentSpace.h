// Per-vertex tangent frames from positions, normals and texture coordinates, shared by the
// legacy geometry data and the packed shapes.
#pragma once

#include <span>
#include <vector>

#include "geometry/Math.h"

namespace kelvane {

/// Computes a tangent and a bitangent per vertex (sized to positions.size()): the tangent
/// runs along the texture's V direction (dP/dv), the bitangent along U (dP/du); the
/// bitangent is square to the normal and the tangent to both. Triangles
/// with a corner not below the vertex count, or whose directions are not finite, are
/// skipped; vertices whose texture coordinates give no direction get T = (n.y, n.z, n.x),
/// B = n x T. `normals` and `uvs` shorter than the positions count as zero for the
/// missing vertices.
void CalcTangentFrames(std::span<const Vector3> positions, std::span<const Vector3> normals,
                       std::span<const Vector2> uvs, std::span<const Triangle> triangles,
                       std::vector<Vector3>& tangents, std::vector<Vector3>& bitangents);

/// Unit length, where a zero length counts as 1 (the vector stays zero).
inline Vector3 NormalizedOrZero(Vector3 v) {
    float len = v.Length();
    if (len == 0.0f || !std::isfinite(len)) len = 1.0f;
    return v / len;
}

}  // namespace kelvane
