// Head parts are found from the file: its path, its shaders and its body slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "nif/Geometry.h"
#include "nif/Scene.h"
#include "nif/Shaders.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/Convert.h"
#include "optimize/HeadParts.h"
#include "optimize/Road.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// One match is enough, and a document without shapes gives false. The cast also accepts classes
// derived from BSDynamicTriShape. The tests use this both as the expected answer for Special
// Edition files and as the check on converted output.
bool HasDynamicShape(const NifDocument& doc) {
    const auto shapes = GetShapes(doc);
    return std::any_of(shapes.begin(), shapes.end(),
                       [](const NiShape* s) { return dynamic_cast<const BSDynamicTriShape*>(s) != nullptr; });
}

// Lists one folder without descending into it. A missing folder gives an empty list instead of an
// exception, so a caller's loop may run zero times. The extension is compared exactly, so "x.NIF"
// is passed over.
std::vector<fs::path> Meshes(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::exists(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".nif") files.push_back(e.path());
    // directory_iterator gives no fixed order; sorting keeps the order of failures the same from
    // run to run.
    std::sort(files.begin(), files.end());
    return files;
}

/// Where a mod keeps a mesh of the game's own kind: eyes, heads and hair under character
/// assets, everything else under a folder of its own.
std::string ModPath(const std::string& stem) {
    // Body, hands and feet meshes share the folder of the eyes and the head here, so a detector
    // that took that folder as proof of a head part would fail the tests.
    static const std::vector<std::string> characterAssets = {"eyesmale",   "eyeschild",   "maleheadargonian",
                                                             "body1m_0",   "childbody",   "malehands_1",
                                                             "malefeet_1", "femalefeet_1"};
    if (stem == "maleorchair27") return "meshes/actors/character/character assets/hair/" + stem + ".nif";
    if (std::find(characterAssets.begin(), characterAssets.end(), stem) != characterAssets.end())
        return "meshes/actors/character/character assets/" + stem + ".nif";
    return "meshes/architecture/" + stem + ".nif";
}

}  // namespace

TEST(HeadParts, GameFilesAreFoundByContentInBothEditionsAndByModPath) {
    KELVANE_NEED_CORPUS();
    const fs::path corpus = kelvane::test::CorpusDir();
    const auto sse = Meshes(corpus / "sse");
    const auto le = Meshes(corpus / "le");
    // Counts the head parts met, so that the loop below cannot pass by having had nothing to look
    // at.
    size_t found = 0;
    for (const auto& path : sse) {
        NifDocument doc;
        ASSERT_EQ(doc.Load(test::ReadFileBytes(path.string())), kLoadOk) << path;
        // Read before the conversion further down, which changes doc in place. This one value is
        // the expected answer for both forms of the mesh.
        const bool dynamic = HasDynamicShape(doc);
        const std::string stem = path.stem().string();
        // A bare file name gives no folder to go by, so the content has to decide; the next check
        // wants the same answer with a full mod path.
        EXPECT_EQ(DetectHeadPart(doc, stem + ".nif").headPart, dynamic) << path;
        EXPECT_EQ(DetectHeadPart(doc, ModPath(stem)).headPart, dynamic) << path;
        // The same mesh in the old edition's form, as a mod made for it would hold it.
        OptimizerOptions back;
        back.targetGame = TargetGame::LE;
        OptimizeResult result;
        ConvertForTarget(doc, result, back);
        ASSERT_FALSE(result.Failed()) << path;
        // doc now holds the converted form, while dynamic still describes the file as it was
        // loaded. Detection therefore has to reach the same verdict after the change of form.
        const HeadPartVerdict verdict = DetectHeadPart(doc, stem + ".nif");
        EXPECT_EQ(verdict.headPart, dynamic) << path << ": " << verdict.reason;
        // A reason is given exactly when the verdict is yes.
        EXPECT_EQ(verdict.reason.empty(), !dynamic) << path;
        found += dynamic;
    }
    EXPECT_EQ(found, 3u);  // the eyes, the argonian head, the orc hair
    for (const auto& path : le) {
        NifDocument doc;
        ASSERT_EQ(doc.Load(test::ReadFileBytes(path.string())), kLoadOk) << path;
        const std::string stem = path.stem().string();
        // Here the expected answer comes from the file name, not from the shape type: eyeschild is
        // the one old-edition mesh that must be found.
        const bool eyes = stem == "eyeschild";
        EXPECT_EQ(DetectHeadPart(doc, stem + ".nif").headPart, eyes) << path;
        EXPECT_EQ(DetectHeadPart(doc, ModPath(stem)).headPart, eyes) << path;
    }
}

TEST(HeadParts, FaceGenGeometryFolderDecidesWhateverTheContent) {
    struct Case {
        const char* path;
        bool faceGen;
    };
    // Case and slash direction must not matter, and nothing need stand before the two folders.
    // Both must match as whole folder names: "meshes/myfacegendata/facegeom.nif" contains the text
    // "facegendata/facegeom", yet must be refused.
    const Case cases[] = {
        {"meshes/actors/character/FaceGenData/FaceGeom/Skyrim.esm/00013BBD.nif", true},
        {"Meshes\\Actors\\Character\\FaceGenData\\FaceGeom\\MyMod.esp\\00000D62.NIF", true},
        {"facegendata/facegeom/x.nif", true},
        {"meshes/actors/character/facegendata/facetint/x.nif", false},
        {"meshes/myfacegendata/facegeom.nif", false},
        {"meshes/actors/character/character assets/malebody_1.nif", false},
        {"", false},
    };
    // With no blocks in the document, a positive verdict can come from the path alone.
    NifDocument empty;
    for (const Case& c : cases) {
        EXPECT_EQ(IsFaceGenGeometryPath(c.path), c.faceGen) << c.path;
        const HeadPartVerdict v = DetectHeadPart(empty, c.path);
        EXPECT_EQ(v.headPart, c.faceGen) << c.path;
        if (c.faceGen) { EXPECT_EQ(v.reason, "face-generation geometry folder"); }
    }
}

TEST(HeadParts, BodySlotsOfHeadPartsOnlyAndTintShaders) {
    struct Case {
        std::vector<uint16_t> slots;
        uint32_t shaderType;
        const char* reason;  ///< empty: not a head part
    };
    // The slots accepted are not one unbroken range: 130 and 143 count, 142 between them does not.
    // In {30, 130, 230} the reason has to name 130, not the first slot listed. Slot 30 alone
    // decides nothing, so with the face tint shader the reason is the shader.
    const Case cases[] = {
        {{32, 38, 34}, kShaderSkinTint, ""},  // a body
        {{30, 31}, kShaderDefault, ""},  // a helmet, or a creature's whole body
        {{142}, kShaderEnvironmentMap, ""},  // a circlet
        {{30, 130, 230}, kShaderDefault, "head part body slot 130 on shape 'S'"},
        {{143}, kShaderDefault, "head part body slot 143 on shape 'S'"},
        {{}, kShaderHairTint, "hair tint shader on shape 'S'"},
        {{30}, kShaderFaceTint, "face tint shader on shape 'S'"},
        {{}, kShaderEyeEnvironmentMap, "eye shader on shape 'S'"},
    };
    for (const Case& c : cases) {
        NifDocument doc;
        doc.header.version = SkyrimVersion(83);
        auto shape = std::make_unique<NiTriShape>();
        shape->name.text = "S";
        auto shader = std::make_unique<BSLightingShaderProperty>();
        shader->shaderType = c.shaderType;
        // AddBlock takes over the shader and returns its index, so the shader type is set before
        // this call. In the same way the shape's references are filled in before the shape itself
        // is handed over.
        shape->shaderPropertyRef.index = doc.AddBlock(std::move(shader));
        // A case without slots gets no skin instance at all, which leaves the shader as the sole
        // clue.
        if (!c.slots.empty()) {
            auto skin = std::make_unique<BSDismemberSkinInstance>();
            for (uint16_t slot : c.slots) skin->partitions.push_back({0x101, slot});
            skin->numPartitions = static_cast<uint32_t>(skin->partitions.size());
            shape->skinInstanceRef.index = doc.AddBlock(std::move(skin));
        }
        doc.AddBlock(std::move(shape));
        // This path is not in the face geometry folder, so the verdict rests on slots and shader.
        const HeadPartVerdict v = DetectHeadPart(doc, "meshes/armor/x.nif");
        EXPECT_EQ(v.reason, c.reason);
        EXPECT_EQ(v.headPart, *c.reason != '\0');
    }
}

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// EXPECT is used because a fatal gtest assertion cannot stand in a function that returns a value.
// A failed save is reported and the bytes gathered so far are still returned.
std::vector<uint8_t> Bytes(NifDocument& doc) {
    std::vector<uint8_t> out;
    EXPECT_EQ(doc.SaveToMemory(out), kSaveOk);
    return out;
}

}  // namespace

TEST(HeadParts, AutomaticRunMakesHeadPartsDynamicSaysWhyAndRebuildsPlainOnes) {
    KELVANE_NEED_CORPUS();
    const fs::path corpus = kelvane::test::CorpusDir();
    const OptimizerOptions defaults;
    // The runs through road below rely on automatic mode being the default, so a changed default
    // stops the test here.
    ASSERT_EQ(defaults.headParts, HeadPartsMode::Auto);
    const Road road(defaults);

    // Old-edition eyes and body: only the eyes become dynamic, and the log says why.
    const RoadFile eyes = road.Run("meshes/actors/character/character assets/eyeschild.nif",
                                   test::ReadFileBytes((corpus / "le/eyeschild.nif").string()));
    ASSERT_TRUE(eyes.output);
    NifDocument out;
    ASSERT_EQ(out.Load(*eyes.output), kLoadOk);
    EXPECT_TRUE(HasDynamicShape(out));
    EXPECT_NE(
        Joined(eyes.lines).find("[INFO] Treated as a head part (dynamic shapes): eye shader on shape 'EyesChild'."),
        std::string::npos)
        << Joined(eyes.lines);
    const RoadFile body = road.Run("meshes/actors/character/character assets/childbody.nif",
                                   test::ReadFileBytes((corpus / "le/childbody.nif").string()));
    ASSERT_TRUE(body.output);
    // out is reused from the eyes. If loading kept their blocks, the next check would fail.
    ASSERT_EQ(out.Load(*body.output), kLoadOk);
    EXPECT_FALSE(HasDynamicShape(out));
    EXPECT_EQ(Joined(body.lines).find("head part"), std::string::npos);

    // Special Edition eyes converted earlier without dynamic shapes: rebuilt, not skipped.
    NifDocument plain;
    ASSERT_EQ(plain.Load(test::ReadFileBytes((corpus / "sse/eyesmale.nif").string())), kLoadOk);
    // Counted before the conversions, which work on plain in place, to compare with the rebuilt
    // mesh at the end.
    const uint32_t vertices = GetShapes(plain)[0]->GetNumVertices();
    const uint32_t triangles = GetShapes(plain)[0]->GetNumTriangles();
    // The order matters: the first pass takes the mesh to the old form, the second brings it back
    // to Special Edition. With head parts off, the second pass leaves the shapes plain.
    for (TargetGame target : {TargetGame::LE, TargetGame::SSE}) {
        OptimizerOptions o;
        o.targetGame = target;
        o.headParts = HeadPartsMode::Off;
        OptimizeResult r;
        ConvertForTarget(plain, r, o);
        ASSERT_FALSE(r.Failed());
    }
    ASSERT_FALSE(HasDynamicShape(plain));
    // The bare name offers no folder as a clue, so the run must recognise the eyes by content.
    const RoadFile again = road.Run("eyesmale.nif", Bytes(plain));
    ASSERT_TRUE(again.output) << Joined(again.lines);
    ASSERT_EQ(out.Load(*again.output), kLoadOk);
    // Fatal on purpose: a dynamic shape found means the list is not empty, so index 0 exists in
    // the comparisons below.
    ASSERT_TRUE(HasDynamicShape(out));
    EXPECT_EQ(GetShapes(out)[0]->GetNumVertices(), vertices);
    EXPECT_EQ(GetShapes(out)[0]->GetNumTriangles(), triangles);
    EXPECT_NE(Joined(again.lines).find("rebuilt with dynamic shapes"), std::string::npos) << Joined(again.lines);

    // With head parts off the same eyes stay plain, and a second automatic run of a
    // dynamic file is skipped as before.
    OptimizerOptions off;
    off.headParts = HeadPartsMode::Off;
    // The same bytes as in the first run of this test, so the different result comes from the
    // option.
    const RoadFile kept = Road(off).Run("eyeschild.nif", test::ReadFileBytes((corpus / "le/eyeschild.nif").string()));
    ASSERT_TRUE(kept.output);
    ASSERT_EQ(out.Load(*kept.output), kLoadOk);
    EXPECT_FALSE(HasDynamicShape(out));
    // The same eyes as in the rebuilt case, but with their dynamic shapes intact; that difference
    // alone decides between a skip and a rebuild.
    const RoadFile skipped = road.Run("eyesmale.nif", test::ReadFileBytes((corpus / "sse/eyesmale.nif").string()));
    EXPECT_TRUE(skipped.result.versionMismatch);
}
