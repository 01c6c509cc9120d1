/*
 * Exercises a skin model that is loaded from a NIF document and written back to it, and checks
 * that bone nodes, skin transforms, weights and bounds survive. The helpers find nodes and skins
 * by name and work out bone placements by their own walk, so the expected values do not come from
 * the model. Many tests start from a posed body whose skin transforms are first rebound to its
 * nodes, then compare a document before and after a load and write. Others run over corpus files,
 * damaged skins, or one model reused for two documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "nif/Geometry.h"
#include "nif/Nodes.h"
#include "nif/Scene.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/Convert.h"
#include "optimize/Normals.h"
#include "optimize/SkinModel.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"
#include "support/Scenes.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Scans the blocks in order and returns the first node of that name. Deleting a block shifts the
// indices after it, so callers look a node up again by name instead of keeping its index.
int32_t NodeIndex(const NifDocument& doc, const std::string& name) {
    for (uint32_t i = 0; i < doc.NumBlocks(); ++i)
        if (auto* n = doc.GetBlock<NiNode>(i); n && n->name.text == name) return static_cast<int32_t>(i);
    return -1;
}

// Blocks hold references to children, not to parents, so the parent is found by scanning each
// node's child list. The root, or a node that was taken out of the tree, gives -1.
int32_t ParentOf(const NifDocument& doc, int32_t index) {
    for (uint32_t i = 0; i < doc.NumBlocks(); ++i)
        if (auto* n = doc.GetBlock<NiNode>(i))
            for (int32_t c : n->childRefs.indices)
                if (c == index) return static_cast<int32_t>(i);
    return -1;
}

/// The node's placement in the root node's space, walked here independently of the model.
TransformTRS ToRoot(const NifDocument& doc, int32_t index) {
    // The walk stops before the root's own transform is applied, so the result is in the root's
    // space and a direct child of the root yields its local transform unchanged.
    const int32_t root = doc.IndexOf(GetRootNode(doc));
    TransformTRS t;
    // Each parent is composed on the left of what has been gathered so far: for Bone2 under Bone1,
    // t is first Bone2's transform, then Bone1's composed with it. The loop ends at the root or at
    // a node with no parent, so the chain must have no cycle.
    for (int32_t cur = index; cur >= 0 && cur != root; cur = ParentOf(doc, cur))
        t = doc.GetBlock<NiAVObject>(cur)->transform.Compose(t);
    return t;
}

// Non-owning pointers into a document's blocks, so a Skin must not outlive its document. The
// members fill in from left to right, and a null one means that the chain of references broke
// there.
struct Skin {
    NiShape* shape = nullptr;
    NiSkinInstance* instance = nullptr;
    NiSkinData* data = nullptr;
};

// Follows shape to skin instance to skin data and stops at the first missing link, leaving the
// later pointers null. A null shape gives an entirely empty result.
Skin SkinOf(const NifDocument& doc, NiShape* shape) {
    Skin s{shape};
    if (!shape) return s;
    s.instance = doc.GetBlock<NiSkinInstance>(shape->GetSkinInstanceRef());
    if (s.instance) s.data = doc.GetBlock<NiSkinData>(s.instance->dataRef.index);
    return s;
}

// The nth counter goes down only on a name match, because the comparison short-circuits first.
// With two shapes called "Body" and nth 1, the first match tests 1 == 0 and lowers the counter to
// 0, and the second match is returned. No match gives a Skin of null pointers.
Skin FindSkin(const NifDocument& doc, const std::string& name, int nth = 0) {
    for (NiShape* shape : GetShapes(doc))
        if (shape->name.text == name && nth-- == 0) return SkinOf(doc, shape);
    return {};
}

// Keeps the order of GetShapes, which lets tests pair the results of two copies of one file by
// position. Shapes lacking a skin instance or skin data are left out, so callers may use both
// pointers unchecked.
std::vector<Skin> SkinnedShapes(const NifDocument& doc) {
    std::vector<Skin> out;
    for (NiShape* shape : GetShapes(doc))
        if (Skin s = SkinOf(doc, shape); s.instance && s.data) out.push_back(s);
    return out;
}

// Packed shapes carry their vertices themselves, while the older kind refers to a separate
// geometry data block, which must exist here.
std::vector<Vector3> Positions(const NifDocument& doc, NiShape* shape) {
    if (auto* packed = dynamic_cast<BSTriShape*>(shape)) return packed->GetPositions();
    return doc.GetBlock<NiGeometryData>(shape->GetDataRef())->vertices;
}

// Builds the matrix from the axis-angle (Rodrigues) formula. The axis is taken by value so it can
// be normalized in place, since the formula holds only for a unit axis. An angle of 0 gives c = 1,
// s = 0, t = 0 and so the identity.
Matrix3 Rotation(Vector3 axis, float radians) {
    axis.Normalize();
    const float c = std::cos(radians), s = std::sin(radians), t = 1 - c;
    Matrix3 r;
    const float x = axis.x, y = axis.y, z = axis.z;
    r.m[0][0] = t * x * x + c;
    r.m[0][1] = t * x * y - s * z;
    r.m[0][2] = t * x * z + s * y;
    r.m[1][0] = t * x * y + s * z;
    r.m[1][1] = t * y * y + c;
    r.m[1][2] = t * y * z - s * x;
    r.m[2][0] = t * x * z - s * y;
    r.m[2][1] = t * y * z + s * x;
    r.m[2][2] = t * z * z + c;
    return r;
}

// Returns the largest absolute difference over the scale, the nine rotation entries and the three
// translation components. The limit a test sets is therefore absolute: 1e-4 allows the same drift
// in a translation of 40 as in a rotation entry.
float Difference(const TransformTRS& a, const TransformTRS& b) {
    float d = std::fabs(a.scale - b.scale);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(a.rotation.m[r][c] - b.rotation.m[r][c]));
    d = std::max({d, std::fabs(a.translation.x - b.translation.x), std::fabs(a.translation.y - b.translation.y),
                  std::fabs(a.translation.z - b.translation.z)});
    return d;
}

/// Sets every skin transform of every skinned shape to the bind its bone nodes describe:
/// vertex (skin space) -> root space by the inverse of the overall skin transform, then
/// into the bone's space by the inverse of the bone's placement.
void Rebind(NifDocument& doc) {
    for (const Skin& s : SkinnedShapes(doc)) {
        // The stored skin transform leads from root space to skin space, so its inverse takes a
        // vertex to the root, where the bone placements are measured.
        const TransformTRS skinToRoot = s.data->skinTransform.ToTRS().Inverse();
        for (size_t i = 0; i < s.data->bones.size(); ++i) {
            // Bone records and bone references are parallel lists: record i belongs to the node at
            // reference i, so there must be at least as many references as records.
            const TransformTRS bone = ToRoot(doc, s.instance->boneRefs.indices[i]);
            s.data->bones[i].boneTransform = SkinTransform::FromTRS(bone.Inverse().Compose(skinToRoot));
        }
    }
}

/// The scene's "Body" with posed bones: rotated, Bone2 below Bone1, Bone1 scaled, and an
/// overall skin transform that is not the identity. Skin transforms match the nodes.
/// (Bone1 is scaled.)
std::unique_ptr<NifDocument> PosedBody(int bones = 5) {
    // The bone count must be at least 3, because Bone1 and Bone2 are addressed by name below.
    SceneOptions o;
    o.staticBox = false;
    o.strips = false;
    o.bones = bones;
    auto doc = MakeOldEditionScene(o);
    NiNode* root = GetRootNode(*doc);
    for (int b = 0; b < bones; ++b) {
        auto* node = doc->GetBlock<NiNode>(NodeIndex(*doc, "Bone" + std::to_string(b)));
        // Each bone gets an axis and angle of its own, so mixing up two bones shows in the
        // comparison. Bone 0 turns 0.3 radians about (1, 0, 2) and stands at (-4, 2, 40); bone 4
        // turns 1.5 radians about (1, 4, 2) and stands at (8, 2, 44).
        node->transform.rotation = Rotation({1, float(b), 2}, 0.3f * float(b + 1));
        node->transform.translation = {float(b) * 3 - 4, 2, 40 + float(b)};
    }
    // Skin transforms of scale 2 below it: bone-space spheres are twice the size.
    doc->GetBlock<NiNode>(NodeIndex(*doc, "Bone1"))->transform.scale = 0.5f;
    // Moving Bone2 below Bone1 keeps its local transform but changes its placement in the root, as
    // it now inherits Bone1's rotation, translation and scale.
    const int32_t bone2 = NodeIndex(*doc, "Bone2");
    auto& rootChildren = root->childRefs;
    for (size_t i = 0; i < rootChildren.indices.size(); ++i)
        if (rootChildren.indices[i] == bone2) rootChildren.RemoveBlockRef(static_cast<int64_t>(i));
    doc->GetBlock<NiNode>(NodeIndex(*doc, "Bone1"))->childRefs.AddBlockRef(bone2);
    Skin body = FindSkin(*doc, "Body");
    body.data->skinTransform.rotation = Rotation({0, 1, 1}, 0.5f);
    body.data->skinTransform.translation = {1, -2, 3};
    // Must come after the poses, the new parent and the overall skin transform are set, since it
    // reads all three. Any later change to them would leave the skin transforms out of step with
    // the nodes.
    Rebind(*doc);
    // Handing out a reloaded copy means that the tests start from values which have already been
    // through the file format, so a later save adds no first-time rounding.
    return SaveAndReload(*doc);
}

/// One fresh model over `doc`, as the batch run does per file. `derived` counts the bones
/// whose skin transforms were derived from their nodes, `bones` all of them.
bool RoundTrip(NifDocument& doc, const std::string& skip = {}, size_t* derived = nullptr, size_t* bones = nullptr) {
    SkinModel model;
    model.LoadFromDocument(doc);
    model.WriteToDocument(doc, skip);
    for (const auto& [key, shape] : model.Shapes())
        for (const SkinModel::Bone& bone : shape.bones) {
            if (derived) *derived += bone.nodeAtBind ? 1 : 0;
            if (bones) ++*bones;
        }
    return model.HasShapesWithBones();
}

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one. After a failed save the test goes on with whatever was written.
std::vector<uint8_t> SavedBytes(NifDocument& doc) {
    std::vector<uint8_t> out;
    EXPECT_EQ(doc.SaveToMemory(out), kSaveOk);
    return out;
}

/// Every vertex a bone weighs lies in the bone's sphere (in bone space).
void ExpectBoundsContainWeighedVertices(const NifDocument& doc, const std::string& what) {
    for (const Skin& s : SkinnedShapes(doc)) {
        const std::vector<Vector3> pos = Positions(doc, s.shape);
        for (size_t b = 0; b < s.data->bones.size(); ++b) {
            const NiSkinData::BoneData& bone = s.data->bones[b];
            const TransformTRS t = bone.boneTransform.ToTRS();
            std::vector<uint16_t> weighed;
            // A packed vertex names up to four bones in its own record, whereas an older shape
            // lists the vertices per bone in the skin data. Both are reduced to one list of vertex
            // indices per bone.
            if (auto* packed = dynamic_cast<BSTriShape*>(s.shape)) {
                // Slots of zero weight are skipped, because an unused slot still holds a bone
                // index, often 0, and would otherwise tie the vertex to that bone.
                for (size_t v = 0; v < packed->vertexData.size(); ++v)
                    for (int k = 0; k < 4; ++k)
                        if (packed->vertexData[v].boneIndices[k] == b && packed->vertexData[v].boneWeights[k] != 0)
                            weighed.push_back(static_cast<uint16_t>(v));
            } else {
                for (const SkinWeight& w : bone.vertexWeights) weighed.push_back(w.index);
            }
            // The vertex is taken into bone space first, where the sphere is stored. The slack is
            // partly relative and partly fixed, so it works for large and tiny spheres alike: a
            // radius of 10 allows a distance of 10.0011.
            for (uint16_t v : weighed)
                EXPECT_LE((t.Apply(pos[v]) - bone.bounds.center).Length(), bone.bounds.radius * 1.0001f + 1e-4f)
                    << what << " shape " << s.shape->name.text << " bone " << b << " vertex " << v;
        }
    }
}

}  // namespace

TEST(SkinModel, SingleFileKeepsItsSkinTransformsNodesAndBounds) {
    auto doc = PosedBody();
    // The reference copy is made before the round trip, which changes doc in place.
    auto original = SaveAndReload(*doc);
    size_t derived = 0, bones = 0;
    ASSERT_TRUE(RoundTrip(*doc, {}, &derived, &bones));
    // Every skin transform was recomputed from its node and came out as it was.
    EXPECT_EQ(derived, 5u);
    EXPECT_EQ(bones, 5u);
    const Skin before = FindSkin(*original, "Body"), after = FindSkin(*doc, "Body");
    ASSERT_EQ(after.data->bones.size(), before.data->bones.size());
    for (size_t b = 0; b < before.data->bones.size(); ++b)
        EXPECT_LT(Difference(after.data->bones[b].boneTransform.ToTRS(), before.data->bones[b].boneTransform.ToTRS()),
                  1e-4f)
            << "bone " << b;
    for (uint32_t i = 0; i < original->NumBlocks(); ++i)
        if (auto* node = original->GetBlock<NiNode>(i)) {
            // Node transforms are compared exactly, since the round trip must not touch them. The
            // skin transforms above are recomputed in floating point and get a tolerance instead.
            EXPECT_EQ(doc->GetBlock<NiNode>(i)->transform, node->transform);
        }
    ExpectBoundsContainWeighedVertices(*doc, "posed body");

    // A second pass over the written file, as a later run would make, keeps everything.
    auto written = SaveAndReload(*doc);
    // The result of the first pass is now the reference: the sphere centers and radii must stay
    // put as well, so repeated runs do not let the bounds drift.
    ASSERT_TRUE(RoundTrip(*written));
    const Skin again = FindSkin(*written, "Body");
    for (size_t b = 0; b < after.data->bones.size(); ++b) {
        EXPECT_LT(Difference(again.data->bones[b].boneTransform.ToTRS(), after.data->bones[b].boneTransform.ToTRS()),
                  1e-4f);
        EXPECT_LT((again.data->bones[b].bounds.center - after.data->bones[b].bounds.center).Length(), 1e-4f);
        EXPECT_NEAR(again.data->bones[b].bounds.radius, after.data->bones[b].bounds.radius, 1e-4f);
    }
}

TEST(SkinModel, GameFilesKeepTheirSkinTransformsAndGetTighterBounds) {
    KELVANE_NEED_CORPUS();
    // Head parts (the eyes) keep their bone nodes away from the bind pose; their skin
    // transforms are not derived from the nodes and come back as they were.
    struct Row {
        const char* file;
        bool headPart;
    };
    // Rows cover older and packed shapes, each with body parts and with head parts. The flag
    // decides whether no bone or every bone is expected to be derived from its node.
    for (const auto& [file, headPart] :
         {Row{"le/childbody.nif", false}, Row{"le/malehands_1.nif", false}, Row{"le/troll.nif", false},
          Row{"le/eyeschild.nif", true}, Row{"sse/body1m_0.nif", false}, Row{"sse/maleorchair27.nif", true}}) {
        const auto bytes = ReadFileBytes(test::CorpusDir() + "/" + file);
        NifDocument original, doc;
        // The same bytes are loaded twice, so one copy stays untouched for comparison and block
        // indices agree between the two.
        ASSERT_EQ(original.Load(bytes), kLoadOk) << file;
        ASSERT_EQ(doc.Load(bytes), kLoadOk) << file;
        size_t derived = 0, bones = 0;
        ASSERT_TRUE(RoundTrip(doc, {}, &derived, &bones)) << file;
        // Counts over all shapes of the file, so one bone that takes the wrong path fails the row.
        EXPECT_EQ(derived, headPart ? 0 : bones) << file;
        const auto before = SkinnedShapes(original), after = SkinnedShapes(doc);
        ASSERT_EQ(after.size(), before.size()) << file;
        for (size_t s = 0; s < before.size(); ++s)
            for (size_t b = 0; b < before[s].data->bones.size(); ++b) {
                const auto& was = before[s].data->bones[b];
                const auto& now = after[s].data->bones[b];
                EXPECT_LT(Difference(now.boneTransform.ToTRS(), was.boneTransform.ToTRS()), 1e-4f)
                    << file << " bone " << b;
                // The smallest sphere: never larger than the exporter's.
                EXPECT_LE(now.bounds.radius, was.bounds.radius + 1e-3f) << file << " bone " << b;
            }
        for (uint32_t i = 0; i < original.NumBlocks(); ++i)
            if (auto* node = original.GetBlock<NiNode>(i)) {
                EXPECT_EQ(doc.GetBlock<NiNode>(i)->transform, node->transform) << file;
            }
        ExpectBoundsContainWeighedVertices(doc, file);

        auto written = SaveAndReload(doc);
        // The second pass works on the saved and reloaded result, and its spheres are compared
        // with those of the first pass, not with the exporter's.
        RoundTrip(*written);
        const auto again = SkinnedShapes(*written);
        for (size_t s = 0; s < after.size(); ++s)
            for (size_t b = 0; b < after[s].data->bones.size(); ++b) {
                EXPECT_LT((again[s].data->bones[b].bounds.center - after[s].data->bones[b].bounds.center).Length(),
                          1e-4f)
                    << file << " bone " << b;
                EXPECT_NEAR(again[s].data->bones[b].bounds.radius, after[s].data->bones[b].bounds.radius, 1e-4f)
                    << file;
            }
    }
}

// The limit itself is kept: a weight of 0.0001 stays and 0.00005 goes. NaN and negative weights go
// too. The older and the packed layout are checked separately, because they store weights in
// different places.
TEST(SkinModel, WeightsBelowTheLimitAreDropped) {
    // Legacy shape: the skin data's per-bone lists.
    {
        auto doc = PosedBody();
        Skin body = FindSkin(*doc, "Body");
        // Vertices 0, 1 and 2 each get an entry on either side of the rule: 0.00005 lies below the
        // limit, 0.0001 exactly on it, and the last two are not usable as weights at all.
        body.data->bones[2].vertexWeights.push_back({0, 0.00005f});
        body.data->bones[3].vertexWeights.push_back({1, 0.0001f});
        body.data->bones[4].vertexWeights.push_back({2, std::numeric_limits<float>::quiet_NaN()});
        body.data->bones[4].vertexWeights.push_back({0, -0.5f});
        auto loaded = SaveAndReload(*doc);
        ASSERT_TRUE(RoundTrip(*loaded));
        auto written = SaveAndReload(*loaded);
        body = FindSkin(*written, "Body");
        // An empty result means that the bone no longer lists the vertex, which differs from
        // listing it with weight 0.
        auto weightOf = [&](size_t bone, uint16_t vertex) -> std::optional<float> {
            for (const SkinWeight& w : body.data->bones[bone].vertexWeights)
                if (w.index == vertex) return w.weight;
            return std::nullopt;
        };
        EXPECT_FALSE(weightOf(2, 0));
        EXPECT_EQ(weightOf(3, 1), 0.0001f);
        EXPECT_FALSE(weightOf(4, 2));
        EXPECT_FALSE(weightOf(4, 0));
        // Dropping the tiny and negative entries of vertex 0 must not rescale what it keeps, so
        // its weight in bone 0 is expected at exactly 0.75.
        EXPECT_EQ(weightOf(0, 0), 0.75f);
        // The stored count has to follow the list after entries are removed, or the two would
        // disagree in the written skin data.
        for (const auto& bone : body.data->bones) EXPECT_EQ(bone.numVertices, bone.vertexWeights.size());
    }
    // Packed shape: the weights in the vertex records.
    {
        // Stands after the older layout's block, which needs no corpus and has already run by this
        // point.
        KELVANE_NEED_CORPUS();
        NifDocument doc;
        ASSERT_EQ(doc.Load(ReadFileBytes(test::CorpusDir() + "/sse/body1m_0.nif")), kLoadOk);
        auto* packed = dynamic_cast<BSTriShape*>(SkinnedShapes(doc).front().shape);
        ASSERT_NE(packed, nullptr);
        PackedVertex& v0 = packed->vertexData[0];
        // Three used slots around the limit: bones 0 and 1 stay, and bone 2 with 0.00005 is
        // dropped.
        v0.boneIndices = {0, 1, 2, 0};
        v0.boneWeights = {0.99985f, 0.0001f, 0.00005f, 0.0f};
        PackedVertex& v1 = packed->vertexData[1];
        v1.boneIndices = {3, 4, 0, 0};
        v1.boneWeights = {0.00004f, 0.0f, 0.0f, 0.0f};  // nothing usable: the record stays
        // Taken by value, because v1 is a reference into the shape that the round trip rewrites.
        const PackedVertex v1Before = v1;
        const PackedVertex v2Before = packed->vertexData[2];
        ASSERT_TRUE(RoundTrip(doc));
        // The dropped slot is cleared in both arrays: bone indices {0, 1, 2, 0} become {0, 1, 0,
        // 0}, and the third weight becomes 0.
        EXPECT_EQ(packed->vertexData[0].boneIndices, (std::array<uint8_t, 4>{0, 1, 0, 0}));
        // Packed weights are half floats on disk; the model rounds them once, as saved.
        const auto half = [](float w) { return HalfToFloat(FloatToHalf(w)); };
        EXPECT_EQ(packed->vertexData[0].boneWeights, (std::array<float, 4>{half(0.99985f), half(0.0001f), 0, 0}));
        EXPECT_EQ(packed->vertexData[1], v1Before);
        // An ordinary vertex keeps its bones and weights (in bone-list order).
        float total = 0;
        // The slots may come back in another order, so the sums of the four weights are compared
        // and not the slots one by one.
        for (int k = 0; k < 4; ++k) total += packed->vertexData[2].boneWeights[k];
        float totalBefore = 0;
        for (int k = 0; k < 4; ++k) totalBefore += v2Before.boneWeights[k];
        EXPECT_NEAR(total, totalBefore, 1e-6f);
        auto reloaded = SaveAndReload(doc);
        EXPECT_NE(reloaded, nullptr);
    }
}

TEST(SkinModel, SecondRoundTripOfASavedFileChangesNoByte) {
    // Converted weights are floats in memory and half floats on disk: the skin data must get
    // the rounded values the first time, or the next run rewrites them.
    KELVANE_NEED_CORPUS();
    for (const char* name : {"malehands_1.nif", "glassbowskinned.nif"}) {
        NifDocument doc;
        ASSERT_EQ(doc.Load(ReadFileBytes(test::CorpusDir() + "/le/" + name)), kLoadOk) << name;
        OptimizerOptions options;  // the Special Edition
        OptimizeResult result;
        // Conversion runs once, before the first round trip. The second run repeats the round trip
        // alone, so a byte that differs comes from the model and not from converting again.
        ConvertForTarget(doc, result, options);
        ASSERT_TRUE(RoundTrip(doc)) << name;
        std::vector<uint8_t> first, second;
        ASSERT_EQ(doc.SaveToMemory(first), kSaveOk);
        NifDocument again;
        // Loads the saved bytes instead of going on with the document in memory, since the weights
        // have been rounded to half floats there.
        ASSERT_EQ(again.Load(first), kLoadOk);
        ASSERT_TRUE(RoundTrip(again));
        ASSERT_EQ(again.SaveToMemory(second), kSaveOk);
        EXPECT_TRUE(first == second) << name;
    }
}

TEST(SkinModel, MissingBoneNodeIsRecreatedWhereItsSkinBindsIt) {
    auto doc = PosedBody();
    // Bone3 hangs directly below the root, so its placement in the root equals its local transform
    // and can be compared with the transform of the new node later.
    const TransformTRS placed = ToRoot(*doc, NodeIndex(*doc, "Bone3"));
    const auto original = SaveAndReload(*doc);
    SkinModel model;
    // Must come before the node is deleted: the model has to know the bone's name and skin
    // transform from the intact document.
    model.LoadFromDocument(*doc);
    // The node goes between load and write, so the stored skin transform is all that
    // tells where the bone belongs; every block after it moves down one place.
    doc->DeleteBlock(NodeIndex(*doc, "Bone3"));
    ASSERT_EQ(NodeIndex(*doc, "Bone3"), -1);
    model.WriteToDocument(*doc);

    const int32_t node = NodeIndex(*doc, "Bone3");
    ASSERT_GE(node, 0);
    // The recreated node is attached to the root, so its own transform is also its placement
    // there.
    EXPECT_EQ(ParentOf(*doc, node), doc->IndexOf(GetRootNode(*doc)));
    const Skin body = FindSkin(*doc, "Body"), before = FindSkin(*original, "Body");
    // The bone keeps its position 3 in the skin's list even if the new node has another block
    // index than the old one. Vertex weights refer to that position.
    EXPECT_EQ(body.instance->boneRefs.indices[3], node);
    EXPECT_EQ(body.instance->boneRefs.indices.size(), 5u);
    // The bone keeps its skin transform as stored, bit for bit, and its new node sits
    // where that transform binds it: where the deleted node was.
    EXPECT_EQ(body.data->bones[3].boneTransform, before.data->bones[3].boneTransform);
    EXPECT_LT(Difference(doc->GetBlock<NiNode>(node)->transform, placed), 1e-4f);
    // The other bones and their nodes stay as they were.
    for (int b : {0, 1, 2, 4}) {
        // Nodes are looked up by name in each document, because the deletion shifted block indices
        // and the two no longer match.
        const std::string name = "Bone" + std::to_string(b);
        EXPECT_EQ(doc->GetBlock<NiNode>(NodeIndex(*doc, name))->transform,
                  original->GetBlock<NiNode>(NodeIndex(*original, name))->transform);
        EXPECT_LT(Difference(body.data->bones[b].boneTransform.ToTRS(), before.data->bones[b].boneTransform.ToTRS()),
                  1e-4f);
    }

    auto reloaded = SaveAndReload(*doc);
    EXPECT_GE(NodeIndex(*reloaded, "Bone3"), 0);
    EXPECT_EQ(FindSkin(*reloaded, "Body").instance->boneRefs.indices.size(), 5u);
}

TEST(SkinModel, FileWithoutSkinnedShapesIsLeftAsItWas) {
    KELVANE_NEED_CORPUS();
    SceneOptions o;
    o.skinned = false;
    auto scene = MakeOldEditionScene(o);
    NifDocument corpus;
    ASSERT_EQ(corpus.Load(ReadFileBytes(test::CorpusDir() + "/le/cheesewedge01.nif")), kLoadOk);
    // One generated scene and one corpus file, both without skins: the model must report no bones,
    // and saving must give the same bytes as before.
    for (NifDocument* doc : {scene.get(), &corpus}) {
        const auto before = SavedBytes(*doc);
        EXPECT_FALSE(RoundTrip(*doc));
        EXPECT_EQ(SavedBytes(*doc), before);
    }
}

TEST(SkinModel, EachFileKeepsItsOwnSkeleton) {
    // Two files whose bones share names: the second has Bone0 elsewhere, with skin
    // transforms that match. Whatever was cleaned before, each keeps its own placement.
    auto first = PosedBody();
    auto second = PosedBody();
    // Moves Bone0 by 5 along x and rebinds, so the second file is consistent in itself but
    // disagrees with the first about the same bone name.
    second->GetBlock<NiNode>(NodeIndex(*second, "Bone0"))->transform.translation.x += 5;
    Rebind(*second);
    // Both orders are run, so a skeleton carried over from whichever file came first would show up
    // in the other.
    for (bool secondFirst : {false, true}) {
        auto a = SaveAndReload(*first), b = SaveAndReload(*second);
        SkinModel model;
        if (secondFirst) RoundTrip(*b);
        RoundTrip(*a);
        // Loading the second file and then the first leaves the model holding the first alone. If
        // Bone0 of the earlier load survived, the write below would put it 5 units off.
        model.LoadFromDocument(*b);  // one model over both files in turn
        model.LoadFromDocument(*a);
        model.WriteToDocument(*a);
        if (!secondFirst) RoundTrip(*b);
        for (auto [doc, was] : {std::pair{a.get(), first.get()}, std::pair{b.get(), second.get()}}) {
            const Skin now = FindSkin(*doc, "Body"), before = FindSkin(*was, "Body");
            for (int bone = 0; bone < 5; ++bone) {
                const std::string name = "Bone" + std::to_string(bone);
                EXPECT_EQ(doc->GetBlock<NiNode>(NodeIndex(*doc, name))->transform,
                          was->GetBlock<NiNode>(NodeIndex(*was, name))->transform)
                    << name << (doc == a.get() ? " of the first file" : " of the second file");
                EXPECT_LT(Difference(now.data->bones[bone].boneTransform.ToTRS(),
                                     before.data->bones[bone].boneTransform.ToTRS()),
                          1e-4f)
                    << name << (doc == a.get() ? " of the first file" : " of the second file");
            }
        }
    }
}

TEST(SkinModel, ShapesOfOneNameAreEachWrittenBack) {
    auto doc = PosedBody();
    // A second "Body" with a skin of its own, placed after the first.
    Skin body = FindSkin(*doc, "Body");
    auto data = body.data->Clone();
    auto* dataCopy = static_cast<NiSkinData*>(data.get());
    // A weight below the limit marks the copy. It disappears only if the second shape is itself
    // written back, so a model that handled just the first "Body" would leave it in place.
    dataCopy->bones[1].vertexWeights.push_back({4, 0.00005f});
    auto instance = body.instance->Clone();
    // Blocks are added from the bottom up, data, then instance, then shape, because each needs the
    // index that the document gave to the one it refers to.
    static_cast<NiSkinInstance*>(instance.get())->dataRef.index = doc->AddBlock(std::move(data));
    auto shape = body.shape->Clone();
    static_cast<NiShape*>(shape.get())->SetSkinInstanceRef(doc->AddBlock(std::move(instance)));
    GetRootNode(*doc)->childRefs.AddBlockRef(doc->AddBlock(std::move(shape)));
    auto loaded = SaveAndReload(*doc);

    SkinModel model;
    model.LoadFromDocument(*loaded);
    EXPECT_EQ(model.Shapes().size(), 2u);
    // Each is known by its rank among the shapes of that name, in block order.
    std::vector<std::pair<int32_t, uint32_t>> ranks;
    // The model's own order follows its keys, so the pairs are sorted by block index before the
    // ranks are checked.
    for (const auto& [key, record] : model.Shapes()) ranks.push_back({record.blockIndex, record.rank});
    std::sort(ranks.begin(), ranks.end());
    ASSERT_EQ(ranks.size(), 2u);
    EXPECT_EQ(ranks[0].second, 0u);
    EXPECT_EQ(ranks[1].second, 1u);
    model.WriteToDocument(*loaded);
    // An nth of 1 picks the second "Body", the one that carries the marked weight.
    const Skin second = FindSkin(*loaded, "Body", 1);
    ASSERT_NE(second.data, nullptr);
    for (const SkinWeight& w : second.data->bones[1].vertexWeights) EXPECT_NE(w.weight, 0.00005f);
    ExpectBoundsContainWeighedVertices(*loaded, "duplicate names");

    // The skip name skips every shape of that name.
    auto skipped = SaveAndReload(*doc);
    // Since this copy still holds the marked weight, a "Body" that was not skipped would lose it
    // and change the bytes.
    const auto before = SavedBytes(*skipped);
    RoundTrip(*skipped, "Body");
    EXPECT_EQ(SavedBytes(*skipped), before);
}

TEST(SkinModel, DamagedSkinsAreWrittenBackWithoutHarm) {
    // One kind of damage and what is expected of it. When modelled is false, the model must find
    // no shape with bones and leave the document's bytes alone.
    struct Row {
        const char* what;
        std::function<void(NifDocument&, Skin&)> damage;
        bool modelled;
    };
    const Row rows[] = {
        {"fewer skin records than bones", [](NifDocument&, Skin& s) { s.data->bones.pop_back(); }, true},
        {"weight on a vertex past the vertex count",
         [](NifDocument&, Skin& s) {
             // Index 900 lies past the body's vertices, so the position of that vertex cannot be
             // read to size a sphere.
             s.data->bones[0].vertexWeights.push_back({900, 0.5f});
         },
         true},
        {"bone reference at a block that is no node",
         [](NifDocument&, Skin& s) { s.instance->boneRefs.indices[2] = s.instance->dataRef.index; }, false},
        {"bone nodes that are each other's parent",
         [](NifDocument& doc, Skin& s) {
             // Bone0 and Bone1 each list the other as a child and are then taken out of the root's
             // list, so walking up from either one never arrives at the root.
             auto* b0 = doc.GetBlock<NiNode>(s.instance->boneRefs.indices[0]);
             auto* b1 = doc.GetBlock<NiNode>(s.instance->boneRefs.indices[1]);
             b0->childRefs.AddBlockRef(s.instance->boneRefs.indices[1]);
             b1->childRefs.AddBlockRef(s.instance->boneRefs.indices[0]);
             auto& rootChildren = GetRootNode(doc)->childRefs;
             std::erase_if(rootChildren.indices, [&](int32_t r) {
                 return r == s.instance->boneRefs.indices[0] || r == s.instance->boneRefs.indices[1];
             });
             // The erase works on the index vector directly, so the stored count has to be brought
             // in line by hand.
             rootChildren.count = static_cast<int32_t>(rootChildren.indices.size());
         },
         true},
    };
    for (const Row& row : rows) {
        // Each row starts from a new document, so damage does not add up from row to row.
        auto doc = PosedBody();
        Skin body = FindSkin(*doc, "Body");
        const BoundingSphere bone0Bounds = body.data->bones[0].bounds;
        row.damage(*doc, body);
        const auto before = SavedBytes(*doc);
        EXPECT_EQ(RoundTrip(*doc), row.modelled) << row.what;
        if (!row.modelled) {
            EXPECT_EQ(SavedBytes(*doc), before) << row.what;
            continue;
        }
        // Looked up afresh, so that the checks read what the document holds after the write.
        body = FindSkin(*doc, "Body");
        // This also covers the row with a missing record: four records against five references
        // must end up equal in number.
        EXPECT_EQ(body.data->bones.size(), body.instance->boneRefs.indices.size()) << row.what;
        // Picks the row by its description, so the text here and in the table must be changed
        // together.
        if (std::string(row.what) == "weight on a vertex past the vertex count") {
            EXPECT_EQ(body.data->bones[0].bounds, bone0Bounds) << row.what;  // not recomputed
        }
        for (const auto& bone : body.data->bones) {
            EXPECT_TRUE(bone.bounds.center.IsFinite() && std::isfinite(bone.bounds.radius)) << row.what;
            EXPECT_TRUE(bone.boneTransform.translation.IsFinite()) << row.what;
        }
        std::vector<uint8_t> bytes;
        ASSERT_EQ(doc->SaveToMemory(bytes), kSaveOk) << row.what;
        NifDocument reloaded;
        EXPECT_EQ(reloaded.Load(bytes), kLoadOk) << row.what;
    }
}

TEST(SkinModel, ReloadingAModelKeepsBonesTheEarlierDocumentStillUses) {
    auto first = PosedBody();
    auto second = PosedBody();
    SkinModel model;
    model.LoadFromDocument(*first);
    model.LoadFromDocument(*second);  // releases the first document's bones
    // Dropping the first document's bones from the model must not remove the nodes themselves, as
    // they belong to the document and its skin still refers to them.
    for (int b = 0; b < 5; ++b) EXPECT_GE(NodeIndex(*first, "Bone" + std::to_string(b)), 0);
    EXPECT_EQ(FindSkin(*first, "Body").instance->boneRefs.indices.size(), 5u);
    auto reloaded = SaveAndReload(*first);
    EXPECT_NE(reloaded, nullptr);
    // The model has to stay usable for the second document after the switch.
    model.WriteToDocument(*second);
    EXPECT_TRUE(model.HasShapesWithBones());
}

TEST(SkinModel, CleanUpAndSmoothingPassesOverTheWholeCorpus) {
    KELVANE_NEED_CORPUS();
    // The batch run's passes over every file that loads: the skin round trip, then normals
    // and tangents for every shape. Nothing may turn NaN, and every file must save and
    // load again.
    size_t files = 0;
    for (const char* folder : {"le", "sse", "other"})
        for (const auto& entry : std::filesystem::directory_iterator(test::CorpusDir() + "/" + folder)) {
            NifDocument doc;
            // A file that does not load is passed over without failing; the count at the end keeps
            // this from hiding a corpus that hardly loads.
            if (doc.Load(ReadFileBytes(entry.path().string())) != kLoadOk) continue;
            ++files;
            const std::string what = entry.path().filename().string();
            RoundTrip(doc);
            for (NiShape* shape : GetShapes(doc)) {
                CalcShapeNormals(doc, *shape, 60.0f, true);
                CalcShapeTangents(doc, *shape);
                std::vector<Vector3> values;
                // Packed shapes hold normals, tangents and bitangents themselves, older ones in
                // their geometry data. A shape with neither leaves the list empty and passes.
                if (auto* packed = dynamic_cast<BSTriShape*>(shape)) {
                    values = packed->rawNormals;
                    values.insert(values.end(), packed->rawTangents.begin(), packed->rawTangents.end());
                    values.insert(values.end(), packed->rawBitangents.begin(), packed->rawBitangents.end());
                } else if (auto* data = doc.GetBlock<NiGeometryData>(shape->GetDataRef())) {
                    values = data->normals;
                    values.insert(values.end(), data->tangents.begin(), data->tangents.end());
                    values.insert(values.end(), data->bitangents.begin(), data->bitangents.end());
                }
                // ASSERT ends the whole test at the first bad value, so one broken shape does not
                // produce a failure for each of its vertices.
                for (const Vector3& v : values) ASSERT_TRUE(v.IsFinite()) << what << " shape " << shape->name.text;
            }
            for (const Skin& s : SkinnedShapes(doc))
                for (const auto& bone : s.data->bones)
                    EXPECT_TRUE(bone.bounds.center.IsFinite() && std::isfinite(bone.bounds.radius)) << what;
            std::vector<uint8_t> bytes;
            ASSERT_EQ(doc.SaveToMemory(bytes), kSaveOk) << what;
            NifDocument again;
            EXPECT_EQ(again.Load(bytes), kLoadOk) << what;
        }
    // Without a lower bound, a corpus of empty folders would pass with nothing checked.
    EXPECT_GT(files, 30u);
}
