#include "nif/utils/SmoothNormals.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

namespace kelvane {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

/// Unit vector in `out`; false for a zero or non-finite vector. Scales by the largest
/// component first, so very long or very short (but finite) vectors keep their direction.
bool UnitOf(const Vector3& v, Vector3& out) {
    const float m = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    if (!(m > 0.0f) || !std::isfinite(m)) return false;
    const Vector3 s = v / m;
    out = s / s.Length();
    return out.IsFinite();
}

/// The match targets of FindCoincidentVertices, bucketed by grid cell. Cells are twice the
/// tolerance wide, so every point within tolerance of a vertex lies in one of the 27 cells
/// around the vertex's own, and a cell holds at most eight targets (targets are never
/// within tolerance of each other). Open addressing over a table sized once up front.
class CoincidenceGrid {
public:
    struct Cell {
        uint64_t x = 0, y = 0, z = 0;
        friend bool operator==(const Cell&, const Cell&) = default;
    };

    explicit CoincidenceGrid(size_t vertexCount) {
        size_t capacity = 16;
        while (capacity < vertexCount * 2) capacity *= 2;
        mask_ = capacity - 1;
        cells_.resize(capacity);
        vertices_.assign(capacity, kNone);
    }

    /// The cell coordinate on one axis, as the bits of a whole double: exact for every
    /// finite float, so huge coordinates get cells of their own instead of colliding.
    static double Coordinate(float v) {
        const double c = std::floor(static_cast<double>(v) * (0.5 / kCoincidentTolerance));
        return c == 0.0 ? 0.0 : c;  // one cell for +0 and -0
    }
    static Cell CellAt(double x, double y, double z) {
        return {std::bit_cast<uint64_t>(x), std::bit_cast<uint64_t>(y), std::bit_cast<uint64_t>(z)};
    }

    void Insert(const Cell& cell, uint32_t vertex) {
        size_t slot = Hash(cell) & mask_;
        while (vertices_[slot] != kNone) slot = (slot + 1) & mask_;
        cells_[slot] = cell;
        vertices_[slot] = vertex;
    }

    template <class Fn>
    void ForEachIn(const Cell& cell, Fn&& fn) const {
        for (size_t slot = Hash(cell) & mask_; vertices_[slot] != kNone; slot = (slot + 1) & mask_)
            if (cells_[slot] == cell) fn(vertices_[slot]);
    }

private:
    static size_t Hash(const Cell& c) {
        uint64_t h = c.x * 0x9E3779B97F4A7C15ull;
        h ^= std::rotl(c.y * 0xC2B2AE3D27D4EB4Full, 21);
        h ^= std::rotl(c.z * 0x165667B19E3779F9ull, 42);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<size_t>(h);
    }

    size_t mask_ = 0;
    std::vector<Cell> cells_;
    std::vector<uint32_t> vertices_;
};

bool WithinTolerance(const Vector3& a, const Vector3& b) {
    return std::fabs(a.x - b.x) < kCoincidentTolerance && std::fabs(a.y - b.y) < kCoincidentTolerance &&
           std::fabs(a.z - b.z) < kCoincidentTolerance;
}

/// The angle between two normals as the seam merge measures it.
float AngleBetween(const Vector3& a, const Vector3& b) {
    Vector3 ua, ub;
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

std::vector<std::pair<uint32_t, uint32_t>> FindCoincidentVertices(std::span<const Vector3> positions) {
    assert(positions.size() < kNone);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    CoincidenceGrid grid(positions.size());
    for (uint32_t i = 0; i < positions.size(); ++i) {
        const Vector3& p = positions[i];
        // A NaN or infinite position is within tolerance of nothing.
        if (!p.IsFinite()) continue;
        const double cx = CoincidenceGrid::Coordinate(p.x);
        const double cy = CoincidenceGrid::Coordinate(p.y);
        const double cz = CoincidenceGrid::Coordinate(p.z);
        uint32_t match = kNone;
        for (double dx = -1; dx <= 1; ++dx)
            for (double dy = -1; dy <= 1; ++dy)
                for (double dz = -1; dz <= 1; ++dz)
                    grid.ForEachIn(CoincidenceGrid::CellAt(cx + dx, cy + dy, cz + dz), [&](uint32_t j) {
                        if (j < match && WithinTolerance(positions[j], p)) match = j;
                    });
        if (match != kNone) {
            pairs.emplace_back(i, match);
        } else {
            grid.Insert(CoincidenceGrid::CellAt(cx, cy, cz), i);
        }
    }
    return pairs;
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
