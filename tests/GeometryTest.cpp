// Legacy geometry: shapes and data blocks read and write byte for byte, strips become
// triangles with their winding, vertex removal keeps every array and index consistent,
// creation and the shape slots, and damaged counts are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "geometry/Miniball.h"
#include "geometry/TangentSpace.h"
#include "nif/Factory.h"
#include "nif/Geometry.h"
#include "support/BlockRows.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The three streams lie around the limit at 34. Above it a shape stores shader and alpha
// references and its data a material CRC; up to it the shape has a property list instead. At 33
// the vectorFlags value 3 means three UV sets, at 83 the same value means one.
const NiFileVersion kOld = SkyrimVersion(83);
const NiFileVersion kStream34 = SkyrimVersion(34);
const NiFileVersion kStream33 = SkyrimVersion(33);

// ---- hand-made block bodies -----------------------------------------------------------

Bytes& AVObject(Bytes& b, const NiFileVersion& v) {
    b.I32(0).U32(0).I32(-1);  // name, no extra data, no controller
    // The flags field has 32 bits above stream 26 and 16 bits up to it. The versions used here all
    // take the wide form.
    if (v.Stream() > 26) {
        b.U32(14);
    } else {
        b.U16(14);
    }
    // Three floats, nine and one more make 13 floats or 52 bytes. The damaged material count
    // further down is located by that sum, so a field added here moves it.
    b.F32(1).F32(2).F32(3);
    for (float f : {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}) b.F32(f);
    b.F32(1.5f);
    if (v.Stream() <= 34) b.U32(1).I32(5);  // one property
    return b.I32(-1);  // collision
}

Bytes Geometry(const NiFileVersion& v) {
    Bytes b;
    AVObject(b, v);
    b.I32(1).I32(-1);  // data, skin instance
    b.U32(2).I32(1).I32(0).I32(2).I32(7);  // two materials: name, extra data
    b.I32(1);  // active material
    b.U8(0);  // dirty flag
    if (v.Stream() > 34) b.I32(3).I32(4);  // shader, alpha
    return b;
}

/// What the vertex part of a data block holds; the caller states how many UV sets and
/// whether tangents follow, so a reader that derives them wrongly misses the end.
struct DataForm {
    uint16_t vertices = 4;
    // By default bit 0 announces a UV set and bit 12 tangents. Bit 14 announces tangents just as
    // well, which the form 0x4001 covers.
    uint16_t vectorFlags = 0x1001;
    bool normals = true;
    bool tangents = true;
    bool colors = true;
    int uvSets = 1;
};

Bytes& GeometryData(Bytes& b, const NiFileVersion& v, const DataForm& f) {
    // The vertex count lies at byte 4, behind one 4-byte field, and the test of damaged counts
    // overwrites it there.
    b.I32(0).U16(f.vertices).U8(0).U8(0).U8(1);
    for (int i = 0; i < f.vertices; ++i) b.F32(float(i)).F32(10.0f + i).F32(20.0f + i);
    b.U16(f.vectorFlags);
    // The CRC exists above stream 34 alone. A reader that gets this limit wrong is four bytes off
    // for all that follows.
    if (v.Stream() > 34) b.U32(0xCAFEF00Du);
    b.U8(f.normals ? 1 : 0);
    if (f.normals)
        for (int i = 0; i < f.vertices; ++i) b.F32(0).F32(0).F32(1);
    // Twice the vertex count, because the bitangents follow the tangents as a second array of the
    // same length.
    if (f.tangents)
        for (int i = 0; i < 2 * f.vertices; ++i) b.F32(1).F32(0).F32(0);
    b.F32(0.5f).F32(0.5f).F32(0).F32(2);  // bounds
    b.U8(f.colors ? 1 : 0);
    if (f.colors)
        for (int i = 0; i < f.vertices; ++i) b.F32(1).F32(0.5f).F32(0.25f).F32(1);
    // The second coordinate depends on the number of the set, so sets that are swapped or read
    // twice do not pass for one another.
    for (int s = 0; s < f.uvSets; ++s)
        for (int i = 0; i < f.vertices; ++i) b.F32(0.1f * i).F32(0.2f * s);
    return b.U16(0x1234).I32(-1);  // consistency, no additional data
}

Bytes TriShapeData(const NiFileVersion& v, const DataForm& f = {}) {
    Bytes b;
    GeometryData(b, v, f);
    // Two triangles, six points and the flag take 2 + 4 + 1 bytes, and the indices another 12. The
    // match-group count therefore lies 19 bytes after the shared vertex part.
    b.U16(2).U32(6).U8(1);
    b.U16(0).U16(1).U16(2).U16(0).U16(2).U16(3);
    return b.U16(0);  // no match groups
}

Bytes TriStripsData(const NiFileVersion& v, bool points = true) {
    Bytes b;
    GeometryData(b, v, {});
    // Strips of four and three points give (4 - 2) + (3 - 2) = 3 triangles, and the point list
    // below has 4 + 3 = 7 entries. The lengths are stored even when the points are left out.
    b.U16(3).U16(2).U16(4).U16(3);  // triangles, strips, lengths
    b.U8(points ? 1 : 0);
    if (points) b.U16(0).U16(1).U16(2).U16(3).U16(3).U16(2).U16(1);
    return b;
}

Bytes LinesData(const NiFileVersion& v) {
    Bytes b;
    GeometryData(b, v, {.vectorFlags = VectorFlags::kUV, .tangents = false, .colors = false});
    // One byte for each of the four default vertices, so the form's vertex count and this list
    // must change together.
    return b.U8(1).U8(0).U8(1).U8(1);
}

Bytes ScreenElementsData(const NiFileVersion& v) {
    // The block starts with a complete triangle-shape body and adds its own fields after it. The
    // length of that body is where the polygon count is found again in the test of damaged counts.
    Bytes b = TriShapeData(v);
    b.U16(2);
    b.U16(4).U16(0).U16(2).U16(0).U16(3).U16(4).U16(1).U16(6);  // two polygon records
    b.U16(0).U16(1);  // polygon indices
    return b.U16(1).U16(2).U16(8).U16(4).U16(12).U16(6);
}

Bytes AdditionalInfos(Bytes& b) {
    b.U16(3).U32(1);
    // Six 4-byte values and one byte make 25 bytes. With the 2 and 4 bytes before them, the data
    // blocks start at byte 31.
    b.U32(7).U32(4).U32(12).U32(4).U32(0).U32(0).U8(1);
    return b;
}

Bytes AdditionalData() {
    Bytes b;
    AdditionalInfos(b);
    b.U32(2);
    // Two runs of 4 bytes account for the 8 data bytes written next. The size follows directly
    // after the one-byte flag, where a later test replaces it with a huge value.
    b.U8(1).U32(4).U32(1).I32(0).U32(2).I32(4).I32(4);  // one offset, two runs of 4 bytes
    for (uint8_t i = 0; i < 8; ++i) b.U8(i);
    return b.U8(0);  // a block without data
}

Bytes PackedAdditionalData() {
    Bytes b;
    AdditionalInfos(b);
    b.U32(2);
    // Here the first number is the total of 6 bytes, which the runs of 2 and 4 add up to.
    b.U8(1).U32(6).U32(1).I32(0).U32(2).I32(2).I32(4);
    for (uint8_t i = 0; i < 6; ++i) b.U8(0xA0 + i);
    b.U32(7).U32(8);
    return b.U8(0).U32(0).U32(9);  // no data, the two trailing values still there
}

// The first body comes in by value, so the fixture the caller passes is not changed by the
// appended bytes.
Bytes Suffix(Bytes b, const Bytes& tail) { return b.Raw(tail.data); }

// ---- in-memory fixtures ---------------------------------------------------------------

/// Four vertices with a value per vertex in every array, so a wrong index shows.
NiTriShapeData FourVertexData() {
    // The vectors need not have unit length, since the tests using this data compare them and do
    // not shade with them. Three triangles share the four vertices, so a removal drops some and
    // renumbers the rest.
    NiTriShapeData d;
    d.numVertices = 4;
    for (int i = 0; i < 4; ++i) {
        const float f = float(i);
        d.vertices.push_back({f, 10 + f, 20 + f});
        d.normals.push_back({0, 0, f});
        d.tangents.push_back({f, 0, 0});
        d.bitangents.push_back({0, f, 0});
        d.vertexColors.push_back({f, f, f, 1});
    }
    d.uvSets = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    d.hasNormals = 1;
    d.hasVertexColors = 1;
    d.vectorFlags = VectorFlags::kUV | VectorFlags::kTangent;
    // SetTriangles also fills in the counts and the flag, which a plain assignment to the list
    // would leave stale.
    d.SetTriangles({{0, 1, 2}, {0, 2, 3}, {1, 3, 2}});
    return d;
}

std::vector<Triangle> TrianglesOf(const NiGeometryData& d) {
    std::vector<Triangle> t;
    d.GetTriangles(t);
    return t;
}

/// The triangles a removal must leave: the old ones without a removed corner, renumbered.
std::vector<Triangle> Surviving(const std::vector<Triangle>& tris, const std::vector<uint16_t>& removed) {
    // This is an independent model of a removal. Each surviving corner drops by the number of
    // removed indices below it, so with vertex 0 removed {1, 3, 2} becomes {0, 2, 1}, with order
    // and winding kept. The removed list must hold no repeats, because a repeated index would be
    // counted twice.
    auto gone = [&](uint16_t i) { return std::find(removed.begin(), removed.end(), i) != removed.end(); };
    auto lower = [&](uint16_t i) {
        return uint16_t(i - std::count_if(removed.begin(), removed.end(), [&](uint16_t r) { return r < i; }));
    };
    std::vector<Triangle> out;
    for (const Triangle& t : tris)
        if (!gone(t.p1) && !gone(t.p2) && !gone(t.p3)) out.push_back({lower(t.p1), lower(t.p2), lower(t.p3)});
    return out;
}

NiTriStripsData StripsData(std::vector<std::vector<uint16_t>> strips, uint16_t vertices) {
    NiTriStripsData d;
    d.numVertices = vertices;
    for (uint16_t i = 0; i < vertices; ++i) d.vertices.push_back({float(i), 0, 0});
    d.hasPoints = 1;
    // The lengths are taken from d.points from here on, since strips has been moved from and can
    // no longer be counted.
    d.points = std::move(strips);
    for (const auto& s : d.points) d.stripLengths.push_back(uint16_t(s.size()));
    // numTriangles is not set here, so the removal test can see that the removal computes it.
    d.numStrips = uint16_t(d.points.size());
    return d;
}

Bytes Truncated(Bytes b, size_t drop) {
    // The number of dropped bytes must not exceed the size, or the iterator would lie before the
    // start of the buffer.
    b.data.erase(b.data.end() - static_cast<std::ptrdiff_t>(drop), b.data.end());
    return b;
}

}  // namespace

// The form particle data uses, as a block of its own. Outside the unnamed namespace: its type
// name (from NI_BLOCK) is only read through BlockName, which clang would call unused there.
class SuppressedData : public NiGeometryData {
    NI_BLOCK(SuppressedData, "SuppressedData")
public:
    // The base class is told to suppress its per-vertex arrays, which leaves their flags and
    // counts in the file form.
    SuppressedData() : NiGeometryData(true) {}
};

// ---- file form --------------------------------------------------------------------------

TEST(GeometryFile, RoundTripsByteForByte) {
    const DataForm tangentsByBit14{.vectorFlags = 0x4001};
    // Both forms carry the flag value 3 and differ in the UV sets that follow. They go with
    // different streams below, so a reader that ignores the version misses the end of one of them.
    const DataForm threeSets{.vectorFlags = 0x0003, .tangents = false, .uvSets = 3};
    const DataForm oneSetOf3{.vectorFlags = 0x0003, .tangents = false, .uvSets = 1};
    // With nothing optional present, the flags stand directly next to each other and any array
    // read without being announced shows up as a wrong length.
    const DataForm bare{
        .vertices = 3, .vectorFlags = 0, .normals = false, .tangents = false, .colors = false, .uvSets = 0};
    const std::vector<BlockRow> rows = {
        {"", "NiTriShape", kOld, Geometry(kOld)},
        {"", "NiTriShape", kStream34, Geometry(kStream34)},
        {"", "NiTriStrips", kOld, Geometry(kOld)},
        {"", "NiLines", kOld, Geometry(kOld)},
        {"", "NiScreenElements", kOld, Geometry(kOld)},
        {"", "BSLODTriShape", kOld, Suffix(Geometry(kOld), Bytes().U32(12).U32(6).U32(2))},
        {"", "BSSegmentedTriShape", kOld,
         Suffix(Geometry(kOld), Bytes().U32(2).U8(1).U32(0).U32(1).U8(0).U32(3).U32(1))},
        {"", "NiTriShapeData", kOld, TriShapeData(kOld)},
        {"", "NiTriShapeData", kStream34, TriShapeData(kStream34)},  // no material CRC at 34
        {"", "NiTriShapeData", kOld, TriShapeData(kOld, tangentsByBit14)},
        {"", "NiTriShapeData", kStream33, TriShapeData(kStream33, threeSets)},
        {"", "NiTriShapeData", kOld, TriShapeData(kOld, oneSetOf3)},
        {"", "NiTriShapeData", kOld, TriShapeData(kOld, bare)},
        {"", "NiTriStripsData", kOld, TriStripsData(kOld)},
        {"", "NiTriStripsData", kOld, TriStripsData(kOld, false)},
        {"", "NiTriStripsData", kStream33, TriStripsData(kStream33)},
        {"", "NiLinesData", kOld, LinesData(kOld)},
        {"", "NiScreenElementsData", kOld, ScreenElementsData(kOld)},
        {"", "NiAdditionalGeometryData", kOld, AdditionalData()},
        {"", "BSPackedAdditionalGeometryData", kOld, PackedAdditionalData()},
    };
    ExpectRoundTrips(rows);
}

TEST(GeometryFile, FlagsSelectTangentsAndUVSetsByVersion) {
    // The cast is valid because the type name passed to ReadBlock is fixed. A block that could not
    // be read would come back null and crash on the first access.
    auto read = [](const NiFileVersion& v, const DataForm& f) {
        auto block = ReadBlock("NiTriShapeData", TriShapeData(v, f), v);
        return std::unique_ptr<NiTriShapeData>(static_cast<NiTriShapeData*>(block.release()));
    };
    auto bit14 = read(kOld, {.vectorFlags = 0x4001});
    EXPECT_EQ(bit14->tangents.size(), 4u);
    EXPECT_EQ(bit14->bitangents.size(), 4u);
    EXPECT_EQ(bit14->uvSets.size(), 1u);
    EXPECT_EQ(bit14->materialCrc, 0xCAFEF00Du);
    EXPECT_EQ(read(kStream33, {.vectorFlags = 3, .tangents = false, .uvSets = 3})->uvSets.size(), 3u);
    auto at34 = read(kStream34, {});
    EXPECT_EQ(at34->materialCrc, 0u);
    // The triangles lie behind all the optional arrays, so reading them correctly shows that no
    // earlier field was skipped or read twice.
    EXPECT_EQ(at34->triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
}

TEST(GeometryFile, MatchGroupsAreReadAndWrittenEmpty) {
    Bytes head = TriShapeData(kOld);
    ASSERT_GE(head.data.size(), 2u);
    head.data.erase(head.data.end() - 2, head.data.end());  // drop the empty match-group count
    // Two groups: one of two entries, 0 and 3, and one with the single entry 1.
    const Bytes withGroups = Suffix(head, Bytes().U16(2).U16(2).U16(0).U16(3).U16(1).U16(1));
    size_t consumed = 0;
    // The flag starts as true, so the check below passes only if ReadBlock has set it.
    bool failed = true;
    auto block = ReadBlock("NiTriShapeData", withGroups, kOld, &consumed, &failed);
    ASSERT_TRUE(block);
    EXPECT_FALSE(failed);
    // The groups are discarded, yet their bytes have to be consumed. Otherwise the reader would
    // stop short of the end of the block.
    EXPECT_EQ(consumed, withGroups.data.size());
    EXPECT_EQ(static_cast<NiTriShapeData&>(*block).numMatchGroups, 0);
    EXPECT_EQ(WriteBlock(*block, kOld), TriShapeData(kOld).data);
}

TEST(GeometryFile, CountsAreWrittenFromTheArraysTheyCount) {
    // Edited in memory so the stored counts are stale: the file must still agree with itself.
    NiTriShapeData shape = FourVertexData();
    // Appending to the list directly leaves numTriangles at 3. Writing corrects the counts in the
    // object itself, which is why they can be checked on shape afterwards: 4 triangles, 12 points.
    shape.triangles.push_back({0, 1, 3});
    ExpectRereads(shape, kOld);
    EXPECT_EQ(shape.numTriangles, 4);
    EXPECT_EQ(shape.numTrianglePoints, 12u);

    NiTriStripsData strips = StripsData({{0, 1, 2, 3}, {1, 2, 3}}, 4);
    // The first strip grows from four points to five and a third strip of three is added, while
    // the stored lengths still read {4, 3}.
    strips.points[0].push_back(0);
    strips.points.push_back({3, 2, 1});
    ExpectRereads(strips, kOld);
    EXPECT_EQ(strips.numStrips, 3);
    EXPECT_EQ(strips.stripLengths, (std::vector<uint16_t>{5, 3, 3}));

    NiScreenElementsData screen;
    // There are two polygons but one index, so the larger list has to set the count and the
    // shorter one must be filled up for the file to be readable.
    screen.polygons.resize(2);
    screen.polygonIndices = {0};
    ExpectRereads(screen, kOld);
    EXPECT_EQ(screen.maxPolygons, 2);

    NiAdditionalGeometryData extra;
    extra.blocks.resize(1);
    extra.blocks[0].hasData = 1;
    extra.blocks[0].blockSize = 4;
    extra.blocks[0].dataSizes = {4, 4};
    extra.blocks[0].data = {1, 2, 3};  // shorter than two runs of four
    ExpectRereads(extra, kOld);

    BSPackedAdditionalGeometryData packed;
    packed.blocks.resize(1);
    packed.blocks[0].hasData = 1;
    // No run sizes are given, so the total of 5 can come only from the length of the data.
    packed.blocks[0].data = {1, 2, 3, 4, 5};
    ExpectRereads(packed, kOld);
    EXPECT_EQ(packed.blocks[0].numTotalBytes, 5u);
}

TEST(GeometryFile, DamagedCountsAreRefused) {
    // Copies a changed body and leaves the fixture alone. memcpy is used because the offset need
    // not be aligned for the type being written.
    auto patch16 = [](Bytes b, size_t at, uint16_t value) {
        std::memcpy(b.data.data() + at, &value, 2);
        return b;
    };
    auto patch32 = [](Bytes b, size_t at, uint32_t value) {
        std::memcpy(b.data.data() + at, &value, 4);
        return b;
    };
    Bytes dataHead;
    GeometryData(dataHead, kOld, {});
    // A body without its own fields gives the offset at which those fields start, so the rows keep
    // working when the shared vertex part changes its length.
    const size_t tail = dataHead.data.size();  // where each data class's own fields start
    const size_t infos = 2 + 4 + 25;  // where the additional-data blocks start
    struct Row {
        const char* what;
        const char* type;
        Bytes bytes;
    };
    // Offsets are written as sums of the fields they skip. For strips tail is the triangle count,
    // tail + 2 the strip count, tail + 4 and tail + 6 the two lengths. For the material count 4 +
    // 4 + 4 + 4 + 52 + 4 + 8 = 80 bytes come first. Some values are close to the top of their
    // type, so a size computed in 32 bits could wrap round and look small.
    const Row rows[] = {
        {"vertex count beyond the data", "NiTriShapeData", patch16(TriShapeData(kOld), 4, 60000)},
        {"triangle count beyond the data", "NiTriShapeData", patch16(TriShapeData(kOld), tail, 40000)},
        {"match group beyond the data", "NiTriShapeData",
         Suffix(patch16(TriShapeData(kOld), tail + 2 + 4 + 1 + 12, 1), Bytes().U16(900))},
        {"strip count beyond the lengths", "NiTriStripsData", patch16(TriStripsData(kOld), tail + 2, 9000)},
        {"strip length beyond the points", "NiTriStripsData", patch16(TriStripsData(kOld), tail + 6, 500)},
        {"line flags beyond the data", "NiLinesData", Truncated(LinesData(kOld), 1)},
        {"polygons beyond the data", "NiScreenElementsData",
         patch16(ScreenElementsData(kOld), TriShapeData(kOld).data.size(), 9000)},
        {"runs beyond the data", "NiAdditionalGeometryData", patch32(AdditionalData(), infos + 4 + 1, 0x7FFFFFFF)},
        {"block count beyond the data", "NiAdditionalGeometryData", patch32(AdditionalData(), infos, 0x10000000)},
        {"packed bytes beyond the data", "BSPackedAdditionalGeometryData",
         patch32(PackedAdditionalData(), infos + 4 + 1, 0xFFFFFFF0u)},
        {"material count beyond the data", "NiTriShape", patch32(Geometry(kOld), 4 + 4 + 4 + 4 + 52 + 4 + 8, 1u << 30)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The flag starts as false, so a reader that does not report the damage fails the row.
        bool failed = false;
        ReadBlock(row.type, row.bytes, kOld, nullptr, &failed);
        EXPECT_TRUE(failed);
    }
}

TEST(GeometryFile, DocumentWithDamagedStripsIsRefused) {
    NifBuilder b(83);
    Bytes strips = TriStripsData(kOld);
    Bytes dataHead;
    GeometryData(dataHead, kOld, {});
    const uint16_t tooLong = 8;  // the second strip claims more points than the block holds
    std::memcpy(strips.data.data() + dataHead.data.size() + 6, &tooLong, 2);
    b.Add("NiTriStripsData", strips);
    NifDocument doc;
    // The failure of a single block refuses the whole document, and no blocks remain. A strip
    // length of 8 would need 4 + 8 = 12 points where 7 are stored.
    EXPECT_EQ(doc.Load(b.Build()), kLoadDamaged);
    EXPECT_EQ(doc.NumBlocks(), 0u);
}

TEST(GeometryFile, DocumentRoundTripKeepsMaterialNames) {
    NifBuilder b(83);
    NiNode root;
    root.name.index = b.Str("Scene Root");
    root.childRefs.SetIndices({1});
    NiTriShape shape;
    shape.name.index = b.Str("Cube");
    shape.dataRef = 2;
    NiGeometryMaterial material;
    // A material name is a string reference inside a list, which is easy to miss when the used
    // strings are collected. As the save drops unused strings, a missed reference would take
    // "Steel" out of the table and the byte comparison would fail.
    material.name.index = b.Str("Steel");
    material.extraData = 3;
    shape.materials = {material};
    NiTriShapeData data = FourVertexData();
    b.Add(root);
    b.Add(shape);
    b.Add(data);
    const auto bytes = b.Build();

    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    auto* loaded = doc.GetBlock<NiTriShape>(1);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->materials.size(), 1u);
    EXPECT_EQ(loaded->materials[0].name.text, "Steel");
    ASSERT_TRUE(doc.GetBlock<NiTriShapeData>(2));
    std::vector<uint8_t> saved;
    ASSERT_EQ(doc.SaveToMemory(saved), kSaveOk);
    EXPECT_EQ(saved, bytes);
}

TEST(GeometryFile, SuppressedArraysKeepOnlyTheFlags) {
    // The form particle data uses: every flag and count, none of the per-vertex arrays.
    SuppressedData d;
    d.numVertices = 3;
    // The vertices and normals are filled on purpose, so their absence from the written size shows
    // that they were suppressed.
    d.vertices.resize(3);
    d.hasNormals = 1;
    d.normals.resize(3);
    d.hasVertexColors = 1;
    d.vectorFlags = VectorFlags::kUV | VectorFlags::kTangent;
    EXPECT_TRUE(d.ArraysSuppressed());
    const auto bytes = WriteBlock(d, kOld);
    // The terms are the fields in file order, 39 bytes in all: 16 for the bounds and 4 for the CRC
    // among them, and nothing that grows with the vertex count.
    EXPECT_EQ(bytes.size(), 4u + 2 + 1 + 1 + 1 + 2 + 4 + 1 + 16 + 1 + 2 + 4);
    SuppressedData again;
    NiFileVersion v = kOld;
    NiInStream s(bytes.data(), bytes.size(), &v);
    again.Get(s);
    EXPECT_FALSE(s.Failed());
    EXPECT_EQ(s.Position(), bytes.size());
    // The count survives although the list is empty, so code handling such a block must not use
    // numVertices as the length of vertices.
    EXPECT_EQ(again.numVertices, 3);
    EXPECT_TRUE(again.vertices.empty());
}

TEST(GeometryFile, OldEditionCorpusTypesItsGeometry) {
    KELVANE_NEED_CORPUS();
    const auto dir = std::filesystem::path(test::CorpusDir()) / "le";
    size_t shapes = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".nif") continue;
        SCOPED_TRACE(e.path().string());
        const auto bytes = test::ReadFileBytes(e.path().string());
        NifDocument doc;
        ASSERT_EQ(doc.Load(bytes), kLoadOk);
        for (uint32_t i = 0; i < doc.NumBlocks(); ++i) {
            // The header names the class stated in the file, while BlockName tells which class the
            // program created. Comparing the two finds a geometry type that was read as unknown.
            const std::string type = doc.header.GetBlockTypeName(i);
            if (type == "NiTriShape" || type == "NiTriStrips" || type == "NiTriShapeData" ||
                type == "NiTriStripsData") {
                EXPECT_NE(doc.GetBlock(i)->BlockName(), "NiUnknown") << type;
                ++shapes;
            }
        }
    }
    // A folder without matching meshes would otherwise pass without having checked anything.
    EXPECT_GT(shapes, 0u);
}

// ---- strips to triangles ----------------------------------------------------------------

TEST(GeometryStrips, TurnIntoTrianglesWithTheirWinding) {
    struct Row {
        const char* what;
        std::vector<std::vector<uint16_t>> strips;
        std::vector<Triangle> expected;
    };
    // Point i starts a triangle with the two points after it, and for odd i the last two are
    // swapped: {0, 1, 2, 3} gives {0, 1, 2} and {1, 3, 2}. Triangles with a repeated corner are
    // skipped but still advance i, so in the row with degenerate joins 3, 4, 5 starts at i = 5 and
    // becomes {3, 5, 4}. Each strip counts from zero again.
    const Row rows[] = {
        {"length 2", {{0, 1}}, {}},
        {"winding flips on odd points", {{0, 1, 2, 3}}, {{0, 1, 2}, {1, 3, 2}}},
        {"five points", {{0, 1, 2, 3, 4}}, {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}}},
        {"degenerate joins are skipped", {{0, 1, 2, 2, 3, 3, 4, 5}}, {{0, 1, 2}, {3, 5, 4}}},
        {"repeated first point", {{0, 0, 1, 2}}, {{0, 2, 1}}},
        {"two strips", {{0, 1, 2}, {2, 1, 3, 4}}, {{0, 1, 2}, {2, 1, 3}, {1, 4, 3}}},
        {"empty strip", {{}, {0, 1, 2}}, {{0, 1, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const NiTriStripsData d = StripsData(row.strips, 6);
        std::vector<Triangle> tris;
        EXPECT_TRUE(d.GetTriangles(tris));
        EXPECT_EQ(tris, row.expected);
        // GetNumTriangles counts the triangles that are really produced, without the degenerate
        // ones.
        EXPECT_EQ(d.GetNumTriangles(), row.expected.size());
    }
    NiTriStripsData noPoints = StripsData({{0, 1, 2}}, 3);
    noPoints.hasPoints = 0;
    // The list is filled beforehand to show that a failed call empties it and does not leave old
    // triangles behind.
    std::vector<Triangle> tris{{9, 9, 9}};
    EXPECT_FALSE(noPoints.GetTriangles(tris));
    EXPECT_TRUE(tris.empty());
    EXPECT_EQ(noPoints.GetNumTriangles(), 0u);
}

// ---- vertex removal ---------------------------------------------------------------------

TEST(GeometryRemoval, ShapeDataKeepsArraysAndTrianglesInStep) {
    struct Row {
        const char* what;
        std::vector<uint16_t> removed;
        std::vector<int> kept;  // old indices of the vertices that stay, in order
        std::vector<Triangle> triangles;
    };
    // Removing vertex 0 drops the two triangles that use it and lowers the corners of {1, 3, 2} to
    // {0, 2, 1}. An index given twice removes one vertex, and indices past the end are ignored.
    const Row rows[] = {
        {"vertex 0", {0}, {1, 2, 3}, {{0, 2, 1}}},
        {"last vertex", {3}, {0, 1, 2}, {{0, 1, 2}}},
        {"every other vertex", {0, 2}, {1, 3}, {}},
        {"repeated index", {1, 1}, {0, 2, 3}, {{0, 1, 2}}},
        {"nothing", {}, {0, 1, 2, 3}, {{0, 1, 2}, {0, 2, 3}, {1, 3, 2}}},
        {"out of range", {4, 900}, {0, 1, 2, 3}, {{0, 1, 2}, {0, 2, 3}, {1, 3, 2}}},
    };
    const NiTriShapeData original = FourVertexData();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NiTriShapeData d = FourVertexData();
        d.RemoveVertices(row.removed);
        // The sizes are asserted before the loop, so an array that was not shortened or was cut
        // too far ends the test instead of being read out of bounds.
        ASSERT_EQ(d.numVertices, row.kept.size());
        ASSERT_EQ(d.vertices.size(), row.kept.size());
        ASSERT_EQ(d.normals.size(), row.kept.size());
        ASSERT_EQ(d.tangents.size(), row.kept.size());
        ASSERT_EQ(d.bitangents.size(), row.kept.size());
        ASSERT_EQ(d.vertexColors.size(), row.kept.size());
        ASSERT_EQ(d.uvSets.at(0).size(), row.kept.size());
        for (size_t i = 0; i < row.kept.size(); ++i) {
            // The old position of a kept vertex. Values in the arrays differ between vertices, so
            // one array shifted differently from the rest is noticed.
            const size_t o = size_t(row.kept[i]);
            EXPECT_EQ(d.vertices[i], original.vertices[o]);
            EXPECT_EQ(d.normals[i], original.normals[o]);
            EXPECT_EQ(d.tangents[i], original.tangents[o]);
            EXPECT_EQ(d.bitangents[i], original.bitangents[o]);
            EXPECT_EQ(d.vertexColors[i], original.vertexColors[o]);
            EXPECT_EQ(d.uvSets[0][i], original.uvSets[0][o]);
        }
        EXPECT_EQ(d.triangles, row.triangles);
        EXPECT_EQ(d.numTriangles, row.triangles.size());
        EXPECT_EQ(d.numTrianglePoints, 3 * row.triangles.size());
        ExpectRereads(d, kOld);
    }
}

TEST(GeometryRemoval, ShapeDataLeavesIndicesItCannotMapAlone) {
    NiTriShapeData d = FourVertexData();
    d.triangles.push_back({2, 3, 70});  // already past the vertices
    d.RemoveVertices({0});
    // Corners 2 and 3 drop to 1 and 2, while 70 names no vertex and stays 70. Lowering it as well
    // would give 69.
    EXPECT_EQ(d.triangles, (std::vector<Triangle>{{0, 2, 1}, {1, 2, 70}}));
}

TEST(GeometryRemoval, StripsKeepExactlyTheSurvivingTrianglesAndTheirWinding) {
    struct Row {
        const char* what;
        std::vector<std::vector<uint16_t>> strips;
        uint16_t vertices;
        std::vector<uint16_t> removed;
    };
    // The rows vary where a surviving run starts in its strip. A run that began at an odd point
    // has to begin at an odd point again, or its faces turn over, and a joint between two runs
    // must not create a triangle that was not there.
    const Row rows[] = {
        {"vertex 0 of a four-point strip", {{0, 1, 2, 3}}, 4, {0}},
        {"vertex 0", {{0, 1, 2, 3, 4, 5, 6}}, 7, {0}},
        {"last vertex", {{0, 1, 2, 3, 4, 5, 6}}, 7, {6}},
        {"middle vertex", {{0, 1, 2, 3, 4, 5, 6}}, 7, {3}},
        {"middle vertex, odd run after it", {{0, 1, 2, 3, 4, 5, 6, 7}}, 8, {2}},
        {"every other vertex", {{0, 1, 2, 3, 4, 5, 6}}, 7, {0, 2, 4, 6}},
        {"every other of a zigzag", {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, 10, {1, 3, 5, 7, 9}},
        {"degenerate strip", {{0, 1, 2, 2, 3, 3, 4, 5, 6}}, 7, {1}},
        {"two middle vertices, run joined without a pad", {{0, 1, 2, 3, 4, 5, 6, 7, 8}}, 9, {3, 4}},
        {"two strips sharing vertices", {{0, 1, 2, 3}, {3, 2, 4, 5, 6}}, 7, {1, 5}},
        {"vertex not in any strip", {{1, 2, 3, 4}}, 6, {0, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NiTriStripsData d = StripsData(row.strips, row.vertices);
        // The expected triangles are worked out from the strips before the removal changes them.
        const std::vector<Triangle> expected = Surviving(TrianglesOf(d), row.removed);
        d.RemoveVertices(row.removed);
        EXPECT_EQ(TrianglesOf(d), expected);
        // This subtraction holds because the rows list each removed index once and within range.
        EXPECT_EQ(d.numVertices, row.vertices - row.removed.size());
        EXPECT_EQ(d.vertices.size(), d.numVertices);
        ASSERT_EQ(d.stripLengths.size(), d.points.size());
        EXPECT_EQ(d.numStrips, d.points.size());
        uint32_t total = 0;
        for (size_t i = 0; i < d.points.size(); ++i) {
            EXPECT_EQ(d.stripLengths[i], d.points[i].size());
            // numTriangles counts the places in the strips, length minus two for each strip of at
            // least three points. It includes degenerate triangles and can therefore be larger
            // than the list from TrianglesOf.
            if (d.points[i].size() >= 3) total += uint32_t(d.points[i].size() - 2);
            // Points repeated to join runs must be renumbered as well, since they are indices like
            // all others.
            for (uint16_t p : d.points[i]) EXPECT_LT(p, d.numVertices);
        }
        EXPECT_EQ(d.numTriangles, total);
        ExpectRereads(d, kOld);
    }
    // The case where erasing the point would flip the face: (1,3,2) must become (0,2,1).
    NiTriStripsData d = StripsData({{0, 1, 2, 3}}, 4);
    // Plain erasing would leave the strip {0, 1, 2} and with it the face {0, 1, 2}. A strip such
    // as {0, 0, 1, 2} puts the face at an odd place and gives {0, 2, 1}.
    d.RemoveVertices({0});
    EXPECT_EQ(TrianglesOf(d), (std::vector<Triangle>{{0, 2, 1}}));
}

TEST(GeometryRemoval, LinesAndScreenElements) {
    NiLinesData lines;
    lines.numVertices = 4;
    lines.vertices.resize(4);
    lines.lines = {10, 11, 12, 13};
    // The per-vertex line flags have to shrink with the vertices, leaving those of old vertices 1
    // and 2.
    lines.RemoveVertices({0, 3});
    EXPECT_EQ(lines.lines, (std::vector<uint8_t>{11, 12}));
    EXPECT_EQ(lines.numVertices, 2);

    NiScreenElementsData screen;
    // Assigning through the base class fills the inherited geometry and leaves the polygon fields
    // to be set below.
    static_cast<NiTriShapeData&>(screen) = FourVertexData();
    screen.polygons.resize(1);
    screen.polygonIndices = {0};
    screen.numPolygons = 1;
    screen.maxVertices = 4;
    screen.maxIndices = 6;
    screen.polygonGrowBy = 2;
    NiScreenElementsData untouched = screen;
    // An empty removal must not discard the polygons, whereas removing a single vertex below
    // clears them along with their counts.
    untouched.RemoveVertices({});
    EXPECT_EQ(untouched.polygons.size(), 1u);
    screen.RemoveVertices({3});
    EXPECT_EQ(screen.triangles, (std::vector<Triangle>{{0, 1, 2}}));
    EXPECT_TRUE(screen.polygons.empty());
    EXPECT_TRUE(screen.polygonIndices.empty());
    // The counts cannot be negative, so a sum of zero means that each of them is zero.
    EXPECT_EQ(screen.numPolygons + screen.maxVertices + screen.maxIndices, 0);
    EXPECT_EQ(screen.polygonGrowBy, 2);
    ExpectRereads(screen, kOld);
}

// ---- creation ---------------------------------------------------------------------------

TEST(GeometryCreate, BuildsArraysFlagsTrianglesAndTangents) {
    const std::vector<Vector3> verts{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // With u running along y the computed tangents differ from those made without triangles, which
    // the check further down depends on.
    const std::vector<Vector2> uvs{{0, 0}, {0, 1}, {1, 1}, {1, 0}};  // u runs along y
    const std::vector<Vector3> norms(4, Vector3{0, 0, 1});
    const std::vector<Triangle> tris{{0, 1, 2}, {0, 2, 3}};

    NiTriShapeData d;
    // A stale count, to show that Create resets it.
    d.numMatchGroups = 3;
    d.Create(&verts, &tris, &uvs, &norms);
    EXPECT_EQ(d.numVertices, 4);
    EXPECT_EQ(d.vertices, verts);
    EXPECT_EQ(d.vectorFlags, 0x1001);
    EXPECT_EQ(d.hasNormals, 1);
    EXPECT_EQ(d.normals, norms);
    ASSERT_EQ(d.uvSets.size(), 1u);
    EXPECT_EQ(d.uvSets[0], uvs);
    EXPECT_EQ(d.numTriangles, 2);
    EXPECT_EQ(d.numTrianglePoints, 6u);
    EXPECT_EQ(d.hasTriangles, 1);
    EXPECT_EQ(d.triangles, tris);
    EXPECT_EQ(d.numMatchGroups, 0);
    EXPECT_EQ(d.bounds, BoundingSphereFromPoints(verts));
    // Tangents come from the new triangles, not from whatever list was there before.
    std::vector<Vector3> t, b, tNone, bNone;
    CalcTangentFrames(verts, norms, uvs, tris, t, b);
    CalcTangentFrames(verts, norms, uvs, {}, tNone, bNone);
    // If both results were equal, the comparison below would prove nothing about which triangles
    // were used.
    ASSERT_NE(t, tNone);
    EXPECT_EQ(d.tangents, t);
    EXPECT_EQ(d.bitangents, b);
    ExpectRereads(d, kOld);

    // This starts from a filled block, so the empty arrays below show that Create removed the old
    // normals and tangents and did not simply leave them unset.
    NiTriShapeData noNormals = FourVertexData();
    noNormals.Create(&verts, &tris, &uvs, nullptr);
    EXPECT_EQ(noNormals.vectorFlags, VectorFlags::kUV);
    EXPECT_EQ(noNormals.hasNormals, 0);
    EXPECT_TRUE(noNormals.normals.empty());
    EXPECT_TRUE(noNormals.tangents.empty());
    EXPECT_TRUE(noNormals.bitangents.empty());
    EXPECT_EQ(noNormals.vertexColors.size(), 4u) << "colours are left as they were";

    // Three UVs for four vertices. A list of the wrong length is treated as absent, and without
    // UVs there are no tangents either.
    const std::vector<Vector2> shortUVs(3);
    NiTriShapeData mismatch;
    mismatch.Create(&verts, &tris, &shortUVs, &norms);
    EXPECT_EQ(mismatch.vectorFlags, 0);
    EXPECT_TRUE(mismatch.uvSets.empty());
    EXPECT_TRUE(mismatch.tangents.empty()) << "no UVs, no tangent computation";
}

TEST(GeometryCreate, TooManyVerticesMakeAnEmptyBlock) {
    // The vertex count has 16 bits, so 70000 would wrap to 70000 - 65536 = 4464. Create makes the
    // block empty, flags and triangles included, so that no count disagrees with its array.
    const std::vector<Vector3> verts(70000, Vector3{1, 2, 3});
    const std::vector<Vector2> uvs(70000);
    const std::vector<Triangle> tris{{0, 1, 2}};
    NiTriShapeData d;
    d.Create(&verts, &tris, &uvs, &verts);
    EXPECT_EQ(d.numVertices, 0);
    EXPECT_EQ(d.numTriangles, 0);
    EXPECT_EQ(d.hasTriangles, 0);
    EXPECT_EQ(d.numTrianglePoints, 0u);
    EXPECT_TRUE(d.vertices.empty());
    EXPECT_TRUE(d.triangles.empty());
    EXPECT_EQ(d.hasNormals, 0);
    EXPECT_EQ(d.vectorFlags, 0);
    ExpectRereads(d, kOld);

    NiTriStripsData strips;
    strips.Create(&verts, &tris, nullptr, nullptr);
    EXPECT_EQ(strips.numVertices, 0);
    EXPECT_EQ(strips.numTriangles, 0);
}

TEST(GeometryCreate, StripTangentsUseTheStripTriangles) {
    // Over the square below the strip gives {0, 1, 3} and, with the swap at the odd point, {1, 2,
    // 3}.
    NiTriStripsData strips = StripsData({{0, 1, 3, 2}}, 4);
    strips.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    strips.SetNormals(true);
    for (auto& n : strips.normals) n = {0, 0, 1};
    strips.CalcTangentSpace();
    EXPECT_TRUE(strips.tangents.empty()) << "no UV flag, nothing computed";
    // UVs have to be switched on before the second calculation. That call also creates the set
    // that the next line fills.
    strips.SetUVs(true);
    strips.uvSets[0] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    strips.CalcTangentSpace();
    EXPECT_TRUE(strips.HasTangents());
    std::vector<Vector3> t, b;
    CalcTangentFrames(strips.vertices, strips.normals, strips.uvSets[0], TrianglesOf(strips), t, b);
    EXPECT_EQ(strips.tangents, t);
    EXPECT_EQ(strips.bitangents, b);
}

// ---- shape slots ------------------------------------------------------------------------

TEST(GeometryShape, WithoutDataEverySlotIsNeutral) {
    // A shape reaches its geometry through the linked data block. Until one is linked, setters
    // have to do nothing and getters return empty values, since a file may hold a shape whose data
    // reference is wrong.
    NiTriShape shape;
    shape.SetVertices(true);
    shape.SetUVs(true);
    shape.SetNormals(true);
    shape.SetTangents(true);
    shape.SetVertexColors(true);
    shape.SetTriangles({{0, 1, 2}});
    shape.SetBounds({{1, 1, 1}, 2});
    shape.UpdateBounds();
    EXPECT_EQ(shape.GetGeomData(), nullptr);
    EXPECT_EQ(shape.GetNumVertices(), 0u);
    EXPECT_FALSE(shape.HasVertices() || shape.HasUVs() || shape.HasNormals() || shape.HasTangents() ||
                 shape.HasVertexColors() || shape.IsSkinned());
    EXPECT_EQ(shape.GetNumTriangles(), 0u);
    // Filled beforehand, so the check shows that the list is cleared even when there is no data to
    // read.
    std::vector<Triangle> tris{{1, 2, 3}};
    EXPECT_FALSE(shape.GetTriangles(tris));
    EXPECT_TRUE(tris.empty());
    EXPECT_EQ(shape.GetBounds(), BoundingSphere{});
}

TEST(GeometryShape, DataIsLinkedOnlyWhenOfTheShapesClass) {
    NiTriShapeData shapeData;
    NiTriStripsData stripsData;
    NiLinesData linesData;
    NiScreenElementsData screenData;
    NiNode notData;
    struct Row {
        const char* shape;
        NiObject* data;
        bool accepted;
    };
    const Row rows[] = {
        {"NiTriShape", &shapeData, true},
        {"NiTriShape", &screenData, true},
        {"NiTriShape", &stripsData, false},
        {"NiTriShape", &notData, false},
        {"NiTriStrips", &stripsData, true},
        {"NiTriStrips", &shapeData, false},
        {"NiLines", &linesData, true},
        {"NiLines", &shapeData, false},
        {"NiScreenElements", &screenData, true},
        {"NiScreenElements", &shapeData, false},
        {"BSLODTriShape", &shapeData, true},
        {"BSLODTriShape", &stripsData, false},
        {"BSSegmentedTriShape", &shapeData, true},
        {"BSSegmentedTriShape", &linesData, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.shape) + " given " + std::string(row.data->BlockName()));
        auto block = GetFactory(row.shape)->Create();
        auto* shape = BlockCast<NiGeometry>(block.get());
        ASSERT_TRUE(shape);
        // A data reference must be set first, because a shape without one reports no data and the
        // accepted rows would fail.
        shape->dataRef = 0;
        shape->SetGeomData(row.data);
        EXPECT_EQ(shape->GetGeomData(), row.accepted ? row.data : nullptr);
    }
    NiTriShape triShape;
    triShape.dataRef = 0;
    triShape.SetGeomData(&shapeData);
    // A rejected block leaves the link as it was; a shape without a data reference has none.
    triShape.SetGeomData(&stripsData);
    EXPECT_EQ(triShape.GetGeomData(), &shapeData);
    // Clearing the reference also drops the link, so the shape cannot go on using a block it no
    // longer names.
    triShape.SetDataRef(-1);
    EXPECT_EQ(triShape.GetGeomData(), nullptr);
}

TEST(GeometryShape, SlotsReachTheData) {
    NiTriShapeData data = FourVertexData();
    NiTriShape shape;
    shape.SetDataRef(1);
    // The link does not own the block: data is a local variable here, and it has to outlive the
    // shape's use of it.
    shape.SetGeomData(&data);
    EXPECT_EQ(shape.GetDataRef(), 1);
    EXPECT_EQ(shape.GetNumVertices(), 4u);
    EXPECT_EQ(shape.GetNumTriangles(), 3u);
    EXPECT_TRUE(shape.HasVertices() && shape.HasUVs() && shape.HasNormals() && shape.HasTangents());
    EXPECT_FALSE(shape.IsSkinned());
    // Being skinned depends on the skin reference alone and needs no block behind it in this test.
    shape.SetSkinInstanceRef(5);
    EXPECT_TRUE(shape.IsSkinned());

    // Switching an array off frees its contents. Switching it on again gives default values,
    // opaque white for colours, and not the values from before.
    shape.SetVertexColors(false);
    EXPECT_TRUE(data.vertexColors.empty());
    shape.SetVertexColors(true);
    EXPECT_EQ(data.vertexColors, std::vector<Color4>(4, Color4{1, 1, 1, 1}));

    // Tangents and bitangents are cleared as a pair, since one without the other would not match
    // the tangent flag.
    shape.SetTangents(false);
    EXPECT_FALSE(shape.HasTangents());
    EXPECT_TRUE(data.tangents.empty() && data.bitangents.empty());
    shape.SetTangents(true);
    EXPECT_EQ(data.tangents.size(), 4u);

    shape.SetUVs(false);
    EXPECT_FALSE(shape.HasUVs());
    EXPECT_TRUE(data.uvSets.empty());
    shape.SetUVs(true);
    ASSERT_EQ(data.uvSets.size(), 1u);
    EXPECT_EQ(data.uvSets[0].size(), 4u);

    shape.SetTriangles({{3, 2, 1}});
    EXPECT_EQ(data.triangles, (std::vector<Triangle>{{3, 2, 1}}));
    EXPECT_EQ(data.numTrianglePoints, 3u);

    shape.UpdateBounds();
    // The bounds are computed from the data's present vertices. SetBounds below then overrides
    // them, and it writes to the data block as well.
    EXPECT_EQ(shape.GetBounds(), BoundingSphereFromPoints(data.vertices));
    shape.SetBounds({{1, 2, 3}, 4});
    EXPECT_EQ(data.bounds, (BoundingSphere{{1, 2, 3}, 4}));

    // Taking the vertices away empties all per-vertex arrays. With a vertex count of zero the
    // colour flag that remains announces an empty array, so the block can still be written and
    // read back.
    shape.SetVertices(false);
    EXPECT_EQ(data.numVertices, 0);
    EXPECT_TRUE(data.vertices.empty() && data.normals.empty() && data.vertexColors.empty() && data.uvSets.empty() &&
                data.tangents.empty() && data.bitangents.empty());
    EXPECT_FALSE(shape.HasNormals() || shape.HasUVs() || shape.HasTangents());
    EXPECT_TRUE(shape.HasVertexColors()) << "the colour flag keeps its value";
    ExpectRereads(data, kOld);
}
