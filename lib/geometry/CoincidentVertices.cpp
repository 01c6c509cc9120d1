#include "geometry/CoincidentVertices.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

namespace kelvane {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

/// The match targets of FindCoincidentVertices, bucketed by grid cell. Cells are twice the
/// tolerance wide, so the points within tolerance of a vertex lie in at most two cells per
/// axis (three when the vertex sits near a cell's middle), and a cell holds at most eight
/// targets (targets are never within tolerance of each other). Open addressing over a
/// table sized once up front; a slot keeps the vertex and a fingerprint of its cell, and a
/// fingerprint that matches by chance costs only a tolerance test, which decides anyway.
/// Most cells looked in are empty: a bit set of occupied cell hashes, small enough to stay
/// in cache, answers those without touching the table.
class CoincidenceGrid {
public:
    explicit CoincidenceGrid(size_t vertexCount) {
        size_t capacity = 16;
        while (capacity < vertexCount * 2) capacity *= 2;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot{0, kNone});
        occupied_.assign(capacity / 8, 0);  // 8 bits per slot
    }

    /// The cell coordinate on one axis, in cell units (cell index plus the fraction).
    static double Scaled(float v) { return static_cast<double>(v) * (0.5 / kCoincidentTolerance); }

    /// The cells to look in on one axis for a coordinate `t` in cell units: the vertex's
    /// own and the neighbour on the side it is nearer, both near the middle. Answers the
    /// count written to `out`. Coordinates are kept as whole doubles, exact for every
    /// finite float, so huge values get cells of their own instead of colliding.
    static int Around(double t, double out[3]) {
        const double c = std::floor(t);
        const double f = t - c;
        int n = 0;
        out[n++] = c == 0.0 ? 0.0 : c;  // one cell for +0 and -0
        if (f < 0.501) out[n++] = c - 1;
        if (f > 0.499) out[n++] = c + 1;
        return n;
    }

    static uint64_t Hash(double x, double y, double z) {
        uint64_t h = std::bit_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull;
        h ^= std::rotl(std::bit_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full, 21);
        h ^= std::rotl(std::bit_cast<uint64_t>(z) * 0x165667B19E3779F9ull, 42);
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return h;
    }

    void Insert(uint64_t hash, uint32_t vertex) {
        const size_t bit = (hash >> 20) & (occupied_.size() * 64 - 1);
        occupied_[bit >> 6] |= uint64_t{1} << (bit & 63);
        size_t slot = hash & mask_;
        while (slots_[slot].vertex != kNone) slot = (slot + 1) & mask_;
        slots_[slot] = {Fingerprint(hash), vertex};
    }

    template <class Fn>
    void ForEachIn(uint64_t hash, Fn&& fn) const {
        const size_t bit = (hash >> 20) & (occupied_.size() * 64 - 1);
        if (!(occupied_[bit >> 6] & (uint64_t{1} << (bit & 63)))) return;
        const uint32_t print = Fingerprint(hash);
        for (size_t slot = hash & mask_; slots_[slot].vertex != kNone; slot = (slot + 1) & mask_)
            if (slots_[slot].print == print) fn(slots_[slot].vertex);
    }

private:
    struct Slot {
        uint32_t print;
        uint32_t vertex;
    };
    static uint32_t Fingerprint(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

    size_t mask_ = 0;
    std::vector<Slot> slots_;
    std::vector<uint64_t> occupied_;
};

bool WithinTolerance(const Vector3& a, const Vector3& b) {
    return std::fabs(a.x - b.x) < kCoincidentTolerance && std::fabs(a.y - b.y) < kCoincidentTolerance &&
           std::fabs(a.z - b.z) < kCoincidentTolerance;
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> FindCoincidentVertices(std::span<const Vector3> positions) {
    assert(positions.size() < kNone);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    CoincidenceGrid grid(positions.size());
    for (uint32_t i = 0; i < positions.size(); ++i) {
        const Vector3& p = positions[i];
        // A NaN or infinite position is within tolerance of nothing.
        if (!p.IsFinite()) continue;
        double xs[3], ys[3], zs[3];
        const int nx = CoincidenceGrid::Around(CoincidenceGrid::Scaled(p.x), xs);
        const int ny = CoincidenceGrid::Around(CoincidenceGrid::Scaled(p.y), ys);
        const int nz = CoincidenceGrid::Around(CoincidenceGrid::Scaled(p.z), zs);
        uint32_t match = kNone;
        for (int a = 0; a < nx; ++a)
            for (int b = 0; b < ny; ++b)
                for (int c = 0; c < nz; ++c)
                    grid.ForEachIn(CoincidenceGrid::Hash(xs[a], ys[b], zs[c]), [&](uint32_t j) {
                        if (j < match && WithinTolerance(positions[j], p)) match = j;
                    });
        if (match != kNone) {
            pairs.emplace_back(i, match);
        } else {
            grid.Insert(CoincidenceGrid::Hash(xs[0], ys[0], zs[0]), i);
        }
    }
    return pairs;
}

}  // namespace kelvane
