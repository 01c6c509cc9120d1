/*
 * Tests the extra data blocks one at a time, mostly without a whole document around them. Rows
 * gives one or more hand-written bodies per type, and the same rows serve the round-trip test and
 * the test that cuts bodies short. Other tests look at string references, at lists that disagree
 * with their counts and at counts too large for the body. A few go through NifBuilder and
 * NifDocument, where string tables and links between blocks matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "nif/Document.h"
#include "nif/ExtraData.h"
#include "nif/Factory.h"
#include "nif/Nodes.h"
#include "support/BlockRows.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

const NiFileVersion kOld = TestVersion(12, 83);
const NiFileVersion kSpecial = TestVersion(12, 100);
const NiFileVersion kLegacy = TestVersion(11, 34);

/// Every named extra data starts with its name: string 0.
Bytes Named() { return Bytes().I32(0); }

// Up to user version 11 a position takes 16 bytes: a 12-byte offset, one 16-bit and two 8-bit
// numbers. Later it takes 20: offset, a float and two 16-bit numbers. Using i in the values lets a
// test tell the second position from the first.
Bytes Furniture(const NiFileVersion& v) {
    Bytes b = Named();
    b.U32(2);
    for (int i = 0; i < 2; ++i) {
        b.F32(1.0f + i).F32(2).F32(3);
        if (v.User() <= 11) {
            b.U16(0x4000).U8(static_cast<uint8_t>(i)).U8(3);
        } else {
            b.F32(1.57f).U16(1).U16(static_cast<uint16_t>(0x8000 >> i));
        }
    }
    return b;
}

Bytes ConnectPointBytes(const std::string& parent, const std::string& point) {
    Bytes b;
    b.Sized(parent).Sized(point).F32(1).F32(0).F32(0).F32(0).F32(4).F32(5).F32(6).F32(1.0f);
    return b;
}

Bytes PackedCombined() {
    Bytes b = Named();
    // The closing 2 is one count for two lists: the two 8-byte objects on the next line and the
    // two combined entries after them.
    b.Put(uint64_t{0x0430000000070101}).U32(100).U32(50).U32(0).U32(1).U32(2);
    b.Put(uint64_t{0x1111}).Put(uint64_t{0x2222});
    // This entry has one 8-byte item and one 72-byte record. The entry that starts with 10 has
    // zero for both counts, so its closing numbers follow at once.
    b.U32(7).U32(1).Put(uint64_t{0xABCD}).U32(1);
    for (uint8_t i = 0; i < 72; ++i) b.U8(i);
    b.U32(8).U32(9);
    b.U32(10).U32(0).U32(0).U32(11).U32(12);
    return b;
}

std::vector<BlockRow> Rows() {
    std::vector<BlockRow> rows;
    auto add = [&](const std::string& label, const std::string& type, const NiFileVersion& v, const Bytes& b) {
        rows.push_back({label, type, v, b.data});
    };
    add("binary", "NiBinaryExtraData", kOld, Named().U32(3).U8(1).U8(0).U8(255));
    add("binary, empty", "NiBinaryExtraData", kOld, Named().U32(0));
    add("float", "NiFloatExtraData", kOld, Named().F32(0.5f));
    add("integer", "NiIntegerExtraData", kOld, Named().U32(42));
    add("flags", "BSXFlags", kSpecial, Named().U32(0xC2));
    add("floats", "NiFloatsExtraData", kOld, Named().U32(2).F32(1).F32(-2));
    add("integers", "NiIntegersExtraData", kOld, Named().U32(2).U32(7).U32(0xFFFFFFFF));
    add("w-array", "BSWArray", kOld, Named().U32(3).I32(-1).I32(0).I32(5));
    add("eye centre", "BSEyeCenterExtraData", kSpecial, Named().U32(4).F32(1).F32(2).F32(3).F32(4));
    add("boolean", "NiBooleanExtraData", kOld, Named().U8(1));
    add("distant large ref", "BSDistantObjectLargeRefExtraData", kSpecial, Named().U8(1));
    add("vector", "NiVectorExtraData", kOld, Named().F32(1).F32(2).F32(3).F32(4));
    add("colour", "NiColorExtraData", kOld, Named().F32(1).F32(0.5f).F32(0.25f).F32(1));
    add("string", "NiStringExtraData", kOld, Named().I32(1));
    add("string, none", "NiStringExtraData", kOld, Named().I32(-1));
    add("strings", "NiStringsExtraData", kOld, Named().U32(3).Sized("a").Sized("").Sized("Bip01 Head"));
    // Longer than the 1024 bytes some readers hold: read whole.
    add("strings, long entry", "NiStringsExtraData", kOld, Named().U32(1).Sized(std::string(2000, 'x')));
    add("behaviour graph", "BSBehaviorGraphExtraData", kOld, Named().I32(1).U8(1));
    add("position data", "BSPositionData", kOld, Named().U32(3).U16(0x3C00).U16(0).U16(0xBC00));
    add("bound", "BSBound", kOld, Named().F32(1).F32(2).F32(3).F32(4).F32(5).F32(6));
    add("inventory marker", "BSInvMarker", kOld, Named().U16(4712).U16(0).U16(785).F32(1.2f));
    add("furniture, user 11", "BSFurnitureMarkerNode", kLegacy, Furniture(kLegacy));
    add("furniture, user 12", "BSFurnitureMarkerNode", kOld, Furniture(kOld));
    add("furniture marker, user 12", "BSFurnitureMarker", kOld, Furniture(kOld));
    {
        Bytes b = Named();
        b.F32(0.75f).U16(2);
        // One count covers both lists: two points, six floats, are followed by two normals, six
        // floats. The second block is a count of 0 and nothing else.
        b.U16(2).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(0).F32(0).F32(1).F32(0).F32(1).F32(0);
        b.U16(0);
        add("decal vectors", "BSDecalPlacementVectorExtraData", kOld, b);
        add("decal vectors, none", "BSDecalPlacementVectorExtraData", kOld, Named().F32(0).U16(0));
    }
    add("bone LOD", "BSBoneLODExtraData", kOld, Named().U32(2).U32(10).I32(1).U32(40).I32(2));
    add("text keys", "NiTextKeyExtraData", kOld, Named().U32(2).F32(0).I32(1).F32(1.5f).I32(2));
    {
        Bytes b = Named();
        b.U32(2).Raw(ConnectPointBytes("WeaponBack", "P-Scabbard")).Raw(ConnectPointBytes("", "P-Root"));
        add("connect parents", "BSConnectPoint::Parents", kOld, b);
    }
    add("connect children", "BSConnectPoint::Children", kOld, Named().U8(1).U32(2).Sized("C-Barrel").Sized(""));
    add("packed combined geometry", "BSPackedCombinedSharedGeomDataExtra", kSpecial, PackedCombined());
    // The one row that does not begin with Named(): its size field comes first.
    add("cloth (no name)", "BSClothExtraData", kSpecial, Bytes().U32(4).U8(1).U8(2).U8(3).U8(4));
    return rows;
}

}  // namespace

TEST(ExtraData, EveryTypeRoundTripsByteForByte) {
    std::vector<BlockRow> registered;
    for (const BlockRow& row : Rows()) {
        if (row.type != "BSFurnitureMarker") {
            registered.push_back(row);
            continue;
        }
        // Not a registered type: only its node form is found in files.
        SCOPED_TRACE(Describe(row));
        ASSERT_EQ(ReadBlock(row.type, row.bytes, row.version), nullptr);
        // Without a factory the block is made by hand, and the stream position takes the place of
        // the consumed count in showing that the whole body was read.
        BSFurnitureMarker m;
        NiFileVersion v = row.version;
        NiInStream s(row.bytes.data(), row.bytes.size(), &v);
        m.Get(s);
        EXPECT_FALSE(s.Failed());
        EXPECT_EQ(s.Position(), row.bytes.size());
        EXPECT_EQ(WriteBlock(m, row.version), row.bytes);
    }
    ExpectRoundTrips(registered, [](const BlockRow& row, NiObject& block) {
        // Extra data never links to other blocks.
        EXPECT_TRUE(OwningRefs(block, row.version).empty());
        EXPECT_TRUE(PointerRefs(block, row.version).empty());
    });
}

TEST(ExtraData, EveryCutShortBodyFailsTheRead) {
    std::vector<BlockRow> rows = Rows();
    // Types without a factory cannot be read by name, so a cut body of theirs would say nothing
    // about the reader.
    std::erase_if(rows, [](const BlockRow& row) { return !GetFactory(row.type); });
    ExpectCutBodiesFail(rows);
}

// A new extra-data block (what a pass adds to a file) starts unnamed, whichever type it is.
TEST(ExtraData, NewBlocksOfEveryTypeStartUnnamed) {
    // Counts the blocks checked, so the test cannot pass when the cast matches nothing.
    size_t extraTypes = 0;
    for (const auto& [type, factory] : Factories().Entries()) {
        const auto block = factory->Create();
        const auto* extra = BlockCast<NiExtraData>(block.get());
        if (!extra) continue;
        ++extraTypes;
        // Index 0 would name the first string of whatever file the block is added to, so an
        // unnamed block needs -1.
        EXPECT_EQ(extra->name.index, -1) << type;
    }
    EXPECT_GT(extraTypes, 0u);
    // Only the names files use: not the form without the separator, not the bases.
    EXPECT_EQ(GetFactory("BSConnectPointParents"), nullptr);
    EXPECT_EQ(GetFactory("BSFurnitureMarker"), nullptr);
    EXPECT_EQ(GetFactory("NiExtraData"), nullptr);
}

TEST(ExtraData, FurniturePositionsFollowTheUserVersion) {
    size_t consumed11 = 0, consumed12 = 0;
    auto legacy = ReadBlock("BSFurnitureMarkerNode", Furniture(kLegacy), kLegacy, &consumed11);
    auto current = ReadBlock("BSFurnitureMarkerNode", Furniture(kOld), kOld, &consumed12);
    // The 8 bytes are the name index and the count; two positions of 16 or 20 bytes follow.
    EXPECT_EQ(consumed11, 8u + 2 * 16);
    EXPECT_EQ(consumed12, 8u + 2 * 20);
    auto* l = BlockCast<BSFurnitureMarkerNode>(legacy.get());
    auto* c = BlockCast<BSFurnitureMarkerNode>(current.get());
    ASSERT_NE(l, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(l->positions.size(), 2u);
    ASSERT_EQ(c->positions.size(), 2u);
    EXPECT_EQ(l->positions[1].offset, (Vector3{2, 2, 3}));
    EXPECT_EQ(l->positions[1].orientation, 0x4000);
    EXPECT_EQ(l->positions[1].positionRef1, 1);
    EXPECT_EQ(c->positions[1].heading, 1.57f);
    EXPECT_EQ(c->positions[1].entryProperties, 0x4000);
}

TEST(ExtraData, StringReferencesAreTheNameThenTheValues) {
    struct Case {
        std::string type;
        Bytes bytes;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"NiStringExtraData", Named().I32(1), {"n", "s1"}},
        {"BSBehaviorGraphExtraData", Named().I32(2).U8(0), {"n", "s2"}},
        {"BSBoneLODExtraData", Named().U32(2).U32(10).I32(1).U32(40).I32(2), {"n", "s1", "s2"}},
        {"NiTextKeyExtraData", Named().U32(2).F32(0).I32(2).F32(1.5f).I32(1), {"n", "s2", "s1"}},
        // Sized strings are the block's own text, not table entries.
        {"NiStringsExtraData", Named().U32(1).Sized("x"), {"n"}},
        {"BSConnectPoint::Children", Named().U8(0).U32(1).Sized("x"), {"n"}},
        {"BSConnectPoint::Parents", Named().U32(1).Raw(ConnectPointBytes("a", "b")), {"n"}},
        {"BSClothExtraData", Bytes().U32(0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto block = ReadBlock(c.type, c.bytes, kOld);
        ASSERT_NE(block, nullptr);
        // Stand in for the table: index i holds "n" for 0, else "s" followed by i.
        std::vector<NiStringIndex*> refs;
        block->CollectStringRefs(kOld, refs);
        // The pointers lead into the block itself, so the text set here is what StringTexts finds
        // afterwards. Text keys with indices 2 and 1 give "s2" before "s1": the order is that of
        // the fields, not of the table.
        for (NiStringIndex* r : refs) r->text = r->index == 0 ? "n" : "s" + std::to_string(r->index);
        EXPECT_EQ(StringTexts(*block, kOld), c.texts);
    }
}

TEST(ExtraData, EmptyBinaryWritesOnlyNameAndSize) {
    NiBinaryExtraData b;
    b.name.index = 3;
    EXPECT_EQ(WriteBlock(b, kOld), std::vector<uint8_t>(Bytes().I32(3).U32(0)));
}

TEST(ExtraData, EmptyStringValueKeepsWhetherItWasSet) {
    // One value names an empty table entry, the other names none; both must stay so.
    NifBuilder b(83);
    NiNode root;
    root.name.index = b.Str("root");
    root.extraDataRefs.SetIndices({1, 2});
    b.Add(root);
    NiStringExtraData set, unset;
    set.name.index = b.Str("Prn");
    set.value.index = b.Str("");
    // No value index is set on this block, so its default stays, and the last check on it expects
    // -1.
    unset.name.index = b.Str("Other");
    b.Add(set);
    b.Add(unset);
    auto doc = b.Load();
    std::vector<uint8_t> saved;
    ASSERT_EQ(doc->SaveToMemory(saved), kSaveOk);
    NifDocument again;
    ASSERT_EQ(again.Load(saved), kLoadOk);
    auto* first = again.GetBlock<NiStringExtraData>(1);
    auto* second = again.GetBlock<NiStringExtraData>(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Saving rebuilds the string table, so the index may differ from the one the builder gave. The
    // check asks that there is an index and looks up its text instead of expecting a fixed number.
    ASSERT_GE(first->value.index, 0);
    EXPECT_EQ(again.header.GetString(first->value.index), "");
    EXPECT_EQ(second->value.index, -1);
    EXPECT_EQ(first->GetName(), "Prn");
}

TEST(ExtraData, ListsThatDisagreeWithTheirCountsStillWriteAReadableBlock) {
    BSDecalPlacementVectorExtraData decal;
    DecalVectorBlock vb;
    vb.points = {{1, 2, 3}, {4, 5, 6}};
    vb.normals = {{0, 0, 1}};
    // Two points, one normal and a count of 9. Writing follows the points: the count becomes 2 and
    // a zero normal fills the gap.
    vb.numVectors = 9;
    decal.vectorBlocks = {vb};
    BSPackedCombinedSharedGeomDataExtra packed;
    // Two objects against one combined entry, although the file has a single count for both lists.
    packed.objects = {1, 2};
    packed.combined.resize(1);
    packed.combined[0].entries72.assign(100, 7);  // one whole record and a stray tail
    // The 100 bytes above are one 72-byte record and 28 left over, while 5 records would need 360.
    packed.combined[0].numEntries72 = 5;
    NiTextKeyExtraData keys;
    keys.textKeys.resize(3);
    keys.count = 1;

    for (NiObject* block : std::initializer_list<NiObject*>{&decal, &packed, &keys}) {
        SCOPED_TRACE(std::string(block->BlockName()));
        const auto out = WriteBlock(*block, kOld);
        size_t consumed = 0;
        // Starts as true so that ReadBlock has to clear it for the check below to pass.
        bool failed = true;
        auto back = ReadBlock(std::string(block->BlockName()), out, kOld, &consumed, &failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(consumed, out.size());
        ASSERT_NE(back, nullptr);
        // Writing what was read gives the same bytes again, so the first output already had counts
        // and lists in agreement.
        EXPECT_EQ(WriteBlock(*back, kOld), out);
    }
    auto back = ReadBlock("BSDecalPlacementVectorExtraData", WriteBlock(decal, kOld), kOld);
    auto* d = BlockCast<BSDecalPlacementVectorExtraData>(back.get());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->vectorBlocks.size(), 1u);
    EXPECT_EQ(d->vectorBlocks[0].points.size(), 2u);
    EXPECT_EQ(d->vectorBlocks[0].normals, (std::vector<Vector3>{{0, 0, 1}, {0, 0, 0}}));
    // Writing also changes the counts in the source block itself: 5 becomes 1 here, and the text
    // key count goes from 1 to 3.
    EXPECT_EQ(packed.combined[0].numEntries72, 1u);
    EXPECT_EQ(keys.count, 3u);
}

TEST(ExtraData, DamagedCountsAreRefused) {
    struct Case {
        const char* label;
        std::string type;
        Bytes bytes;
    };
    Bytes hugeRecords = Named();
    hugeRecords.Put(uint64_t{0}).U32(0).U32(0).U32(0).U32(0).U32(1).Put(uint64_t{0});
    // The count fits 32 bits but the size does not: 72 x 67,108,864 is 4,831,838,208 bytes, with
    // 80 present. The fields before it are valid, so reading gets as far as this count.
    hugeRecords.U32(0).U32(0).U32(0x04000000).Zeros(80);  // 72 x 2^26 bytes of records
    // Some sizes would wrap to 0 in 32 bits: 0x40000000 floats of 4 bytes and 0x20000000 bone
    // entries of 8 bytes both come to 2^32. Others miss by little: three furniture positions need
    // 60 bytes and have 40, and the cloth body claims 5 bytes and has 4.
    const Case cases[] = {
        {"binary size", "NiBinaryExtraData", Named().U32(0xFFFFFFFF).U8(1)},
        {"float count", "NiFloatsExtraData", Named().U32(0x40000000).F32(1)},
        {"integer count", "NiIntegersExtraData", Named().U32(2).U32(1)},
        {"strings count", "NiStringsExtraData", Named().U32(0x10000000).Sized("a")},
        {"string length", "NiStringsExtraData", Named().U32(1).U32(0xFFFFFFF0).U8('a')},
        {"furniture count", "BSFurnitureMarkerNode", Named().U32(3).Zeros(40)},
        {"decal block count", "BSDecalPlacementVectorExtraData", Named().F32(0).U16(0xFFFF).U16(0)},
        {"decal vector count", "BSDecalPlacementVectorExtraData", Named().F32(0).U16(1).U16(1000).Zeros(24)},
        {"bone LOD count", "BSBoneLODExtraData", Named().U32(0x20000000).U32(0).I32(0)},
        {"text key count", "NiTextKeyExtraData", Named().U32(0xFFFFFFFF)},
        {"connect point count", "BSConnectPoint::Parents", Named().U32(2).Raw(ConnectPointBytes("a", "b"))},
        {"connect child length", "BSConnectPoint::Children", Named().U8(0).U32(1).U32(99).U8('x')},
        {"combined data count", "BSPackedCombinedSharedGeomDataExtra",
         [] {
             Bytes b = Named();
             b.Put(uint64_t{0}).U32(0).U32(0).U32(0).U32(0).U32(0x7FFFFFFF);
             return b;
         }()},
        {"combined record size", "BSPackedCombinedSharedGeomDataExtra", hugeRecords},
        {"cloth size", "BSClothExtraData", Bytes().U32(5).U32(0)},
    };
    for (const Case& c : cases) EXPECT_TRUE(ReadFails(c.type, c.bytes, kOld)) << c.label;

    // Through the document, a damaged extra data fails the whole load.
    NifBuilder b(100);
    NiNode root;
    root.name.index = b.Str("root");
    root.extraDataRefs.SetIndices({1});
    b.Add(root);
    // The name index is valid and the count is not. The root before it can be read, yet it must
    // not remain in the document after the failure.
    b.Add("NiTextKeyExtraData", Named().U32(0xFFFFFFFF));
    NifDocument doc;
    EXPECT_EQ(doc.Load(b.Build()), kLoadDamaged);
    EXPECT_EQ(doc.NumBlocks(), 0u);
}

TEST(ExtraData, KeepMarkerIsFoundInStringValues) {
    NifBuilder b(83);
    NiNode root;
    root.name.index = b.Str("root");
    // Blocks are numbered by the Add calls: 0 root, 1 marked, 2 plain, 3 flags, 4 other, 5 keep
    // and 6 byName. The reference lists use these numbers before the blocks are added.
    root.childRefs.SetIndices({1, 2});
    // Out of range, empty, a flag set, a plain string, the marker inside a longer text.
    root.extraDataRefs.SetIndices({99, -1, 3, 4, 5});
    b.Add(root);
    NiNode marked, plain;
    marked.name.index = b.Str("marked");
    marked.extraDataRefs.SetIndices({5, 4});
    plain.name.index = b.Str("plain");
    plain.extraDataRefs.SetIndices({4, 3, 6});
    b.Add(marked);
    b.Add(plain);
    BSXFlags flags;
    flags.name.index = b.Str("BSX");
    flags.value = 0x20;
    NiStringExtraData other, keep;
    other.name.index = b.Str("Prn");
    // Only the beginning of the marker, which must not count as a match.
    other.value.index = b.Str("NiOptimize");
    keep.name.index = b.Str("UDP");
    keep.value.index = b.Str("keep=NiOptimizeKeep;");
    // Its name holds the marker, its value does not: only values count.
    NiStringExtraData byName;
    byName.name.index = b.Str("NiOptimizeKeep");
    byName.value.index = b.Str("x");
    b.Add(flags);
    b.Add(other);
    b.Add(keep);
    b.Add(byName);
    auto doc = b.Load();

    // References 99 and -1 are skipped, 3 holds no string and 4 lacks the whole marker, which
    // leaves block 5. The child that also lists block 5 adds nothing to the root's count.
    EXPECT_EQ(CountOptimizeKeepMarkers(*doc, *doc->GetBlock<NiNode>(0)), 1);
    EXPECT_EQ(CountOptimizeKeepMarkers(*doc, *doc->GetBlock<NiNode>(1)), 1);
    EXPECT_TRUE(HasOptimizeKeep(*doc, *doc->GetBlock<NiNode>(1)));
    // Blocks 4, 3 and 6 give no match; 6 has the marker in its name alone.
    EXPECT_FALSE(HasOptimizeKeep(*doc, *doc->GetBlock<NiNode>(2)));
    EXPECT_FALSE(HasOptimizeKeep(*doc, NiNode()));
}
