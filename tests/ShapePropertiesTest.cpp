// The game's own files as the oracle of our reading: every corpus mesh of both editions,
// and what converting it to the other edition writes, must show the geometry a right
// reading gives (unit, square tangent frames along the texture's directions, weights that
// sum to one, ...), measured both through the block readers and straight from the bytes.
//
// What the game's files showed when this was written (reader and bytes alike): in both
// editions the tangent runs along +V (dP/dv) and the bitangent along +U (dP/du), the
// bitangent on the line of normal x tangent; normals and frames are unit within a byte
// step. Their frames are square to within a few degrees on 89% (old edition) and 95%
// (Special Edition) of vertices; staff04, falmerstaff, glassbowskinned, volendrung,
// spriggan, steeldagger, maleorchair27 and treeaspen03 are the game's own exceptions.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "nif/Document.h"
#include "nif/Scene.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "optimize/Road.h"
#include "optimize/ShapeProperties.h"
#include "optimize/Verify.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"

using namespace kelvane;

namespace {

struct Totals {
    SurfaceMeasure surface;
    PropertyCount skin[kSkinPropertyCount];
    void Add(const ShapeProperties& s) {
        surface += s.surface;
        for (size_t i = 0; i < kSkinPropertyCount; ++i) skin[i] += s.skin[i];
    }
    void Add(const std::vector<ShapeProperties>& list) {
        for (const ShapeProperties& s : list) Add(s);
    }
    double Holds(SurfaceProperty p) const { return 1.0 - surface[p].FailedShare(); }
    double Holds(SkinProperty p) const { return 1.0 - skin[static_cast<size_t>(p)].FailedShare(); }
};

void PrintHeader() {
    std::printf(
        "vertices with normals and triangles, then the %% of checked elements holding: nL tL bL =\n"
        "normal, tangent, bitangent unit; NT NB TB square;\n"
        "x = bitangent on normal x tangent; h = one handedness per triangle; V = tangent along V;\n"
        "U = bitangent along U; uv finite; ix corners in range; dg not degenerate; w weights sum to\n"
        "one; bp bones in partition; id body part known\n");
    std::printf("%-38s %6s %6s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s %5s\n", "file", "normals",
                "tris", "nL", "tL", "bL", "NT", "NB", "TB", "x", "h", "V", "U", "uv", "ix", "dg", "w", "bp", "id");
}

void Cell(const PropertyCount& c) {
    if (c.checked)
        std::printf(" %5.1f", 100.0 * (1.0 - c.FailedShare()));
    else
        std::printf("     -");
}

void Print(const std::string& label, const Totals& t) {
    std::printf("%-38s %6u %6u", label.c_str(), t.surface[SurfaceProperty::NormalLength].checked,
                t.surface[SurfaceProperty::CornersInRange].checked);
    for (const PropertyCount& c : t.surface.counts) Cell(c);
    for (const PropertyCount& c : t.skin) Cell(c);
    std::printf("\n");
}

/// What every game file shows, with the reason for each floor.
void ExpectFileFloors(const std::string& file, const Totals& t) {
    struct Floor {
        SurfaceProperty p;
        double share;
    };
    // Unit within a byte step nearly everywhere (a few zero normals of unused vertices);
    // the texture's directions hold for nearly every triangle in all but one file, whose
    // frames the game built from another mapping; coordinates and corners always.
    const Floor floors[] = {{SurfaceProperty::NormalLength, 0.95},    {SurfaceProperty::TangentLength, 0.95},
                            {SurfaceProperty::BitangentLength, 0.95}, {SurfaceProperty::OneHandedness, 0.6},
                            {SurfaceProperty::TangentAlongV, 0.9},    {SurfaceProperty::BitangentAlongU, 0.65},
                            {SurfaceProperty::UVsFinite, 1.0},        {SurfaceProperty::CornersInRange, 1.0},
                            {SurfaceProperty::NotDegenerate, 0.99}};
    for (const Floor& f : floors) EXPECT_GE(t.Holds(f.p), f.share) << file << ": " << SurfacePropertyName(f.p);
    EXPECT_GE(t.Holds(SkinProperty::WeightsSumToOne), 0.995) << file;
    EXPECT_GE(t.Holds(SkinProperty::BonesInPartition), 0.995) << file;
    EXPECT_EQ(t.Holds(SkinProperty::KnownBodyPart), 1.0) << file;
}

/// What the game's files show taken together, per edition: the few files whose frames
/// are not square weigh little against the rest.
void ExpectEditionFloors(const std::string& edition, const Totals& t) {
    const std::pair<SurfaceProperty, double> floors[] = {
        {SurfaceProperty::NormalTangentSquare, 0.95},    {SurfaceProperty::NormalBitangentSquare, 0.95},
        {SurfaceProperty::TangentBitangentSquare, 0.85}, {SurfaceProperty::BitangentOnCross, 0.85},
        {SurfaceProperty::OneHandedness, 0.9},           {SurfaceProperty::TangentAlongV, 0.98},
        {SurfaceProperty::BitangentAlongU, 0.97},
    };
    for (const auto& [p, share] : floors) EXPECT_GE(t.Holds(p), share) << edition << ": " << SurfacePropertyName(p);
}

bool SameCounts(const ShapeProperties& a, const ShapeProperties& b) {
    for (size_t i = 0; i < kSurfacePropertyCount; ++i)
        if (a.surface.counts[i].checked != b.surface.counts[i].checked ||
            a.surface.counts[i].failed != b.surface.counts[i].failed)
            return false;
    for (size_t i = 0; i < kSkinPropertyCount; ++i)
        if (a.skin[i].checked != b.skin[i].checked || a.skin[i].failed != b.skin[i].failed) return false;
    return true;
}

}  // namespace

TEST(ShapeProperties, TheGamesFilesShowARightReading) {
    KELVANE_NEED_CORPUS();
    PrintHeader();
    std::vector<std::string> notSquare;
    for (const char* folder : {"le", "sse", "other"}) {
        Totals edition;
        for (const auto& path : test::CorpusFiles(folder)) {
            const std::string file = std::string(folder) + "/" + path.filename().string();
            const auto bytes = test::ReadFileBytes(path.string());
            NifDocument doc;
            if (doc.Load(bytes) != kLoadOk) continue;  // other/ holds files that are refused
            const std::vector<ShapeProperties> reader = MeasureShapes(doc), raw = MeasureShapes(doc, bytes);
            ASSERT_EQ(reader.size(), raw.size());
            Totals t;
            t.Add(reader);
            Print(file, t);
            // The block reader and the bytes' own view of the records must see the same.
            for (size_t i = 0; i < raw.size(); ++i) {
                EXPECT_FALSE(raw[i].layoutDisagrees) << file << " shape '" << raw[i].name << "'";
                if (!SameCounts(reader[i], raw[i])) {
                    Totals b;
                    b.Add(raw[i]);
                    Print("  the bytes' view of '" + raw[i].name + "'", b);
                    ADD_FAILURE() << file << " shape '" << raw[i].name
                                  << "': the block reader's view differs from the bytes'";
                }
            }
            ExpectFileFloors(file, t);
            if (t.Holds(SurfaceProperty::NormalTangentSquare) < 0.9 ||
                t.Holds(SurfaceProperty::TangentBitangentSquare) < 0.9)
                notSquare.push_back(file);
            edition.Add(reader);
        }
        Print(std::string("all of ") + folder, edition);
        if (std::string(folder) != "other") ExpectEditionFloors(folder, edition);
    }
    std::printf("files whose own frames are not square on 90%% of vertices:");
    for (const auto& f : notSquare) std::printf(" %s", f.c_str());
    std::printf("\n");
}

TEST(ShapeProperties, ConvertedFilesKeepWhatTheInputShowed) {
    KELVANE_NEED_CORPUS();
    PrintHeader();
    for (const char* folder : {"le", "sse"}) {
        const bool fromSse = std::string(folder) == "sse";
        Totals edition;
        for (const auto& path : test::CorpusFiles(folder)) {
            const std::string file = std::string(folder) + "/" + path.filename().string();
            const auto bytes = test::ReadFileBytes(path.string());
            OptimizerOptions options;
            options.targetGame = fromSse ? TargetGame::LE : TargetGame::SSE;
            // The save's own check judges the new bytes against the input (and refuses
            // them when they break a property more often).
            const RoadFile verified = Road(options).Run(path.filename().string(), bytes);
            EXPECT_EQ(verified.outcome, FileOutcome::Saved) << file << ": " << verified.failure;
            ASSERT_TRUE(verified.output) << file;
            NifDocument out;
            ASSERT_EQ(out.Load(*verified.output), kLoadOk) << file;
            MeasureOptions measure;
            measure.from = fromSse ? VectorForm::Bytes : VectorForm::Floats;
            Totals t;
            t.Add(MeasureShapes(out, *verified.output, measure));
            Print(file + " converted", t);
            ExpectFileFloors(file + " converted", t);
            edition.Add(MeasureShapes(out, *verified.output, measure));
        }
        Print(std::string("all of ") + folder + " converted", edition);
        ExpectEditionFloors(std::string(folder) + " converted", edition);
    }
}

TEST(ShapeProperties, MeasuresWhatASwappedOrNegatedComponentBreaks) {
    // A square: two triangles, frames exactly along U and V, the normal up.
    const std::vector<Vector3> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<Vector2> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<Triangle> triangles = {{0, 1, 2}, {0, 2, 3}};
    const std::vector<Vector3> normals(4, {0, 0, 1}), tangents(4, {0, 1, 0}), bitangents(4, {1, 0, 0});
    const auto measure = [&](std::vector<Vector3> n, std::vector<Vector3> t, std::vector<Vector3> b) {
        return MeasureSurface({positions, n, t, b, uvs, triangles}, TolerancesFor(VectorForm::Floats));
    };
    const SurfaceMeasure right = measure(normals, tangents, bitangents);
    for (size_t i = 0; i < kSurfacePropertyCount; ++i)
        EXPECT_EQ(right.counts[i].failed, 0u) << SurfacePropertyName(static_cast<SurfaceProperty>(i));
    EXPECT_EQ(right[SurfaceProperty::TangentAlongV].checked, 2u);

    std::vector<Vector3> b = bitangents;
    for (Vector3& v : b) std::swap(v.x, v.z);  // two slots swapped
    const SurfaceMeasure swapped = measure(normals, tangents, b);
    EXPECT_EQ(swapped[SurfaceProperty::NormalBitangentSquare].failed, 4u);
    EXPECT_EQ(swapped[SurfaceProperty::BitangentOnCross].failed, 4u);

    std::vector<Vector3> t = tangents;
    for (Vector3& v : t) v.y = -v.y;  // a component negated: still square, but against V
    const SurfaceMeasure negated = measure(normals, t, bitangents);
    EXPECT_EQ(negated[SurfaceProperty::NormalTangentSquare].failed, 0u);
    EXPECT_EQ(negated[SurfaceProperty::TangentAlongV].failed, 2u);

    std::vector<Vector3> n = normals;
    n[0] = {0, 0, 0.9f};  // short by more than a byte step allows
    EXPECT_EQ(measure(n, tangents, bitangents)[SurfaceProperty::NormalLength].failed, 1u);

    std::vector<Vector3> handed = bitangents;
    handed[2] = {-1, 0, 0};  // one corner of both triangles mirrored
    EXPECT_EQ(measure(normals, tangents, handed)[SurfaceProperty::OneHandedness].failed, 2u);

    const std::vector<Triangle> bad = {{0, 1, 4}, {0, 0, 1}, {0, 1, 2}};
    const SurfaceMeasure corners = MeasureSurface({positions, {}, {}, {}, {}, bad}, {});
    EXPECT_EQ(corners[SurfaceProperty::CornersInRange].failed, 1u);
    EXPECT_EQ(corners[SurfaceProperty::NotDegenerate].failed, 1u);
    std::vector<Vector2> nan = uvs;
    nan[1].x = NAN;
    EXPECT_EQ(MeasureSurface({positions, {}, {}, {}, nan, triangles}, {})[SurfaceProperty::UVsFinite].failed, 1u);
}

TEST(ShapeProperties, JudgedAgainstTheInput) {
    ShapeProperties before, after;
    before.surface[SurfaceProperty::TangentBitangentSquare] = {1000, 400};  // the game's own
    after.surface[SurfaceProperty::TangentBitangentSquare] = {1000, 420};  // within the slack
    EXPECT_EQ(JudgeProperties(before, after, {}), "");
    after.surface[SurfaceProperty::TangentBitangentSquare] = {1000, 423};
    EXPECT_EQ(JudgeProperties(before, after, {}), "tangent square to bitangent");
    after.surface[SurfaceProperty::TangentBitangentSquare] = {};
    // Frames a pass made afresh need not have unit bitangents (where the texture gives no
    // direction); new normals need not be square to the frames.
    PropertyRules recomputed;
    recomputed.framesRecomputed = recomputed.normalsChanged = true;
    after.surface[SurfaceProperty::BitangentLength] = {1000, 500};
    after.surface[SurfaceProperty::NormalBitangentSquare] = {1000, 500};
    EXPECT_EQ(JudgeProperties(before, after, recomputed), "");
    EXPECT_EQ(JudgeProperties(before, after, {}), "bitangent length");
    // Frames made from the new normals must sit on them.
    PropertyRules followed = recomputed;
    followed.framesFollowNormals = true;
    EXPECT_EQ(JudgeProperties(before, after, followed), "normal square to bitangent");
    after.surface[SurfaceProperty::NormalBitangentSquare] = {};
    after.surface[SurfaceProperty::TangentBitangentSquare] = {1000, 500};
    EXPECT_EQ(JudgeProperties(before, after, recomputed), "tangent square to bitangent");
    after.surface = {};
    // A body part id the game does not know may stay; a new one may not.
    before.bodyParts = {32, 999};
    after.bodyParts = {32, 999};
    EXPECT_EQ(JudgeProperties(before, after, {}), "");
    after.bodyParts = {32, 998};
    EXPECT_EQ(JudgeProperties(before, after, {}), "body part known");
    after.bodyParts = {32};
    after.layoutDisagrees = true;
    EXPECT_EQ(JudgeProperties(before, after, {}), "vertex layout");
}

namespace {

/// Swaps the bitangent's y and z bytes of every record of every packed vertex buffer in
/// `bytes`, as a writer that put them in each other's slot would.
void SwapBitangentSlots(NifDocument& doc, std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < doc.blockList.size(); ++i) {
        auto* part = dynamic_cast<NiSkinPartition*>(doc.blockList[i].get());
        if (!part || part->vertexData.empty()) continue;
        const size_t at = doc.loadedBlockOffsets[i] + 20, size = part->vertexSize;
        const size_t normal = part->vertexDesc.Nibble(4) * 4 + 3, tangent = part->vertexDesc.Nibble(5) * 4 + 3;
        for (size_t v = 0; v < part->vertexData.size(); ++v)
            std::swap(bytes[at + v * size + normal], bytes[at + v * size + tangent]);
    }
}

}  // namespace

TEST(ShapeProperties, TheSavesCheckRefusesSwappedSlots) {
    KELVANE_NEED_CORPUS();
    // A skinned body converted, and the same output with the bitangent's byte slots
    // swapped, as a writer that put them in each other's slot would leave it.
    const auto input = test::ReadFileBytes(test::CorpusDir() + "/le/childbody.nif");
    OptimizerOptions options;
    const RoadFile file = Road(options).Run("childbody.nif", input);
    ASSERT_EQ(file.outcome, FileOutcome::Saved) << file.failure;
    std::vector<uint8_t> swapped = *file.output;
    NifDocument out;
    ASSERT_EQ(out.Load(swapped), kLoadOk);
    SwapBitangentSlots(out, swapped);
    ASSERT_NE(swapped, *file.output);

    NifDocument asRead;
    ASSERT_EQ(asRead.Load(input), kLoadOk);
    const VerifySnapshot before = CaptureForVerify(asRead, input);
    // The comparison holds each bitangent of the new bytes (as the bytes hold them, not as
    // the block reader decodes them) to the input's.
    EXPECT_EQ(VerifySave(before, *file.output, file.intended).failure, "");
    EXPECT_EQ(VerifySave(before, swapped, file.intended).failure, "shape 'BODY' bitangents");

    // With smoothing the comparison does not judge the frames the pass made afresh; the
    // properties still hold them to what the computation gives.
    IntendedChanges smoothed = file.intended;
    smoothed.normalsRecomputed = true;
    EXPECT_EQ(VerifySave(before, *file.output, smoothed).failure, "");
    EXPECT_EQ(VerifySave(before, swapped, smoothed).failure, "shape 'BODY' normal square to bitangent");
}
