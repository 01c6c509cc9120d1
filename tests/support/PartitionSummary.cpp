/*
 * Reduces a document's skin partitions to plain values that can be compared or printed. Each shape
 * is followed through its skin instance to its partition block, and a shape lacking either is left
 * out. Triangles become sorted corner triples in a set, so their order and winding do not count,
 * and the text form is made from these summaries alone.
 */
#include "support/PartitionSummary.h"

#include <algorithm>
#include <sstream>

#include "nif/Scene.h"
#include "nif/Shape.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"

namespace kelvane::test {

std::vector<ShapePartitions> SummarizePartitions(const NifDocument& doc) {
    std::vector<ShapePartitions> out;
    for (const NiShape* shape : GetShapes(doc)) {
        const auto* instance = doc.GetBlock<NiSkinInstance>(shape->GetSkinInstanceRef());
        if (!instance) continue;
        const auto* block = doc.GetBlock<NiSkinPartition>(instance->skinPartitionRef.index);
        if (!block) continue;
        const auto* dismember = dynamic_cast<const BSDismemberSkinInstance*>(instance);
        const bool shapeIndices = dynamic_cast<const BSTriShape*>(shape) != nullptr;  // packed: shape indices
        ShapePartitions s;
        s.shape = shape->name.text;
        for (size_t p = 0; p < block->partitions.size(); ++p) {
            // Works on a copy, since the document is const and turning strips into triangles
            // changes the partition.
            NiSkinPartition::Partition part = block->partitions[p];
            part.TriangulateStrips();
            PartitionSummary sum;
            // Body parts pair with partitions by position; one without an entry keeps hasBodyPart
            // false and zeros.
            if (dismember && p < dismember->partitions.size()) {
                sum.hasBodyPart = true;
                sum.bodyPart = dismember->partitions[p].bodyPart;
                sum.partFlags = dismember->partitions[p].partFlags;
            }
            sum.numVertices = part.vertexMap.size();
            sum.bones = part.bones;
            const auto& map = part.vertexMap;
            for (const Triangle& t : part.triangles) {
                std::array<uint16_t, 3> c{t.p1, t.p2, t.p3};
                if (!shapeIndices) {
                    if (c[0] >= map.size() || c[1] >= map.size() || c[2] >= map.size()) continue;
                    c = {map[c[0]], map[c[1]], map[c[2]]};
                }
                // Sorting puts equal corners side by side, so two comparisons find a degenerate
                // triangle: 7, 4, 7 becomes 4, 7, 7.
                std::sort(c.begin(), c.end());
                if (c[0] == c[1] || c[1] == c[2]) continue;  // strip joints
                sum.triangles.insert(c);
            }
            s.partitions.push_back(std::move(sum));
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::string DescribePartitions(const std::vector<ShapePartitions>& shapes) {
    std::ostringstream o;
    for (const auto& s : shapes)
        for (size_t p = 0; p < s.partitions.size(); ++p) {
            const PartitionSummary& q = s.partitions[p];
            // std::hex sticks to the stream, so std::dec must follow or the counts would print in
            // hex.
            o << s.shape << " #" << p << " part " << q.bodyPart << " flags 0x" << std::hex << q.partFlags << std::dec
              << ": " << q.triangles.size() << " tris, " << q.numVertices << " verts, " << q.bones.size() << " bones\n";
        }
    return o.str();
}

}  // namespace kelvane::test
