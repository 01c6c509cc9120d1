#include "optimize/SkinModel.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <span>

#include "geometry/Miniball.h"
#include "geometry/PerThread.h"
#include "nif/Geometry.h"
#include "nif/Nodes.h"
#include "nif/Packing.h"
#include "nif/Scene.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/SmallSort.h"

namespace kelvane {
namespace {

bool Usable(float w) { return std::isfinite(w) && w >= SkinModel::kMinWeight; }

/// Whether two skin transforms bind alike: rotation and scale to 1e-3, translation to 1e-3
/// of its size (float error of a bind pose 120 units from the root is about 1e-4).
bool BindsAlike(const TransformTRS& a, const TransformTRS& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(a.rotation.m[r][c] - b.rotation.m[r][c]) <= 1e-3f)) return false;
    if (!(std::fabs(a.scale - b.scale) <= 1e-3f * std::max(1.0f, std::fabs(a.scale)))) return false;
    const float size = 1.0f + std::max(a.translation.Length(), b.translation.Length());
    return (a.translation - b.translation).Length() <= 1e-3f * size;
}

/// The scene graph's parent links, for transforms to the root.
class NodeTree {
public:
    explicit NodeTree(const NifDocument& doc) : doc_(doc) { Rebuild(); }

    void Rebuild() {
        parent_.assign(doc_.NumBlocks(), -1);
        for (uint32_t i = 0; i < doc_.NumBlocks(); ++i) {
            const auto* node = doc_.GetBlock<NiNode>(i);
            if (!node) continue;
            for (int32_t child : node->childRefs.indices)
                if (child >= 0 && static_cast<uint32_t>(child) < parent_.size() && parent_[child] < 0 &&
                    child != static_cast<int32_t>(i))
                    parent_[child] = static_cast<int32_t>(i);
        }
        root_ = doc_.IndexOf(GetRootNode(doc_));
    }

    /// The node's transform into the root node's space (the root's own transform is not
    /// part of it). Parent links that loop end the walk.
    TransformTRS ToRoot(int32_t index) const {
        TransformTRS t;
        size_t steps = 0;
        for (int32_t cur = index; cur >= 0 && cur != root_ && steps <= parent_.size(); ++steps) {
            const auto* obj = doc_.GetBlock<NiAVObject>(cur);
            if (!obj) break;
            t = obj->transform.Compose(t);
            cur = static_cast<size_t>(cur) < parent_.size() ? parent_[cur] : -1;
        }
        return t;
    }

    bool HasChildren(int32_t index) const {
        const auto* node = doc_.GetBlock<NiNode>(index);
        if (!node) return false;
        return std::any_of(node->childRefs.indices.begin(), node->childRefs.indices.end(),
                           [&](int32_t c) { return doc_.GetBlock(c) != nullptr; });
    }

private:
    const NifDocument& doc_;
    std::vector<int32_t> parent_;
    int32_t root_ = -1;
};

int32_t FindNode(const NifDocument& doc, const std::string& name) {
    for (uint32_t i = 0; i < doc.NumBlocks(); ++i)
        if (const auto* node = doc.GetBlock<NiNode>(i); node && node->name.text == name) return static_cast<int32_t>(i);
    return -1;
}

/// A skinned shape the model can hold: its skin instance lists at least one bone and
/// every bone it lists is a node.
struct SkinnedShape {
    NiShape* shape = nullptr;
    int32_t index = -1;
    NiSkinInstance* instance = nullptr;
    NiSkinData* data = nullptr;  ///< may be null
};

std::vector<SkinnedShape> SkinnedShapes(const NifDocument& doc) {
    std::vector<SkinnedShape> out;
    for (NiShape* shape : GetShapes(doc)) {
        auto* instance = doc.GetBlock<NiSkinInstance>(shape->GetSkinInstanceRef());
        if (!instance || instance->boneRefs.indices.empty()) continue;
        const auto& refs = instance->boneRefs.indices;
        if (!std::all_of(refs.begin(), refs.end(), [&](int32_t r) { return doc.GetBlock<NiNode>(r) != nullptr; }))
            continue;
        out.push_back({shape, doc.IndexOf(shape), instance, doc.GetBlock<NiSkinData>(instance->dataRef.index)});
    }
    return out;
}

/// The positions the shape's vertex indices refer to (held by the shape or its data
/// block; good until either changes).
std::span<const Vector3> PositionsOf(const NifDocument& doc, NiShape& shape) {
    if (auto* packed = dynamic_cast<BSTriShape*>(&shape)) return packed->GetPositions();
    if (const auto* data = doc.GetBlock<NiGeometryData>(shape.GetDataRef())) {
        const size_t count = std::min<size_t>(data->vertices.size(), data->numVertices);
        return std::span<const Vector3>(data->vertices).first(count);
    }
    return {};
}

/// The bone's sphere in bone space: the smallest sphere around the vertices it weighs,
/// carried through its skin transform (the radius with the transform's scale). Empty when
/// a weighed vertex is not in the shape.
std::optional<BoundingSphere> BoneBounds(std::span<const Vector3> positions, const SkinModel::Bone& bone) {
    // Reused from bone to bone.
    std::vector<Vector3>& points = PerThread<std::vector<Vector3>>([] { return std::vector<Vector3>{}; });
    points.clear();
    for (const auto& [vertex, weight] : bone.weights) {
        if (!Usable(weight)) continue;
        if (vertex >= positions.size()) return std::nullopt;
        points.push_back(positions[vertex]);
    }
    BoundingSphere sphere = BoundingSphereFromPoints(points);
    sphere.center = bone.skinTransform.Apply(sphere.center);
    sphere.radius *= std::fabs(bone.skinTransform.scale);
    return sphere;
}

/// Skin space to bone space for a bone whose transform to the root is `boneToRoot`, in a
/// shape whose skin data maps the root's space to skin space by `overall`: the inverse of
/// the bone's transform into skin space. This is the form the files keep (a single file
/// written back keeps its skin transforms).
TransformTRS BoneSkinTransform(const TransformTRS& overall, const TransformTRS& boneToRoot) {
    return overall.Compose(boneToRoot).Inverse();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// SkinModel

bool SkinModel::LoadFromDocument(NifDocument& doc) {
    Clear();
    doc_ = &doc;
    const NodeTree tree(doc);
    // Rank among every shape of the same name, skinned or not, as the writer counts them:
    // shapes sorted by name (stably, so block order within a name), numbered per name.
    const std::vector<NiShape*> all = GetShapes(doc);
    std::vector<uint32_t> byName(all.size()), rankOf(all.size());
    for (size_t i = 0; i < all.size(); ++i) byName[i] = static_cast<uint32_t>(i);
    std::stable_sort(byName.begin(), byName.end(),
                     [&](uint32_t a, uint32_t b) { return all[a]->name.text < all[b]->name.text; });
    for (size_t k = 0, run = 0; k < byName.size(); ++k) {
        if (k > 0 && all[byName[k]]->name.text != all[byName[k - 1]]->name.text) run = k;
        rankOf[byName[k]] = static_cast<uint32_t>(k - run);
    }
    size_t at = 0;  // the skinned shapes come in the same order as `all`
    for (const SkinnedShape& s : SkinnedShapes(doc)) {
        while (at < all.size() && all[at] != s.shape) ++at;
        Shape record;
        record.blockIndex = s.index;
        record.rank = at < all.size() ? rankOf[at] : 0;
        record.packed = dynamic_cast<BSTriShape*>(s.shape) != nullptr;
        const TransformTRS overall = s.data ? s.data->skinTransform.ToTRS() : TransformTRS{};
        const auto* packed = dynamic_cast<const BSTriShape*>(s.shape);
        const auto& refs = s.instance->boneRefs.indices;
        record.bones.reserve(refs.size());
        for (size_t i = 0; i < refs.size(); ++i) {
            Bone bone;
            bone.name = doc.GetBlock<NiNode>(refs[i])->name.text;
            const TransformTRS toRoot = tree.ToRoot(refs[i]);
            // A bone past the skin data's records has no data of its own.
            if (s.data && i < s.data->bones.size()) {
                const NiSkinData::BoneData& data = s.data->bones[i];
                bone.skinTransform = data.boneTransform.ToTRS();
                bone.bounds = data.bounds;
                bone.nodeAtBind = BindsAlike(bone.skinTransform, BoneSkinTransform(overall, toRoot));
                if (!packed) {
                    bone.weights.reserve(data.vertexWeights.size());
                    for (const SkinWeight& w : data.vertexWeights)
                        if (Usable(w.weight)) bone.weights.emplace_back(w.index, w.weight);
                    // Ascending by vertex; a vertex listed twice keeps its first weight.
                    auto& list = bone.weights;
                    std::stable_sort(list.begin(), list.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
                    list.erase(std::unique(list.begin(), list.end(),
                                           [](const auto& a, const auto& b) { return a.first == b.first; }),
                               list.end());
                }
            }
            record.bones.push_back(std::move(bone));
        }
        if (packed) {
            // Each bone's list sized once: the slots naming it bound its length.
            std::vector<uint32_t>& slots = PerThread<std::vector<uint32_t>>([] { return std::vector<uint32_t>{}; });
            slots.assign(record.bones.size(), 0);
            for (size_t v = 0; v < packed->vertexData.size() && v <= 0xFFFF; ++v)
                for (int k = 0; k < 4; ++k) {
                    const uint8_t b = packed->vertexData[v].boneIndices[k];
                    if (b < record.bones.size() && packed->vertexData[v].boneWeights[k] != 0.0f) ++slots[b];
                }
            for (size_t b = 0; b < record.bones.size(); ++b) record.bones[b].weights.reserve(slots[b]);
            // A packed shape's weights live in its vertex records: every slot naming a bone
            // with a weight other than 0 (two slots naming one bone add up).
            for (size_t v = 0; v < packed->vertexData.size() && v <= 0xFFFF; ++v) {
                const PackedVertex& pv = packed->vertexData[v];
                for (int k = 0; k < 4; ++k) {
                    const uint8_t b = pv.boneIndices[k];
                    if (b >= record.bones.size() || pv.boneWeights[k] == 0.0f) continue;
                    // Vertices come in ascending order, so each bone's list stays sorted.
                    auto& weights = record.bones[b].weights;
                    if (weights.empty() || weights.back().first != v)
                        weights.emplace_back(static_cast<uint16_t>(v), 0.0f);
                    weights.back().second += pv.boneWeights[k];
                }
            }
        }
        hasBones_ = true;
        shapes_.emplace(Key{s.shape->name.text, s.index}, std::move(record));
    }
    return true;
}

namespace {

/// The model's shape in `doc`: the block it was loaded from when that still holds a shape
/// of the name, else the shape of that name and rank (blocks moved since the load).
NiShape* LocateShape(const NifDocument& doc, const std::string& name, const SkinModel::Shape& record) {
    if (auto* shape = doc.GetBlock<NiShape>(record.blockIndex); shape && shape->name.text == name) return shape;
    uint32_t rank = 0;
    for (NiShape* shape : GetShapes(doc))
        if (shape->name.text == name && rank++ == record.rank) return shape;
    return nullptr;
}

}  // namespace

namespace {

/// The packed records: each vertex's bones in list order, at most four (the heaviest,
/// equal weights in list order). A vertex left with no usable weight keeps its record
/// (zero weights would unbind it). Influences are gathered by a counting sort over the
/// vertices into arrays kept per thread, so no vertex has a list of its own.
void WriteInfluences(const std::vector<SkinModel::Bone>& bones, BSTriShape& packed) {
    struct Influence {
        uint8_t bone;
        float weight;
    };
    const size_t numVertices = packed.vertexData.size();
    const size_t n = std::min<size_t>(bones.size(), 256);
    struct Buffers {
        std::vector<uint32_t> first, fill;
        std::vector<Influence> all;
    };
    Buffers& buffers = PerThread<Buffers>([] { return Buffers{}; });
    std::vector<uint32_t>& first = buffers.first;
    std::vector<uint32_t>& fill = buffers.fill;
    std::vector<Influence>& all = buffers.all;
    first.assign(numVertices + 1, 0);
    for (size_t i = 0; i < n; ++i)
        for (const auto& [vertex, weight] : bones[i].weights)
            if (vertex < numVertices && Usable(weight)) ++first[vertex + 1u];
    for (size_t v = 0; v < numVertices; ++v) first[v + 1] += first[v];
    all.resize(first[numVertices]);
    fill.assign(first.begin(), first.end() - 1);
    for (size_t i = 0; i < n; ++i)
        for (const auto& [vertex, weight] : bones[i].weights)
            if (vertex < numVertices && Usable(weight)) all[fill[vertex]++] = {static_cast<uint8_t>(i), weight};
    for (size_t v = 0; v < numVertices; ++v) {
        Influence* list = all.data() + first[v];
        size_t count = first[v + 1] - first[v];
        if (count == 0) continue;
        if (count > 4) {
            // Heaviest first, equal weights in list order, cut to four, back in list order.
            SmallStableSort(std::span(list, count),
                            [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
            count = 4;
            SmallStableSort(std::span(list, count),
                            [](const Influence& a, const Influence& b) { return a.bone < b.bone; });
        }
        PackedVertex& pv = packed.vertexData[v];
        pv.boneIndices = {};
        pv.boneWeights = {};
        for (size_t k = 0; k < count; ++k) {
            pv.boneIndices[k] = list[k].bone;
            pv.boneWeights[k] = list[k].weight;
        }
    }
}

}  // namespace

void SkinModel::WriteToDocument(NifDocument& doc, const std::string& skipName) {
    NodeTree tree(doc);
    for (auto& [key, record] : shapes_) {
        if (key.first == skipName) continue;
        NiShape* shape = LocateShape(doc, key.first, record);
        if (!shape) continue;
        auto* instance = doc.GetBlock<NiSkinInstance>(shape->GetSkinInstanceRef());
        if (!instance) continue;
        auto* data = doc.GetBlock<NiSkinData>(instance->dataRef.index);
        const TransformTRS overall = data ? data->skinTransform.ToTRS() : TransformTRS{};

        // 1. The bone nodes: the one the instance points at while it carries the bone's
        // name, else the first node of that name, else a new node under the root, placed
        // where the bone's stored skin transform binds it (nothing else in this document
        // says where the bone belongs, and that keeps the skin as it was).
        const size_t n = record.bones.size();
        std::vector<int32_t> nodes(n, -1);
        std::vector<char> recreated(n, 0);
        bool complete = true;
        for (size_t i = 0; i < n && complete; ++i) {
            const Bone& bone = record.bones[i];
            const int32_t current = instance->boneRefs.GetBlockRef(static_cast<int64_t>(i));
            if (const auto* node = doc.GetBlock<NiNode>(current); node && node->name.text == bone.name) {
                nodes[i] = current;
                continue;
            }
            nodes[i] = FindNode(doc, bone.name);
            if (nodes[i] < 0) {
                nodes[i] = AddNodeUnderRoot(doc, bone.name, bone.skinTransform.Compose(overall).Inverse());
                recreated[i] = 1;
                tree.Rebuild();
            }
            complete = nodes[i] >= 0;
        }
        // Without a root a missing bone cannot come back; the shape stays as it was.
        if (!complete) continue;
        instance->boneRefs.SetIndices(nodes);
        if (data) {
            data->bones.resize(n);
            data->numBones = static_cast<uint32_t>(n);
        }

        // 2. Skin transforms, weights and bounds of every bone. A bone whose node sits at
        // its bind pose gets the skin transform that node gives, so every bone of the
        // shape is bound in one uniform way; the nodes themselves stay where they are.

        // A packed shape stores its weights as half floats. Rounding them here, once, puts
        // the same values into the skin data as into the vertex records, so loading the
        // saved file and writing it again finds nothing left to round.
        if (dynamic_cast<BSTriShape*>(shape))
            for (Bone& bone : record.bones)
                for (auto& [vertex, weight] : bone.weights)
                    if (std::isfinite(weight)) weight = HalfToFloat(FloatToHalf(weight));

        const std::span<const Vector3> positions = PositionsOf(doc, *shape);
        for (size_t i = 0; i < n; ++i) {
            Bone& bone = record.bones[i];
            if (!data) continue;
            if (bone.nodeAtBind && !recreated[i])
                bone.skinTransform = BoneSkinTransform(overall, tree.ToRoot(nodes[i]));
            NiSkinData::BoneData& out = data->bones[i];
            out.boneTransform = SkinTransform::FromTRS(bone.skinTransform);
            out.vertexWeights.clear();
            for (const auto& [vertex, weight] : bone.weights)
                if (Usable(weight) && out.vertexWeights.size() < 0xFFFF) out.vertexWeights.push_back({vertex, weight});
            out.numVertices = static_cast<uint16_t>(out.vertexWeights.size());
            if (const auto sphere = BoneBounds(positions, bone)) {
                bone.bounds = *sphere;
                out.bounds = *sphere;
            }
        }

        // 3. The packed records: each vertex's bones in list order, at most four. A vertex
        // left with no usable weight keeps its record (zero weights would unbind it).
        if (auto* packed = dynamic_cast<BSTriShape*>(shape)) WriteInfluences(record.bones, *packed);
    }
}

void SkinModel::Clear() {
    if (doc_) {
        std::set<std::string> done;
        for (const auto& [key, record] : shapes_) {
            for (const Bone& bone : record.bones) {
                if (!done.insert(bone.name).second) continue;
                // Only a node nothing else needs goes: a node still listed by a skin
                // instance, referred to by any block but its parent, or holding children
                // stays, so the document is never left with dangling bones.
                const int32_t index = FindNode(*doc_, bone.name);
                if (index < 0 || NodeTree(*doc_).HasChildren(index)) continue;
                bool needed = false;
                std::vector<int32_t*> refs;
                for (uint32_t b = 0; b < doc_->NumBlocks() && !needed; ++b) {
                    NiObject* block = doc_->GetBlock(b);
                    refs.clear();
                    block->CollectChildRefs(doc_->header.version, refs);
                    block->CollectPointerRefs(doc_->header.version, refs);
                    const auto count = std::count_if(refs.begin(), refs.end(), [&](int32_t* r) { return *r == index; });
                    if (count == 0) continue;
                    const auto* parent = dynamic_cast<const NiNode*>(block);
                    const bool asChild = parent && count == 1 &&
                                         std::find(parent->childRefs.indices.begin(), parent->childRefs.indices.end(),
                                                   index) != parent->childRefs.indices.end();
                    needed = !asChild;
                }
                if (!needed) doc_->DeleteBlock(index);
            }
        }
    }
    shapes_.clear();
    doc_ = nullptr;
    hasBones_ = false;
}

}  // namespace kelvane
