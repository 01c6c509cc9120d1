// Packed-vertex shapes: file forms at stream 83, 100 and 130, the vertex descriptor,
// damaged input, creation and vertex removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "nif/Document.h"
#include "nif/Packing.h"
#include "nif/Shapes.h"
#include "nif/Skin.h"
#include "support/Corpus.h"
#include "support/BlockRows.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using namespace kelvane::test;
namespace fs = std::filesystem;

namespace {

// Builds packed-vertex shapes in memory, writes them out as block bytes, reads them back and
// compares bytes, counts and decoded attributes. Vert makes numbered vertices and MakeShape
// assembles them into a shape laid out for one stream, which many of the tests then edit, damage
// or cut short. The stream passed to the layout step, the writer and the reader has to agree,
// because the position width and the place where skinned vertices are stored depend on it. Where a
// test patches raw bytes, it finds the counts from the fixed kDescOffset, so those shapes must
// carry no extra data. The tests share no changing state and can run in any order.
NiFileVersion Version(uint32_t stream) { return SkyrimVersion(stream); }

// Short names for the vertex flags, so that a row of a table shows its whole flag set on one line.
// They are combined with | and handed to SetFlags, which takes 16 bits.
constexpr uint16_t kV = VertexFlags::kVertex, kUV = VertexFlags::kUVs, kUV2 = VertexFlags::kSecondUVs,
                   kN = VertexFlags::kNormals, kT = VertexFlags::kTangents, kC = VertexFlags::kVertexColors,
                   kSk = VertexFlags::kSkinned, kEye = VertexFlags::kEyeData, kFull = VertexFlags::kFullPrecision;

/// A vertex whose every attribute differs from the defaults and survives half floats.
PackedVertex Vert(int i) {
    PackedVertex v;
    // The steps are multiples of a quarter, so half floats hold them exactly for the small indices
    // used here. The index goes into several fields, so a record read at the wrong stride or moved
    // to the wrong slot compares unequal.
    v.position = {0.5f + i, -2.0f * i, 0.25f * i};
    v.bitangentX = 0.125f * (i + 1);
    v.uv = {0.5f * i, 1.0f - 0.25f * i};
    v.secondUVs = {uint8_t(9 + i), 8, 7, 6};
    v.normal = {uint8_t(10 + i), 20, 30};
    v.bitangentY = uint8_t(40 + i);
    v.tangent = {50, uint8_t(60 + i), 70};
    v.bitangentZ = 80;
    v.color = {1, 2, uint8_t(3 + i), 255};
    // The four weights sum to 1 and are powers of two, so they too come back from half floats
    // without rounding.
    v.boneWeights = {0.5f, 0.25f, 0.125f, 0.125f};
    v.boneIndices = {0, 1, uint8_t(2 + i), 3};
    v.eyeData = 1.0f;
    return v;
}

/// A shape with `n` vertices, the triangles given, the flags given, laid out for `v`.
template <class T = BSTriShape>
std::unique_ptr<T> MakeShape(uint16_t flags, int n, std::vector<Triangle> tris, const NiFileVersion& v) {
    auto s = std::make_unique<T>();
    // Flags go in before the layout is computed at the end. Changing them later leaves the sizes
    // in the descriptor stale, which StaleDescriptorIsWrittenWithTheLayoutOfItsRecords does on
    // purpose.
    s->vertexDesc.SetFlags(flags);
    for (int i = 0; i < n; ++i) s->vertexData.push_back(Vert(i));
    s->numVertices = static_cast<uint16_t>(n);
    s->SetTriangles(tris);
    s->bounds = {{1, 2, 3}, 4};
    // The two references differ from each other, so a reader or writer that swapped them would
    // show up in a byte comparison.
    s->shaderPropertyRef = 7;
    s->alphaPropertyRef = 8;
    // This comes last because it derives the record size from the flags and stream, and the data
    // size from the vertex and triangle counts. Called earlier, it would work from empty counts.
    s->UpdateVertexDescriptor(v);
    return s;
}

/// Offset of the vertex descriptor in a shape written without extra data.
constexpr size_t kDescOffset = 100;

}  // namespace

// Each row is a function that takes the version, so the shape is laid out for the very stream it
// is then written and read at. The rows differ in the optional parts a body may carry: skin data,
// particle data, segments, level sizes and dynamic vertices.
TEST(PackedShape, RoundTripsEveryFormByteForByte) {
    const std::vector<Triangle> tris = {{0, 1, 2}, {2, 1, 3}};
    struct Row {
        const char* label;
        uint32_t stream;
        std::function<std::unique_ptr<NiObject>(const NiFileVersion&)> make;
    };
    const std::vector<Row> rows = {
        {"static 83", 83, [&](auto& v) { return MakeShape(kV | kUV | kN | kT | kC, 4, tris, v); }},
        {"static 100", 100, [&](auto& v) { return MakeShape(kV | kUV | kN | kT | kC, 4, tris, v); }},
        {"static 130", 130, [&](auto& v) { return MakeShape(kV | kUV | kN | kT, 4, tris, v); }},
        {"full precision 83", 83, [&](auto& v) { return MakeShape(kV | kUV | kN | kFull, 4, tris, v); }},
        {"second uvs and eye data", 100,
         [&](auto& v) { return MakeShape(kV | kUV | kUV2 | kN | kT | kEye, 4, tris, v); }},
        {"tangents without normals", 83, [&](auto& v) { return MakeShape(kV | kUV | kT, 4, tris, v); }},
        {"skinned 83", 83, [&](auto& v) { return MakeShape(kV | kUV | kN | kT | kSk, 4, tris, v); }},
        {"skinned 100", 100, [&](auto& v) { return MakeShape(kV | kUV | kN | kT | kSk, 4, tris, v); }},
        {"skinned 130", 130, [&](auto& v) { return MakeShape(kV | kUV | kN | kT | kSk, 4, tris, v); }},
        {"no vertices", 100, [&](auto& v) { return MakeShape(kUV, 0, {}, v); }},
        {"particle data", 100,
         [&](auto& v) {
             auto s = MakeShape(kV | kUV, 4, tris, v);
             // Six components per vertex (three of position, three of normal) and three indices
             // per triangle: 4 * 6 + 2 * 3 = 30. The three arrays below must match these counts.
             s->particleDataSize = 4 * 6 + 2 * 3;
             s->particleVertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0.5f, 0.25f, 2}};
             s->particleNormals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
             s->particleTriangles = tris;
             return s;
         }},
        {"sub-index 100", 100,
         [&](auto& v) {
             auto s = MakeShape<BSSubIndexTriShape>(kV | kUV | kN | kSk, 4, tris, v);
             // The second number is a start index counted in triangle indices and the third a
             // number of triangles. Segment 1 therefore starts at 3, the first index of triangle
             // 1.
             s->segmentsSSE = {{0, 0, 1}, {1, 3, 1}};
             return s;
         }},
        {"sub-index 130 with segment data", 130,
         [&](auto& v) {
             auto s = MakeShape<BSSubIndexTriShape>(kV | kUV | kN | kSk, 4, tris, v);
             s->numPrimitives = 2;
             s->segments.resize(2);
             s->segments[0] = {0, 1, 0xFFFFFFFF, 0, {}};
             s->segments[1] = {3, 1, 0xFFFFFFFF, 0, {{3, 1, 5, 0}}};
             // The total counts segments and sub-segments together: two segments plus the one
             // sub-segment of the second make 3, and there are three records below to match. The
             // middle record has two extra floats, so records of unequal length are covered.
             s->totalSegments = 3;
             s->segmentData.arrayIndices = {0, 1};
             s->segmentData.records = {{1, 2, 0, {}}, {3, 4, 0, {0.5f, 1.5f}}, {5, 6, 0, {}}};
             s->segmentData.ssfFile = "meshes\\actors\\body.ssf";
             return s;
         }},
        {"sub-index 130 all segments listed", 130,
         [&](auto& v) {
             auto s = MakeShape<BSSubIndexTriShape>(kV | kUV | kN, 4, tris, v);
             s->segments.resize(1);
             s->segments[0].numPrimitives = 2;
             // With no sub-segments the total equals the number of segments, unlike the row above,
             // where it is 3 against 2. No segment data is filled in here.
             s->totalSegments = 1;
             return s;
         }},
        {"mesh lod 100", 100,
         [&](auto& v) {
             auto s = MakeShape<BSMeshLODTriShape>(kV | kUV | kN, 4, tris, v);
             s->lodSize0 = 2;
             s->lodSize1 = 1;
             s->lodSize2 = 0;
             return s;
         }},
        {"dynamic skinned 100", 100,
         [&](auto& v) {
             // The vertex flag is left out because a dynamic shape keeps its positions in the
             // dynamic array, not in the packed records. CalcDynamicData must run after the
             // vertices exist, since it fills that array from them.
             auto s = MakeShape<BSDynamicTriShape>(kUV | kN | kT | kSk | kEye | kFull, 4, tris, v);
             s->CalcDynamicData();
             return s;
         }},
        {"dynamic 83", 83,
         [&](auto& v) {
             auto s = MakeShape<BSDynamicTriShape>(kUV | kN | kFull, 4, tris, v);
             s->CalcDynamicData();
             return s;
         }},
    };
    for (const Row& row : rows) {
        const NiFileVersion v = Version(row.stream);
        ExpectRereads(*row.make(v), v, row.label);
    }
}

TEST(PackedShape, RecordCopiesForCommonLayoutsAgreeWithTheGenericOne) {
    // Every flag set, either position width: the same random records read and written through
    // the copies made for the common layouts and through the generic description give the
    // same bytes (compared as bytes, so any float, NaN included, counts).
    uint32_t seed = 7;
    NiFileVersion v = SkyrimVersion(100);
    // The loop runs through all 2048 combinations of the low eleven bits, and the position width
    // is varied separately from the flags, which gives 4096 layouts.
    for (uint32_t flags = 0; flags < 0x800; ++flags)
        for (const bool full : {false, true}) {
            VertexDesc desc;
            desc.SetFlags(static_cast<uint16_t>(flags));
            desc.UpdateLayout(full);
            // Some flag sets describe a record of no bytes, for example no flags at all. There is
            // nothing to compare for them, so they are skipped.
            const uint32_t rec = desc.RecordSize(full);
            if (rec == 0) continue;
            // Three records rather than one, so a copy that advances by the wrong stride is caught
            // at the second record.
            std::vector<uint8_t> bytes(rec * 3);
            // A linear congruential generator with a fixed start, so a failure repeats on the next
            // run. The unsigned product wraps by definition, and the byte is taken from bit 16 up
            // because the low bits of such a generator repeat after short periods.
            for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
            std::vector<PackedVertex> fast, generic;
            // Two streams over the same bytes, because each read moves its own stream forward.
            NiInStream a(bytes.data(), bytes.size(), &v), b(bytes.data(), bytes.size(), &v);
            ReadPackedVertices(a, desc, full, 3, fast);
            // The last argument forces the generic path; without it the reader may take a copy
            // made for the layout.
            ReadPackedVertices(b, desc, full, 3, generic, true);
            ASSERT_FALSE(a.Failed() || b.Failed()) << flags;
            std::vector<uint8_t> fromFast, fromGeneric, fastWrite;
            NiOutStream x(fromFast, &v), y(fromGeneric, &v), z(fastWrite, &v);
            // Both decoded sets are written by the generic writer, so a difference between the
            // first two outputs can come only from reading. The third output writes the
            // generically read records without forcing that path, which tests the writer on its
            // own.
            WritePackedVertices(x, desc, full, fast, true);
            WritePackedVertices(y, desc, full, generic, true);
            WritePackedVertices(z, desc, full, generic);
            ASSERT_EQ(fromFast, fromGeneric) << "flags " << flags << (full ? " full" : " half");
            ASSERT_EQ(fastWrite, fromGeneric) << "flags " << flags << (full ? " full" : " half");
        }
}

TEST(PackedShape, HandMadeRecordsDecodeAtTheirOffsets) {
    // One vertex with Vertex | UVs | SecondUVs | Normals | VertexColors at stream 100: the
    // position takes 16 bytes even without FullPrecision, the second UV bytes are kept.
    VertexDesc desc;
    desc.SetFlags(kV | kUV | kUV2 | kN | kC);
    desc.UpdateLayout(true);
    // 16 bytes of position and bitangent x, then 4 each for the UVs, the second UVs, the normal
    // with bitangent y, and the colour: 16 + 4 * 4 = 32.
    ASSERT_EQ(desc.VertexSize(), 32u);
    Bytes b;
    b.U32(0xFFFFFFFF).U32(0).I32(-1).U32(14);  // name, no extra data, controller, flags
    // Translation, a 3 by 3 identity rotation and a scale of 1: 13 floats, 52 bytes.
    b.F32(0).F32(0).F32(0).F32(1).F32(0).F32(0).F32(0).F32(1).F32(0).F32(0).F32(0).F32(1).F32(1);
    // Collision reference, the four floats of the bounds, then the skin, shader and alpha
    // references, with -1 for none. The parts so far are 16 + 52 + 4 + 16 + 12 = 100 bytes, which
    // is where kDescOffset comes from.
    b.I32(-1).F32(0).F32(0).F32(0).F32(1).I32(-1).I32(-1).I32(-1);
    // One triangle and three vertices in 16 bits each, then the data size: 3 * 32 bytes of records
    // plus 6 bytes for the triangle's three 16-bit indices, 102 in all.
    b.Put(desc.desc).U16(1).U16(3).U32(3 * 32 + 6);
    for (int i = 0; i < 3; ++i) {
        b.F32(1.0f + i).F32(2).F32(3).F32(0.5f);  // position, bitangent x
        b.U16(0x3800).U16(0x3C00);  // uv (0.5, 1.0)
        b.U8(0xAA).U8(0xBB).U8(0xCC).U8(0xDD);  // second uv set, not interpreted
        b.U8(255).U8(128).U8(0).U8(7);  // normal, bitangent y
        b.U8(10).U8(20).U8(30).U8(40);  // colour
    }
    b.U16(0).U16(1).U16(2).U32(0);  // triangle, no particle data
    const NiFileVersion v = Version(100);
    size_t consumed = 0;
    // Starts as true, so the check below fails if the read never reports a result.
    bool failed = true;
    auto block = ReadBlock("BSTriShape", b.data, v, &consumed, &failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(consumed, b.data.size());
    auto* s = BlockCast<BSTriShape>(block.get());
    ASSERT_EQ(s->vertexData.size(), 3u);
    // The last vertex is the one checked, since it decodes properly only if the stride before it
    // was right. Its x is 1 + 2 = 3.
    const PackedVertex& p = s->vertexData[2];
    EXPECT_EQ(p.position, (Vector3{3, 2, 3}));
    EXPECT_EQ(p.bitangentX, 0.5f);
    EXPECT_EQ(p.uv, (Vector2{0.5f, 1.0f}));
    EXPECT_EQ(p.secondUVs, (std::array<uint8_t, 4>{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(p.normal, (std::array<uint8_t, 3>{255, 128, 0}));
    EXPECT_EQ(p.bitangentY, 7);
    EXPECT_EQ(p.color, (ByteColor4{10, 20, 30, 40}));
    EXPECT_EQ(s->triangles, (std::vector<Triangle>{{0, 1, 2}}));
    // Writing must give back the hand-made bytes, which were not produced by the writer. A mistake
    // made alike in reader and writer would pass a plain round trip but not this.
    EXPECT_EQ(WriteBlock(*s, v), b.data);

    // The same shape at stream 83 stores half-float positions: 8 bytes each.
    s->UpdateVertexDescriptor(Version(83));
    // The position and bitangent x shrink from 16 to 8 bytes and the other four parts stay: 8 + 4
    // * 4 = 24.
    EXPECT_EQ(s->vertexDesc.VertexSize(), 24u);
    const auto bytes83 = WriteBlock(*s, Version(83));
    // Header, descriptor, two 16-bit counts, data size, records and triangle: 100 + 8 + 2 + 2 + 4
    // + 72 + 6 = 194. Nothing follows the triangle here, while the stream 100 form ends with a
    // particle data size.
    EXPECT_EQ(bytes83.size(), kDescOffset + 8 + 2 + 2 + 4 + 3 * 24 + 6);
    auto back = ReadBlock("BSTriShape", bytes83, Version(83));
    // Equality is exact although the positions went through half floats, because the small values
    // chosen have exact half-float forms.
    EXPECT_EQ(BlockCast<BSTriShape>(back.get())->vertexData, s->vertexData);
}

TEST(PackedShape, DescriptorLayoutMatchesTheGameFiles) {
    // Descriptors as the game's own files carry them.
    struct Row {
        uint16_t flags;
        uint32_t stream;
        bool dynamic;
        uint64_t expected;
    };
    // The lowest hex digit is the record size in units of 4 bytes, so 0xa in the first row is 40
    // bytes. The same four flags give 7 (28 bytes) at stream 100 and 5 (20 bytes) at stream 130,
    // the 8 bytes less being the half-float position.
    const Row rows[] = {
        {kV | kUV | kN | kT | kSk, 100, false, 0x0005b0007065040a},  // 40-byte skinned record
        {kV | kUV | kN | kT | kC, 100, false, 0x0003b00007650408},
        {kV | kUV | kN | kT, 100, false, 0x0001b00000650407},
        {kV | kN, 100, false, 0x0000900000040005},
        {kV | kUV | kC | kSk, 100, false, 0x0006300065000409},
        {kV | kUV | kN | kT, 130, false, 0x0001b00000430205},
        {kV | kUV | kN | kT | kC | kSk, 130, false, 0x0007b00065430209},
        {kV | kUV | kT, 83, false, 0x0001300000000203},  // no tangent bytes without a normal
        {kUV | kN | kT | kSk | kEye | kFull, 100, true, 0x0055a06030210047},
        {kUV | kSk | kFull, 100, true, 0x0044200010000044},
    };
    for (const Row& r : rows) {
        std::unique_ptr<BSTriShape> s =
            r.dynamic ? std::make_unique<BSDynamicTriShape>() : std::make_unique<BSTriShape>();
        s->vertexDesc.desc = 0xFFFFFFFFFF;  // stale layout bits are all replaced
        s->vertexDesc.SetFlags(r.flags);
        // Setting the counts is enough, with no records behind them, because the sizes are
        // computed from the counts.
        s->numVertices = 3;
        s->numTriangles = 2;
        s->UpdateVertexDescriptor(Version(r.stream));
        EXPECT_EQ(s->vertexDesc.desc, r.expected) << std::hex << r.expected;
        // Two triangles of three 16-bit indices take 12 bytes. The size in memory includes the
        // records for skinned rows at stream 100 as well, although the shape block written there
        // carries a data size of zero.
        EXPECT_EQ(s->dataSize, 3 * s->vertexDesc.VertexSize() + 12);
    }
}

// For a skinned shape at stream 100 the counts in the shape block are written as zero even though
// the object in memory holds three vertices and a triangle. A reader has to take them from the
// skin partition, so a shape block read alone looks empty.
TEST(PackedShape, SkinnedShapeLeavesItsVerticesToThePartitionOnlyAtStream100) {
    const std::vector<Triangle> tris = {{0, 1, 2}};
    auto at100 = MakeShape(kV | kUV | kN | kT | kSk, 3, tris, Version(100));
    const auto bytes = WriteBlock(*at100, Version(100));
    Bytes counts;
    counts.U16(0).U16(0).U32(0).U32(0);  // triangles, vertices, data size, particle size
    // 100 + 8 + 12 = 120 bytes, so nothing but the counts follows the descriptor. The sizes must
    // match before the comparison below, which relies on that many bytes being there.
    ASSERT_EQ(bytes.size(), kDescOffset + 8 + counts.data.size());
    EXPECT_TRUE(std::equal(counts.data.begin(), counts.data.end(), bytes.begin() + kDescOffset + 8));

    // At stream 83 and 130 the shape writes its own records.
    for (uint32_t stream : {83u, 130u}) {
        auto s = MakeShape(kV | kUV | kN | kT | kSk, 3, tris, Version(stream));
        auto back = ReadBlock("BSTriShape", WriteBlock(*s, Version(stream)), Version(stream));
        auto* r = BlockCast<BSTriShape>(back.get());
        EXPECT_EQ(r->numTriangles, 1u) << stream;
        EXPECT_EQ(r->GetPositions(), s->GetPositions()) << stream;
        EXPECT_EQ(r->vertexData[2].boneIndices, s->vertexData[2].boneIndices) << stream;
    }

    // A dynamic shape keeps its vertex count, and one dynamic vertex per vertex follows.
    auto dyn = MakeShape<BSDynamicTriShape>(kUV | kN | kSk | kFull, 3, tris, Version(100));
    dyn->CalcDynamicData();
    auto back = ReadBlock("BSDynamicTriShape", WriteBlock(*dyn, Version(100)), Version(100));
    auto* d = BlockCast<BSDynamicTriShape>(back.get());
    EXPECT_EQ(d->numVertices, 3);
    EXPECT_EQ(d->dataSize, 0u);
    // Three vertices of four 32-bit floats: 3 * 16 = 48 bytes.
    EXPECT_EQ(d->dynamicDataSize, 48u);
    EXPECT_EQ(d->dynamicData, dyn->dynamicData);
    EXPECT_EQ(d->vertexData.size(), 3u);  // default records until the partition fills them
}

// A data size of zero overrides the counts: neither records nor triangles are read, whatever the
// counts say. The vertex array is still sized to the count with default records, which keeps the
// two in step.
TEST(PackedShape, ZeroDataSizeReadsNoRecordsButKeepsTheCount) {
    auto s = MakeShape(kV | kUV, 2, {{0, 1, 1}}, Version(83));
    auto bytes = WriteBlock(*s, Version(83));
    // Keep the counts, zero the data size and drop the records and the triangle.
    const size_t dataSizeAt = kDescOffset + 8 + 2 + 2;
    std::fill_n(bytes.begin() + dataSizeAt, 4, 0);
    bytes.resize(dataSizeAt + 4);
    size_t consumed = 0;
    bool failed = true;
    auto back = ReadBlock("BSTriShape", bytes, Version(83), &consumed, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(consumed, bytes.size());
    auto* r = BlockCast<BSTriShape>(back.get());
    EXPECT_EQ(r->numVertices, 2);
    EXPECT_EQ(r->vertexData, std::vector<PackedVertex>(2));
    EXPECT_TRUE(r->triangles.empty());
    // The zero must survive a second write. Recomputing the size from the two default records
    // would add bytes that the block did not have.
    EXPECT_EQ(WriteBlock(*r, Version(83)), bytes);
}

// Each row breaks one field of a good block, and the loader must refuse the file instead of
// reading past the block or decoding records at wrong offsets.
TEST(PackedShape, DamagedCountsAndDescriptorsAreRefused) {
    const std::vector<Triangle> tris = {{0, 1, 2}};
    auto good = MakeShape(kV | kUV | kN, 3, tris, Version(100));
    const auto base = WriteBlock(*good, Version(100));
    // The triangle count is at 108 and the vertex count at 110. The 4-byte data size follows at
    // 112 and the records start at 116.
    const size_t trisAt = kDescOffset + 8, vertsAt = trisAt + 2;
    struct Row {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<Row> rows = {
        {"record size larger than the flags", [](auto& b) { b[kDescOffset] += 1; }},
        {"record size smaller than the flags", [](auto& b) { b[kDescOffset] -= 1; }},
        {"flag added without a size",
         [](auto& b) {
             VertexDesc d;
             // Copied with memcpy because the eight bytes sit in a byte vector, where reading them
             // through a 64-bit pointer would break the aliasing rules. SetFlag turns on the
             // colour flag and leaves the stored size as it was.
             std::memcpy(&d.desc, &b[kDescOffset], 8);
             d.SetFlag(kC, true);
             std::memcpy(&b[kDescOffset], &d.desc, 8);
         }},
        {"vertex count beyond the data", [&](auto& b) { b[vertsAt] = 200; }},
        {"triangle count beyond the data",
         [&](auto& b) {
             b[trisAt] = 0xFF;
             b[trisAt + 1] = 0xFF;
         }},
        {"cut inside the records", [&](auto& b) { b.resize(vertsAt + 6 + 20); }},
    };
    for (const Row& row : rows) {
        // A fresh copy for each row, so one kind of damage is not carried into the next.
        auto bytes = base;
        row.damage(bytes);
        NifBuilder nb(100);
        nb.Add("BSTriShape", bytes);
        NifDocument doc;
        EXPECT_EQ(doc.Load(nb.Build()), kLoadDamaged) << row.label;
        EXPECT_EQ(doc.NumBlocks(), 0u) << row.label;
    }
    // The same block undamaged must load, which shows that the refusals above come from the damage
    // and not from the way the file was built.
    NifBuilder nb(100);
    nb.Add("BSTriShape", base);
    EXPECT_EQ(NifDocument().Load(nb.Build()), kLoadOk);
}

TEST(PackedShape, StaleDescriptorIsWrittenWithTheLayoutOfItsRecords) {
    auto s = MakeShape(kV | kUV, 3, {{0, 1, 2}}, Version(100));
    s->SetVertexColors(true);  // flag changed, descriptor sizes not updated
    const auto bytes = WriteBlock(*s, Version(100));
    size_t consumed = 0;
    bool failed = true;
    auto back = ReadBlock("BSTriShape", bytes, Version(100), &consumed, &failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(consumed, bytes.size());
    auto* r = BlockCast<BSTriShape>(back.get());
    // Position 16, UVs 4 and colour 4 make 24 bytes: the written descriptor counts the colour
    // although nobody updated it in memory.
    EXPECT_EQ(r->vertexDesc.VertexSize(), 24u);
    EXPECT_EQ(r->dataSize, 3 * 24u + 6);
    // White, and not the colour Vert gave, because the colours were off until SetVertexColors
    // turned them on.
    EXPECT_EQ(r->vertexData[1].color, (ByteColor4{255, 255, 255, 255}));
}

// A shape whose vertices are turned off is written as a shape without vertex data, and
// colours turned on where they already were keep their values (turning them on afresh
// makes them white: StaleDescriptorIsWrittenWithTheLayoutOfItsRecords).
TEST(PackedShape, VerticesTurnedOffAreWrittenAsNone) {
    auto s = MakeShape(kV | kUV | kN | kT | kC, 2, {{0, 1, 1}}, Version(100));
    s->vertexData[0].color = {1, 2, 3, 4};
    s->SetVertexColors(true);
    auto back = ReadBlock("BSTriShape", WriteBlock(*s, Version(100)), Version(100));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(BlockCast<BSTriShape>(back.get())->vertexData.size(), 2u);
    EXPECT_EQ(BlockCast<BSTriShape>(back.get())->vertexData[0].color, (ByteColor4{1, 2, 3, 4}));

    // Turning the vertices off also drops the normals, UVs and colours that depended on them.
    // After rereading, their accessors return null, so callers must test the pointer before using
    // it.
    s->SetVertices(false);
    const auto bytes = WriteBlock(*s, Version(100));
    size_t consumed = 0;
    bool failed = true;
    back = ReadBlock("BSTriShape", bytes, Version(100), &consumed, &failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(consumed, bytes.size());
    auto* r = BlockCast<BSTriShape>(back.get());
    EXPECT_EQ(r->GetNumVertices(), 0u);
    EXPECT_TRUE(r->vertexData.empty());
    EXPECT_EQ(r->GetNormals(), nullptr);
    EXPECT_EQ(r->GetUVs(), nullptr);
    EXPECT_EQ(r->GetColors(), nullptr);
}

TEST(PackedShape, CreateBuildsTheShapeOrLeavesItEmpty) {
    const std::vector<Vector3> pos = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    const std::vector<Triangle> tris = {{0, 1, 2}};
    const std::vector<Vector2> uvs = {{0, 0}, {1, 0}, {0, 1}};
    const std::vector<Vector3> normals(3, Vector3{0, 0, 1});

    BSTriShape s;
    s.Create(&pos, &tris, &uvs, &normals);
    EXPECT_EQ(s.flags, 14u);
    EXPECT_EQ(s.numVertices, 3);
    EXPECT_EQ(s.triangles, tris);
    EXPECT_TRUE(s.HasUVs());
    EXPECT_TRUE(s.HasNormals());
    EXPECT_TRUE(s.HasTangents());
    // The longest side runs from (2, 0, 0) to (0, 2, 0) and is twice the square root of 2 long.
    // Half of it is the radius of the smallest sphere round the triangle.
    EXPECT_NEAR(s.bounds.radius, std::sqrt(2.0f), 1e-5f);
    EXPECT_EQ(s.vertexData[1].uv, (Vector2{1, 0}));
    EXPECT_EQ(s.vertexData[1].color, (ByteColor4{255, 255, 255, 255}));
    const PackedVertex& p = s.vertexData[1];
    // A byte spreads -1 to 1 over 0 to 255, so 0 falls on 127.5 and is stored as 128, which reads
    // back as about 0.004. That is why the zero components below are compared with a tolerance of
    // 0.01.
    EXPECT_EQ(p.normal, (std::array<uint8_t, 3>{128, 128, 255}));
    // u runs along x and v along y: tangent (0, 1, 0), bitangent (1, 0, 0), computed
    // against the normal as the bytes hold it.
    EXPECT_NEAR(ByteToUnit(p.tangent[0]), 0.0f, 0.01f);
    EXPECT_EQ(p.tangent[1], 255);
    EXPECT_NEAR(ByteToUnit(p.tangent[2]), 0.0f, 0.01f);
    // Bitangent x is kept as a float, not a byte, so it can be held to a much closer tolerance
    // than y and z.
    EXPECT_NEAR(p.bitangentX, 1.0f, 1e-4f);
    EXPECT_NEAR(ByteToUnit(p.bitangentY), 0.0f, 0.01f);
    EXPECT_NEAR(ByteToUnit(p.bitangentZ), 0.0f, 0.01f);

    // Two UVs for three vertices do not match, so Create leaves them out. Without UVs and normals
    // there are no tangents either.
    BSTriShape shortUVs;
    const std::vector<Vector2> twoUVs(2);
    shortUVs.Create(&pos, &tris, &twoUVs, nullptr);
    EXPECT_FALSE(shortUVs.HasUVs());
    EXPECT_FALSE(shortUVs.HasNormals());
    EXPECT_FALSE(shortUVs.HasTangents());

    // One more than the largest 16-bit count, 65535. Cast to that width it would wrap to 0, so
    // Create must leave the whole shape empty, triangles included, and not keep arrays that
    // disagree with the count.
    const std::vector<Vector3> tooMany(65536);
    std::vector<std::unique_ptr<BSTriShape>> empties;
    empties.push_back(std::make_unique<BSTriShape>());
    empties.push_back(std::make_unique<BSDynamicTriShape>());
    for (auto& owned : empties) {
        owned->Create(&tooMany, &tris, nullptr, nullptr);
        EXPECT_EQ(owned->numVertices, 0);
        EXPECT_EQ(owned->numTriangles, 0u);
        EXPECT_TRUE(owned->vertexData.empty());
        EXPECT_TRUE(owned->triangles.empty());
    }

    BSDynamicTriShape dyn;
    EXPECT_FALSE(dyn.HasVertices());
    EXPECT_TRUE(dyn.IsFullPrecision());
    dyn.Create(&pos, &tris, &uvs, &normals);
    // The fourth component is 0 right after Create. A later call to CalcDynamicData takes it from
    // bitangent x, as the 0.5 below shows, so edits to a vertex reach the dynamic data only
    // through that call.
    EXPECT_EQ(dyn.dynamicData, (std::vector<Vector4>{{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}}));
    dyn.vertexData[1].bitangentX = 0.5f;
    dyn.CalcDynamicData();
    EXPECT_EQ(dyn.dynamicData[1], (Vector4{2, 0, 0, 0.5f}));
    EXPECT_EQ(dyn.vertexData[1].eyeData, 1.0f);
    EXPECT_EQ(dyn.vertexData[0].eyeData, 0.0f);
    EXPECT_EQ(dyn.dynamicDataSize, 48u);

    BSSubIndexTriShape sub;
    sub.Create(&pos, &tris, &uvs, &normals);
    EXPECT_TRUE(sub.IsSkinned());
    EXPECT_EQ(sub.numPrimitives, 1u);
    // Create sets up four segments and puts the single triangle in the last. None has
    // sub-segments, so the total is 4 as well.
    ASSERT_EQ(sub.segments.size(), 4u);
    EXPECT_EQ(sub.segments[3].numPrimitives, 1u);
    EXPECT_EQ(sub.segments[0].parentArrayIndex, 0xFFFFFFFF);
    EXPECT_EQ(sub.totalSegments, 4u);
    EXPECT_TRUE(sub.segmentsSSE.empty());
}

// A triangle goes as soon as one of its corners does, and the remaining ones are renumbered to the
// closed-up vertex array. Removing 0 and 2 moves old vertex 1 to 0 and 3 to 1, so (1, 3, 1)
// becomes (0, 1, 0) and the other three triangles are erased.
TEST(PackedShape, RemoveVerticesRenumbersAndRecordsErasedTriangles) {
    const NiFileVersion v = Version(100);
    struct Row {
        const char* label;
        std::vector<uint16_t> removed;
        std::vector<Triangle> expected;
        // Indices into the triangle list as it was before the removal, highest first. In that
        // order they can be erased one after another without shifting those still to come.
        std::vector<uint32_t> deleted;
        std::vector<int> keptVertices;  // old indices, in order
    };
    // Four vertices, triangles (0,1,2), (1,3,2), (1,3,1), (3,2,1).
    const std::vector<Row> rows = {
        {"vertices 0 and 2", {0, 2}, {{0, 1, 0}}, {3, 1, 0}, {1, 3}},
        {"vertex 0", {0}, {{0, 2, 1}, {0, 2, 0}, {2, 1, 0}}, {0}, {1, 2, 3}},
        {"last vertex", {3}, {{0, 1, 2}}, {3, 2, 1}, {0, 1, 2}},
        {"every other vertex", {1, 3}, {}, {3, 2, 1, 0}, {0, 2}},
        {"out of range only", {4, 900}, {{0, 1, 2}, {1, 3, 2}, {1, 3, 1}, {3, 2, 1}}, {}, {0, 1, 2, 3}},
        {"unsorted with a duplicate", {2, 0, 2}, {{0, 1, 0}}, {3, 1, 0}, {1, 3}},
    };
    for (const Row& row : rows) {
        auto s = MakeShape(kV | kUV | kN, 4, {{0, 1, 2}, {1, 3, 2}, {1, 3, 1}, {3, 2, 1}}, v);
        s->RemoveVertices(row.removed);
        EXPECT_EQ(s->triangles, row.expected) << row.label;
        EXPECT_EQ(s->numTriangles, row.expected.size()) << row.label;
        EXPECT_EQ(s->deletedTriangles, row.deleted) << row.label;
        ASSERT_EQ(s->vertexData.size(), row.keptVertices.size()) << row.label;
        EXPECT_EQ(s->numVertices, row.keptVertices.size()) << row.label;
        // Comparing with Vert of the old index checks that whole records moved, not just
        // positions.
        for (size_t i = 0; i < row.keptVertices.size(); ++i)
            EXPECT_EQ(s->vertexData[i], Vert(row.keptVertices[i])) << row.label << " vertex " << i;
    }
}

TEST(PackedShape, SubclassesFollowVertexRemoval) {
    const NiFileVersion v = Version(100);
    // Six triangles over six vertices; vertex 5 is used only by triangles 4 and 5.
    const std::vector<Triangle> tris = {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {0, 2, 4}, {3, 4, 5}, {1, 4, 5}};

    auto sub = MakeShape<BSSubIndexTriShape>(kV | kUV, 6, tris, v);
    sub->numPrimitives = 6;
    // Start indices count triangle indices, so 6 is triangle 2 and 12 is triangle 4. The second
    // segment covers triangles 2 to 5 and its sub-segments split them in pairs. Removing vertex 5
    // empties the second pair, which stays in the list with a count of 0.
    sub->segments = {{0, 2, 0xFFFFFFFF, 0, {}}, {6, 4, 0xFFFFFFFF, 0, {{6, 2, 0, 0}, {12, 2, 1, 0}}}};
    sub->segmentsSSE = {{0, 0, 3}, {0, 9, 3}};
    sub->RemoveVertices({5});
    EXPECT_EQ(sub->numPrimitives, 4u);
    EXPECT_EQ(sub->segments[0].numPrimitives, 2u);
    EXPECT_EQ(sub->segments[1].numPrimitives, 2u);
    EXPECT_EQ(sub->segments[1].startIndex, 6u);
    EXPECT_EQ(sub->segments[1].subSegments[0].numPrimitives, 2u);
    EXPECT_EQ(sub->segments[1].subSegments[1].numPrimitives, 0u);
    EXPECT_EQ(sub->segments[1].subSegments[1].startIndex, 12u);
    EXPECT_EQ(sub->segmentsSSE[0].numPrimitives, 3u);
    // This segment covered triangles 3 to 5 and loses 4 and 5. Its start stays at 9 because
    // nothing before it was erased.
    EXPECT_EQ(sub->segmentsSSE[1].numPrimitives, 1u);
    EXPECT_EQ(sub->segmentsSSE[1].startIndex, 9u);

    // Removing vertex 0 erases triangles 0 and 3: the first segment shrinks, the rest move up.
    auto sub2 = MakeShape<BSSubIndexTriShape>(kV | kUV, 6, tris, v);
    sub2->segmentsSSE = {{0, 0, 3}, {0, 9, 3}};
    sub2->RemoveVertices({0});
    EXPECT_EQ(sub2->segmentsSSE[0].numPrimitives, 2u);
    // Two triangles remain in front, so the start moves from 9 to 2 * 3 = 6. This segment keeps
    // triangles 4 and 5.
    EXPECT_EQ(sub2->segmentsSSE[1].startIndex, 6u);
    EXPECT_EQ(sub2->segmentsSSE[1].numPrimitives, 2u);

    auto lod = MakeShape<BSMeshLODTriShape>(kV | kUV, 6, tris, v);
    lod->lodSize0 = lod->lodSize1 = lod->lodSize2 = 6;
    lod->RemoveVertices({5});
    // After the removal the four triangles left are counted in the last level and the first two
    // are set to 0.
    EXPECT_EQ(lod->lodSize0, 0u);
    EXPECT_EQ(lod->lodSize1, 0u);
    EXPECT_EQ(lod->lodSize2, 4u);

    auto dyn = MakeShape<BSDynamicTriShape>(kUV | kFull, 6, tris, v);
    dyn->CalcDynamicData();
    dyn->RemoveVertices({0, 5});
    ASSERT_EQ(dyn->dynamicData.size(), 4u);
    // Old vertices 1 to 4 remain, with x from 1.5 to 4.5. Checking the first and last entries
    // shows that the dynamic array lost the same slots as the vertex records.
    EXPECT_EQ(dyn->dynamicData[0].x, Vert(1).position.x);
    EXPECT_EQ(dyn->dynamicData[3].x, Vert(4).position.x);
    EXPECT_EQ(dyn->dynamicDataSize, 64u);
}

TEST(PackedShape, NormalsAndTangentsThroughTheAccessors) {
    BSTriShape s;
    s.vertexData.resize(2);
    s.numVertices = 2;
    // Turned off first, so the pointer checked below shows that setting a list of normals turns
    // the flag on again.
    s.SetNormals(false);
    EXPECT_EQ(s.GetNormals(), nullptr);
    s.SetNormals(std::vector<Vector3>{{1, 0, 0}, {0, -1, 0}});
    ASSERT_NE(s.GetNormals(), nullptr);
    EXPECT_EQ(s.vertexData[1].normal, (std::array<uint8_t, 3>{128, 0, 128}));
    // Exact, since 1 and -1 are the ends of the byte range, 255 and 0, and come back without
    // rounding.
    EXPECT_EQ((*s.GetNormals())[0].x, 1.0f);
    EXPECT_EQ((*s.GetNormals())[1].y, -1.0f);

    // Without UVs nothing is computed and the Tangents flag stays as it was.
    s.SetUVs(false);
    s.SetTangents(false);
    s.CalcTangents();
    EXPECT_FALSE(s.HasTangents());
}

TEST(PackedShape, GameFilesWriteBackByteForByte) {
    KELVANE_NEED_CORPUS();
    // Every packed-shape and skinning block of the real meshes writes back its own bytes.
    const auto isOurs = [](std::string_view t) {
        return t == "BSTriShape" || t == "BSSubIndexTriShape" || t == "BSMeshLODTriShape" || t == "BSDynamicTriShape" ||
               t == "NiSkinInstance" || t == "BSDismemberSkinInstance" || t == "BSSkin::Instance" ||
               t == "BSSkin::BoneData" || t == "NiSkinData" || t == "NiSkinPartition";
    };
    size_t checked = 0;
    for (const char* folder : {"le", "sse", "other"}) {
        for (const auto& e : fs::directory_iterator(fs::path(test::CorpusDir()) / folder)) {
            if (e.path().extension() != ".nif") continue;
            const auto bytes = test::ReadFileBytes(e.path().string());
            NifDocument doc;
            if (doc.Load(bytes) != kLoadOk) continue;
            for (uint32_t i = 0; i < doc.NumBlocks(); ++i) {
                NiObject* block = doc.GetBlock(i);
                if (!isOurs(block->BlockName())) continue;
                // Offsets and sizes are those of the loaded file and share the block's index. The
                // slice is valid because the document has not been edited since loading.
                const size_t at = doc.loadedBlockOffsets[i];
                const std::vector<uint8_t> original(bytes.begin() + at, bytes.begin() + at + doc.header.blockSizes[i]);
                EXPECT_EQ(WriteBlock(*block, doc.header.version), original)
                    << e.path().filename() << " block " << i << " " << block->BlockName();
                ++checked;
            }
        }
    }
    // Files that do not load are passed over, so without this check a run that compared nothing
    // would count as a success.
    EXPECT_GT(checked, 100u);
}

TEST(PackedShape, AllReferencesAreOwning) {
    BSDynamicTriShape s;
    s.extraDataRefs.SetIndices({1, 2});
    s.controllerRef = 3;
    s.collisionRef = 4;
    s.skinInstanceRef = 5;
    s.shaderPropertyRef = 6;
    s.alphaPropertyRef = 7;
    s.name.text = "Body";
    const NiFileVersion v = Version(100);
    // The seven distinct numbers show that no reference is missed, listed twice or reported out of
    // order.
    EXPECT_EQ(OwningRefs(s, v), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(PointerRefs(s, v).empty());
    EXPECT_EQ(StringTexts(s, v), (std::vector<std::string>{"Body"}));
}

// The fixtures favour bodies with several arrays of varying length, since each count read opens
// another place where the data can end too early.
TEST(PackedShape, EveryCutShortBodyFailsTheRead) {
    const std::vector<Triangle> tris = {{0, 1, 2}, {2, 1, 3}};
    std::vector<BlockRow> fixtures;
    {
        auto s = MakeShape(kV | kUV | kN | kT | kC, 4, tris, Version(100));
        s->particleDataSize = 30;
        s->particleVertices.resize(4);
        s->particleNormals.resize(4);
        s->particleTriangles = tris;
        fixtures.push_back(WrittenRow("", *s, Version(100)));
    }
    {
        auto s = MakeShape<BSSubIndexTriShape>(kV | kUV | kN | kSk, 4, tris, Version(130));
        s->segments = {{0, 2, 0xFFFFFFFF, 0, {{0, 2, 0, 0}}}};
        // One segment and its one sub-segment make 2, matched by the two records below.
        s->totalSegments = 2;
        s->segmentData.records = {{1, 2, 0, {0.5f}}, {3, 4, 0, {}}};
        s->segmentData.ssfFile = "a.ssf";
        fixtures.push_back(WrittenRow("", *s, Version(130)));
    }
    {
        auto s = MakeShape<BSDynamicTriShape>(kUV | kN | kSk | kFull, 4, tris, Version(100));
        s->CalcDynamicData();
        fixtures.push_back(WrittenRow("", *s, Version(100)));
    }
    {
        auto p = std::make_unique<NiSkinPartition>();
        p->vertexDesc.SetFlags(kV | kUV | kSk);
        p->vertexDesc.UpdateLayout(true);
        p->vertexData = {Vert(0), Vert(1)};
        NiSkinPartition::Partition part;
        part.bones = {0};
        // These four switches tell which of the arrays filled in below are present.
        part.hasVertexMap = part.hasVertexWeights = part.hasBoneIndices = part.hasFaces = 1;
        part.vertexMap = {0, 1};
        part.vertexWeights = {{1, 0, 0, 0}, {1, 0, 0, 0}};
        part.boneIndices = {{0, 0, 0, 0}, {0, 0, 0, 0}};
        part.strips = {{0, 1, 0}};
        part.trianglesCopy = {{0, 1, 0}};
        p->partitions.push_back(part);
        fixtures.push_back(WrittenRow("", *p, Version(100)));
    }
    {
        auto d = std::make_unique<NiSkinData>();
        d->bones.resize(2);
        // Bone 0 keeps an empty weight list, so both an empty and a filled list are in the body.
        d->bones[1].vertexWeights = {{0, 1.0f}};
        fixtures.push_back(WrittenRow("", *d, Version(83)));
    }
    ExpectCutBodiesFail(fixtures);
}
