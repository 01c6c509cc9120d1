// Skinning blocks: file forms in both editions, references, damaged input, the writer's
// counts, strip triangulation and vertex removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "nif/Document.h"
#include "nif/Skin.h"
#include "support/BlockRows.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using namespace kelvane::test;
using Partition = NiSkinPartition::Partition;

namespace {

// The arguments are swapped on the way to TestVersion: the stream comes first here because it is
// what the tests vary, while the user version is mostly 12.
NiFileVersion Version(uint32_t stream, uint32_t user = 12) { return TestVersion(user, stream); }

constexpr uint16_t kPackedFlags =
    VertexFlags::kVertex | VertexFlags::kUVs | VertexFlags::kNormals | VertexFlags::kTangents | VertexFlags::kSkinned;

// Position, UV, normal and tangent depend on `i`, so an equality check can tell which record is in
// which slot after a removal. The fractions are exact in binary, so narrower floats hold them
// without rounding for the small indices used here and records can be compared with ==. The normal
// and tangent bytes would wrap from i = 256 on.
PackedVertex Vert(int i) {
    PackedVertex v;
    v.position = {1.5f * i, 2.0f, -0.25f * i};
    v.bitangentX = 0.5f;
    v.uv = {0.25f * i, 0.5f};
    v.normal = {uint8_t(i), 128, 255};
    v.tangent = {255, uint8_t(i), 0};
    v.boneWeights = {0.75f, 0.25f, 0, 0};
    v.boneIndices = {0, 1, 0, 0};
    return v;
}

/// A partition over shape vertices `map` with the given triangles and bone data.
Partition MakePartition(std::vector<uint16_t> map, std::vector<Triangle> tris, bool sse) {
    // numVertices, numTriangles and numStrips stay unset here. Tests that write the partition rely
    // on the writer taking its counts from the lists, and tests that need a count field set it
    // themselves.
    Partition p;
    p.numWeightsPerVertex = 4;
    p.bones = {0, 1};
    p.hasVertexMap = 1;
    p.vertexMap = std::move(map);
    p.hasVertexWeights = 1;
    p.hasBoneIndices = 1;
    for (size_t i = 0; i < p.vertexMap.size(); ++i) {
        // The two weights add up to 1 for each vertex, for example {0.75, 0.25} at i = 2. They
        // stay non-negative up to i = 8, which is enough for the short maps used here.
        p.vertexWeights.push_back({1.0f - 0.125f * i, 0.125f * i, 0, 0});
        // The third bone index has zero weight and only marks the row: it holds the vertex's
        // original local index, so PartitionRemoveVertices can see which row moved where.
        p.boneIndices.push_back({0, 1, uint8_t(i), 0});
    }
    p.hasFaces = 1;
    p.triangles = std::move(tris);
    if (sse) {
        // UpdateLayout derives the descriptor's layout from the flags, so the flags must be set
        // first.
        p.vertexDesc.SetFlags(kPackedFlags);
        p.vertexDesc.UpdateLayout(true);
        // The Special Edition form stores the triangles twice, and both lists have to agree for a
        // partition with faces.
        p.trianglesCopy = p.triangles;
    }
    return p;
}

/// A Special Edition partition block with its vertex buffer of `n` records.
std::unique_ptr<NiSkinPartition> PackedPartitionBlock(int n) {
    // Only the descriptor and the records are filled in. The data size and vertex size in the file
    // come from the writer, as PartitionVertexBufferHoldsFullPrecisionRecords checks.
    auto b = std::make_unique<NiSkinPartition>();
    b->vertexDesc.SetFlags(kPackedFlags);
    b->vertexDesc.UpdateLayout(true);
    for (int i = 0; i < n; ++i) b->vertexData.push_back(Vert(i));
    return b;
}

}  // namespace

TEST(Skin, RoundTripsEveryFormByteForByte) {
    struct Row {
        const char* label;
        NiFileVersion version;
        // A factory instead of a block, so that one table can hold different block types and each
        // row builds a fresh one.
        std::function<std::unique_ptr<NiObject>()> make;
    };
    const std::vector<Row> rows = {
        {"skin instance", Version(83),
         [] {
             auto s = std::make_unique<NiSkinInstance>();
             s->dataRef = 1;
             s->skinPartitionRef = 2;
             s->skeletonRootRef = 0;
             s->boneRefs.SetIndices({3, 4});
             return s;
         }},
        {"dismember instance", Version(100),
         [] {
             auto s = std::make_unique<BSDismemberSkinInstance>();
             s->dataRef = 1;
             s->boneRefs.SetIndices({3});
             s->partitions = {{0x101, 32}, {0x100, 130}};
             return s;
         }},
        {"BSSkin::Instance", Version(130),
         [] {
             auto s = std::make_unique<BSSkinInstance>();
             s->skeletonRootRef = 0;
             s->dataRef = 5;
             s->boneRefs.SetIndices({1, 2});
             s->scales = {{1, 1, 1}, {0.5f, 2, 1}};
             return s;
         }},
        {"BSSkin::BoneData", Version(130),
         [] {
             auto s = std::make_unique<BSSkinBoneData>();
             s->bones.resize(2);
             s->bones[1].bounds = {{1, 2, 3}, 4};
             s->bones[1].translation = {5, 6, 7};
             s->bones[1].scale = 0.5f;
             return s;
         }},
        {"skin data with weights", Version(83),
         [] {
             auto s = std::make_unique<NiSkinData>();
             s->skinTransform.translation = {1, 2, 3};
             s->bones.resize(2);
             // The bones get weight lists of different lengths, two here and one below, so a count
             // applied to the wrong bone would shift everything after it.
             s->bones[0].vertexWeights = {{0, 0.5f}, {3, 1.0f}};
             s->bones[1].bounds = {{0, 1, 0}, 2};
             s->bones[1].vertexWeights = {{1, 0.25f}};
             return s;
         }},
        {"skin data without weights", Version(100),
         [] {
             auto s = std::make_unique<NiSkinData>();
             s->hasVertexWeights = 0;
             s->bones.resize(3);
             return s;
         }},
        {"partition 83 triangles and strips", Version(83),
         [] {
             auto b = std::make_unique<NiSkinPartition>();
             b->partitions.push_back(MakePartition({0, 1, 2, 3}, {{0, 1, 2}, {1, 3, 2}}, false));
             Partition strips = MakePartition({4, 5, 6}, {}, false);
             strips.strips = {{0, 1, 2}, {2, 1, 0, 1}};
             // With strips and no second triangle list, this edition writes the count from the
             // field, so it is set by hand: strips of 3 and 4 points make 1 + 2 = 3 triangles.
             strips.numTriangles = 3;
             b->partitions.push_back(strips);
             return b;
         }},
        {"partition 83 user 11", Version(83, 11),
         [] {
             // Same stream as the rows above but user version 11, whose partitions lack the
             // trailing unknownShort.
             auto b = std::make_unique<NiSkinPartition>();
             b->partitions.push_back(MakePartition({0, 1, 2}, {{0, 1, 2}}, false));
             return b;
         }},
        {"partition 100 with vertex buffer", Version(100),
         [] {
             auto b = PackedPartitionBlock(4);
             b->partitions.push_back(MakePartition({0, 1, 2, 3}, {{0, 1, 2}, {1, 3, 2}}, true));
             // The triangle uses 2 and 3 although this partition has only two vertices: in this
             // form triangles hold shape indices, not positions in the partition's vertex map.
             b->partitions.push_back(MakePartition({2, 3}, {{2, 3, 2}}, true));
             return b;
         }},
        {"partition 100 without faces", Version(100),
         [] {
             auto b = PackedPartitionBlock(3);
             Partition p = MakePartition({0, 1, 2}, {}, true);
             p.hasFaces = 0;
             // With the faces flag clear the first triangle list is left out, but the second one
             // is still stored and supplies the triangle count of 2.
             p.trianglesCopy = {{0, 1, 2}, {2, 1, 0}};
             b->partitions.push_back(p);
             return b;
         }},
        {"partition 100 as strips", Version(100),
         [] {
             auto b = PackedPartitionBlock(4);
             Partition p = MakePartition({0, 1, 2, 3}, {}, true);
             p.strips = {{0, 1, 2, 3}};
             // These are the triangles the strip 0, 1, 2, 3 unrolls to, with the second one's last
             // two points swapped to keep the winding.
             p.trianglesCopy = {{0, 1, 2}, {1, 3, 2}};
             b->partitions.push_back(p);
             return b;
         }},
    };
    for (const Row& row : rows) ExpectRereads(*row.make(), row.version, row.label);
}

TEST(Skin, InstancesOwnTheirDataAndPointAtTheirBones) {
    NiSkinInstance ni;
    ni.dataRef = 1;
    ni.skinPartitionRef = 2;
    ni.skeletonRootRef = 0;
    ni.boneRefs.SetIndices({3, 4});
    BSDismemberSkinInstance dismember;
    // Assigns only the NiSkinInstance part, so both blocks carry the same references and the
    // dismember partitions stay empty. The loop below can then expect identical results from both.
    static_cast<NiSkinInstance&>(dismember) = ni;
    BSSkinInstance bs;
    bs.skeletonRootRef = 0;
    bs.dataRef = 1;
    bs.boneRefs.SetIndices({3, 4});

    const NiFileVersion v = Version(100);
    for (NiObject* b : std::initializer_list<NiObject*>{&ni, &dismember}) {
        EXPECT_EQ(OwningRefs(*b, v), (std::vector<int32_t>{1, 2})) << b->BlockName();
        // The skeleton root and the bones are reported as pointers, root first, and must not show
        // up among the owned blocks.
        EXPECT_EQ(PointerRefs(*b, v), (std::vector<int32_t>{0, 3, 4})) << b->BlockName();
    }
    // BSSkinInstance has no skin partition reference, so the bone data is the one block it owns.
    EXPECT_EQ(OwningRefs(bs, v), (std::vector<int32_t>{1}));
    EXPECT_EQ(PointerRefs(bs, v), (std::vector<int32_t>{0, 3, 4}));
}

TEST(Skin, SkinDataWeightFlag) {
    // Builds the bytes of a one-bone NiSkinData up to the bone's vertex count, which each case
    // appends itself. The 13 floats are an identity rotation, a zero translation and a scale of 1;
    // the bone repeats them and adds a bounding sphere, centre then radius.
    auto head = [](uint8_t hasWeights) {
        Bytes b;
        for (float f : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}) b.F32(f);
        b.U32(1).U8(hasWeights);
        for (float f : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}) b.F32(f);
        return b;
    };
    // A flag of 2 means weights are present and is written back as 1.
    Bytes two = head(2);
    // One weight follows: count 1, vertex 7, weight 0.5.
    two.U16(1).U16(7).F32(0.5f);
    auto data = ReadBlock("NiSkinData", two.data, Version(83));
    auto* sd = BlockCast<NiSkinData>(data.get());
    ASSERT_EQ(sd->bones.size(), 1u);
    EXPECT_EQ(sd->bones[0].vertexWeights, (std::vector<SkinWeight>{{7, 0.5f}}));
    Bytes one = head(1);
    one.U16(1).U16(7).F32(0.5f);
    EXPECT_EQ(WriteBlock(*sd, Version(83)), one.data);

    // Without weights the stored count is dropped: no weights follow it.
    Bytes none = head(0);
    none.U16(3);
    size_t consumed = 0;
    // Starts out true so that the check below passes only if ReadBlock really cleared it. The
    // later tests use the same pattern.
    bool failed = true;
    data = ReadBlock("NiSkinData", none.data, Version(83), &consumed, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(consumed, none.data.size());
    sd = BlockCast<NiSkinData>(data.get());
    EXPECT_EQ(sd->bones[0].numVertices, 0);
    Bytes zero = head(0);
    // The count field itself is still written when weights are absent, as 0 in place of the 3 that
    // was read.
    zero.U16(0);
    EXPECT_EQ(WriteBlock(*sd, Version(83)), zero.data);
}

TEST(Skin, PartitionFieldsFollowTheVersion) {
    // One empty partition: no lists, every flag clear.
    struct Row {
        NiFileVersion version;
        size_t size;
    };
    // The leading 4 is the partition count. The 16 are data size, vertex size and an 8-byte
    // descriptor. The 14 are five 16-bit counts and four flag bytes, which gives totals of 44, 20
    // and 18.
    const Row rows[] = {
        {Version(100), 4 + 16 + 14 + 2 + 8},  // vertex buffer head, unknownShort, vertexDesc
        {Version(83), 4 + 14 + 2},  // no vertexDesc, no trianglesCopy
        {Version(83, 11), 4 + 14},  // no unknownShort either
    };
    for (const Row& r : rows) {
        NiSkinPartition b;
        b.partitions.resize(1);
        EXPECT_EQ(WriteBlock(b, r.version).size(), r.size) << r.version.Stream() << "/" << r.version.User();
    }

    // Triangles without strips, strips (and no triangles) with them.
    auto partition = [](uint16_t numStrips) {
        // Field order matters here: the strip lengths come before the faces flag, while the strip
        // points or triangles come after it. The last two values are the bone index flag and
        // unknownShort. With two strips the triangle count still says 1, and the byte comparison
        // below requires that stored number to be written back, not one recomputed from the
        // strips.
        Bytes b;
        b.U32(1).U16(3).U16(1).U16(0).U16(numStrips).U16(0).U8(0).U8(0);
        for (int i = 0; i < numStrips; ++i) b.U16(3);
        b.U8(1);
        if (numStrips == 0) b.U16(0).U16(1).U16(2);
        for (int i = 0; i < numStrips; ++i) b.U16(2).U16(1).U16(0);
        b.U8(0).U16(0);
        return b;
    };
    for (uint16_t numStrips : {0, 2}) {
        const Bytes b = partition(numStrips);
        size_t consumed = 0;
        bool failed = true;
        auto block = ReadBlock("NiSkinPartition", b.data, Version(83), &consumed, &failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(consumed, b.data.size());
        const Partition& p = BlockCast<NiSkinPartition>(block.get())->partitions.at(0);
        EXPECT_EQ(p.triangles.size(), numStrips ? 0u : 1u);
        EXPECT_EQ(p.strips.size(), numStrips);
        EXPECT_EQ(WriteBlock(*block, Version(83)), b.data);
    }
}

TEST(Skin, PartitionVertexBufferHoldsFullPrecisionRecords) {
    auto b = PackedPartitionBlock(3);
    const auto bytes = WriteBlock(*b, Version(100));
    uint32_t dataSize = 0, vertexSize = 0;
    // The partition count fills bytes 0 to 3, so the data size sits at 4 and the vertex size at 8,
    // followed by the descriptor at 12 and the first record at 20.
    std::memcpy(&dataSize, &bytes[4], 4);
    std::memcpy(&vertexSize, &bytes[8], 4);
    EXPECT_EQ(vertexSize, 40u);  // 16 bytes of position with the Vertex flag
    EXPECT_EQ(dataSize, 120u);
    auto back = ReadBlock("NiSkinPartition", bytes, Version(100));
    EXPECT_EQ(BlockCast<NiSkinPartition>(back.get())->vertexData, b->vertexData);

    // A zero data size reads no records, whatever the vertex size says.
    Bytes empty;
    // The descriptor is a valid one, but 999 does not match it. With no records the mismatch is
    // tolerated, and the last check requires the 999 to be written back unchanged.
    empty.U32(0).U32(0).U32(999).Put(b->vertexDesc.desc);
    size_t consumed = 0;
    bool failed = true;
    back = ReadBlock("NiSkinPartition", empty.data, Version(100), &consumed, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(consumed, empty.data.size());
    EXPECT_TRUE(BlockCast<NiSkinPartition>(back.get())->vertexData.empty());
    EXPECT_EQ(WriteBlock(*back, Version(100)), empty.data);
}

TEST(Skin, DamagedPartitionsAreRefused) {
    auto good = PackedPartitionBlock(2);
    good->partitions.push_back(MakePartition({0, 1}, {{0, 1, 1}}, true));
    const auto base = WriteBlock(*good, Version(100));
    // Offset of the first partition: partition count, buffer head and two 40-byte records, 100 in
    // all. Its first five 16-bit fields are the counts of vertices, triangles, bones, strips and
    // weights per vertex.
    const size_t partAt = 4 + 16 + 2 * 40;
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    struct Row {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const std::vector<Row> rows = {
        {"vertex size 0", [&](auto& b) { put32(b, 8, 0); }},
        {"data size not whole records", [&](auto& b) { put32(b, 4, 79); }},
        {"vertex size other than the descriptor's",
         [&](auto& b) {
             // 80 bytes are four whole records of 20, so the whole-record rule holds and just the
             // disagreement with the descriptor's 40 is left to be caught.
             put32(b, 8, 20);
             put32(b, 4, 80);
         }},
        {"descriptor size other than its flags",
         [&](auto& b) {
             // The descriptor's low byte counts the record size in 4-byte units, so adding 1 turns
             // 40 into 44. The two sizes below are made to match (88 = 2 * 44), which leaves the
             // flags, still describing 40 bytes, as the sole contradiction.
             b[12] += 1;
             put32(b, 8, 44);
             put32(b, 4, 88);
         }},
        {"more records than a shape can index", [&](auto& b) { put32(b, 4, 40u * 70000); }},
        {"partition count beyond the data", [&](auto& b) { put32(b, 0, 100000); }},
        {"vertex count beyond the data", [&](auto& b) { put16(b, partAt, 60000); }},
        {"strip length beyond the data",
         [&](auto& b) {
             // One strip of 60000 points where the triangles were.
             put16(b, partAt + 6, 1);
             // Inserts the strip's length where the strip lengths belong: after the five counts
             // (10), two bones (4), the map flag and map (1 + 4) and the weight flag and weights
             // (1 + 32), 52 bytes into the partition. The bytes 0x60, 0xEA are 60000 in
             // little-endian order.
             b.insert(b.begin() + partAt + 10 + 2 * 2 + 1 + 2 * 2 + 1 + 2 * 16, {0x60, 0xEA});
         }},
    };
    for (const Row& row : rows) {
        // Each row damages its own copy, so the changes do not add up.
        auto bytes = base;
        row.damage(bytes);
        NifBuilder nb(100);
        nb.Add("NiSkinPartition", bytes);
        NifDocument doc;
        EXPECT_EQ(doc.Load(nb.Build()), kLoadDamaged) << row.label;
    }
    // The control case: the same block undamaged loads, so the refusals above come from the damage
    // and not from the way the file is built.
    NifBuilder nb(100);
    nb.Add("NiSkinPartition", base);
    EXPECT_EQ(NifDocument().Load(nb.Build()), kLoadOk);
}

TEST(Skin, WrittenCountsAreTheLengthsOfTheWrittenLists) {
    const NiFileVersion v = Version(100);
    struct Row {
        const char* label;
        std::function<void(Partition&)> edit;
        uint16_t triangles;  // count written
        uint16_t vertices;
    };
    const std::vector<Row> rows = {
        {"triangles edited: the copy follows", [](Partition& p) { p.triangles.pop_back(); }, 1, 4},
        {"vertex map grown", [](Partition& p) { p.vertexMap.push_back(3); }, 2, 5},
        {"strips replace triangles",
         [](Partition& p) {
             p.triangles.clear();
             // Five points would unroll to three triangles, yet the row expects 2: with strips the
             // written count is the length of trianglesCopy, which this edit leaves alone.
             p.strips = {{0, 1, 2, 3, 0}};
         },
         2, 4},
        {"no faces", [](Partition& p) { p.hasFaces = 0; }, 2, 4},
    };
    for (const Row& row : rows) {
        auto b = PackedPartitionBlock(4);
        b->partitions.push_back(MakePartition({0, 1, 2, 3}, {{0, 1, 2}, {1, 3, 2}}, true));
        row.edit(b->partitions[0]);
        const auto bytes = WriteBlock(*b, v);
        size_t consumed = 0;
        bool failed = true;
        auto back = ReadBlock("NiSkinPartition", bytes, v, &consumed, &failed);
        ASSERT_FALSE(failed) << row.label;
        EXPECT_EQ(consumed, bytes.size()) << row.label;
        const Partition& p = BlockCast<NiSkinPartition>(back.get())->partitions[0];
        EXPECT_EQ(p.numTriangles, row.triangles) << row.label;
        EXPECT_EQ(p.trianglesCopy.size(), row.triangles) << row.label;
        EXPECT_EQ(p.numVertices, row.vertices) << row.label;
        // In the grown-map row the partition has four weight rows for five map entries. The writer
        // has to fill up the missing row, or the reader would take the following bytes as weights.
        EXPECT_EQ(p.vertexWeights.size(), row.vertices) << row.label;
        // With strips or without faces `triangles` reads back empty while the copy does not, so
        // the two are compared just for plain triangle lists.
        if (p.hasFaces && p.strips.empty()) { EXPECT_EQ(p.trianglesCopy, p.triangles) << row.label; }
    }
}

TEST(Skin, StripsBecomeTriangles) {
    // Step i of a strip takes points i to i + 2 and swaps the last two when i is odd; triangles
    // with a repeated point are dropped but still count as steps. In 0, 1, 2, 2, 3, 4 steps 1 and
    // 2 are dropped, and step 3 is odd, so (2, 3, 4) becomes {2, 4, 3}. Each strip starts again at
    // step 0, and a strip of two points gives nothing.
    struct Row {
        std::vector<std::vector<uint16_t>> strips;
        std::vector<Triangle> expected;
    };
    const Row rows[] = {
        {{{0, 1, 2, 3, 4}}, {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}}},
        {{{0, 0, 1, 2}}, {{0, 2, 1}}},  // the degenerate first step still flips the winding
        {{{0, 1}, {5, 6, 7}}, {{5, 6, 7}}},
        {{{0, 1, 2, 2, 3, 4}}, {{0, 1, 2}, {2, 4, 3}}},  // a repeated point keeps the parity running
    };
    for (const Row& r : rows) {
        Partition p;
        // The lengths are left at zero, so the expected triangles can come only from the sizes of
        // the point lists themselves.
        p.stripLengths.resize(r.strips.size());
        p.numStrips = static_cast<uint16_t>(r.strips.size());
        p.strips = r.strips;
        EXPECT_TRUE(p.TriangulateStrips());
        EXPECT_EQ(p.triangles, r.expected);
        EXPECT_EQ(p.numTriangles, r.expected.size());
        EXPECT_EQ(p.hasFaces, 1);
        EXPECT_EQ(p.numStrips, 0);
        EXPECT_TRUE(p.stripLengths.empty());
        EXPECT_TRUE(p.strips.empty());
        // A second call finds no strips left and reports that it did nothing.
        EXPECT_FALSE(p.TriangulateStrips());
    }
}

TEST(Skin, SkinDataRemoveVertices) {
    NiSkinData d;
    d.bones.resize(2);
    d.bones[0].vertexWeights = {{0, 0.1f}, {1, 0.2f}, {2, 0.3f}, {3, 0.4f}};
    d.bones[0].numVertices = 4;
    d.bones[1].vertexWeights = {{3, 0.5f}, {2, 0.6f}, {5, 0.7f}};
    d.bones[1].numVertices = 3;
    // Each surviving index drops by the number of removed vertices below it: 1 becomes 0, 3
    // becomes 1 and 5 becomes 3. The second bone's list is unsorted on purpose of coverage, and
    // its order is kept.
    d.RemoveVertices({0, 2});
    EXPECT_EQ(d.bones[0].vertexWeights, (std::vector<SkinWeight>{{0, 0.2f}, {1, 0.4f}}));
    EXPECT_EQ(d.bones[0].numVertices, 2);
    EXPECT_EQ(d.bones[1].vertexWeights, (std::vector<SkinWeight>{{1, 0.5f}, {3, 0.7f}}));
    EXPECT_EQ(d.bones[1].numVertices, 2);

    const NiSkinData before = d;
    // Both indices lie above every weighted vertex, so nothing is dropped and nothing shifts.
    d.RemoveVertices({9, 400});
    EXPECT_EQ(d.bones, before.bones);
}

TEST(Skin, PartitionRemoveVertices) {
    // Old-edition form: triangles in partition-local indices.
    {
        NiSkinPartition b;
        b.partitions.push_back(MakePartition({2, 3, 0, 5, 6}, {{0, 1, 2}, {0, 3, 4}, {3, 4, 1}}, false));
        const Partition old = b.partitions[0];
        // Shape vertex 0 sits at local index 2 of the map. The triangle using local 2 goes, and
        // locals 3 and 4 move down to 2 and 3, so {0, 3, 4} becomes {0, 2, 3}. The map's values
        // are shape indices and shift separately: 2, 3, 5, 6 become 1, 2, 4, 5.
        b.RemoveVertices({0});
        const Partition& p = b.partitions[0];
        EXPECT_EQ(p.vertexMap, (std::vector<uint16_t>{1, 2, 4, 5}));
        EXPECT_EQ(p.triangles, (std::vector<Triangle>{{0, 2, 3}, {2, 3, 1}}));
        ASSERT_EQ(p.vertexWeights.size(), 4u);
        // The rows of weights and bone indices move with their map entry: old row 3 now sits in
        // slot 2.
        EXPECT_EQ(p.vertexWeights[2], old.vertexWeights[3]);
        EXPECT_EQ(p.boneIndices[2], old.boneIndices[3]);
    }
    // Special Edition form: shape indices in both lists, and the vertex buffer shrinks.
    {
        auto b = PackedPartitionBlock(4);
        b->partitions.push_back(MakePartition({0, 1, 2, 3}, {{0, 1, 2}, {1, 3, 2}}, true));
        // {0, 1, 2} loses a corner and is dropped, while {1, 3, 2} shifts down to {0, 2, 1}.
        // Record 0 leaves the buffer, so the old record 1 comes first.
        b->RemoveVertices({0});
        const Partition& p = b->partitions[0];
        EXPECT_EQ(p.triangles, (std::vector<Triangle>{{0, 2, 1}}));
        EXPECT_EQ(p.trianglesCopy, p.triangles);
        EXPECT_EQ(p.vertexMap, (std::vector<uint16_t>{0, 1, 2}));
        ASSERT_EQ(b->vertexData.size(), 3u);
        EXPECT_EQ(b->vertexData[0], Vert(1));
        EXPECT_EQ(b->numVertices, 3u);
    }
    // A partition stored as strips is triangulated first.
    {
        NiSkinPartition b;
        Partition p = MakePartition({0, 1, 2, 3}, {}, false);
        p.strips = {{0, 1, 2, 3}};
        p.stripLengths = {4};
        p.numStrips = 1;
        b.partitions.push_back(p);
        // The strip unrolls to {0, 1, 2} and {1, 3, 2}, and the second one goes with vertex 3.
        // Taking the point out of the strip instead would not work in general, since it would join
        // neighbours that never formed a triangle.
        b.RemoveVertices({3});
        EXPECT_TRUE(b.partitions[0].strips.empty());
        EXPECT_EQ(b.partitions[0].triangles, (std::vector<Triangle>{{0, 1, 2}}));
        EXPECT_EQ(b.partitions[0].numTriangles, 1);
        ExpectRereads(b, Version(83), "triangulated partition");
    }
    // Indices past every vertex change nothing.
    {
        auto b = PackedPartitionBlock(4);
        b->partitions.push_back(MakePartition({0, 1, 2, 3}, {{0, 1, 2}, {1, 3, 2}}, true));
        const auto before = WriteBlock(*b, Version(100));
        // 4 is the first index past the last vertex, the boundary case. Comparing the written
        // bytes covers counts, descriptor and buffer as well as the lists.
        b->RemoveVertices({4, 1000});
        EXPECT_EQ(WriteBlock(*b, Version(100)), before);
    }
}
