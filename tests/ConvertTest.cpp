/*
 * Runs whole scenes through the conversion between the two Skyrim editions and checks what comes
 * out: geometry, skin weights, partitions, shape names and the result report. The tests build a
 * small document in memory, record what they need from it, convert it in place and compare, in
 * several cases after saving and loading the bytes again. The helpers reduce triangles and weights
 * to ordered sets and maps, so the comparisons hold however the blocks store them. The later tests
 * call the shape renaming and the partition rebuilding directly, setting header versions and
 * partition lists by hand to reach cases the built scene lacks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "nif/Geometry.h"
#include "nif/Scene.h"
#include "nif/Shaders.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/Convert.h"
#include "optimize/ShapeNames.h"
#include "optimize/SkinPartitions.h"
#include "support/NifBuilder.h"
#include "support/PartitionSummary.h"
#include "support/Scenes.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Only 100 selects SSE; any other number gives LE. Parallax removal is on, which is why the tests
// expect the Plane shape to lose it.
OptimizerOptions Target(uint32_t stream) {
    OptimizerOptions o;
    o.targetGame = stream == 100 ? TargetGame::SSE : TargetGame::LE;
    o.removeParallax = true;
    o.calcBounds = true;
    return o;
}

// The first shape with the name decides: if it is not a T the result is null, even when a later
// shape of that name would fit. A null therefore means either a missing shape or one of the wrong
// type, which the conversion tests use to check the type and the name at once. The pointer belongs
// to the document.
template <class T = NiShape>
T* FindShape(const NifDocument& doc, const std::string& name) {
    for (NiShape* s : GetShapes(doc))
        if (s->name.text == name) return dynamic_cast<T*>(s);
    return nullptr;
}

// The set ignores the order of the triangles, and Turned() is applied to each one before it is
// stored, so both sides of a comparison are in the same form. Repeated triangles collapse into one
// entry, so the size of the set can be below the shape's triangle count.
std::set<std::array<uint16_t, 3>> TriangleSet(const NiShape& s) {
    std::vector<Triangle> tris;
    s.GetTriangles(tris);
    std::set<std::array<uint16_t, 3>> out;
    for (Triangle t : tris) {
        t = t.Turned();
        out.insert({t.p1, t.p2, t.p3});
    }
    return out;
}

/// Per vertex: bone name to weight, from the skin data (legacy) or the packed records.
std::map<uint16_t, std::map<int32_t, float>> WeightsFromSkinData(const NifDocument& doc, const NiShape& s) {
    // The inner key is the bone's position in the skin data's bone list, not its name. Two results
    // are therefore equal only if the bones also kept their order.
    std::map<uint16_t, std::map<int32_t, float>> out;
    auto* inst = doc.GetBlock<NiSkinInstance>(s.GetSkinInstanceRef());
    auto* data = inst ? doc.GetBlock<NiSkinData>(inst->dataRef.index) : nullptr;
    // A shape without a skin instance or skin data gives an empty map rather than a failure.
    if (!data) return out;
    for (size_t b = 0; b < data->bones.size(); ++b)
        for (const SkinWeight& w : data->bones[b].vertexWeights) out[w.index][static_cast<int32_t>(b)] = w.weight;
    return out;
}

}  // namespace

TEST(Convert, OldEditionToSpecialEditionAndBack) {
    auto doc = MakeOldEditionScene();
    const auto* boxData = doc->GetBlock<NiGeometryData>(FindShape(*doc, "Box")->GetDataRef());
    // These are copies because the conversion changes the document in place, and the block that
    // boxData points to is of a kind that must be gone afterwards.
    const std::vector<Vector3> boxPositions = boxData->vertices;
    const std::vector<Vector2> boxUVs = boxData->uvSets[0];
    const auto boxTris = TriangleSet(*FindShape(*doc, "Box"));
    const auto planeTris = TriangleSet(*FindShape(*doc, "Plane"));
    const auto bodyWeights = WeightsFromSkinData(*doc, *FindShape(*doc, "Body"));

    OptimizeResult r;
    ConvertForTarget(*doc, r, Target(100));
    ASSERT_FALSE(r.versionMismatch);
    EXPECT_FALSE(r.Failed());
    // The report must name exactly the shape whose colours were dropped. Box starts with colours
    // that carry nothing, and the reloaded shape is checked below to have none.
    EXPECT_EQ(r.Shapes("vertex-colors"), (std::vector<std::string>{"Box"}));
    EXPECT_EQ(r.Shapes("parallax"), (std::vector<std::string>{"Plane"}));
    EXPECT_TRUE(r.Shapes("model-space-normals").empty());

    std::vector<uint8_t> bytes;
    auto sse = SaveAndReload(*doc, &bytes);
    EXPECT_EQ(sse->header.version.streamVersion, 100u);
    // The names are looked up in the header's type table, so a legacy type left listed there fails
    // even if no block uses it.
    for (const char* type : {"NiTriShape", "NiTriStrips", "NiTriShapeData", "NiTriStripsData"})
        EXPECT_TRUE(std::find(sse->header.blockTypes.begin(), sse->header.blockTypes.end(), type) ==
                    sse->header.blockTypes.end())
            << type;

    auto* box = FindShape<BSTriShape>(*sse, "Box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetPositions(), boxPositions);  // full floats at stream 100
    EXPECT_FALSE(box->HasVertexColors());
    ASSERT_NE(box->GetUVs(), nullptr);
    // Positions must match exactly, but texture coordinates get a tolerance of 1e-3, which leaves
    // room for rounding when they are packed.
    for (size_t i = 0; i < boxUVs.size(); ++i) {
        EXPECT_NEAR((*box->GetUVs())[i].x, boxUVs[i].x, 1e-3f);
        EXPECT_NEAR((*box->GetUVs())[i].y, boxUVs[i].y, 1e-3f);
    }
    EXPECT_EQ(TriangleSet(*box), boxTris);
    auto* plane = FindShape<BSTriShape>(*sse, "Plane");
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(TriangleSet(*plane), planeTris);
    auto* planeShader = dynamic_cast<BSLightingShaderProperty*>(GetShaderProperty(*sse, plane));
    ASSERT_NE(planeShader, nullptr);
    // The report alone is not enough: the shader itself must have type 0 and the 0x800 bit
    // cleared.
    EXPECT_EQ(planeShader->GetShaderType(), 0u);
    EXPECT_EQ(planeShader->shaderFlags1 & 0x800, 0u);

    auto* body = FindShape<BSTriShape>(*sse, "Body");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->IsSkinned());
    EXPECT_EQ(WeightsFromSkinData(*sse, *body), bodyWeights);
    // Every vertex carries its two weights in its record, against the skin's bone list.
    ASSERT_EQ(body->vertexData.size(), bodyWeights.size());
    // Slots with zero weight are skipped, since the index in an unused slot would otherwise add a
    // bone the vertex does not have. The sizes are compared first. After that got[bone] yields 0
    // for a missing bone, so a record with bones 5 and 7 where 5 and 6 are expected fails on bone
    // 6.
    for (const auto& [v, weights] : bodyWeights) {
        const PackedVertex& pv = body->vertexData[v];
        std::map<int32_t, float> got;
        for (int k = 0; k < 4; ++k)
            if (pv.boneWeights[k] > 0) got[pv.boneIndices[k]] += pv.boneWeights[k];
        ASSERT_EQ(got.size(), weights.size()) << v;
        for (const auto& [bone, w] : weights) EXPECT_NEAR(got[bone], w, 1e-3f) << v;
    }
    // The expected triangles come from a freshly built scene, because the first one has already
    // been converted.
    EXPECT_EQ(TriangleSet(*body), TriangleSet(*FindShape(*MakeOldEditionScene(), "Body")));

    // And back to the old edition.
    OptimizeResult back;
    // This converts the reloaded document, not the one in memory, so the way back starts from what
    // was really written. A second result object keeps the first run's report out of the checks.
    ConvertForTarget(*sse, back, Target(83));
    ASSERT_FALSE(back.versionMismatch);
    auto le = SaveAndReload(*sse);
    auto* box2 = FindShape<NiTriShape>(*le, "Box");
    ASSERT_NE(box2, nullptr);
    EXPECT_EQ(le->GetBlock<NiGeometryData>(box2->GetDataRef())->vertices, boxPositions);
    EXPECT_EQ(TriangleSet(*box2), boxTris);
    auto* body2 = FindShape<NiTriShape>(*le, "Body");
    ASSERT_NE(body2, nullptr);
    EXPECT_EQ(WeightsFromSkinData(*le, *body2), bodyWeights);
    EXPECT_EQ(TriangleSet(*body2), TriangleSet(*FindShape(*MakeOldEditionScene(), "Body")));
    // Partition triangles are local again, and cover the shape.
    auto* part = le->GetBlock<NiSkinPartition>(
        le->GetBlock<NiSkinInstance>(body2->GetSkinInstanceRef())->skinPartitionRef.index);
    ASSERT_NE(part, nullptr);
    size_t tris = 0;
    for (const auto& p : part->partitions) {
        EXPECT_TRUE(p.trianglesCopy.empty());
        // A partition's triangles index its vertexMap, which leads on to the shape's vertices, so
        // a corner has to lie below the map's size.
        for (const Triangle& t : p.triangles) EXPECT_LT(t.p3, p.vertexMap.size());
        tris += p.triangles.size();
    }
    // The sum over the partitions equals the number of distinct triangles, so a triangle that was
    // lost, or listed in two partitions, would show here.
    EXPECT_EQ(tris, TriangleSet(*body2).size());
}

// Checks which source versions are accepted, and that a refused document keeps its block count and
// stream version.
TEST(Convert, VersionGate) {
    struct Row {
        uint32_t stream, user, file, target;
        // Only the third row converts. It shares user version 11 with the last row, which is
        // refused, so the difference lies in the stream: 83 can go to 100, 34 cannot.
        bool mismatch;
    } rows[] = {
        {100, 12, 0x14020007, 100, true},  // already the target edition
        {83, 12, 0x14020007, 83, true},
        {83, 11, 0x14020007, 100, false},  // user versions are not compared
        {34, 11, 0x14020007, 100, true},
    };
    for (const Row& row : rows) {
        auto doc = MakeOldEditionScene({.skinned = false});
        doc->header.version.streamVersion = row.stream;
        doc->header.version.userVersion = row.user;
        const size_t blocks = doc->NumBlocks();
        OptimizeResult r;
        ConvertForTarget(*doc, r, Target(row.target));
        EXPECT_EQ(r.versionMismatch, row.mismatch) << row.stream << " -> " << row.target;
        if (row.mismatch) {
            EXPECT_EQ(doc->NumBlocks(), blocks);
            EXPECT_EQ(doc->header.version.streamVersion, row.stream);
        }
    }
    OptimizerOptions none;  // no edition chosen
    // The value -1 is neither SSE nor LE, and it has to be reported as a mismatch instead of
    // falling through to one of them.
    none.targetGame = static_cast<TargetGame>(-1);
    auto doc = MakeOldEditionScene({.skinned = false});
    OptimizeResult r;
    ConvertForTarget(*doc, r, none);
    EXPECT_TRUE(r.versionMismatch);
}

// Each block below builds its own scene, since a conversion changes the document and would spoil
// it for the next case.
TEST(Convert, ShapeEdgeCases) {
    // Head parts: every legacy shape becomes a dynamic shape.
    {
        auto doc = MakeOldEditionScene({.skinned = false});
        OptimizerOptions o = Target(100);
        o.headParts = HeadPartsMode::On;
        OptimizeResult r;
        ConvertForTarget(*doc, r, o);
        for (NiShape* s : GetShapes(*doc)) EXPECT_EQ(s->BlockName(), "BSDynamicTriShape");
        auto again = SaveAndReload(*doc);
        // The eight corners of the box must survive the save as well, not just the change of block
        // type.
        EXPECT_EQ(FindShape<BSDynamicTriShape>(*again, "Box")->GetPositions().size(), 8u);
    }
    // 70,000 vertices come out empty, with the Vertex flag cleared.
    {
        auto doc = MakeOldEditionScene({.strips = false, .skinned = false});
        auto* data = doc->GetBlock<NiGeometryData>(FindShape(*doc, "Box")->GetDataRef());
        // Vertex indices are 16 bits wide, so 65,535 is the highest. A count cut to 16 bits would
        // turn 70,000 into 4,464 and look plausible, so the test demands exactly 0.
        data->vertices.resize(70000);
        OptimizeResult r;
        ConvertForTarget(*doc, r, Target(100));
        auto* box = FindShape<BSTriShape>(*doc, "Box");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetNumVertices(), 0u);
        EXPECT_FALSE(box->HasVertices());
    }
    // A block kept unread stops the conversion, named with its type: its layout may differ
    // between the editions.
    {
        auto doc = MakeOldEditionScene({.staticBox = false, .skinned = false});
        const int32_t unknown = doc->AddBlock(std::make_unique<NiUnknown>(4));
        doc->hasUnknownBlocks = true;
        // The header is filled in by hand so that the new block has a type name to report. The
        // resize gives each block an entry, and the entry of the unknown block is then pointed at
        // the name just added.
        doc->header.blockTypes.push_back("BSMadeUpBlock");
        doc->header.blockTypeIndices.resize(doc->NumBlocks());
        doc->header.blockTypeIndices[unknown] = static_cast<uint16_t>(doc->header.blockTypes.size() - 1);
        OptimizeResult r;
        ConvertForTarget(*doc, r, Target(100));
        EXPECT_TRUE(r.Failed());
        EXPECT_EQ(r.unreadableBlock, "block " + std::to_string(unknown) + " (BSMadeUpBlock)");
        // The stream version must still be the old one: a stopped conversion may not leave a
        // document that claims to be the other edition.
        EXPECT_EQ(doc->header.version.streamVersion, 83u);
    }
    // Strips data goes; triangles with a corner past the vertex count are dropped.
    {
        auto doc = MakeOldEditionScene({.staticBox = false, .skinned = false});
        auto* strips = doc->GetBlock<NiTriStripsData>(FindShape(*doc, "Plane")->GetDataRef());
        // One more point on a strip makes one more triangle, from the last two points and the new
        // one. Its corner 200 lies past the shape's vertices, so the expected count of 6 leaves it
        // out.
        strips->points[0].push_back(200);
        OptimizeResult r;
        ConvertForTarget(*doc, r, Target(100));
        EXPECT_TRUE(std::find(doc->header.blockTypes.begin(), doc->header.blockTypes.end(), "NiTriStripsData") ==
                    doc->header.blockTypes.end());
        EXPECT_EQ(FindShape(*doc, "Plane")->GetNumTriangles(), 6u);
    }
    // Vertex colours that carry something are kept, written as bytes.
    {
        auto doc = MakeOldEditionScene({.strips = false, .skinned = false});
        auto* data = doc->GetBlock<NiGeometryData>(FindShape(*doc, "Box")->GetDataRef());
        const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
        // Covers rounding and clamping: 0.5 must give 128 and not 127, 1.7 is held at 255, -0.2 at
        // 0, and 0.999 reaches 255. Vertex 1 stays untouched and shows that plain white comes out
        // as 255 in all four channels.
        data->vertexColors[0] = {0.5f, 1.7f, -0.2f, 0.999f};
        data->vertexColors[2] = {nan, inf, -inf, nan};  // NaN as the game converts it: 0
        OptimizeResult r;
        ConvertForTarget(*doc, r, Target(100));
        EXPECT_TRUE(r.Shapes("vertex-colors").empty());
        auto* box = FindShape<BSTriShape>(*doc, "Box");
        ASSERT_TRUE(box->HasVertexColors());
        EXPECT_EQ(box->vertexData[0].color, (ByteColor4{128, 255, 0, 255}));
        EXPECT_EQ(box->vertexData[1].color, (ByteColor4{255, 255, 255, 255}));
        EXPECT_EQ(box->vertexData[2].color, (ByteColor4{0, 255, 0, 0}));
    }
}

// The scene holds two shapes, Box and Plane. Giving both one name must end in two distinct names,
// except in a terrain file, where the shared name stays and the result reports no renaming.
TEST(Convert, DuplicateNamesUnlessTerrain) {
    for (bool terrain : {false, true}) {
        auto doc = MakeOldEditionScene({.skinned = false});
        FindShape(*doc, "Plane")->name.text = "Box";
        doc->terrainFile = terrain;
        OptimizeResult r;
        ConvertForTarget(*doc, r, Target(100));
        EXPECT_EQ(r.dupesMadeUnique, !terrain);
        std::set<std::string> names;
        for (const auto& n : GetShapeNames(*doc)) names.insert(n);
        EXPECT_EQ(names.size(), terrain ? 1u : 2u);
    }
}

// Unique names come from one pass with a lookup per name tried; they are the names the
// former rule gave, which counted the children named alike over all children for each
// child and each suffix tried (kept here as the reference, over a plain list).
TEST(Convert, UniqueShapeNamesFollowTheRuleInOnePass) {
    struct Child {
        // False makes the child a plain node. Nodes are not renamed, but their names still count
        // as taken.
        bool shape;
        std::string name;
    };
    // Takes the list by value because it renames entries as it goes, and count reads the names as
    // they stand at that moment. Later children therefore see the earlier renames.
    const auto reference = [](std::vector<Child> children) {
        const auto count = [&](const std::string& name) {
            // An empty name counts as absent, so unnamed shapes are left alone however many there
            // are.
            return name.empty() ? size_t(0)
                                : size_t(std::count_if(children.begin(), children.end(),
                                                       [&](const Child& c) { return c.name == name; }));
        };
        size_t n = 0;
        for (Child& c : children) {
            if (!c.shape) continue;
            // The first shape keeps its name whatever it is, and only starts the numbering at 1.
            if (n == 0) {
                n = 1;
                continue;
            }
            const std::string base = c.name;
            // Once the others have been renamed, the last holder of a name may be the only one
            // left, and it then keeps the name.
            if (count(base) <= 1) continue;
            size_t k = n;
            while (count(base + "_" + std::to_string(k)) > 0) ++k;
            c.name = base + "_" + std::to_string(k);
            // The counter is shared by all base names and does not restart. For A, B, A, B, A_2
            // the first B becomes B_1, the second A tries the taken A_2 and becomes A_3, and the
            // second B is by then alone and stays. The result is A, B_1, A_3, B, A_2.
            n = k + 1;
        }
        return children;
    };
    std::vector<std::vector<Child>> cases = {
        {{true, "A"}, {true, "A"}, {true, "A"}},
        {{true, "A"}, {true, "A_1"}, {true, "A"}, {true, "A"}},
        {{true, "A"}, {true, "B"}, {true, "A"}, {true, "B"}, {true, "A_2"}},
        {{false, "A"}, {true, "A"}, {true, "A"}, {false, "A_1"}},
        {{true, ""}, {true, ""}, {true, "A_2"}, {true, "A"}, {true, "A"}, {true, "A"}},
    };
    std::vector<Child> many;  // thousands of one name, with suffixes the renaming must step over
    // Every 97th child already has a suffix: child 5 is Body_1, child 102 is Body_34. The
    // numbering runs into these names and has to skip them.
    for (int i = 0; i < 5000; ++i) many.push_back({true, i % 97 == 5 ? "Body_" + std::to_string(i / 3) : "Body"});
    cases.push_back(many);
    for (const auto& children : cases) {
        NifDocument doc;
        auto* root = doc.GetBlock<NiNode>(doc.AddBlock(std::make_unique<NiNode>()));
        for (const Child& c : children) {
            std::unique_ptr<NiAVObject> block;
            if (c.shape)
                block = std::make_unique<BSTriShape>();
            else
                block = std::make_unique<NiNode>();
            block->name.text = c.name;
            root->childRefs.AddBlockRef(doc.AddBlock(std::move(block)));
        }
        // The expected names are worked out from the plain list, independently of the document
        // that is renamed next.
        const auto expected = reference(children);
        MakeShapeNamesUnique(doc);
        ASSERT_EQ(root->childRefs.indices.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(doc.GetBlock<NiAVObject>(root->childRefs.indices[i])->name.text, expected[i].name)
                << "child " << i << " of " << expected.size();
    }
}

// Far more shapes of one name than a real mesh holds (150,000): every shape after the
// first gets the next free suffix, in order. One pass: under the former rule, which counted
// all the children for every child and suffix tried, this alone took longer than the suite
// allows a test (about 25 minutes at the growth BM_DuplicateShapeNames measured for it).
TEST(Convert, ManyThousandShapesOfOneNameAreRenamedInOrder) {
    constexpr int kShapes = 150000;
    NifDocument doc;
    auto* root = doc.GetBlock<NiNode>(doc.AddBlock(std::make_unique<NiNode>()));
    for (int i = 0; i < kShapes; ++i) {
        auto shape = std::make_unique<BSTriShape>();
        shape->name.text = "Body";
        root->childRefs.AddBlockRef(doc.AddBlock(std::move(shape)));
    }
    EXPECT_TRUE(MakeShapeNamesUnique(doc));
    EXPECT_EQ(doc.GetBlock<NiAVObject>(root->childRefs.indices[0])->name.text, "Body");
    // Child 0 keeps the bare name, so the suffix equals the child's position. ASSERT stops at the
    // first wrong name instead of printing thousands of failures.
    for (int i = 1; i < kShapes; ++i)
        ASSERT_EQ(doc.GetBlock<NiAVObject>(root->childRefs.indices[static_cast<size_t>(i)])->name.text,
                  "Body_" + std::to_string(i));
}

TEST(SkinPartitions, A25BonePartitionSplitsAt18KeepingItsBodyPartAndFlags) {
    // The 18-bone limit belongs to the older stream (34); "Body" is one partition of 25
    // bones. The stored flags (0x100: hidden) stay, also on the part split off.
    auto doc = MakeOldEditionScene({.staticBox = false, .strips = false});
    doc->header.version.streamVersion = 34;
    doc->header.version.userVersion = 11;
    NiShape* body = FindShape(*doc, "Body");
    auto* instance = doc->GetBlock<BSDismemberSkinInstance>(body->GetSkinInstanceRef());
    instance->partitions[0] = {0x100, 130};
    RebuildSkinPartitions(*doc, *body);
    auto* partition = doc->GetBlock<NiSkinPartition>(instance->skinPartitionRef.index);
    // Two partitions are the least that can hold 25 bones at 18 each. There may be more, because
    // triangles across the split need some bones on both sides.
    ASSERT_GE(partition->partitions.size(), 2u);
    size_t tris = 0;
    for (const auto& p : partition->partitions) {
        EXPECT_LE(p.bones.size(), 18u);
        tris += p.triangles.size();
    }
    // The first partition must be filled right up to the limit before another one is started.
    EXPECT_EQ(partition->partitions[0].bones.size(), 18u);
    EXPECT_EQ(tris, body->GetNumTriangles());
    // The instance's body part list runs parallel to the skin partitions, so a split has to add an
    // entry there too, carrying the flags and body part of the partition it came from.
    ASSERT_EQ(instance->partitions.size(), partition->partitions.size());
    for (const auto& info : instance->partitions) EXPECT_EQ(info, (BodyPartInfo{0x100, 130}));

    // Flags computed afresh hide a 100-999 body part in the older stream.
    instance->partitions[0].partFlags = 0x101;
    UpdatePartitionFlags(*doc, *body);
    EXPECT_EQ(instance->partitions[0].partFlags, 0x100);

    // The Special Edition keeps up to 80 bones in one partition, with its stored flags.
    for (const uint16_t stored : {uint16_t{0x101}, uint16_t{0x100}}) {
        auto sse = MakeOldEditionScene({.staticBox = false, .strips = false});
        sse->header.version = SkyrimVersion(100);
        NiShape* body2 = FindShape(*sse, "Body");
        auto* inst2 = sse->GetBlock<BSDismemberSkinInstance>(body2->GetSkinInstanceRef());
        inst2->partitions[0].partFlags = stored;
        RebuildSkinPartitions(*sse, *body2);
        EXPECT_EQ(sse->GetBlock<NiSkinPartition>(inst2->skinPartitionRef.index)->partitions.size(), 1u);
        EXPECT_EQ(inst2->partitions[0].partFlags, stored);
    }
    EXPECT_EQ(PartitionBoneLimit(SkyrimVersion(83)), 0u);
}

TEST(SkinPartitions, BodyPartsStayApartAndWeightsComeFromPartitionsWhenTheDataHasNone) {
    // "Body" split by hand into two body parts (32 then 38) that share vertices: each
    // keeps its own triangles and stored bone list at the Special Edition's limit.
    auto doc = MakeOldEditionScene({.staticBox = false, .strips = false});
    doc->header.version = SkyrimVersion(100);
    NiShape* body = FindShape(*doc, "Body");
    auto* instance = doc->GetBlock<BSDismemberSkinInstance>(body->GetSkinInstanceRef());
    auto* partition = doc->GetBlock<NiSkinPartition>(instance->skinPartitionRef.index);
    // A full copy, so both halves keep the same vertex map and bone list and only their triangles
    // differ.
    NiSkinPartition::Partition second = partition->partitions[0];
    auto& first = partition->partitions[0];
    // The first half goes to one partition and the rest to the other; with 7 triangles that would
    // be 3 and 4. Both are cut before the push_back, which may move the vector's elements and
    // leave the reference first dangling.
    const size_t half = first.triangles.size() / 2;
    second.triangles.erase(second.triangles.begin(), second.triangles.begin() + static_cast<std::ptrdiff_t>(half));
    first.triangles.resize(half);
    partition->partitions.push_back(second);
    instance->partitions.push_back({0x1, 38});
    // Taken after the split but before the rebuild, so it records the two-part layout that has to
    // come back.
    const auto before = test::SummarizePartitions(*doc);
    // No weights in the skin data: the partitions' own weights stand in.
    auto* data = doc->GetBlock<NiSkinData>(instance->dataRef.index);
    // The weights are cleared and the flag that announces them is set to 0, so the skin data is
    // consistent in having none.
    for (auto& bone : data->bones) bone.vertexWeights.clear();
    data->hasVertexWeights = 0;

    RebuildSkinPartitions(*doc, *body);
    const auto after = test::SummarizePartitions(*doc);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(after[0].partitions.size(), 2u);
    for (size_t p = 0; p < 2; ++p) {
        EXPECT_EQ(after[0].partitions[p].bodyPart, before[0].partitions[p].bodyPart);
        EXPECT_EQ(after[0].partitions[p].partFlags, before[0].partitions[p].partFlags);
        EXPECT_TRUE(after[0].partitions[p].triangles == before[0].partitions[p].triangles) << p;
        EXPECT_EQ(after[0].partitions[p].bones.size(), 25u);
    }
    // Reads through the pointer fetched before the rebuild, so the test relies on the partition
    // block being refilled in place, not replaced by a new one.
    const auto& rebuilt = partition->partitions[1];
    ASSERT_FALSE(rebuilt.vertexWeights.empty());
    EXPECT_FLOAT_EQ(rebuilt.vertexWeights[0][0], 0.75f);
    EXPECT_FLOAT_EQ(rebuilt.vertexWeights[0][1], 0.25f);
    const uint16_t v = rebuilt.vertexMap[0];
    // The indices in boneIndices are local to the partition and pass through its bone list to
    // reach the skin's bones. The scene ties vertex v to bones v % 25 and (v + 1) % 25, so vertex
    // 30 has bones 5 and 6, and vertex 24 wraps to bones 24 and 0.
    EXPECT_EQ(rebuilt.bones[rebuilt.boneIndices[0][0]], v % 25);
    EXPECT_EQ(rebuilt.bones[rebuilt.boneIndices[0][1]], (v + 1) % 25);
}

// Two partitions in a row with the same bones: the first gets 0x101, while the second gets only
// 0x1, because it opens no new bone set.
TEST(SkinPartitions, IdenticalBoneListsShareABoneSet) {
    auto doc = MakeOldEditionScene({.staticBox = false, .strips = false, .bones = 4});
    NiShape* body = FindShape(*doc, "Body");
    auto* instance = doc->GetBlock<BSDismemberSkinInstance>(body->GetSkinInstanceRef());
    auto* partition = doc->GetBlock<NiSkinPartition>(instance->skinPartitionRef.index);
    partition->partitions.push_back(partition->partitions[0]);
    partition->partitions[1].bones = partition->partitions[0].bones;
    // The new entry starts with flags 0, so the 0x1 checked below can only come from the update.
    // It also keeps the two partition lists the same length.
    instance->partitions.push_back({0, 32});
    UpdatePartitionFlags(*doc, *body);
    EXPECT_EQ(instance->partitions[0].partFlags, 0x101);
    EXPECT_EQ(instance->partitions[1].partFlags, 0x1);
}
