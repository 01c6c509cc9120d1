// Tangent frames through the conversion: a shape's own tangent space goes across both
// ways; only a shape without one gets computed frames, and those follow the convention of
// the game's meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "geometry/TangentSpace.h"
#include "nif/Geometry.h"
#include "nif/Scene.h"
#include "nif/Shapes.h"
#include "optimize/Convert.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"
#include "support/Scenes.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;
using kelvane::test::CorpusFiles;

namespace {

/// Byte rounding of both ends of a unit vector stays well below this.
constexpr float kByteRoundingDegrees = 0.8f;

/// One shape's geometry and the frames stored in it, read straight from the fields: the
/// legacy data's tangent and bitangent lists, or the packed record's tangent bytes and its
/// bitangent x float with the y and z bytes.
struct StoredShape {
    std::string name;
    std::vector<Vector3> positions, normals, tangents, bitangents;
    std::vector<Vector2> uvs;
    std::vector<Triangle> triangles;
};

Vector3 FromBytes(uint8_t x, uint8_t y, uint8_t z) { return {ByteToUnit(x), ByteToUnit(y), ByteToUnit(z)}; }

/// The shapes that carry tangents, normals and UVs, in block order.
std::vector<StoredShape> ShapesWithTangents(const NifDocument& doc) {
    std::vector<StoredShape> out;
    for (NiShape* s : GetShapes(doc)) {
        StoredShape f;
        f.name = s->name.text;
        if (auto* d = doc.GetBlock<NiGeometryData>(s->GetDataRef())) {
            if (!(d->vectorFlags & VectorFlags::kTangentMask) || !d->hasNormals || d->uvSets.empty()) continue;
            f.positions = d->vertices;
            f.normals = d->normals;
            f.tangents = d->tangents;
            f.bitangents = d->bitangents;
            f.uvs = d->uvSets[0];
            d->GetTriangles(f.triangles);
        } else if (auto* p = dynamic_cast<BSTriShape*>(s)) {
            if (!p->HasTangents() || !p->HasNormals() || !p->HasUVs()) continue;
            f.positions = p->GetPositions();
            for (const PackedVertex& v : p->vertexData) {
                f.normals.push_back(FromBytes(v.normal[0], v.normal[1], v.normal[2]));
                f.tangents.push_back(FromBytes(v.tangent[0], v.tangent[1], v.tangent[2]));
                f.bitangents.push_back({v.bitangentX, ByteToUnit(v.bitangentY), ByteToUnit(v.bitangentZ)});
                f.uvs.push_back(v.uv);
            }
            p->GetTriangles(f.triangles);
        } else {
            continue;
        }
        out.push_back(std::move(f));
    }
    return out;
}

/// Angle in degrees, or -1 when either vector is zero.
float AngleDegrees(const Vector3& a, const Vector3& b) {
    const float la = a.Length(), lb = b.Length();
    if (la == 0.0f || lb == 0.0f) return -1.0f;
    return std::acos(std::clamp(a.Dot(b) / (la * lb), -1.0f, 1.0f)) * 57.2957795f;
}

/// The largest angle between the frames of `a` and `b`, which must match shape for shape.
float LargestFrameAngle(const std::vector<StoredShape>& a, const std::vector<StoredShape>& b, const std::string& what) {
    EXPECT_EQ(a.size(), b.size()) << what;
    float worst = 0.0f;
    for (size_t s = 0; s < std::min(a.size(), b.size()); ++s) {
        EXPECT_EQ(a[s].name, b[s].name) << what;
        EXPECT_EQ(a[s].tangents.size(), b[s].tangents.size()) << what << " " << a[s].name;
        EXPECT_EQ(a[s].bitangents.size(), b[s].bitangents.size()) << what << " " << a[s].name;
        const size_t n =
            std::min({a[s].tangents.size(), b[s].tangents.size(), a[s].bitangents.size(), b[s].bitangents.size()});
        for (size_t i = 0; i < n; ++i) {
            worst = std::max(worst, AngleDegrees(a[s].tangents[i], b[s].tangents[i]));
            worst = std::max(worst, AngleDegrees(a[s].bitangents[i], b[s].bitangents[i]));
        }
    }
    return worst;
}

OptimizerOptions Target(uint32_t stream) {
    OptimizerOptions o;
    o.targetGame = stream == 100 ? TargetGame::SSE : TargetGame::LE;
    o.removeParallax = false;  // the conversion alone
    o.calcBounds = false;
    return o;
}

/// Converts `doc` for `stream`, saves and loads the result.
std::unique_ptr<NifDocument> Convert(NifDocument& doc, uint32_t stream, OptimizeResult& result) {
    ConvertForTarget(doc, result, Target(stream));
    EXPECT_FALSE(result.versionMismatch);
    return SaveAndReload(doc);
}

bool Listed(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

/// Frames no computation would give: each vertex its own direction, not square to the
/// normal, with a bitangent x that is no byte value.
void GiveOwnFrames(NiGeometryData& data) {
    data.vectorFlags |= VectorFlags::kTangent;
    data.tangents.resize(data.numVertices);
    data.bitangents.resize(data.numVertices);
    for (size_t i = 0; i < data.numVertices; ++i) {
        const float a = 0.7f * static_cast<float>(i) + 0.3f;
        data.tangents[i] = Vector3{std::cos(a), std::sin(a), 0.25f}.Normalize();
        data.bitangents[i] = Vector3{0.123f - 0.05f * static_cast<float>(i), std::cos(a), -std::sin(a)}.Normalize();
    }
}

}  // namespace

TEST(TangentTransfer, BuiltSceneKeepsItsFramesBothWaysAndComputesOnlyMissingOnes) {
    auto doc = MakeOldEditionScene({.bones = 6, .gridSize = 4});
    for (NiShape* s : GetShapes(*doc)) {
        auto* data = doc->GetBlock<NiGeometryData>(s->GetDataRef());
        ASSERT_NE(data, nullptr);
        if (s->name.text == "Plane") {
            data->SetTangents(false);  // this one has none and must get computed ones
        } else {
            GiveOwnFrames(*data);  // "Box" (static) and "Body" (skinned)
        }
    }
    const auto source = ShapesWithTangents(*doc);
    ASSERT_EQ(source.size(), 2u);

    OptimizeResult forward;
    auto sse = Convert(*doc, 100, forward);
    EXPECT_EQ(forward.Shapes("tangents-added"), std::vector<std::string>{"Plane"});
    auto packed = ShapesWithTangents(*sse);
    ASSERT_EQ(packed.size(), 3u);  // the plane now has them too
    const auto plane = std::find_if(packed.begin(), packed.end(), [](auto& s) { return s.name == "Plane"; });
    ASSERT_NE(plane, packed.end());
    packed.erase(plane);
    EXPECT_LT(LargestFrameAngle(source, packed, "forward"), kByteRoundingDegrees);
    // The bitangent's x is a float in the record and goes across unrounded.
    EXPECT_EQ(packed[0].bitangents[3].x, source[0].bitangents[3].x);

    // Back: the packed frames land in the data's lists; a packed shape without tangents
    // gets computed ones and is listed.
    for (NiShape* s : GetShapes(*sse))
        if (s->name.text == "Plane") {
            auto* p = dynamic_cast<BSTriShape*>(s);
            ASSERT_NE(p, nullptr);
            p->SetTangents(false);
            p->UpdateVertexDescriptor(sse->header.version);
        }
    OptimizeResult backward;
    auto le = Convert(*sse, 83, backward);
    EXPECT_EQ(backward.Shapes("tangents-added"), std::vector<std::string>{"Plane"});
    auto legacy = ShapesWithTangents(*le);
    ASSERT_EQ(legacy.size(), 3u);
    for (const auto& s : legacy) {
        if (s.name == "Plane") continue;
        const auto before = std::find_if(packed.begin(), packed.end(), [&](auto& p) { return p.name == s.name; });
        ASSERT_NE(before, packed.end());
        EXPECT_EQ(s.tangents, before->tangents) << s.name;  // the byte values, exactly
        EXPECT_EQ(s.bitangents, before->bitangents) << s.name;
    }
    std::erase_if(legacy, [](auto& s) { return s.name == "Plane"; });
    EXPECT_LT(LargestFrameAngle(source, legacy, "round trip"), kByteRoundingDegrees);
}

// Every corpus shape with a tangent space keeps it, to within the byte rounding, into the
// other edition and back, and none of them is reported as having tangents added.
TEST(TangentTransfer, CorpusFramesSurviveBothDirectionsAndTheRoundTrip) {
    KELVANE_NEED_CORPUS();
    size_t shapesSeen = 0;
    for (auto [folder, there, back] : {std::tuple{"le", 100u, 83u}, std::tuple{"sse", 83u, 100u}}) {
        const auto files = CorpusFiles(folder);
        ASSERT_FALSE(files.empty()) << folder;
        for (const auto& path : files) {
            NifDocument doc;
            ASSERT_EQ(doc.Load(ReadFileBytes(path.string())), kLoadOk) << path;
            const auto source = ShapesWithTangents(doc);
            if (source.empty()) continue;
            shapesSeen += source.size();
            OptimizeResult r1;
            auto converted = Convert(doc, there, r1);
            for (const auto& s : source)
                EXPECT_FALSE(Listed(r1.Shapes("tangents-added"), s.name)) << path << " " << s.name;
            // Shapes that had no tangents get computed ones on the way; they are not compared.
            auto withoutAdded = [&](std::vector<StoredShape> shapes) {
                std::erase_if(shapes, [&](auto& s) { return Listed(r1.Shapes("tangents-added"), s.name); });
                return shapes;
            };
            EXPECT_LT(LargestFrameAngle(source, withoutAdded(ShapesWithTangents(*converted)), path.string()),
                      kByteRoundingDegrees)
                << path;
            OptimizeResult r2;
            auto again = Convert(*converted, back, r2);
            for (const auto& s : source)
                EXPECT_FALSE(Listed(r2.Shapes("tangents-added"), s.name)) << path << " " << s.name;
            auto kept = withoutAdded(ShapesWithTangents(*again));
            std::erase_if(kept, [&](auto& s) { return Listed(r2.Shapes("tangents-added"), s.name); });
            EXPECT_LT(LargestFrameAngle(source, kept, path.string() + " round trip"), kByteRoundingDegrees) << path;
        }
    }
    EXPECT_GT(shapesSeen, 50u);
}

// The computed frames against the ones the game's meshes carry. Most vertices agree to a
// fraction of a degree; vertices on a UV mirror seam (shared by triangles of both
// windings) and a few meshes whose stored frames do not follow their UVs disagree
// whatever the computation, so the check is on medians: per file the median angle, and
// per edition the median of those, which the other order of making the frames square
// (tangent first) puts near 3 degrees. A swapped pair or a flipped sign puts most
// vertices near 90 or 180 degrees.
TEST(TangentSpace, ComputedFramesFollowTheGameMeshesConvention) {
    KELVANE_NEED_CORPUS();
    for (const char* folder : {"le", "sse"}) {
        std::vector<float> tangentMedians, bitangentMedians;
        size_t vertices = 0, beyond90 = 0;
        for (const auto& path : CorpusFiles(folder)) {
            NifDocument doc;
            ASSERT_EQ(doc.Load(ReadFileBytes(path.string())), kLoadOk) << path;
            std::vector<float> t, b;
            for (const StoredShape& s : ShapesWithTangents(doc)) {
                std::vector<Vector3> tangents, bitangents;
                CalcTangentFrames(s.positions, s.normals, s.uvs, s.triangles, tangents, bitangents);
                for (size_t i = 0; i < s.positions.size(); ++i) {
                    const float at = AngleDegrees(tangents[i], s.tangents[i]);
                    const float ab = AngleDegrees(bitangents[i], s.bitangents[i]);
                    if (at >= 0) t.push_back(at);
                    if (ab >= 0) b.push_back(ab);
                    beyond90 += (at > 90) + (ab > 90);
                }
            }
            if (t.empty()) continue;
            vertices += t.size();
            std::sort(t.begin(), t.end());
            std::sort(b.begin(), b.end());
            tangentMedians.push_back(t[t.size() / 2]);
            bitangentMedians.push_back(b[b.size() / 2]);
        }
        ASSERT_GT(tangentMedians.size(), 5u) << folder;
        std::sort(tangentMedians.begin(), tangentMedians.end());
        std::sort(bitangentMedians.begin(), bitangentMedians.end());
        EXPECT_LT(tangentMedians[tangentMedians.size() / 2], 1.25f) << folder;
        EXPECT_LT(bitangentMedians[bitangentMedians.size() / 2], 1.25f) << folder;
        EXPECT_LT(static_cast<double>(beyond90) / (2.0 * vertices), 0.04) << folder;
    }
}

// Where the texture is sheared the two directions are not square; the bitangent keeps
// running exactly along U and the tangent is turned square to it.
TEST(TangentSpace, ShearedTextureKeepsTheBitangentAlongU) {
    const std::vector<Vector3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<Vector3> normals(3, Vector3{0, 0, 1});
    const std::vector<Vector2> uvs = {{0, 0}, {1, 0}, {1, 1}};  // dP/du = (1, 0, 0), dP/dv = (-1, 1, 0)
    const std::vector<Triangle> triangles = {{0, 1, 2}};
    std::vector<Vector3> tangents, bitangents;
    CalcTangentFrames(positions, normals, uvs, triangles, tangents, bitangents);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_LT(AngleDegrees(bitangents[i], {1, 0, 0}), 0.01f) << i;
        EXPECT_LT(AngleDegrees(tangents[i], {0, 1, 0}), 0.01f) << i;
    }
}
