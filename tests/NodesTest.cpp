/*
 * Tests how scene nodes, lights, textures, palettes and bounds are read and written, using block
 * bodies spelled out byte by byte. Small builders stack the shared prefixes, named block, then
 * placed object, then node or light, and branch on the file version just where the layout does.
 * Rows() gathers such bodies into one table that drives the round-trip and cut-short tests. The
 * other tests read or build single blocks to check fields, counts and references, and two go
 * through a whole document to cover failed loads and the renumbering after a deletion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "nif/Document.h"
#include "nif/Factory.h"
#include "nif/Nodes.h"
#include "support/BlockRows.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// The arguments are the user number and the stream number, with the file version as an optional
// third. The values sit on both sides of the layout changes tested here: flags widen after stream
// 26, properties end after 34 and effects end before 130.
const NiFileVersion kOld = TestVersion(12, 83);
const NiFileVersion kSpecial = TestVersion(12, 100);
const NiFileVersion kStream130 = TestVersion(12, 130);
const NiFileVersion kLegacy = TestVersion(11, 34);
const NiFileVersion kStream26 = TestVersion(11, 26);
const NiFileVersion kStream27 = TestVersion(11, 27);
/// Before the string table: names are inline text.
const NiFileVersion kInlineStrings = TestVersion(11, 0, 0x14000005);

/// Named-block prefix: name, one extra-data entry, no controller.
Bytes& Net(Bytes& b, const NiFileVersion& v) {
    // From this file version on, a name is an index into the string table; before it, the text
    // itself is stored behind its length.
    if (v.File() >= 0x14010001) {
        b.I32(0);
    } else {
        b.Sized("tex");
    }
    // Reference numbers differ from list to list, 7 for extra data, 9 for properties, 6 for
    // effects, 1 and 2 for children, so that the reference tests can tell which list a value came
    // from.
    return b.U32(1).I32(7).I32(-1);
}

/// Placed-object prefix in the form of `v`.
Bytes& AV(Bytes& b, const NiFileVersion& v) {
    Net(b, v);
    // The short form is the low half of the long one, so the two flag values show whether the
    // right width was read.
    if (v.Stream() > 26) {
        b.U32(0x0008080E);
    } else {
        b.U16(0x080E);
    }
    b.F32(1).F32(2).F32(3);
    // Indices 0, 4 and 8 are the diagonal, which makes an identity rotation. The translation comes
    // before it and the scale of 1.5 after it.
    for (int i = 0; i < 9; ++i) b.F32(i % 4 == 0 ? 1.0f : 0.0f);
    b.F32(1.5f);
    // The property list exists up to stream 34 and sits between the scale and the collision
    // reference.
    if (v.Stream() <= 34) b.U32(1).I32(9);
    return b.I32(-1);
}

/// Node prefix: two children, and one effect where the version stores effects.
Bytes Node(const NiFileVersion& v) {
    Bytes b;
    AV(b, v).U32(2).I32(1).I32(2);
    // Both limits must hold for the effect list to be present: kSpecial at stream 100 has it,
    // kStream130 leaves it out entirely, count included.
    if (v.User() <= 12 && v.Stream() < 130) b.U32(1).I32(6);
    return b;
}

/// Shared pixel-format part of the pixel-data blocks, with two mipmaps.
Bytes RenderData() {
    Bytes b;
    b.U32(4).U8(32).I32(-1).U32(0).U8(1).U32(0);
    // Four channel records of ten bytes each. The first field is the record's own number, so
    // channels[3].type reads back as 3.
    for (uint32_t c = 0; c < 4; ++c) b.U32(c).U32(0).U8(8).U8(0);
    // The 2 is the mipmap count. One more 32-bit value and two 12-byte records follow it, so it
    // begins 4 + 4 + 24 = 32 bytes before the end. DamagedCountsAreRefused relies on that
    // distance; a change to this tail has to be matched there.
    b.I32(-1).U32(2).U32(4);
    b.U32(2).U32(2).U32(0).U32(1).U32(1).U32(16);
    return b;
}

Bytes DynamicEffect(const NiFileVersion& v) {
    Bytes b;
    AV(b, v);
    // Below stream 130 an effect stores its switch byte and a list of affected nodes, here the
    // single block 0. From 130 on both are gone and the next fields follow the placed-object
    // prefix directly.
    if (v.Stream() < 130) b.U8(1).U32(1).I32(0);
    return b;
}

Bytes Light(const NiFileVersion& v) {
    Bytes b = DynamicEffect(v);
    b.F32(0.5f);
    // Nine rising values fill three colours, so a field's position shows in its value: the last
    // one, specular blue, is 0.1 * 8 = 0.8.
    for (int i = 0; i < 9; ++i) b.F32(0.1f * static_cast<float>(i));
    return b;
}

Bytes TextureEffect(const NiFileVersion& v) {
    Bytes b = DynamicEffect(v);
    for (int i = 0; i < 9; ++i) b.F32(static_cast<float>(i));
    b.F32(1).F32(2).F32(3).U32(2).U32(3).U32(4).U32(5).I32(11).U8(1);
    return b.F32(0).F32(0).F32(1).F32(2.5f);
}

// The scene reference is a parameter so that the reference test can pass 5 and find it apart from
// the empty ones.
Bytes Camera(const NiFileVersion& v, int32_t scene = -1) {
    Bytes b;
    AV(b, v).U16(1);
    for (float f : {-0.5f, 0.5f, 0.5f, -0.5f, 1.0f, 5000.0f}) b.F32(f);
    b.U8(0);
    for (float f : {0.0f, 1.0f, 1.0f, 0.0f, 1.0f}) b.F32(f);
    return b.I32(scene).U32(0).U32(0);
}

Bytes SourceTexture(const NiFileVersion& v) {
    Bytes b;
    Net(b, v).U8(1);
    // The file name follows the same rule as the block name: index 1 into the string table, or
    // inline text in older files.
    if (v.File() >= 0x14010001) {
        b.I32(1);
    } else {
        b.Sized("textures\\a.dds");
    }
    b.I32(-1).U32(6).U32(2).U32(3).U8(1);
    if (v.File() > 0x0A010066) b.U8(1);
    if (v.File() > 0x14020003) b.U8(0);
    return b;
}

std::vector<BlockRow> Rows() {
    std::vector<BlockRow> rows;
    // Each row takes its own copy of the bytes, so a chain built on a temporary, such as
    // Node(v).U32(1), may be passed straight in.
    auto add = [&](const std::string& label, const std::string& type, const NiFileVersion& v, const Bytes& b) {
        rows.push_back({label, type, v, b.data});
    };
    add("node, old", "NiNode", kOld, Node(kOld));
    add("node, special (effects kept)", "NiNode", kSpecial, Node(kSpecial));
    add("node, 130 (no effects)", "NiNode", kStream130, Node(kStream130));
    add("node, user 11 with properties", "NiNode", kLegacy, Node(kLegacy));
    add("node, stream 26 (short flags)", "NiNode", kStream26, Node(kStream26));
    add("node, stream 27", "NiNode", kStream27, Node(kStream27));
    for (const char* type : {"BSFadeNode", "BSLeafAnimNode", "NiBone"}) {
        add("node without fields, old", type, kOld, Node(kOld));
        add("node without fields, special", type, kSpecial, Node(kSpecial));
    }
    for (const NiFileVersion& v : {kOld, kSpecial}) {
        add("value node", "BSValueNode", v, Node(v).I32(-3).U8(2));
        // Two lists one after the other, {3, 4} and {5}; their different lengths show that each is
        // read by its own count.
        add("tree node", "BSTreeNode", v, Node(v).U32(2).I32(3).I32(4).U32(1).I32(5));
        add("ordered node", "BSOrderedNode", v, Node(v).F32(1).F32(2).F32(3).F32(4).U8(1));
        // The bound reference is followed by a culling mode. The user 11 row further down ends
        // after the reference, because that version does not store the mode.
        add("multi-bound node", "BSMultiBoundNode", v, Node(v).I32(3).U32(1));
        for (const char* type : {"BSBlastNode", "BSDebrisNode", "BSDamageStage"})
            add("range node", type, v, Node(v).U8(0).U8(3).U8(1));
        add("billboard node", "NiBillboardNode", v, Node(v).U16(2));
        add("switch node", "NiSwitchNode", v, Node(v).U16(3).U32(1));
        // A LOD node is a switch node's body with one more reference, 8, at the end.
        add("LOD node", "NiLODNode", v, Node(v).U16(3).U32(0).I32(8));
        add("sort-adjust node", "NiSortAdjustNode", v, Node(v).U32(1));
    }
    add("multi-bound node, user 11 (no culling mode)", "BSMultiBoundNode", kLegacy, Node(kLegacy).I32(3));

    add("multi-bound", "BSMultiBound", kSpecial, Bytes().I32(4));
    {
        Bytes b;
        // Rising values differ from one another, so a field written in another place than it was
        // read from changes the bytes.
        for (int i = 0; i < 15; ++i) b.F32(static_cast<float>(i));
        add("oriented box", "BSMultiBoundOBB", kSpecial, b);
    }
    add("aligned box", "BSMultiBoundAABB", kOld, Bytes().F32(1).F32(2).F32(3).F32(4).F32(5).F32(6));
    add("sphere", "BSMultiBoundSphere", kSpecial, Bytes().F32(1).F32(2).F32(3).F32(40));
    // A centre of three floats, the count 2, then a near and far pair per range: 0 to 100 and 100
    // to 500. The row below has count 0 and so ends right after it.
    add("range LOD data", "NiRangeLODData", kOld,
        Bytes().F32(0).F32(0).F32(1).U32(2).F32(0).F32(100).F32(100).F32(500));
    add("range LOD data, no ranges", "NiRangeLODData", kOld, Bytes().F32(0).F32(0).F32(1).U32(0));
    // Eight floats, or 32 bytes, come before the count of proportions.
    add("screen LOD data", "NiScreenLODData", kOld,
        Bytes().F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(7).F32(8).U32(3).F32(0.5f).F32(0.25f).F32(0.1f));

    add("camera, old", "NiCamera", kOld, Camera(kOld));
    add("camera, user 11", "NiCamera", kLegacy, Camera(kLegacy));
    // Each entry is a name and a reference. The middle one has an empty name and no target, and
    // both must survive as they are.
    add("object palette", "NiDefaultAVObjectPalette", kOld,
        Bytes().I32(0).U32(3).Sized("Scene Root").I32(0).Sized("").I32(-1).Sized("Lid01").I32(3));
    add("object palette, empty", "NiDefaultAVObjectPalette", kSpecial, Bytes().I32(-1).U32(0));
    {
        // Only counts of 16 and 256 can round-trip, because the writer brings other sizes to one
        // of these. PaletteIsWrittenWith16Or256Entries covers the rest.
        Bytes small, large;
        small.U8(0).U32(16);
        for (int i = 0; i < 16; ++i) small.U8(static_cast<uint8_t>(i)).U8(1).U8(2).U8(255);
        large.U8(1).U32(256);
        for (int i = 0; i < 256; ++i) large.U8(static_cast<uint8_t>(i)).U8(0).U8(0).U8(128);
        add("palette, 16 entries", "NiPalette", kOld, small);
        add("palette, 256 entries", "NiPalette", kOld, large);
    }

    add("source texture, 20.2.0.7", "NiSourceTexture", kOld, SourceTexture(kOld));
    add("source texture, 20.0.0.5 (no persist byte)", "NiSourceTexture", kInlineStrings, SourceTexture(kInlineStrings));
    add("source cube map", "NiSourceCubeMap", kSpecial, SourceTexture(kSpecial));
    // The data length is not stored: it is the pixel count times the face count, here 4 * 2 = 8
    // bytes. With no faces it is 0.
    add("pixel data", "NiPixelData", kOld, RenderData().U32(4).U32(2).Raw({1, 2, 3, 4, 5, 6, 7, 8}));
    add("pixel data, no faces", "NiPixelData", kOld, RenderData().U32(4).U32(0));
    // The face count comes third here, not second, so the run is 3 * 2 = 6 bytes.
    add("persistent renderer data", "NiPersistentSrcTextureRendererData", kOld,
        RenderData().U32(3).U32(4).U32(2).U32(0).Raw({9, 8, 7, 6, 5, 4}));

    // Stream 130 is in this loop because the switch byte and the node list drop out there, which
    // moves the later fields forward.
    for (const NiFileVersion& v : {kOld, kSpecial, kStream130}) {
        add("texture effect", "NiTextureEffect", v, TextureEffect(v));
        add("ambient light", "NiAmbientLight", v, Light(v));
        add("directional light", "NiDirectionalLight", v, Light(v));
        add("point light", "NiPointLight", v, Light(v).F32(1).F32(0.5f).F32(0.25f));
        // A spot light continues a point light's three attenuation values with three of its own,
        // the last being the exponent.
        add("spot light", "NiSpotLight", v, Light(v).F32(1).F32(0.5f).F32(0.25f).F32(0.8f).F32(0.4f).F32(2));
    }
    {
        Bytes b;
        add("sequence stream helper", "NiSequenceStreamHelper", kOld, Net(b, kOld));
    }
    return rows;
}

}  // namespace

TEST(Nodes, EveryTypeRoundTripsByteForByte) { ExpectRoundTrips(Rows()); }

// Uses the same table as the round trip, so a row added to Rows() gets both checks.
TEST(Nodes, EveryCutShortBodyFailsTheRead) { ExpectCutBodiesFail(Rows()); }

TEST(Nodes, EveryTypeIsRegisteredUnderItsName) {
    for (const char* type : {"NiNode",           "BSFadeNode",
                             "BSValueNode",      "BSLeafAnimNode",
                             "BSTreeNode",       "BSOrderedNode",
                             "BSMultiBoundNode", "BSDebrisNode",
                             "BSBlastNode",      "BSDamageStage",
                             "NiBone",           "NiSortAdjustNode",
                             "NiRangeLODData",   "NiScreenLODData",
                             "NiLODNode",        "NiBillboardNode",
                             "NiSwitchNode",     "NiSequenceStreamHelper",
                             "NiPalette",        "NiPersistentSrcTextureRendererData",
                             "NiPixelData",      "NiSourceTexture",
                             "NiSourceCubeMap",  "NiTextureEffect",
                             "NiAmbientLight",   "NiDirectionalLight",
                             "NiPointLight",     "NiSpotLight",
                             "NiCamera",         "NiDefaultAVObjectPalette",
                             "BSMultiBound",     "BSMultiBoundOBB",
                             "BSMultiBoundAABB", "BSMultiBoundSphere"}) {
        auto f = GetFactory(type);
        ASSERT_NE(f, nullptr) << type;
        // Comparing the created block's own name with the registered one catches a factory entered
        // under another type's name.
        EXPECT_EQ(f->Create()->BlockName(), type);
    }
    // The range node is only ever a base here.
    EXPECT_EQ(GetFactory("BSRangeNode"), nullptr);
    EXPECT_EQ(BSRangeNode().BlockName(), "BSRangeNode");
}

TEST(Nodes, EffectListIsStoredBelowStream130) {
    for (const NiFileVersion& v : {kOld, kSpecial}) {
        SCOPED_TRACE(v.Stream());
        auto block = ReadBlock("NiNode", Node(v), v);
        auto* node = BlockCast<NiNode>(block.get());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->childRefs.indices, (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(node->effectRefs.indices, (std::vector<int32_t>{6}));
    }
    // At 130 a node held in memory with effects writes none of them.
    NiNode node;
    // The two nodes differ only in this effect. At stream 130 they must give identical bytes,
    // while at 100 the effect adds one index of 4 bytes; the list's count is written in both
    // cases.
    node.effectRefs.AddBlockRef(6);
    NiNode plain;
    EXPECT_EQ(WriteBlock(node, kStream130), WriteBlock(plain, kStream130));
    EXPECT_EQ(WriteBlock(node, kSpecial).size(), WriteBlock(plain, kSpecial).size() + 4);
}

TEST(Nodes, FlagsAreTwoBytesUpToStream26) {
    auto shortForm = ReadBlock("NiNode", Node(kStream26), kStream26);
    auto longForm = ReadBlock("NiNode", Node(kStream27), kStream27);
    ASSERT_NE(BlockCast<NiNode>(shortForm.get()), nullptr);
    ASSERT_NE(BlockCast<NiNode>(longForm.get()), nullptr);
    EXPECT_EQ(BlockCast<NiNode>(shortForm.get())->flags, 0x080Eu);
    EXPECT_EQ(BlockCast<NiNode>(longForm.get())->flags, 0x0008080Eu);
    // Checks the test bytes themselves: the two bodies differ by just the two extra flag bytes.
    EXPECT_EQ(Node(kStream27).data.size(), Node(kStream26).data.size() + 2);
    // Scale and properties come after the flags, so a wrong flag width would shift them and give
    // other values.
    EXPECT_EQ(BlockCast<NiNode>(longForm.get())->transform.scale, 1.5f);
    EXPECT_EQ(BlockCast<NiNode>(longForm.get())->propertyRefs.indices, (std::vector<int32_t>{9}));
}

TEST(Nodes, FieldsLandWhereTheLayoutPutsThem) {
    auto mb = ReadBlock("BSMultiBoundNode", Node(kOld).I32(3).U32(1), kOld);
    ASSERT_NE(BlockCast<BSMultiBoundNode>(mb.get()), nullptr);
    EXPECT_EQ(BlockCast<BSMultiBoundNode>(mb.get())->multiBoundRef.index, 3);
    EXPECT_EQ(BlockCast<BSMultiBoundNode>(mb.get())->cullingMode, 1u);

    auto tex = ReadBlock("NiSourceTexture", SourceTexture(kOld), kOld);
    auto* t = BlockCast<NiSourceTexture>(tex.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->fileName.index, 1);
    EXPECT_EQ(t->pixelLayout, 6u);
    EXPECT_EQ(t->alphaFormat, 3u);
    EXPECT_EQ(t->directRender, 1);
    EXPECT_EQ(t->persistRenderData, 0);

    // At this version the texts come from the block itself, so name and file name can be checked
    // as strings. The block above holds only an index for its file name.
    auto inl = ReadBlock("NiSourceTexture", SourceTexture(kInlineStrings), kInlineStrings);
    ASSERT_NE(BlockCast<NiSourceTexture>(inl.get()), nullptr);
    EXPECT_EQ(BlockCast<NiSourceTexture>(inl.get())->GetName(), "tex");
    EXPECT_EQ(BlockCast<NiSourceTexture>(inl.get())->fileName.text, "textures\\a.dds");

    auto spot =
        ReadBlock("NiSpotLight", Light(kSpecial).F32(1).F32(0.5f).F32(0.25f).F32(0.8f).F32(0.4f).F32(2), kSpecial);
    auto* s = BlockCast<NiSpotLight>(spot.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->switchState, 1);
    EXPECT_EQ(s->affectedNodeRefs.indices, (std::vector<int32_t>{0}));
    EXPECT_FLOAT_EQ(s->dimmer, 0.5f);
    // The values come from known places in the body: 0.8 is the last colour component, 0.25 the
    // third attenuation and 2 the final float.
    EXPECT_FLOAT_EQ(s->specularColor.b, 0.8f);
    EXPECT_FLOAT_EQ(s->quadraticAttenuation, 0.25f);
    EXPECT_FLOAT_EQ(s->exponent, 2.0f);

    auto pal = ReadBlock("NiDefaultAVObjectPalette",
                         Bytes().I32(0).U32(2).Sized("Scene Root").I32(0).Sized("Lid01").I32(3), kOld);
    auto* p = BlockCast<NiDefaultAVObjectPalette>(pal.get());
    ASSERT_NE(p, nullptr);
    // A size that is checked with ASSERT stops the test before the element accesses below could go
    // past the end.
    ASSERT_EQ(p->objects.size(), 2u);
    EXPECT_EQ(p->objects[1].name, "Lid01");
    EXPECT_EQ(p->objects[1].objectRef.index, 3);

    auto px = ReadBlock("NiPixelData", RenderData().U32(4).U32(2).Raw({1, 2, 3, 4, 5, 6, 7, 8}), kOld);
    auto* d = BlockCast<NiPixelData>(px.get());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->mipmaps.size(), 2u);
    EXPECT_EQ(d->mipmaps[1].offset, 16u);
    EXPECT_EQ(d->channels[3].type, 3u);
    EXPECT_EQ(d->pixelData.size(), 8u);
}

TEST(Nodes, PaletteIsWrittenWith16Or256Entries) {
    struct Case {
        uint32_t read, written;
    };
    // Counts below 128 are written as 16 entries and the others as 256. 127 and 128 sit on the two
    // sides of that limit, 0 must still give 16, and 300 is cut down.
    for (const Case c : {Case{20, 16}, Case{200, 256}, Case{0, 16}, Case{127, 16}, Case{128, 256}, Case{300, 256}}) {
        SCOPED_TRACE(c.read);
        Bytes b;
        b.U8(1).U32(c.read);
        // The first byte of an entry is its number plus one, so entry 0 differs from an added zero
        // entry. It wraps at 256: entry 255 holds 0.
        for (uint32_t i = 0; i < c.read; ++i) b.U8(static_cast<uint8_t>(i + 1)).U8(1).U8(1).U8(1);
        size_t consumed = 0;
        auto block = ReadBlock("NiPalette", b, kOld, &consumed);
        ASSERT_NE(block, nullptr);
        // The reader takes in every stored entry, even with 300 of them; the size is adjusted on
        // writing. Otherwise the next block would start in the middle of the palette.
        EXPECT_EQ(consumed, b.data.size());
        const auto out = WriteBlock(*block, kOld);
        // One byte and the 32-bit count make up the 5, followed by 4 bytes per entry. That is also
        // why the count is copied from offset 1.
        ASSERT_EQ(out.size(), 5u + 4u * c.written);
        uint32_t count = 0;
        std::memcpy(&count, out.data() + 1, 4);
        EXPECT_EQ(count, c.written);
        // Entries read are kept as far as they fit; added ones are zero.
        const uint32_t kept = std::min(c.read, c.written);
        for (uint32_t i = 0; i < c.written; ++i) EXPECT_EQ(out[5 + 4 * i], i < kept ? static_cast<uint8_t>(i + 1) : 0);
        // What was written reads back whole.
        size_t again = 0;
        // Starts as true, so the check below passes only if the read really reports success.
        bool failed = true;
        ReadBlock("NiPalette", out, kOld, &again, &failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(again, out.size());
    }
}

TEST(Nodes, PixelRunsAreWrittenAsTheirCountsSay) {
    // Counts and bytes that disagree in memory still give a block that reads back whole.
    NiPixelData d;
    // The counts ask for 4 * 2 = 8 bytes and only three are held, so the writer fills up with five
    // zeros. For mipmaps it is the other way round: the list's three records win over the count of
    // 1.
    d.numPixels = 4;
    d.numFaces = 2;
    d.pixelData = {1, 2, 3};
    d.mipmaps.resize(3);
    d.numMipmaps = 1;
    const auto out = WriteBlock(d, kOld);
    size_t consumed = 0;
    bool failed = true;
    auto back = ReadBlock("NiPixelData", out, kOld, &consumed, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(consumed, out.size());
    auto* b = BlockCast<NiPixelData>(back.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mipmaps.size(), 3u);
    EXPECT_EQ(b->pixelData, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));

    NiPersistentSrcTextureRendererData p;
    // The opposite case: 2 * 1 asks for two bytes and four are held, so the last two are left out.
    p.numPixels = 2;
    p.numFaces = 1;
    p.pixelData = {1, 2, 3, 4};
    const auto pout = WriteBlock(p, kOld);
    auto pback = ReadBlock("NiPersistentSrcTextureRendererData", pout, kOld, &consumed, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(consumed, pout.size());
    ASSERT_NE(BlockCast<NiPersistentSrcTextureRendererData>(pback.get()), nullptr);
    EXPECT_EQ(BlockCast<NiPersistentSrcTextureRendererData>(pback.get())->pixelData, (std::vector<uint8_t>{1, 2}));
}

TEST(Nodes, DamagedCountsAreRefused) {
    struct Case {
        const char* label;
        std::string type;
        Bytes bytes;
    };
    Bytes node;
    // 0x40000000 children of 4 bytes come to 2^32, which is 0 in 32-bit arithmetic. A size check
    // done in 32 bits would let this count through. The range count below does the same with
    // 8-byte records, and the persistent pixel run with 0x10000 * 0x10000.
    AV(node, kOld).U32(0x40000000).I32(1);
    Bytes effects;
    AV(effects, kOld).U32(0).U32(0xFFFFFFFF);
    const Case cases[] = {
        {"child count", "NiNode", node},
        {"effect count", "NiNode", effects},
        {"tree bones", "BSTreeNode", Node(kOld).U32(1).I32(3).U32(0x10000000)},
        {"range count", "NiRangeLODData", Bytes().F32(0).F32(0).F32(0).U32(0x20000000).F32(1).F32(2)},
        {"proportion count", "NiScreenLODData", Bytes().Zeros(32).U32(0xFFFFFFFF)},
        {"object count", "NiDefaultAVObjectPalette", Bytes().I32(0).U32(0x7FFFFFFF).Sized("a").I32(1)},
        {"object name length", "NiDefaultAVObjectPalette", Bytes().I32(0).U32(1).U32(0xFFFFFFF0).I32(1)},
        {"palette entries", "NiPalette", Bytes().U8(0).U32(0x01000000).Zeros(64)},
        {"mipmap count", "NiPixelData",
         [] {
             // The count starts 32 bytes before the end of RenderData(), and its low byte comes
             // first. Only two records follow, so 255 must run out of input.
             Bytes b = RenderData();
             b.data[b.data.size() - 32] = 0xFF;  // the mipmap count's low byte: 255 records
             return b.U32(0).U32(0);
         }()},
        // 2^32-1 squared fits in 64 bits but no input holds it.
        {"pixel run", "NiPixelData", RenderData().U32(0xFFFFFFFF).U32(0xFFFFFFFF).Zeros(16)},
        {"persistent pixel run", "NiPersistentSrcTextureRendererData",
         RenderData().U32(0x10000).U32(0).U32(0x10000).U32(0).Zeros(16)},
    };
    for (const Case& c : cases) EXPECT_TRUE(ReadFails(c.type, c.bytes, kOld)) << c.label;

    // Through the document, a damaged block fails the whole load.
    NifBuilder b(83);
    NiNode root;
    root.name.index = b.Str("root");
    b.Add(root);
    // The damaged bytes go in as the second block, after a good root, to show that blocks read
    // before the failure are not kept either.
    b.Add("NiNode", node);
    NifDocument doc;
    EXPECT_EQ(doc.Load(b.Build()), kLoadDamaged);
    EXPECT_EQ(doc.NumBlocks(), 0u);
}

TEST(Nodes, ReferencesAreOwningOrPointersAsTheFieldSays) {
    struct Case {
        const char* label;
        std::string type;
        NiFileVersion version;
        Bytes bytes;
        std::vector<int32_t> children, pointers;
    };
    // Base class references come first, then the type's own: the tree node lists 7, -1, -1, 1, 2,
    // 6 from its node part and then 3, 4, 5. Empty references are reported as -1, not left out.
    // The object palette is the one case with pointers: its scene and its entries refer to blocks
    // it does not own.
    const Case cases[] = {
        // extra data 7, controller -1, properties 9 (stream 34 and below), collision -1, children 1 2, effect 6
        {"node, old", "NiNode", kOld, Node(kOld), {7, -1, -1, 1, 2, 6}, {}},
        {"node, user 11", "NiNode", kLegacy, Node(kLegacy), {7, -1, 9, -1, 1, 2, 6}, {}},
        {"node, 130", "NiNode", kStream130, Node(kStream130), {7, -1, -1, 1, 2}, {}},
        {"tree node",
         "BSTreeNode",
         kOld,
         Node(kOld).U32(2).I32(3).I32(4).U32(1).I32(5),
         {7, -1, -1, 1, 2, 6, 3, 4, 5},
         {}},
        {"multi-bound node", "BSMultiBoundNode", kOld, Node(kOld).I32(3).U32(1), {7, -1, -1, 1, 2, 6, 3}, {}},
        {"LOD node", "NiLODNode", kOld, Node(kOld).U16(0).U32(0).I32(8), {7, -1, -1, 1, 2, 6, 8}, {}},
        {"multi-bound", "BSMultiBound", kOld, Bytes().I32(4), {4}, {}},
        {"object palette",
         "NiDefaultAVObjectPalette",
         kOld,
         Bytes().I32(0).U32(2).Sized("a").I32(2).Sized("b").I32(3),
         {},
         {0, 2, 3}},
        {"camera", "NiCamera", kOld, Camera(kOld, 5), {7, -1, -1, 5}, {}},
        {"source texture", "NiSourceTexture", kOld, SourceTexture(kOld), {7, -1, -1}, {}},
        {"pixel data palette", "NiPixelData", kOld, RenderData().U32(0).U32(0), {-1}, {}},
        {"texture effect, old", "NiTextureEffect", kOld, TextureEffect(kOld), {7, -1, -1, 0, 11}, {}},
        {"texture effect, 130", "NiTextureEffect", kStream130, TextureEffect(kStream130), {7, -1, -1, 11}, {}},
        {"point light", "NiPointLight", kOld, Light(kOld).F32(1).F32(0).F32(0), {7, -1, -1, 0}, {}},
    };
    // Both kinds are compared in each case, so a reference filed under the wrong kind fails twice,
    // once as missing and once as extra.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto block = ReadBlock(c.type, c.bytes, c.version);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(OwningRefs(*block, c.version), c.children);
        EXPECT_EQ(PointerRefs(*block, c.version), c.pointers);
    }

    // String references: the name, then the texture's file name.
    auto tex = ReadBlock("NiSourceTexture", SourceTexture(kOld), kOld);
    std::vector<NiStringIndex*> strings;
    tex->CollectStringRefs(kOld, strings);
    // Index 0 is the name from Net() and index 1 the file name from SourceTexture(). The block
    // needs a version with a string table, since older ones hold inline text.
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[0]->index, 0);
    EXPECT_EQ(strings[1]->index, 1);
}

TEST(Nodes, DeletingABlockRemapsOwningAndPointerReferences) {
    // 0 root { 1 multi-bound node, 3 LOD node, 5 palette-named node }, 1 -> 2 bound,
    // 3 -> 4 range data, 6 palette over 0, 3 and 5, 7 light over node 5.
    NifBuilder b(100);
    NiNode root;
    root.name.index = b.Str("root");
    // The numbers are written by hand and must match the order of the Add loop below. The bound
    // also refers to block 8, the sphere, which lies after the deleted one.
    root.childRefs.SetIndices({1, 3, 5});
    root.effectRefs.SetIndices({7});
    BSMultiBoundNode mbn;
    mbn.multiBoundRef = 2;
    BSMultiBound bound;
    bound.dataRef = 8;
    NiLODNode lod;
    lod.lodLevelDataRef = 4;
    NiRangeLODData range;
    NiNode leaf;
    leaf.name.index = b.Str("leaf");
    NiDefaultAVObjectPalette palette;
    palette.sceneRef = 0;
    palette.objects = {{"root", 0}, {"lod", 3}, {"leaf", 5}};
    NiPointLight light;
    light.affectedNodeRefs.SetIndices({5});
    BSMultiBoundSphere sphere;
    // The position in this list becomes the block number, from 0 for the root to 8 for the sphere.
    // Moving an entry means changing the references set above.
    for (NiObject* o :
         std::initializer_list<NiObject*>{&root, &mbn, &bound, &lod, &range, &leaf, &palette, &light, &sphere})
        b.Add(*o);
    auto doc = b.Load();
    ASSERT_EQ(doc->NumBlocks(), 9u);

    doc->DeleteBlock(3);  // the LOD node
    // Only the LOD node goes. Its range data stays in the document and moves from 4 to 3, although
    // nothing refers to it any more.
    ASSERT_EQ(doc->NumBlocks(), 8u);
    // A reference to the deleted block becomes -1 and one above it drops by one, so {1, 3, 5}
    // turns into {1, -1, 4}. The slot stays in the list, which keeps the positions of the other
    // children.
    EXPECT_EQ(doc->GetBlock<NiNode>(0)->childRefs.indices, (std::vector<int32_t>{1, -1, 4}));
    EXPECT_EQ(doc->GetBlock<NiNode>(0)->effectRefs.indices, (std::vector<int32_t>{6}));
    // 2 lies below the deleted number and stays, while the bound's 8 becomes 7.
    EXPECT_EQ(doc->GetBlock<BSMultiBoundNode>(1)->multiBoundRef.index, 2);
    EXPECT_EQ(doc->GetBlock<BSMultiBound>(2)->dataRef.index, 7);
    // The palette itself has moved from 6 to 5, and the light from 7 to 6. Its entries are
    // pointers, not owning references, and follow the same rule: 3 becomes -1 and 5 becomes 4.
    auto* pal = doc->GetBlock<NiDefaultAVObjectPalette>(5);
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(pal->sceneRef.index, 0);
    EXPECT_EQ(pal->objects[1].objectRef.index, -1);
    EXPECT_EQ(pal->objects[2].objectRef.index, 4);
    EXPECT_EQ(doc->GetBlock<NiPointLight>(6)->affectedNodeRefs.indices, (std::vector<int32_t>{4}));

    // Saved and loaded again, every remapped link holds; the removed child leaves the list.
    std::vector<uint8_t> saved;
    ASSERT_EQ(doc->SaveToMemory(saved), kSaveOk);
    NifDocument again;
    ASSERT_EQ(again.Load(saved), kLoadOk);
    // Saving drops the empty child slot but leaves the block numbers as they were: the leaf is
    // still block 4 and the palette still block 5, with the unreferenced range data before them.
    EXPECT_EQ(again.GetBlock<NiNode>(0)->childRefs.indices, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(again.GetBlock<NiDefaultAVObjectPalette>(5)->objects[2].name, "leaf");
    EXPECT_EQ(again.GetBlock<NiNode>(4)->GetName(), "leaf");
}
