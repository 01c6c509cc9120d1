// The skinning of a document as one model: bones, weights, skin transforms and bounds,
// read from the document and written back in a uniform way.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/Math.h"
#include "nif/Document.h"

namespace kelvane {

/// A model belongs to one document at a time and takes every bone placement from that
/// document's own nodes, so what it writes back into a file never depends on other files.
class SkinModel {
public:
    /// One bone of one shape.
    struct Bone {
        std::string name;
        /// Vertex index to weight, ascending by vertex, one entry per vertex (a flat list:
        /// a shape has thousands); only weights of at least kMinWeight are written back.
        std::vector<std::pair<uint16_t, float>> weights;
        TransformTRS skinTransform;
        BoundingSphere bounds;
        /// The file placed the bone's node where its skin transform binds it. When not
        /// (head parts keep their bone nodes away from the bind pose), the transform is
        /// not derived from the node and the stored one is written back.
        bool nodeAtBind = true;
    };
    /// One skinned shape, found again by name and then block index.
    struct Shape {
        int32_t blockIndex = -1;
        uint32_t rank = 0;  ///< among the shapes of the same name, in block order
        bool packed = false;
        std::vector<Bone> bones;
        /// The index of the first bone of that name, or -1 (looked up in the list, which
        /// holds a few dozen, rather than kept in a map of its own).
        int32_t BoneIndex(std::string_view name) const {
            for (size_t i = 0; i < bones.size() && i <= 0xFFFF; ++i)
                if (bones[i].name == name) return static_cast<int32_t>(i);
            return -1;
        }
    };
    using Key = std::pair<std::string, int32_t>;

    /// Weights below this are dropped.
    static constexpr float kMinWeight = 0.0001f;

    /// Reads every skinned shape of `doc`. A shape whose skin instance lists a bone that
    /// is not a node is left out (its data could not be written back in line). Always
    /// answers true.
    bool LoadFromDocument(NifDocument& doc);
    /// Writes every shape back into `doc` except those named `skipName`: bone list, skin
    /// transforms (derived from the document's bone nodes where they sit at the bind
    /// pose), weights, bounds, and for packed shapes the per-vertex bone indices and
    /// weights. Bone nodes are not moved. A bone node the document lacks is re-created
    /// under the root at the bind pose its stored skin transform gives, and that skin
    /// transform is written back as it was.
    void WriteToDocument(NifDocument& doc, const std::string& skipName = {});
    /// At least one loaded shape has bones.
    bool HasShapesWithBones() const { return hasBones_; }
    /// Drops the loaded shapes. Each of their bones loses its node in the document loaded
    /// last when nothing else in that document refers to the node and it has no children
    /// (a node a skin instance still lists stays). The document must still exist.
    void Clear();

    const std::map<Key, Shape>& Shapes() const { return shapes_; }

private:
    NifDocument* doc_ = nullptr;
    bool hasBones_ = false;
    std::map<Key, Shape> shapes_;
};

}  // namespace kelvane
