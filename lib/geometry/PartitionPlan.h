// The core of the skin partition rebuild over plain arrays: grows each partition
// breadth-first over connected triangles within a bone limit, splitting a partition when
// its next triangle would exceed the limit. The block glue lives in SkinPartitions.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/Math.h"

namespace kelvane {

/// One weighted bone influence on a vertex; `bone` indexes the skin data's bone list.
struct Influence {
    uint32_t bone = 0;
    float weight = 0.0f;
};

/// A rebuilt partition: shape-vertex map, triangles in shape indices (smallest corner
/// first), bones in ascending order, and per mapped vertex four local bone indices and
/// four weights that sum to one (or are all zero).
struct PartitionPlan {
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
/// weights keep bone order), at most four. Entries naming a vertex not below
/// `numVertices` are skipped.
std::vector<std::vector<Influence>> GatherInfluences(
    uint32_t numVertices, std::span<const std::vector<std::pair<uint32_t, float>>> weightsPerBone);

/// Rebuilds partitions. `shapeTriangles` are the shape's triangles (any corner order);
/// `seedTriangles[p]` is partition p's current triangle list in shape-vertex indices.
/// `boneLimit` 0 means no limit. Triangle lookup is hashed, so the cost is linear in the
/// number of triangles.
PartitionRebuild RebuildPartitionPlan(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                                      std::span<const std::vector<Influence>> influences,
                                      std::vector<std::vector<Triangle>> seedTriangles, size_t boneLimit);

/// The same rebuild finding each partition triangle by a linear search over the shape's
/// triangles: the reference the hashed lookup must agree with (and the benchmark baseline).
PartitionRebuild RebuildPartitionPlanLinear(uint32_t numVertices, std::span<const Triangle> shapeTriangles,
                                            std::span<const std::vector<Influence>> influences,
                                            std::vector<std::vector<Triangle>> seedTriangles, size_t boneLimit);

}  // namespace kelvane
