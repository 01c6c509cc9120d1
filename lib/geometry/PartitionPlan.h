// The core of the skin partition rebuild over plain arrays: grows each partition
// breadth-first over its own connected triangles within a bone limit, splitting a
// partition when its next triangle would exceed the limit, and places the triangles no
// partition listed next to a neighbour. The block glue lives in SkinPartitions.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "geometry/Math.h"

namespace kelvane {

/// One weighted bone influence on a vertex; `bone` indexes the skin data's bone list.
struct Influence {
    uint32_t bone = 0;
    float weight = 0.0f;
};

/// A vertex's influences, at most four, held in place: a shape's influences are one flat
/// array, not a list per vertex.
class VertexInfluences {
public:
    static constexpr size_t kMax = 4;
    VertexInfluences() = default;
    /// Keeps the first four.
    VertexInfluences(std::initializer_list<Influence> list) {
        for (const Influence& in : list) push_back(in);
    }
    /// Ignored once four are held.
    void push_back(const Influence& in) {
        if (count_ < kMax) in_[count_++] = in;
    }
    /// Adds `in` among the heaviest four, heaviest first; one of equal weight goes after
    /// those held, so the four are those a stable sort of everything added would put
    /// first, in that order.
    void KeepHeaviest(const Influence& in) {
        size_t at = count_;
        while (at > 0 && in.weight > in_[at - 1].weight) --at;
        if (at >= kMax) return;
        for (size_t i = count_ < kMax ? count_ : kMax - 1; i > at; --i) in_[i] = in_[i - 1];
        in_[at] = in;
        if (count_ < kMax) ++count_;
    }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const Influence& operator[](size_t i) const { return in_[i]; }
    const Influence* begin() const { return in_.data(); }
    const Influence* end() const { return in_.data() + count_; }

private:
    std::array<Influence, kMax> in_{};
    uint32_t count_ = 0;
};

/// One weight of the skin data: `bone` weighs `vertex` by `weight`.
struct BoneWeight {
    uint32_t vertex = 0;
    uint32_t bone = 0;
    float weight = 0.0f;
};

/// A rebuilt partition: shape-vertex map, triangles in shape indices (smallest corner
/// first), bones (ascending, or the stored list it kept), and per mapped vertex four local
/// bone indices and four weights that sum to one (or are all zero).
struct PartitionPlan {
    /// The source partition this one holds triangles of (its body part goes with it), or
    /// -1 for one made only of triangles no partition listed, away from every partition.
    int64_t source = -1;
    /// True for the source partition itself; false for a part split off it or a new one.
    bool kept = false;
    std::vector<uint16_t> vertexMap;
    std::vector<Triangle> triangles;
    std::vector<uint16_t> bones;
    std::vector<std::array<uint8_t, 4>> boneIndices;
    std::vector<std::array<float, 4>> weights;
};

struct PartitionRebuild {
    std::vector<PartitionPlan> partitions;
    /// For each split, in the order they happened: the partition after which a new one
    /// was inserted (its number at that moment).
    std::vector<size_t> splitsAfter;
};

/// Per-vertex influences: every (bone, weight) of the skin data, heaviest first (equal
/// weights keep bone order, and one bone's weights on one vertex the order they are
/// given in), at most four. Entries naming a vertex not below `numVertices` are skipped.
/// Linear in the number of weights; `out` is resized to `numVertices` and its storage,
/// like the working arrays, is reused from call to call.
void GatherInfluences(uint32_t numVertices, std::span<const BoneWeight> weights, std::vector<VertexInfluences>& out);
/// The same from per-bone (vertex, weight) lists.
std::vector<VertexInfluences> GatherInfluences(uint32_t numVertices,
                                               std::span<const std::vector<std::pair<uint32_t, float>>> weightsPerBone);

/// Rebuilds partitions. `shapeTriangles` are the shape's triangles (any corner order);
/// `seedTriangles[p]` is partition p's current triangle list in shape-vertex indices.
/// `boneLimit` 0 means no limit.
///
/// Each shape triangle belongs to the first partition that lists it (a triangle the shape
/// holds twice can belong to two), and a partition only grows over its own triangles, so
/// the partitions keep their triangles; one that needs more bones than the limit is split,
/// the rest of its list going to a new partition right after it. A triangle no partition
/// lists goes to the partition of a neighbour (sharing a corner) that can take its bones,
/// else to a new partition at the end. Only triangles with a corner not below
/// `numVertices` are left out, and no partitions in gives none out.
///
/// `seedBones[p]`, when given, is partition p's stored bone list: a kept partition whose
/// bones it holds, within the limit, keeps it as it is (order and repeats included), so
/// the body-part flags that say which partitions share a bone set stay true. Otherwise the
/// bones are the ones its vertices use, ascending. Entries must name bones of the skin
/// data; the caller checks that.
///
/// Triangle lookup is hashed, so the cost is linear in the number of triangles; the
/// working arrays are sized once per call and kept per thread for the next one.
PartitionRebuild RebuildPartitionPlan(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                                      std::span<const VertexInfluences> influences,
                                      const std::vector<std::vector<Triangle>>& seedTriangles, size_t boneLimit,
                                      std::span<const std::vector<uint16_t>> seedBones = {});

/// The same rebuild finding each partition triangle by a linear search over the shape's
/// triangles: the reference the hashed lookup must agree with (and the benchmark baseline).
PartitionRebuild RebuildPartitionPlanLinear(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                                            std::span<const VertexInfluences> influences,
                                            const std::vector<std::vector<Triangle>>& seedTriangles, size_t boneLimit,
                                            std::span<const std::vector<uint16_t>> seedBones = {});

}  // namespace kelvane
