// What a shape's skin partitions hold, in terms that survive a conversion: for each
// partition its body part and flags, its triangles as a set of shape-vertex corner
// triples (winding and corner order ignored), its vertex and bone counts and its bones
// (skin-instance indices).
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "nif/Document.h"

namespace kelvane::test {

struct PartitionSummary {
    bool hasBodyPart = false;  ///< the skin instance is a dismember instance with an entry for it
    uint16_t bodyPart = 0;
    uint16_t partFlags = 0;
    size_t numVertices = 0;
    std::vector<uint16_t> bones;
    std::set<std::array<uint16_t, 3>> triangles;
};

struct ShapePartitions {
    std::string shape;
    std::vector<PartitionSummary> partitions;
};

/// Every skinned shape with a partition block, in shape order. Strips are read as the
/// triangles they make; a legacy shape's partition triangles are mapped through the
/// vertex map (a packed shape's hold shape indices).
std::vector<ShapePartitions> SummarizePartitions(const NifDocument& doc);

/// One line per partition: "shape #p part B flags F: T tris, V verts, N bones".
std::string DescribePartitions(const std::vector<ShapePartitions>& shapes);

}  // namespace kelvane::test
