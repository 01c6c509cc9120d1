/*
 * Checks how shape normals and tangents are recomputed, and how vertices at the same place are
 * found. A small mesh is built in memory, wrapped into a document as one of three shape kinds,
 * smoothed with an angle limit and a seam switch, and read back through one accessor, so the same
 * expectations can run over different storage forms. Legacy shapes need normals switched on before
 * smoothing, and tangents are computed after smoothing because they are checked against the new
 * normals. The last tests skip documents and compare the pair list of the vertex search with
 * hand-written or brute-force answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "geometry/CoincidentVertices.h"
#include "geometry/SmoothNormals.h"
#include "nif/Geometry.h"
#include "nif/Nodes.h"
#include "nif/Shaders.h"
#include "nif/Shapes.h"
#include "optimize/Normals.h"

using namespace kelvane;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Positions and texture coordinates run in parallel: entry i of both belongs to vertex i.
// Triangles are pushed by the callers and are not checked here, which lets a test store an index
// past the vertex count.
struct Mesh {
    std::vector<Vector3> pos;
    std::vector<Triangle> tris;
    std::vector<Vector2> uvs;

    // Appends without looking for an equal position, so adding one place twice gives two separate
    // vertices; the cube and the seam test depend on that. The returned index is 16 bits wide,
    // like the triangle corners.
    uint16_t Add(Vector3 p, Vector2 uv = {}) {
        pos.push_back(p);
        uvs.push_back(uv);
        return static_cast<uint16_t>(pos.size() - 1);
    }
};

/// g x g vertices over the xy-plane, counter-clockwise seen from +z, with z from `height`.
Mesh Grid(int g, std::function<float(float, float)> height = {}) {
    // Vertices go in row by row, so the one at (x, y) has index y * g + x; in a 6 x 6 grid, vertex
    // 7 is the inner point (1, 1). g must be at least 2, because the texture coordinates divide by
    // g - 1.
    Mesh m;
    for (int y = 0; y < g; ++y)
        for (int x = 0; x < g; ++x)
            m.Add({float(x), float(y), height ? height(float(x), float(y)) : 0.0f},
                  {float(x) / float(g - 1), float(y) / float(g - 1)});
    // Stops one short of the last row and column, since a cell needs a neighbour on both sides: g
    // = 3 gives 4 cells and 8 triangles.
    for (int y = 0; y + 1 < g; ++y)
        for (int x = 0; x + 1 < g; ++x) {
            // The cell's corner with the lowest x and y. For g = 3 and cell (1, 1) it is 4, and
            // the triangles are {4, 5, 7} and {5, 8, 7}, sharing the diagonal 5-7. The casts are
            // needed because adding 16-bit values gives int, which braces refuse to narrow.
            const auto a = static_cast<uint16_t>(y * g + x);
            const auto gg = static_cast<uint16_t>(g);
            m.tris.push_back({a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + gg)});
            m.tris.push_back(
                {static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + gg + 1), static_cast<uint16_t>(a + gg)});
        }
    return m;
}

/// A cube of side 2 around the origin whose six faces have vertices of their own, so
/// every corner position is shared by three vertices with different face normals.
Mesh SplitCube() {
    Mesh m;
    const Vector3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a)
        for (float side : {-1.0f, 1.0f}) {
            // The cube reaches from -1 to 1, so this vector is the face's normal and also its
            // centre.
            const Vector3 n = axes[a] * side;
            // u, v span the face so that u x v = n.
            Vector3 u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
            // Taking the next two axes in cyclic order gives u x v = +axis. Swapping them turns
            // the sign: for the -x face u = z and v = y, and z x y = -x. Without the swap the
            // negative faces would be wound inwards.
            if (side < 0) std::swap(u, v);
            // The corners run around the face, so c0 and c2 are opposite and average to n. Both
            // triangles use c0 and c2, while c1 and c3 touch one triangle, so the vertices at a
            // cube corner can differ in triangle count.
            const uint16_t c0 = m.Add(n - u - v, {0, 0});
            const uint16_t c1 = m.Add(n + u - v, {1, 0});
            const uint16_t c2 = m.Add(n + u + v, {1, 1});
            const uint16_t c3 = m.Add(n - u + v, {0, 1});
            m.tris.push_back({c0, c1, c2});
            m.tris.push_back({c0, c2, c3});
        }
    return m;
}

// TriShape and Strips keep their vertices in a separate data block; Packed holds them in the shape
// block itself. That is why the tests branch on Packed.
enum class Kind { TriShape, Strips, Packed };
const char* KindName(Kind k) {
    return k == Kind::TriShape ? "NiTriShape" : k == Kind::Strips ? "NiTriStrips" : "BSTriShape";
}
constexpr Kind kAllKinds[] = {Kind::TriShape, Kind::Strips, Kind::Packed};

// The document owns the shape; the raw pointer is good while doc lives. Moving a Scene keeps it
// valid, because the document stays where it is on the heap.
struct Scene {
    std::unique_ptr<NifDocument> doc;
    NiShape* shape = nullptr;
    Kind kind = Kind::TriShape;

    // Meant for the two kinds with a data block. Callers check for the packed kind first.
    NiGeometryData* Data() const { return doc->GetBlock<NiGeometryData>(shape->GetDataRef()); }
    // Gives null for the two legacy kinds, so it doubles as the test for the packed form.
    BSTriShape* Packed() const { return dynamic_cast<BSTriShape*>(shape); }
    /// The float normals the shape holds (a packed shape's list is refreshed from its
    /// records, so it shows what the file will hold).
    std::vector<Vector3> Normals() const {
        if (Packed()) return *Packed()->GetNormals();
        return Data()->normals;
    }
    void Smooth(float degrees, bool seams) { CalcShapeNormals(*doc, *shape, degrees, seams); }
};

/// A document with a root and one shape of `kind` built from `m` (old normals `normals`,
/// none when null) and a lighting shader with `flags1`.
Scene MakeScene(Kind kind, const Mesh& m, const std::vector<Vector3>* normals, uint32_t stream = 83,
                uint32_t flags1 = 0x80000000) {
    Scene s;
    s.kind = kind;
    s.doc = std::make_unique<NifDocument>();
    s.doc->header.version = SkyrimVersion(stream);
    auto root = std::make_unique<NiNode>();
    // Kept before the move below, because the shape is attached to the root at the very end, when
    // the document already owns the node.
    NiNode* rootNode = root.get();
    s.doc->AddBlock(std::move(root));
    auto shader = std::make_unique<BSLightingShaderProperty>();
    shader->shaderFlags1 = flags1;
    const int32_t shaderIndex = s.doc->AddBlock(std::move(shader));
    std::unique_ptr<NiShape> shape;
    if (kind == Kind::Packed) {
        auto packed = std::make_unique<BSTriShape>();
        packed->Create(&m.pos, &m.tris, &m.uvs, normals);
        shape = std::move(packed);
    } else {
        // The data block is built before the shape is added, since the shape has to store the
        // index that the document hands out for it.
        std::unique_ptr<NiGeometryData> data;
        if (kind == Kind::TriShape) {
            auto d = std::make_unique<NiTriShapeData>();
            d->Create(&m.pos, &m.tris, &m.uvs, normals);
            data = std::move(d);
            shape = std::make_unique<NiTriShape>();
        } else {
            // One strip per triangle: each yields exactly that triangle, winding kept.
            auto d = std::make_unique<NiTriStripsData>();
            // No triangle list is passed: the strips below carry the triangles, so the points, the
            // lengths and both counts must be filled in by hand and agree. A 6 x 6 grid gives 50
            // strips of 3 points.
            d->Create(&m.pos, nullptr, &m.uvs, normals);
            d->hasPoints = 1;
            for (const Triangle& t : m.tris) d->points.push_back({t.p1, t.p2, t.p3});
            d->numStrips = static_cast<uint16_t>(d->points.size());
            d->stripLengths.assign(d->points.size(), 3);
            d->numTriangles = static_cast<uint16_t>(m.tris.size());
            data = std::move(d);
            shape = std::make_unique<NiTriStrips>();
        }
        shape->SetDataRef(s.doc->AddBlock(std::move(data)));
    }
    shape->SetShaderPropertyRef(shaderIndex);
    // Must be read before the move on the next line, which leaves the local pointer empty.
    s.shape = shape.get();
    rootNode->childRefs.AddBlockRef(s.doc->AddBlock(std::move(shape)));
    return s;
}

// Compares component by component and does not stop the test, so one run can report several wrong
// vertices; `what` names the kind and vertex in the message.
void ExpectNear(const Vector3& a, const Vector3& b, float tol, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

/// Byte packing keeps about 1/127 per component.
float Tolerance(Kind k) { return k == Kind::Packed ? 0.01f : 1e-5f; }

}  // namespace

TEST(SmoothNormals, FlatGridFacesUp) {
    const Mesh grid = Grid(6);
    // The old normals lie in the plane of the grid, at a right angle to the right answer, so a
    // shape that was left untouched fails.
    const std::vector<Vector3> sideways(grid.pos.size(), Vector3{1, 0, 0});
    for (Kind kind : kAllKinds) {
        Scene s = MakeScene(kind, grid, &sideways);
        s.Smooth(60, true);
        // The float list the packed shape keeps holds the exact result.
        if (kind == Kind::Packed) { EXPECT_EQ(s.Packed()->rawNormals[7], (Vector3{0, 0, 1})); }
        const auto normals = s.Normals();
        // Fatal on purpose: the loop below indexes the grid's vertices by the size of this list.
        ASSERT_EQ(normals.size(), grid.pos.size()) << KindName(kind);
        for (size_t i = 0; i < normals.size(); ++i)
            ExpectNear(normals[i], {0, 0, 1}, Tolerance(kind),
                       std::string(KindName(kind)) + " vertex " + std::to_string(i));
        if (kind == Kind::Packed) {
            // The bytes cover -1 to 1: a zero component falls midway, at 127.5, and is expected as
            // 128, while 1 is expected as 255.
            EXPECT_EQ(s.Packed()->vertexData[7].normal, (std::array<uint8_t, 3>{128, 128, 255}));
        }
    }
}

TEST(SmoothNormals, CubeEdgesFollowTheAngleLimit) {
    const Mesh cube = SplitCube();
    // Each vertex starts with (0, 1, 0), which is right for one face out of six, so 20 of the 24
    // vertices show whether the normals were really replaced.
    const std::vector<Vector3> none(cube.pos.size(), Vector3{0, 1, 0});
    // The face normal of each vertex, from the face its triangles belong to.
    std::vector<Vector3> faceNormal(cube.pos.size());
    // Relies on SplitCube adding four vertices per face, face after face.
    for (size_t f = 0; f < 6; ++f) {
        // Opposite corners average to the face centre, which equals its normal. On the +x face (1,
        // -1, -1) and (1, 1, 1) give (1, 0, 0).
        const Vector3 c = (cube.pos[4 * f] + cube.pos[4 * f + 2]) * 0.5f;
        for (size_t k = 0; k < 4; ++k) faceNormal[4 * f + k] = c;
    }
    struct Row {
        float degrees;
        bool seams;
        bool smooth;
    };
    // Neighbouring faces meet at 90 degrees, so limits of 60 and 89 keep them flat and 180 lets
    // them merge. The last row has the same wide limit without seams: the faces share no vertex
    // index, so nothing can merge.
    const Row rows[] = {{60, true, false}, {89, true, false}, {180, true, true}, {180, false, false}};
    for (Kind kind : kAllKinds)
        for (const Row& row : rows) {
            const std::string what = std::string(KindName(kind)) + " at " + std::to_string(int(row.degrees)) +
                                     (row.seams ? " with seams" : " without seams");
            Scene s = MakeScene(kind, cube, &none);
            s.Smooth(row.degrees, row.seams);
            const auto normals = s.Normals();
            for (size_t i = 0; i < normals.size(); ++i) {
                if (!row.smooth) {
                    ExpectNear(normals[i], faceNormal[i], Tolerance(kind), what + ", vertex " + std::to_string(i));
                    continue;
                }
                // Merged across the edges: no longer a face normal, and pointing out of
                // the corner it sits on.
                const Vector3 corner = cube.pos[i] / cube.pos[i].Length();
                // An equal blend of three faces is (1, 1, 1) / sqrt(3), giving 0.58 against a face
                // normal and 1 against the corner direction. The bounds leave room for uneven
                // weights: (2, 1, 1) gives at most 0.82 and 0.94.
                EXPECT_LT(normals[i].Dot(faceNormal[i]), 0.95f) << what << ", vertex " << i;
                EXPECT_GT(normals[i].Dot(corner), 0.8f) << what << ", vertex " << i;
                EXPECT_NEAR(normals[i].Length(), 1.0f, Tolerance(kind)) << what;
            }
        }
}

TEST(SmoothNormals, SeamVerticesEndWithOneNormal) {
    // Two quads meeting at x = 1 with a 45 degree bend; the seam column exists twice with
    // different texture coordinates, as a UV seam splits it.
    Mesh m;
    // The angle is a quarter of pi, so c and sn are both about 0.707. The right quad's normal is
    // (-sn, 0, c), 45 degrees from the left one and inside the limit of 60.
    const float c = std::cos(0.785398f), sn = std::sin(0.785398f);
    const uint16_t a0 = m.Add({0, 0, 0}, {0, 0}), a1 = m.Add({0, 1, 0}, {0, 1});
    const uint16_t l0 = m.Add({1, 0, 0}, {0.5f, 0}), l1 = m.Add({1, 1, 0}, {0.5f, 1});
    const uint16_t r0 = m.Add({1, 0, 0}, {0, 0}), r1 = m.Add({1, 1, 0}, {0, 1});
    const uint16_t b0 = m.Add({1 + c, 0, sn}, {0.5f, 0}), b1 = m.Add({1 + c, 1, sn}, {0.5f, 1});
    // The left quad uses l0 and l1, the right one r0 and r1. No index is shared, so the two sides
    // are joined by position or not at all.
    m.tris = {{a0, l0, l1}, {a0, l1, a1}, {r0, b0, b1}, {r0, b1, r1}};
    for (Kind kind : kAllKinds)
        for (bool seams : {false, true}) {
            Scene s = MakeScene(kind, m, nullptr);
            if (kind != Kind::Packed) s.Data()->SetNormals(true);  // data without normals is left alone
            s.Smooth(60, seams);
            const auto n = s.Normals();
            const std::string what = std::string(KindName(kind)) + (seams ? " with seams" : " without seams");
            if (seams) {
                // Exact equality, not a tolerance: both copies of a seam vertex must end with the
                // very same value.
                EXPECT_EQ(n[l0], n[r0]) << what;
                EXPECT_EQ(n[l1], n[r1]) << what;
                // The expected value weighs both sides equally, (-0.38, 0, 0.92), although l0
                // touches one triangle and r0 two. Counting triangles instead would give about
                // (-0.51, 0, 0.86) and fail.
                ExpectNear(n[l0], Vector3{-sn, 0, 1 + c} / Vector3{-sn, 0, 1 + c}.Length(), Tolerance(kind), what);
            } else {
                // With seams off each side keeps its own face normal, which shows that the merging
                // above came from matching positions.
                ExpectNear(n[l0], {0, 0, 1}, Tolerance(kind), what);
                ExpectNear(n[r0], {-sn, 0, c}, Tolerance(kind), what);
            }
            // Away from the seam nothing changes.
            ExpectNear(n[a0], {0, 0, 1}, Tolerance(kind), what);
        }
}

TEST(SmoothNormals, CoincidenceIsMeasuredWhereTheShapeMatchesVertices) {
    // A hard 90 degree edge whose two sides have vertices `gap` apart. Legacy data
    // matches positions as they are; a packed shape matches them at a tenth of their size.
    auto edge = [](float gap) {
        Mesh m;
        // The floor faces +z and takes indices 0 to 3; the wall faces +x and starts at 4. Vertices
        // 0 and 4 are therefore the two sides of the edge, which the checks below compare.
        const uint16_t f0 = m.Add({0, 0, 0}), f1 = m.Add({0, 1, 0}), f2 = m.Add({-1, 0, 0}), f3 = m.Add({-1, 1, 0});
        const uint16_t w0 = m.Add({gap, 0, 0}), w1 = m.Add({gap, 1, 0}), w2 = m.Add({gap, 0, -1}),
                       w3 = m.Add({gap, 1, -1});
        m.tris = {{f2, f0, f1}, {f2, f1, f3}, {w0, w2, w3}, {w0, w3, w1}};
        return m;
    };
    struct Row {
        Kind kind;
        float gap;
        float degrees;
        bool merged;
    };
    // At 60 degrees the 90 degree edge stays hard however small the gap. At 100 the gap decides:
    // 0.0005 is too wide for legacy data, but a packed shape compares a tenth of it, 0.00005, and
    // merges. 0.005 is too wide there as well.
    const Row rows[] = {
        {Kind::TriShape, 0.00005f, 60, false}, {Kind::TriShape, 0.00005f, 100, true},
        {Kind::TriShape, 0.0005f, 100, false}, {Kind::Packed, 0.00005f, 60, false},
        {Kind::Packed, 0.00005f, 100, true},   {Kind::Packed, 0.0005f, 100, true},
        {Kind::Packed, 0.005f, 100, false},
    };
    for (const Row& row : rows) {
        const Mesh m = edge(row.gap);
        // The old normal runs along the edge and matches neither the floor, the wall nor their
        // blend, so a leftover value is noticed.
        const std::vector<Vector3> old(m.pos.size(), Vector3{0, 1, 0});
        Scene s = MakeScene(row.kind, m, &old);
        s.Smooth(row.degrees, true);
        const auto n = s.Normals();
        const std::string what = std::string(KindName(row.kind)) + " gap " + std::to_string(row.gap) + " at " +
                                 std::to_string(int(row.degrees));
        if (row.merged) {
            EXPECT_EQ(n[0], n[4]) << what;
            ExpectNear(n[0], Vector3{1, 0, 1} / std::sqrt(2.0f), Tolerance(row.kind), what);
        } else {
            ExpectNear(n[0], {0, 0, 1}, Tolerance(row.kind), what);
            ExpectNear(n[4], {1, 0, 0}, Tolerance(row.kind), what);
        }
    }
}

TEST(SmoothNormals, TangentsAreOrthogonalToNormals) {
    // A curved height makes the normals differ from vertex to vertex; on a flat grid one fixed
    // tangent would pass everywhere.
    const Mesh bumpy = Grid(9, [](float x, float y) { return std::sin(x * 0.7f) * std::cos(y * 0.5f); });
    for (Kind kind : kAllKinds) {
        Scene s = MakeScene(kind, bumpy, nullptr);
        if (kind != Kind::Packed) s.Data()->SetNormals(true);
        s.Smooth(60, true);
        CalcShapeTangents(*s.doc, *s.shape);
        std::vector<Vector3> normals, tangents, bitangents;
        if (auto* packed = s.Packed()) {
            EXPECT_TRUE(packed->HasTangents());
            normals = *packed->GetNormals();
            // Taken from the float lists, not from the packed records, so one bound of 1e-4 can
            // serve the three kinds.
            tangents = packed->rawTangents;
            bitangents = packed->rawBitangents;
        } else {
            EXPECT_TRUE(s.Data()->vectorFlags & VectorFlags::kTangent);
            normals = s.Data()->normals;
            tangents = s.Data()->tangents;
            bitangents = s.Data()->bitangents;
        }
        // Fatal, because the loop indexes tangents and bitangents by the number of normals.
        ASSERT_EQ(tangents.size(), bumpy.pos.size()) << KindName(kind);
        ASSERT_EQ(bitangents.size(), bumpy.pos.size()) << KindName(kind);
        for (size_t i = 0; i < normals.size(); ++i) {
            const std::string what = std::string(KindName(kind)) + " vertex " + std::to_string(i);
            EXPECT_NEAR(tangents[i].Dot(normals[i]), 0.0f, 1e-4f) << what;
            EXPECT_NEAR(bitangents[i].Dot(normals[i]), 0.0f, 1e-4f) << what;
            EXPECT_NEAR(tangents[i].Dot(bitangents[i]), 0.0f, 1e-4f) << what;
            EXPECT_NEAR(tangents[i].Length(), 1.0f, 1e-4f) << what;
        }
    }
}

TEST(SmoothNormals, BadGeometryKeepsOldNormalsAndNeverGivesNaN) {
    // The grid takes indices 0 to 8 and the odd vertices 9 to 14. The bad triangles reuse good
    // grid vertices such as 0 and 1, so a NaN that is not filtered out would spread into normals
    // that are checked below.
    Mesh m = Grid(3);
    const uint16_t lone = m.Add({5, 5, 5});
    const uint16_t d0 = m.Add({7, 0, 0}), d1 = m.Add({8, 0, 0}), d2 = m.Add({9, 0, 0});  // collinear
    const uint16_t nan = m.Add({kNaN, 0, 0}, {kNaN, 0});
    const uint16_t inf = m.Add({0, kInf, 0});
    m.tris.push_back({d0, d1, d2});
    m.tris.push_back({0, 1, nan});
    m.tris.push_back({1, 2, inf});
    m.tris.push_back({3, 4, 200});  // a corner past the vertex count
    const std::vector<Vector3> old(m.pos.size(), Vector3{0, 1, 0});
    // These vertices belong to no triangle with a usable normal: one has no triangle at all, three
    // lie on a line, and two have a coordinate that is not finite.
    const uint16_t keepers[] = {lone, d0, d1, d2, nan, inf};
    for (Kind kind : kAllKinds)
        for (bool hadNormals : {true, false}) {
            if (kind != Kind::Packed && !hadNormals) continue;  // legacy data without normals is left alone
            const std::string what = std::string(KindName(kind)) + (hadNormals ? "" : " without normals");
            Scene s = MakeScene(kind, m, hadNormals ? &old : nullptr);
            // The widest limit with seams on, so no join is held back by its angle and bad values
            // get the best chance to spread.
            s.Smooth(180, true);
            CalcShapeTangents(*s.doc, *s.shape);
            const auto n = s.Normals();
            // The nine grid vertices still have sound triangles and must come out as if the bad
            // ones were absent.
            for (size_t i = 0; i < 9; ++i) ExpectNear(n[i], {0, 0, 1}, Tolerance(kind), what + " grid vertex");
            for (uint16_t k : keepers) {
                if (hadNormals) {
                    ExpectNear(n[k], {0, 1, 0}, Tolerance(kind), what + " vertex " + std::to_string(k));
                } else {
                    // Nothing to keep: the packed zero.
                    EXPECT_EQ(s.Packed()->vertexData[k].normal, (std::array<uint8_t, 3>{128, 128, 128})) << what;
                }
            }
            std::vector<Vector3> all = n;
            if (auto* packed = s.Packed()) {
                all.insert(all.end(), packed->rawTangents.begin(), packed->rawTangents.end());
                all.insert(all.end(), packed->rawBitangents.begin(), packed->rawBitangents.end());
                // Looks into the record itself, since the float lists above do not show what was
                // stored there.
                for (const PackedVertex& v : packed->vertexData) EXPECT_TRUE(std::isfinite(v.bitangentX)) << what;
            } else {
                all.insert(all.end(), s.Data()->tangents.begin(), s.Data()->tangents.end());
                all.insert(all.end(), s.Data()->bitangents.begin(), s.Data()->bitangents.end());
            }
            for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(all[i].IsFinite()) << what << " entry " << i;
        }
}

TEST(SmoothNormals, ShapesTheCallsLeaveAlone) {
    const Mesh grid = Grid(3);
    const std::vector<Vector3> sideways(grid.pos.size(), Vector3{1, 0, 0});
    // A model-space normal map in either Skyrim edition.
    for (uint32_t stream : {83u, 100u})
        for (Kind kind : kAllKinds) {
            Scene s = MakeScene(kind, grid, &sideways, stream, 0x80000000 | ShaderFlags1::kModelSpaceNormals);
            // A copy, so it still holds the old values after smoothing. They point sideways, and
            // any recalculation on this flat grid would give +z.
            const auto before = s.Normals();
            s.Smooth(60, true);
            EXPECT_EQ(s.Normals(), before) << KindName(kind) << " at stream " << stream;
        }
    // Legacy data without normals gets neither normals nor tangents.
    for (Kind kind : {Kind::TriShape, Kind::Strips}) {
        Scene s = MakeScene(kind, grid, nullptr);
        s.Smooth(60, true);
        CalcShapeTangents(*s.doc, *s.shape);
        EXPECT_EQ(s.Data()->hasNormals, 0) << KindName(kind);
        EXPECT_TRUE(s.Data()->normals.empty()) << KindName(kind);
        EXPECT_FALSE(s.Data()->vectorFlags & VectorFlags::kTangent) << KindName(kind);
        EXPECT_TRUE(s.Data()->tangents.empty()) << KindName(kind);
    }
}

TEST(CoincidentVertices, EachVertexPairsWithTheFirstUnmatchedOneWithinTolerance) {
    // Differences are measured per axis. The vertices at 1e30 match because their difference is 0,
    // although such a coordinate fits no 64-bit integer, and NaN fails even against itself.
    const std::vector<Vector3> pos = {
        {1, 2, 3},  // 0
        {4, 5, 6},  // 1
        {1, 2, 3},  // 2 -> 0
        {1.00005f, 2, 3},  // 3 -> 0
        {1.00015f, 2, 3},  // 4: near 3 only, and 3 was matched itself
        {kNaN, kNaN, kNaN},  // 5: matches nothing
        {kNaN, kNaN, kNaN},  // 6
        {1e30f, -1e30f, 0},  // 7
        {1e30f, -1e30f, 0},  // 8 -> 7
        {-0.0f, 0, 0},  // 9
        {0.0f, -0.00001f, 0},  // 10 -> 9, across the sign of zero
        {4, 5, 6.00009f},  // 11 -> 1
    };
    // Pairs read (later vertex, earlier target) and rise by the first number; the comparison
    // depends on that order. Vertex 4 is 0.00015 from vertex 0, stays unmatched and so appears
    // nowhere.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 0}, {3, 0}, {8, 7}, {10, 9}, {11, 1}};
    EXPECT_EQ(FindCoincidentVertices(pos), expected);
}

TEST(CoincidentVertices, GridAgreesWithComparingEveryEarlierVertex) {
    // Dense clusters with spacings around the tolerance, so matches straddle cell
    // boundaries on every axis; checked against the definition, vertex by vertex.
    std::vector<Vector3> pos;
    uint32_t seed = 12345;
    auto next = [&] {
        // Unsigned overflow wraps by definition, so the fixed seed gives the same points on each
        // run. Dropping the low 8 bits leaves 24, which a float holds exactly, and the result lies
        // in [0, 1).
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / float(1 << 24);
    };
    for (int i = 0; i < 3000; ++i) {
        const float cluster = float(i % 7) * 3.0f - 9.0f;
        // Seven clusters sit 3 apart, from -9 to 9, with z on both sides of zero. The braces fix
        // the order of the next() calls from left to right, which keeps the points repeatable.
        pos.push_back({cluster + next() * 0.0006f, -cluster + next() * 0.0006f, next() * 0.0003f - 0.00015f});
    }
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    std::vector<uint32_t> targets;
    // A vertex becomes a target only if it matched nothing. Targets are stored in index order, so
    // stopping at the first hit yields the lowest one.
    for (uint32_t i = 0; i < pos.size(); ++i) {
        uint32_t match = UINT32_MAX;
        for (uint32_t t : targets)
            if (std::fabs(pos[t].x - pos[i].x) < kCoincidentTolerance &&
                std::fabs(pos[t].y - pos[i].y) < kCoincidentTolerance &&
                std::fabs(pos[t].z - pos[i].z) < kCoincidentTolerance) {
                match = t;
                break;
            }
        if (match == UINT32_MAX) {
            targets.push_back(i);
        } else {
            expected.emplace_back(i, match);
        }
    }
    // Guards against an empty comparison: if the points were spread too far apart, both lists
    // could be empty and still agree.
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_EQ(FindCoincidentVertices(pos), expected);
}

TEST(CoincidentVertices, OneCrowdedPositionStaysCheap) {
    // Every vertex at one position: each pairs with vertex 0 without scanning the others.
    const std::vector<Vector3> pos(60000, Vector3{3, 3, 3});
    const auto pairs = FindCoincidentVertices(pos);
    ASSERT_EQ(pairs.size(), pos.size() - 1);
    EXPECT_EQ(pairs.back(), (std::pair<uint32_t, uint32_t>{59999, 0}));
}
