/*
 * Sums unnormalised triangle cross products per vertex, scales the sums to unit length, and can
 * then merge normals across vertices that share a position. Both passes rewrite the caller's array
 * in place, and where UnitOf returns false they fall back to an earlier normal or zero. The seam
 * pass compares what the face pass wrote, so it runs second.
 */
#include "geometry/SmoothNormals.h"

#include <algorithm>
#include <cmath>

#include "geometry/CoincidentVertices.h"

namespace kelvane {
namespace {

/// Unit vector in `out`; false for a zero or non-finite vector. Scales by the largest
/// component first, so very long or very short (but finite) vectors keep their direction.
bool UnitOf(const Vector3& v, Vector3& out) {
    // Dividing by m keeps the squares in the length from overflowing: (3e30, 4e30, 0) becomes
    // (0.75, 1, 0), of length 1.25, and ends as (0.6, 0.8, 0).
    const float m = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    if (!(m > 0.0f) || !std::isfinite(m)) return false;
    const Vector3 s = v / m;
    out = s / s.Length();
    // A NaN in y or z can pass the test of m and is caught here; `out` then holds NaN, so callers
    // must not use it after false.
    return out.IsFinite();
}

/// The angle between two normals as the seam merge measures it.
float AngleBetween(const Vector3& a, const Vector3& b) {
    Vector3 ua, ub;
    // A zero vector gives a dot of 0, hence 90 degrees, and merges only under a wider limit.
    if (!UnitOf(a, ua)) ua = {};
    if (!UnitOf(b, ub)) ub = {};
    const float dot = ua.Dot(ub);
    if (dot > 1.0f) return 0.0f;
    if (dot < -1.0f) return 3.141592f;
    if (dot == 0.0f) return 1.570796f;
    return std::acos(dot);
}

}  // namespace

void CalcFaceNormals(std::span<const Vector3> positions, std::span<const Triangle> triangles,
                     std::vector<Vector3>& normals) {
    const size_t n = positions.size();
    std::vector<Vector3> sums(n);
    for (const Triangle& t : triangles) {
        if (t.p1 >= n || t.p2 >= n || t.p3 >= n) continue;
        const Vector3& a = positions[t.p1];
        // Not normalised: larger faces weigh more.
        const Vector3 face = (positions[t.p2] - a).Cross(positions[t.p3] - a);
        if (!face.IsFinite()) continue;
        sums[t.p1] += face;
        sums[t.p2] += face;
        sums[t.p3] += face;
    }
    normals.resize(n);
    for (size_t i = 0; i < n; ++i) {
        Vector3 unit;
        if (UnitOf(sums[i], unit)) {
            normals[i] = unit;
        } else if (!normals[i].IsFinite()) {
            normals[i] = {};
        }
    }
}

void SmoothSeamNormals(std::span<const Vector3> positions, std::vector<Vector3>& normals, float maxAngleDegrees) {
    const std::vector<std::pair<uint32_t, uint32_t>> pairs = FindCoincidentVertices(positions);
    if (pairs.empty()) return;
    const std::vector<Vector3> before = normals;
    std::vector<uint8_t> touched(normals.size(), 0);
    const float limit = maxAngleDegrees * 0.017453289f;
    for (const auto& [i, j] : pairs) {
        if (i >= normals.size() || j >= normals.size()) continue;
        const Vector3 a = normals[i], b = normals[j];
        if (!a.IsFinite() || !b.IsFinite()) continue;
        if (!(AngleBetween(a, b) < limit)) continue;
        // Later pairs are tested against this running sum, so pair order matters: after (0,1) and
        // (0,2) merge, 0 and 2 hold all three normals but 1 only the first two.
        normals[i] = normals[j] = a + b;
        touched[i] = touched[j] = 1;
    }
    for (size_t k = 0; k < normals.size(); ++k) {
        if (!touched[k]) continue;
        Vector3 unit;
        normals[k] = UnitOf(normals[k], unit) ? unit : before[k];
    }
}

void CalcSmoothNormals(std::span<const Vector3> positions, std::span<const Triangle> triangles,
                       std::vector<Vector3>& normals, float maxAngleDegrees, bool smoothSeams) {
    CalcFaceNormals(positions, triangles, normals);
    if (smoothSeams) SmoothSeamNormals(positions, normals, maxAngleDegrees);
}

}  // namespace kelvane
