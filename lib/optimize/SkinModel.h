// The skinning of a document as one model: bones, weights, skin transforms and bounds,
// read from the document and written back in a uniform way.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/Math.h"
#include "nif/Document.h"

namespace kelvane {

/// The bone node transforms shared by the skin models made over it: the first document
/// that names a bone fixes its transform (the node's transform to the root node) until
/// the next Reset, and later documents are written back with it. A run creates one (see
/// RunContext) and hands it to every model; nothing else shares it. Safe to use from
/// several threads; what it holds depends on the order documents are registered in.
class BoneRegistry {
public:
    struct Entry {
        TransformTRS transform;
        uint32_t shapeCount = 0;  ///< shapes of loaded models that use the bone
    };

    /// Adds an entry for every bone of every skinned shape of `doc` that is not known yet,
    /// exactly as loading a model from it would, without counting any shape and without
    /// changing the document. A run that works on several files at once registers them
    /// all first, in listing order, so its result does not depend on which file is
    /// cleaned first.
    void Register(const NifDocument& doc);
    std::optional<Entry> Find(const std::string& name) const;
    size_t Size() const;
    /// Forgets every bone (between runs).
    void Reset();

    /// Creates the entry with `transform` when the bone is new, and counts one more shape
    /// using it.
    void Acquire(const std::string& name, const TransformTRS& transform);
    /// Counts one shape fewer; answers how many still use the bone (0 when unknown).
    uint32_t Release(const std::string& name);

private:
    void AddIfNew(const std::string& name, const TransformTRS& transform);

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

class SkinModel {
public:
    /// A model whose bones are kept in `registry`, which must outlive it.
    explicit SkinModel(BoneRegistry& registry) : registry_(&registry) {}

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
        std::map<std::string, uint16_t> boneIndex;
    };
    using Key = std::pair<std::string, int32_t>;

    /// Weights below this are dropped.
    static constexpr float kMinWeight = 0.0001f;

    /// Reads every skinned shape of `doc`. A shape whose skin instance lists a bone that
    /// is not a node is left out (its data could not be written back in line). Always
    /// answers true.
    bool LoadFromDocument(NifDocument& doc);
    /// Writes every shape back into `doc` except those named `skipName`: bone list (a bone
    /// node the document lacks is re-created under the root), node and skin transforms,
    /// weights, bounds, and for packed shapes the per-vertex bone indices and weights.
    void WriteToDocument(NifDocument& doc, const std::string& skipName = {});
    /// At least one loaded shape has bones.
    bool HasShapesWithBones() const { return hasBones_; }
    /// Releases the loaded shapes' bones in the registry and drops them. A bone no shape
    /// uses any more loses its node in the document loaded last, when nothing else in that
    /// document refers to the node and it has no children. The document must still exist.
    void Clear();

    const std::map<Key, Shape>& Shapes() const { return shapes_; }

private:
    BoneRegistry* registry_;
    NifDocument* doc_ = nullptr;
    bool hasBones_ = false;
    std::map<Key, Shape> shapes_;
};

}  // namespace kelvane
