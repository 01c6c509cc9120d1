// Verification of a converted file against the input as read: what must agree, what the
// passes may change when they say so, and the field named when something else changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "core/Batch.h"
#include "nif/Scene.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/Road.h"
#include "optimize/Verify.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"
#include "support/Scenes.h"
#include "support/TempFiles.h"

using namespace kelvane;

namespace {

struct Converted {
    VerifySnapshot before;
    std::vector<uint8_t> bytes;
    IntendedChanges intended;
};

/// The old-edition scene, as a file would arrive, converted for the Special Edition;
/// `fault` runs on the converted document before it is saved.
Converted ConvertScene(const std::function<void(NifDocument&)>& fault = {}) {
    auto made = test::MakeOldEditionScene();
    auto doc = test::SaveAndReload(*made);
    Converted c;
    c.before = CaptureForVerify(*doc);
    OptimizerOptions options;  // the defaults: the Special Edition, no smoothing
    OptimizeResult result;
    ConvertForTarget(*doc, result, options);
    if (fault) fault(*doc);
    doc->SaveToMemory(c.bytes);
    c.intended = IntendedChangesOf(result, options);
    return c;
}

BSTriShape& Shape(NifDocument& doc, const std::string& name) {
    for (NiShape* s : GetShapes(doc))
        if (s->name.text == name) return dynamic_cast<BSTriShape&>(*s);
    throw std::runtime_error("no shape " + name);
}

}  // namespace

TEST(Verify, AConversionKeepsWhatItPromises) {
    const Converted c = ConvertScene();
    const VerifyResult r = VerifySave(c.before, c.bytes, c.intended);
    EXPECT_TRUE(r.ok) << r.failure;
    // The box's white colours went on purpose: without that report they are a difference.
    ASSERT_EQ(c.intended.colorsDropped, std::vector<std::string>{"Box"});
    IntendedChanges unreported = c.intended;
    unreported.colorsDropped.clear();
    EXPECT_EQ(VerifySave(c.before, c.bytes, unreported).failure, "shape 'Box' vertex colors");
    // Names as the conversion makes them, types as it rebuilds them.
    EXPECT_EQ(c.before.uniqueNames, (std::vector<std::string>{"Box", "Plane", "Body"}));
    IntendedChanges unconverted = c.intended;
    unconverted.converted = false;
    EXPECT_EQ(VerifySave(c.before, c.bytes, unconverted).failure, "shape 'Box' type");
    EXPECT_EQ(VerifySave(c.before, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end() - 9), c.intended).failure,
              "the new bytes do not load");
}

TEST(Verify, NamesTheFieldAPassBroke) {
    struct Case {
        const char* failure;
        std::function<void(NifDocument&)> fault;
    };
    const Case cases[] = {
        {"shape 'Box' positions", [](NifDocument& d) { Shape(d, "Box").vertexData[0].position.x += 1e-4f; }},
        {"shape 'Box' triangles",
         [](NifDocument& d) {
             Triangle& t = Shape(d, "Box").triangles[0];
             std::swap(t.p2, t.p3);  // the same corners, the other winding
         }},
        {"shape 'Box' uvs", [](NifDocument& d) { Shape(d, "Box").vertexData[1].uv.x += 0.01f; }},
        {"shape 'Box' normals",
         [](NifDocument& d) {
             Shape(d, "Box").vertexData[2].normal = {128, 128, 255};
         }},
        {"shape 'Box' normals", [](NifDocument& d) { Shape(d, "Box").SetNormals(false); }},
        {"shape 'Box' tangents kept", [](NifDocument& d) { Shape(d, "Box").SetTangents(false); }},
        {"shape 'Body' skin weights",
         [](NifDocument& d) {
             PackedVertex& v = Shape(d, "Body").vertexData[0];
             v.boneWeights = {0.5f, 0.5f, 0.0f, 0.0f};
             v.boneIndices = {0, 3, 0, 0};
         }},
        {"shape 'Body' body parts",
         [](NifDocument& d) {
             d.GetBlock<BSDismemberSkinInstance>(Shape(d, "Body").skinInstanceRef.index)->partitions[0].bodyPart = 999;
         }},
        // The Special Edition's shape triangles are its partitions' ones.
        {"shape 'Body' triangles",
         [](NifDocument& d) {
             auto* skin = d.GetBlock<NiSkinInstance>(Shape(d, "Body").skinInstanceRef.index);
             d.GetBlock<NiSkinPartition>(skin->skinPartitionRef.index)->partitions[0].triangles.pop_back();
         }},
        {"shape 'Body' bones",
         [](NifDocument& d) {
             auto* skin = d.GetBlock<NiSkinInstance>(Shape(d, "Body").skinInstanceRef.index);
             d.GetBlock<NiNode>(skin->boneRefs.indices[0])->name.text = "Elsewhere";
         }},
        {"shape 'Plane' missing", [](NifDocument& d) { Shape(d, "Plane").name.text = "Renamed"; }},
    };
    for (const Case& c : cases) {
        const Converted converted = ConvertScene(c.fault);
        EXPECT_EQ(VerifySave(converted.before, converted.bytes, converted.intended).failure, c.failure);
    }
}

// Triangles are compared as sets of triangles: a list that starts a triangle at another
// corner, or lists them in another order, holds the same ones; the other winding does not.
TEST(Verify, TrianglesAreTheSameWhicheverCornerTheyStartAt) {
    const auto turn = [](Triangle& t) { t = {t.p2, t.p3, t.p1}; };
    const auto partition = [](NifDocument& d) -> NiSkinPartition::Partition& {
        auto* skin = d.GetBlock<NiSkinInstance>(Shape(d, "Body").skinInstanceRef.index);
        return d.GetBlock<NiSkinPartition>(skin->skinPartitionRef.index)->partitions[0];
    };
    struct Case {
        const char* failure;
        std::function<void(NifDocument&)> fault;
    };
    const Case cases[] = {
        {"", [&](NifDocument& d) { turn(Shape(d, "Box").triangles[0]); }},
        {"",
         [&](NifDocument& d) {
             Triangle& t = Shape(d, "Box").triangles[1];
             turn(t);
             turn(t);
         }},
        {"",
         [&](NifDocument& d) {
             auto& t = Shape(d, "Box").triangles;
             std::swap(t[0], t[1]);
             turn(t[0]);
         }},
        {"", [&](NifDocument& d) { turn(partition(d).triangles.back()); }},
        {"",
         [&](NifDocument& d) {
             auto& t = partition(d).triangles;
             std::reverse(t.begin(), t.end());
         }},
        {"shape 'Box' triangles",
         [&](NifDocument& d) {
             Triangle& t = Shape(d, "Box").triangles[1];
             turn(t);
             std::swap(t.p1, t.p2);
         }},
        {"shape 'Body' triangles",
         [&](NifDocument& d) {
             Triangle& t = partition(d).triangles.back();
             std::swap(t.p1, t.p3);
         }},
    };
    for (const Case& c : cases) {
        const Converted converted = ConvertScene(c.fault);
        EXPECT_EQ(VerifySave(converted.before, converted.bytes, converted.intended).failure, c.failure);
    }
}

namespace {

struct Quiet : RunObserver {
    void StartProgress(const std::string&) override {}
    void UpdateProgress(float, const std::string&) override {}
    void EndProgress(const std::string&) override {}
};

}  // namespace

TEST(Verify, ARunRefusesTheSaveOfABrokenPassAndKeepsTheFile) {
    test::TempDir dir;
    auto scene = test::MakeOldEditionScene();
    std::vector<uint8_t> original;
    scene->SaveToMemory(original);
    const std::string path = dir / "meshes/scene.nif";
    test::WriteFile(path, original);

    // A conversion step that moves one vertex: what a faulty pass would do.
    BatchConfig config;
    config.logPath = dir / "Kelvane.txt";
    config.steps.convert = [](NifDocument& doc, OptimizeResult& result, const OptimizerOptions& options) {
        ConvertForTarget(doc, result, options);
        Shape(doc, "Body").vertexData[3].position.z += 0.5f;
    };
    OptimizerOptions options;
    options.folder = dir / "meshes";
    Quiet quiet;
    const BatchSummary refused = OptimizeFolder(options, quiet, config);
    EXPECT_EQ(refused.verifyFailed, 1u);
    EXPECT_TRUE(refused.AnyFailed());
    EXPECT_EQ(test::ReadFileBytes(path), original);
    const std::string log = test::ReadText(config.logPath);
    EXPECT_NE(log.find("[ERROR] Verification failed: shape 'Body' positions. File not saved.\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("[SUCCESS]"), std::string::npos) << log;
    ASSERT_EQ(refused.files.size(), 1u);
    EXPECT_EQ(refused.files[0].reason, "Verification failed: shape 'Body' positions. File not saved.");

    // Without verification the same fault is written.
    options.verify = false;
    const BatchSummary unchecked = OptimizeFolder(options, quiet, config);
    EXPECT_EQ(unchecked.saved, 1u);
    EXPECT_NE(test::ReadFileBytes(path), original);
}

TEST(Verify, EveryCorpusFilePassesDownTheRoadInEitherDirection) {
    KELVANE_NEED_CORPUS();
    struct Set {
        const char* what;
        TargetGame target;
        HeadPartsMode headParts;
        bool smooth;
    };
    const Set sets[] = {
        {"special edition", TargetGame::SSE, HeadPartsMode::Auto, false},
        {"old edition", TargetGame::LE, HeadPartsMode::Auto, false},
        // Special Edition files with plain shapes go back and forth as head parts.
        {"head parts, smoothed", TargetGame::SSE, HeadPartsMode::On, true},
    };
    for (const char* folder : {"le", "sse"}) {
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(test::CorpusDir()) / folder)) {
            const auto bytes = test::ReadFileBytes(e.path().string());
            for (const Set& set : sets) {
                OptimizerOptions options;
                options.targetGame = set.target;
                options.headParts = set.headParts;
                options.smoothNormals = set.smooth;
                const RoadFile file = Road(options).Run(e.path().string(), bytes);
                EXPECT_EQ(file.outcome, FileOutcome::Saved) << set.what << ": " << e.path() << "\n"
                                                            << testing::PrintToString(file.lines);
            }
        }
    }
}

namespace {

void ExpectSameCapture(const ShapeGeometry& a, const ShapeGeometry& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.numVertices, b.numVertices);
    EXPECT_EQ(std::tie(a.halfPositions, a.halfUVs, a.halfWeights, a.byteVectors, a.modelSpaceNormals, a.hasTangents,
                       a.skinned),
              std::tie(b.halfPositions, b.halfUVs, b.halfWeights, b.byteVectors, b.modelSpaceNormals, b.hasTangents,
                       b.skinned))
        << a.name;
    EXPECT_EQ(a.positions, b.positions) << a.name;
    EXPECT_EQ(a.normals, b.normals) << a.name;
    EXPECT_EQ(a.tangents, b.tangents) << a.name;
    EXPECT_EQ(a.bitangents, b.bitangents) << a.name;
    EXPECT_EQ(a.uvs, b.uvs) << a.name;
    EXPECT_EQ(a.colors, b.colors) << a.name;
    EXPECT_EQ(a.triangles, b.triangles) << a.name;
    EXPECT_EQ(a.bones, b.bones) << a.name;
    ASSERT_EQ(a.weights.size(), b.weights.size()) << a.name;
    for (size_t v = 0; v < a.weights.size(); ++v) {
        ASSERT_EQ(a.weights[v].count, b.weights[v].count) << a.name << " vertex " << v;
        for (size_t k = 0; k < a.weights[v].count; ++k) {
            EXPECT_EQ(a.weights[v].list[k].bone, b.weights[v].list[k].bone) << a.name << " vertex " << v;
            EXPECT_EQ(a.weights[v].list[k].weight, b.weights[v].list[k].weight) << a.name << " vertex " << v;
        }
    }
    EXPECT_EQ(a.partitionTriangles, b.partitionTriangles) << a.name;
    EXPECT_EQ(a.bodyParts, b.bodyParts) << a.name;
}

}  // namespace

// Lists kept from one capture to the next hold nothing of the earlier shapes: each shape
// is captured into one that held another (skinned into plain and back, the old form into
// the packed one), and none after some.
TEST(Verify, ACaptureIntoKeptListsEqualsAFreshOne) {
    auto made = test::MakeOldEditionScene();
    auto old = test::SaveAndReload(*made);
    const Converted c = ConvertScene();
    NifDocument converted;
    LoadOptions load;
    load.asRead = true;
    ASSERT_EQ(converted.Load(c.bytes, load), kLoadOk);
    // The reverse order puts the skinned body where the box was.
    ASSERT_EQ(GetShapes(*old).size(), 3u);
    std::vector<ShapeGeometry> kept;
    CaptureShapes(*old, kept);
    std::reverse(kept.begin(), kept.end());
    for (NifDocument* doc : {&converted, old.get()}) {
        CaptureShapes(*doc, kept);
        const std::vector<ShapeGeometry> fresh = CaptureShapes(*doc);
        ASSERT_EQ(kept.size(), fresh.size());
        for (size_t i = 0; i < fresh.size(); ++i) ExpectSameCapture(kept[i], fresh[i]);
        std::reverse(kept.begin(), kept.end());
    }
    // Fewer shapes: the list is cut to them.
    NifDocument empty;
    CaptureShapes(empty, kept);
    EXPECT_TRUE(kept.empty());
}
