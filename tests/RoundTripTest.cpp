// The faithful save and the byte comparison behind `check`.
#include <gtest/gtest.h>

#include "nif/Nodes.h"
#include "nif/RoundTrip.h"
#include "nif/Shaders.h"
#include "support/NifBuilder.h"
#include "support/Scenes.h"

using namespace kelvane;
using kelvane::test::NifBuilder;

namespace {

/// A block's bytes with its reference lists as they are, empty entries included.
std::vector<uint8_t> WriteKeepingEmptyRefs(NiObject& block, NiFileVersion v) {
    std::vector<uint8_t> out;
    NiOutStream s(out, &v);
    s.keepEmptyRefs = true;
    block.Put(s);
    return out;
}

/// Root "b" over an empty slot and block 1 ("a"); the table holds "a" first, an unused
/// entry, and "b": a normal save reorders it, drops the entry and the empty child.
std::vector<uint8_t> NormalisableFile() {
    NifBuilder b(100);
    const int32_t a = b.Str("a");
    b.Str("unused");
    NiNode root, child;
    root.name.index = b.Str("b");
    root.childRefs.SetIndices({-1, 1});
    child.name.index = a;
    b.Add("NiNode", WriteKeepingEmptyRefs(root, b.version));
    b.Add(child);
    return b.Build();
}

}  // namespace

TEST(RoundTrip, FaithfulSaveKeepsWhatANormalSaveDrops) {
    const auto bytes = NormalisableFile();
    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    const RoundTripResult r = CheckRoundTrip(doc, bytes);
    EXPECT_TRUE(r.identical);
    EXPECT_EQ(r.notes.emptyRefs, 1u);
    EXPECT_EQ(r.notes.blocksWithEmptyRefs, std::vector<uint32_t>{0});
    EXPECT_EQ(r.notes.unusedStrings, 1u);
    EXPECT_TRUE(r.notes.stringOrderKept);
    EXPECT_FALSE(r.notes.NormalSaveSame());
    // The document is left as read; a normal save then makes its changes.
    EXPECT_EQ(doc.GetBlock<NiNode>(0)->childRefs.indices, (std::vector<int32_t>{-1, 1}));
    std::vector<uint8_t> normal;
    doc.SaveToMemory(normal);
    EXPECT_LT(normal.size(), bytes.size());
    EXPECT_EQ(doc.header.strings, (std::vector<std::string>{"b", "a"}));
    NifDocument again;
    ASSERT_EQ(again.Load(normal), kLoadOk);
    const RoundTripResult clean = CheckRoundTrip(again, normal);
    EXPECT_TRUE(clean.identical);
    EXPECT_TRUE(clean.notes.NormalSaveSame());
}

TEST(RoundTrip, RepeatedTableEntriesKeepTheirIndices) {
    NifBuilder b(83);
    b.strings = {"same", "same"};
    NiNode n;
    n.name.index = 1;  // the second of two equal entries
    b.Add(n);
    const auto bytes = b.Build();
    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    const RoundTripResult r = CheckRoundTrip(doc, bytes);
    EXPECT_TRUE(r.identical);
    EXPECT_EQ(r.notes.unusedStrings, 1u);
}

TEST(RoundTrip, NamesTheBlockNotWrittenAsRead) {
    const auto bytes = NormalisableFile();
    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    // A reader that lost a field: block 1 is written longer than it was read.
    doc.GetBlock<NiNode>(1)->childRefs.AddBlockRef(0);
    const RoundTripResult r = CheckRoundTrip(doc, bytes);
    EXPECT_FALSE(r.identical);
    EXPECT_EQ(r.where, RoundTripResult::Where::Block);
    EXPECT_EQ(r.block, 1u);
    EXPECT_EQ(r.blockType, "NiNode");
    EXPECT_EQ(r.writtenSize, r.readSize + 4);
    EXPECT_LT(r.offset, r.readSize);

    // Outside the blocks: the header, and a footer naming other roots.
    NifDocument renamed;
    ASSERT_EQ(renamed.Load(bytes), kLoadOk);
    renamed.header.creator = "someone else";
    EXPECT_EQ(CheckRoundTrip(renamed, bytes).where, RoundTripResult::Where::Header);
    auto twoRoots = bytes;
    twoRoots[twoRoots.size() - 8] = 2;
    twoRoots.insert(twoRoots.end(), {1, 0, 0, 0});
    NifDocument roots;
    ASSERT_EQ(roots.Load(twoRoots), kLoadOk);
    EXPECT_EQ(CheckRoundTrip(roots, twoRoots).where, RoundTripResult::Where::Footer);
}

TEST(RoundTrip, TexturePathsANormalLoadRewritesAreNamedNotMisread) {
    auto scene = test::MakeOldEditionScene();
    int32_t setIndex = -1;
    for (uint32_t i = 0; i < scene->NumBlocks() && setIndex < 0; ++i)
        if (auto* set = scene->GetBlock<BSShaderTextureSet>(i); set && !set->textures.empty()) {
            set->textures[0] = "meshes/../My Mod/Textures/wood.dds";  // as an exporter may write it
            setIndex = static_cast<int32_t>(i);
        }
    ASSERT_GE(setIndex, 0);
    std::vector<uint8_t> bytes;
    scene->SaveToMemory(bytes);
    const RoundTripResult r = CheckRoundTrip(bytes, {});
    ASSERT_EQ(r.loadResult, kLoadOk);
    EXPECT_TRUE(r.identical);
    EXPECT_EQ(r.blocksNormalisedOnLoad, std::vector<uint32_t>{static_cast<uint32_t>(setIndex)});
    EXPECT_EQ(CheckRoundTrip(std::vector<uint8_t>{'x'}, {}).loadResult, kLoadNotNif);
}
