/*
 * Tests loading, saving and editing whole NIF documents on files built in memory. A NifBuilder
 * collects blocks and strings, and loading its bytes gives a document whose block numbers are the
 * order of the Add calls. The tests then edit the graph by block number and look at references,
 * type names and strings, or save and compare bytes. The random test runs DeleteUnreferencedBlocks
 * beside a plain one-at-a-time loop on twin graphs and compares text snapshots of the two.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "nif/Document.h"
#include "nif/Animation.h"
#include "nif/Factory.h"
#include "nif/Geometry.h"
#include "nif/Nodes.h"
#include "nif/Skin.h"
#include "nif/Scene.h"
#include "support/NifBuilder.h"
#include "support/Scenes.h"

using namespace kelvane;
using kelvane::test::Bytes;
using kelvane::test::NifBuilder;

namespace {

/// A node named `name` with the given children, its name index taken from the builder.
NiNode MakeNode(NifBuilder& b, const std::string& name, std::vector<int32_t> children = {}) {
    NiNode n;
    n.name.index = b.Str(name);
    // Children are block numbers and may name blocks not added yet, so the caller has to add the
    // nodes in the order the numbers assume.
    n.childRefs.SetIndices(std::move(children));
    return n;
}

/// Five nodes: 0 is the root over 1 and 4; 1 holds 2; 2 holds 3; 3 holds 4.
std::unique_ptr<NifDocument> FiveNodes() {
    NifBuilder b(83);
    // The array position becomes the block number. Block 4 has two parents, 0 and 3, so moving it
    // must change two lists.
    NiNode nodes[] = {MakeNode(b, "root", {1, 4}), MakeNode(b, "a", {2}), MakeNode(b, "b", {3}), MakeNode(b, "c", {4}),
                      MakeNode(b, "d")};
    for (auto& n : nodes) b.Add(n);
    return b.Load();
}

std::vector<int32_t> Children(const NifDocument& doc, int32_t i) { return doc.GetBlock<NiNode>(i)->childRefs.indices; }

}  // namespace

TEST(Load, UnknownBlocksRoundTripByteForByte) {
    NifBuilder b(100);
    b.Add("SomeFutureBlock", Bytes().U32(1).U32(2).F32(3.5f));
    b.Add("SomeFutureBlock", {});
    // Added third, so it is block 2, and its child reference 0 points back at the first unknown
    // block.
    NiNode n = MakeNode(b, "Scene Root", {0});
    b.Add(n);
    const auto bytes = b.Build();
    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    EXPECT_TRUE(doc.hasUnknownBlocks);
    EXPECT_EQ(doc.GetBlock<NiNode>(2)->name.text, "Scene Root");
    std::vector<uint8_t> saved;
    ASSERT_EQ(doc.SaveToMemory(saved), kSaveOk);
    EXPECT_EQ(saved, bytes);
}

TEST(Load, RefusesWhatItCannotRead) {
    NifDocument doc;
    const std::string text = "just some text\nnot a mesh\n";
    EXPECT_EQ(doc.Load(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())), kLoadNotNif);

    NifBuilder old(83);
    old.version.userVersion = 10;
    EXPECT_EQ(doc.Load(old.Build()), kLoadUnsupported);
    EXPECT_EQ(doc.NumBlocks(), 0u);
    EXPECT_FALSE(doc.loaded);

    // A first line without a line feed within 1 KiB is not a NIF file.
    std::vector<uint8_t> noFeed(2000, 'G');
    EXPECT_EQ(doc.Load(noFeed), kLoadNotNif);

    std::ifstream closed;
    EXPECT_EQ(doc.Load(closed), kLoadNotNif);
}

TEST(Load, LongFirstLineIsReadToItsLineFeed) {
    NifBuilder b(83);
    b.version.versionText += std::string(200, ' ');  // padded first line, still one line
    b.Add("X", {9});
    EXPECT_EQ(NifDocument().Load(b.Build()), kLoadOk);
}

TEST(Load, DamagedFilesFailWithResult3) {
    NifBuilder b(83);
    NiNode n = MakeNode(b, "root", {1});
    b.Add(n);
    b.Add("Opaque", {1, 2, 3, 4});
    const auto good = b.Build();
    NifDocument doc;
    ASSERT_EQ(doc.Load(good), kLoadOk);

    // Every prefix of the file is refused; none is reported as success.
    for (size_t len = 0; len < good.size(); ++len) {
        // The same document is reused, so the first round also shows that a failed load drops the
        // blocks of the good load before it. Which failure is reported is left open here.
        const LoadResult r = doc.Load(std::span(good.data(), len));
        ASSERT_NE(r, kLoadOk) << "prefix " << len;
        ASSERT_EQ(doc.NumBlocks(), 0u);
    }

    // A typed block whose recorded size disagrees with what it reads.
    NifBuilder grown(83);
    NiNode m = MakeNode(grown, "root");
    // These are exactly the bytes the node needs, so one more makes the recorded size one larger
    // than what the reader consumes.
    auto bytes = test::WriteBlock(m, grown.version);
    bytes.push_back(0);
    grown.Add("NiNode", bytes);
    EXPECT_EQ(doc.Load(grown.Build()), kLoadDamaged);

    // A child count of 40,000 in a block of a few bytes.
    NifBuilder huge(83);
    // The fields before the count form a valid empty node, so reading gets as far as the child
    // count. Its 40,000 references of 4 bytes need 160,000 bytes, and 4 are left.
    huge.Add("NiNode", Bytes().I32(-1).U32(0).I32(-1).U32(0).Zeros(52).U32(0).I32(-1).U32(40000).U32(0));
    EXPECT_EQ(doc.Load(huge.Build()), kLoadDamaged);
}

TEST(Load, TypeIndexPastTheTableIsDamage) {
    NifBuilder b(83);
    b.Add("Opaque", {1});
    auto bytes = b.Build();
    // The type-index table follows the single type name "Opaque".
    const std::string name = "Opaque";
    // The result is the file offset of the name's first occurrence. The byte right after the name
    // is the low byte of block 0's 16-bit type index; with one type in the table, 0 is the only
    // valid index.
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) - bytes.begin();
    bytes[static_cast<size_t>(at) + name.size()] = 7;
    EXPECT_EQ(NifDocument().Load(bytes), kLoadDamaged);
}

TEST(Load, BytesAfterTheFooterAreNotDamage) {
    NifBuilder b(100);
    b.Add("Opaque", {5, 6});
    auto bytes = b.Build();
    // Marks where the saved copy has to end: the 3 added bytes are counted on load but not written
    // back.
    const size_t clean = bytes.size();
    bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC});
    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    EXPECT_EQ(doc.trailingBytes, 3u);
    std::vector<uint8_t> saved;
    doc.SaveToMemory(saved);
    EXPECT_EQ(saved, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(clean)));
}

TEST(Save, SizesFooterAndFailedStream) {
    auto doc = FiveNodes();
    std::vector<uint8_t> saved;
    std::vector<size_t> offsets;
    ASSERT_EQ(doc->SaveToMemory(saved, {}, &offsets), kSaveOk);
    // The last 8 bytes are the footer, two little-endian 32-bit numbers: one root, and that root
    // is block 0.
    EXPECT_EQ(std::vector<uint8_t>(saved.end() - 8, saved.end()), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    NifDocument again;
    ASSERT_EQ(again.Load(saved), kLoadOk);
    EXPECT_EQ(again.loadedBlockOffsets, offsets);

    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(doc->Save(bad), kSaveFailed);

    // A stream that fails part-way through the write reports failure, not success.
    struct FailingBuf : std::streambuf {
        // The buffer has no put area, so characters arrive through overflow one at a time. Ten are
        // taken, then the end-of-file value makes the write fail.
        int left = 10;
        int overflow(int c) override { return left-- > 0 ? c : traits_type::eof(); }
    } buf;
    std::ostream failing(&buf);
    EXPECT_EQ(doc->Save(failing), kSaveFailed);
}

TEST(Graph, DeleteBlockRemapsReferences) {
    auto doc = FiveNodes();
    // References to the deleted block become -1 and stay in their list, and those above it drop by
    // one. Old block 3 moves to 2, and its child 4 becomes 3.
    doc->DeleteBlock(2);
    ASSERT_EQ(doc->NumBlocks(), 4u);
    EXPECT_EQ(Children(*doc, 0), (std::vector<int32_t>{1, 3}));  // 4 reads 3
    EXPECT_EQ(Children(*doc, 1), (std::vector<int32_t>{-1}));  // 2 reads -1
    EXPECT_EQ(Children(*doc, 2), (std::vector<int32_t>{3}));
    doc->DeleteBlock(-1);
    doc->DeleteBlock(99);
    EXPECT_EQ(doc->NumBlocks(), 4u);
}

TEST(Graph, TypeNamesFollowTheBlocks) {
    NifBuilder b(83);
    NiNode root = MakeNode(b, "root");
    b.Add(root);
    b.Add("Opaque", {1});
    b.Add("Opaque", {2});
    b.Add("Single", {3});
    auto doc = b.Load();
    doc->DeleteBlock(3);  // the only Single
    EXPECT_EQ(doc->header.blockTypes, (std::vector<std::string>{"NiNode", "Opaque"}));
    // Block 2 moves down to 1 and still uses the name, so Opaque stays in the table.
    doc->DeleteBlock(1);  // one of two Opaque
    EXPECT_EQ(doc->header.blockTypes, (std::vector<std::string>{"NiNode", "Opaque"}));
    EXPECT_EQ(doc->header.GetBlockTypeName(1), "Opaque");
    // The last Opaque goes and takes its name along; the new block shares the existing NiNode
    // entry.
    doc->ReplaceBlock(1, std::make_unique<NiNode>());
    EXPECT_EQ(doc->header.blockTypes, (std::vector<std::string>{"NiNode"}));
    EXPECT_EQ(doc->header.GetBlockTypeName(1), "NiNode");
    EXPECT_EQ(doc->ReplaceBlock(-1, std::make_unique<NiNode>()), -1);
}

TEST(Graph, SwapAndReorder) {
    auto doc = FiveNodes();
    doc->SwapBlocks(3, 3);
    doc->SwapBlocks(-1, 2);
    EXPECT_EQ(Children(*doc, 2), (std::vector<int32_t>{3}));
    // References follow the two blocks: the root's {1, 4} turns into {4, 1}, and block 3, which
    // held 4, now holds 1. The moved node's own child 2 is untouched.
    doc->SwapBlocks(1, 4);
    EXPECT_EQ(doc->GetBlock<NiNode>(4)->name.text, "a");
    EXPECT_EQ(Children(*doc, 0), (std::vector<int32_t>{4, 1}));
    EXPECT_EQ(Children(*doc, 4), (std::vector<int32_t>{2}));
    EXPECT_EQ(Children(*doc, 3), (std::vector<int32_t>{1}));

    auto doc2 = FiveNodes();
    // Keys put block 4 first and block 1 last among the listed positions 1, 2, 4.
    doc2->ReorderBlocks({{4, 0}, {1, 9}, {2, 5}, {-1, 3}});
    // The listed positions are filled in key order: key 0 puts old block 4 at 1, key 5 leaves
    // block 2 at 2, and key 9 puts old block 1 at 4. Block 3 is not listed and stays; the pair for
    // -1 is ignored.
    EXPECT_EQ(doc2->GetBlock<NiNode>(1)->name.text, "d");
    EXPECT_EQ(doc2->GetBlock<NiNode>(2)->name.text, "b");
    EXPECT_EQ(doc2->GetBlock<NiNode>(4)->name.text, "a");
    EXPECT_EQ(doc2->GetBlock<NiNode>(3)->name.text, "c");
}

TEST(Graph, UnreferencedBlocksGoInChains) {
    NifBuilder b(83);
    // Blocks 2, 3 and 4 form a chain away from the root. At first only 2 is unreferenced; removing
    // it frees 3, and removing 3 frees 4, so one look at the references is not enough.
    NiNode nodes[] = {MakeNode(b, "root", {1}), MakeNode(b, "kept"), MakeNode(b, "orphan", {3}),
                      MakeNode(b, "orphan child", {4}), MakeNode(b, "grandchild")};
    for (auto& n : nodes) b.Add(n);
    auto doc = b.Load();
    EXPECT_FALSE(doc->IsBlockReferenced(2));
    EXPECT_TRUE(doc->IsBlockReferenced(3));
    EXPECT_FALSE(doc->IsBlockReferenced(-1));
    bool deleted = false;
    doc->DeleteUnreferencedBlocks(0, deleted);
    EXPECT_TRUE(deleted);
    ASSERT_EQ(doc->NumBlocks(), 2u);
    for (uint32_t i = 1; i < doc->NumBlocks(); ++i) EXPECT_TRUE(doc->IsBlockReferenced(static_cast<int32_t>(i)));

    const int32_t added = AddNodeUnderRoot(*doc, "Bone", TransformTRS{});
    EXPECT_EQ(added, 2);
    EXPECT_EQ(Children(*doc, 0), (std::vector<int32_t>{1, 2}));
    // Three blocks before, two after: a referenced block is kept even though its type matches, so
    // only the root goes.
    doc->DeleteBlocksOfType("NiNode");  // all referenced but the root, which nothing references
    EXPECT_EQ(doc->NumBlocks(), 2u);
}

namespace {

/// Deletes the lowest unreferenced block but the root, again and again: the plain form
/// DeleteUnreferencedBlocks must agree with.
void DeleteOneAtATime(NifDocument& doc, int32_t root, bool& deleted) {
    for (;;) {
        // The search starts again from block 0 after a deletion, because the removal shifts
        // numbers and may leave a lower block without references.
        int32_t found = -1;
        for (int32_t i = 0; i < static_cast<int32_t>(doc.NumBlocks()) && found < 0; ++i)
            if (i != root && !doc.IsBlockReferenced(i)) found = i;
        if (found < 0) return;
        doc.DeleteBlock(found);
        deleted = true;
        // A deletion below the root moves it down one: with root 3, deleting block 1 makes it 2. A
        // root of -2 or past the end matches no block, so none is spared.
        if (found < root) --root;
    }
}

/// Nodes, fade nodes, skin instances and unknown blocks over random references: in range,
/// to themselves, none, negative and past the end, as owning and as non-owning links.
void RandomGraph(NifDocument& doc, std::mt19937& rng) {
    doc.header.version = SkyrimVersion(83);
    const int n = std::uniform_int_distribution<int>(1, 24)(rng);
    const auto ref = [&] {
        // Of ten outcomes, one gives -1, one -7, one n to n + 3, and the other seven a valid block
        // number.
        switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
            case 0: return -1;
            case 1: return -7;
            case 2: return n + std::uniform_int_distribution<int>(0, 3)(rng);
            default: return std::uniform_int_distribution<int>(0, n - 1)(rng);
        }
    };
    const auto refs = [&] {
        std::vector<int32_t> list(std::uniform_int_distribution<size_t>(0, 3)(rng));
        for (int32_t& r : list) r = ref();
        return list;
    };
    for (int i = 0; i < n; ++i) {
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
            case 0:
            case 1: {
                auto node = i % 3 ? std::make_unique<NiNode>() : std::make_unique<BSFadeNode>();
                node->name.text = "block " + std::to_string(i);
                node->childRefs.SetIndices(refs());
                doc.AddBlock(std::move(node));
                break;
            }
            case 2: {
                auto skin = std::make_unique<NiSkinInstance>();
                skin->dataRef = ref();
                skin->skeletonRootRef = ref();  // not owning: keeps nothing alive
                skin->boneRefs.SetIndices(refs());
                doc.AddBlock(std::move(skin));
                break;
            }
            default: doc.AddBlock(std::make_unique<NiUnknown>(static_cast<uint32_t>(i))); break;
        }
    }
    // Now and then a type index past the table, as a damaged header may leave.
    if (std::uniform_int_distribution<int>(0, 4)(rng) == 0)
        doc.header.blockTypeIndices[static_cast<size_t>(ref() & 0xFFFF) % doc.header.blockTypeIndices.size()] =
            static_cast<uint16_t>(doc.header.blockTypes.size() + 2);
}

std::vector<std::string> Described(NifDocument& doc) {
    // Type table, header counts, one line per block, then the references in visiting order. With
    // sizes and type indices included, header entries out of step with the blocks show up as a
    // difference.
    std::vector<std::string> out(doc.header.blockTypes);
    out.push_back("types " + std::to_string(doc.header.numBlockTypes) + ", blocks " +
                  std::to_string(doc.header.numBlocks));
    for (uint32_t i = 0; i < doc.NumBlocks(); ++i) {
        const NiObject* b = doc.GetBlock(i);
        const auto* node = dynamic_cast<const NiNode*>(b);
        out.push_back(std::string(b->BlockName()) + " " + (node ? node->name.text : "") + " size " +
                      std::to_string(b->blockSize) + " type " + std::to_string(doc.header.blockTypeIndices[i]));
    }
    std::string refs = "refs";
    doc.ForEachReference([&](int32_t& r) { refs += " " + std::to_string(r); });
    out.push_back(refs);
    return out;
}

}  // namespace

// The unreferenced blocks go at once, with one remap: the same blocks, types, order and
// references as deleting them one at a time.
TEST(Graph, UnreferencedBlocksGoTheSameAsOneAtATime) {
    std::mt19937 rng(30);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        NifDocument batch, plain;
        // Copied before the first graph draws from rng, so both graphs use the same random numbers
        // and come out identical.
        std::mt19937 copy = rng;
        RandomGraph(batch, rng);
        RandomGraph(plain, copy);
        const int32_t root = std::uniform_int_distribution<int32_t>(-2, static_cast<int32_t>(batch.NumBlocks()))(rng);
        bool batchDeleted = false, plainDeleted = false;
        batch.DeleteUnreferencedBlocks(root, batchDeleted);
        // A root of -1 means nothing is deleted, so the plain copy is left alone. With -2 no block
        // counts as the root, and unreferenced ones still go.
        if (root != -1) DeleteOneAtATime(plain, root, plainDeleted);
        EXPECT_EQ(batchDeleted, plainDeleted);
        ASSERT_EQ(Described(batch), Described(plain));
    }
}

TEST(Factory, LooksUpExactNames) {
    EXPECT_NE(GetFactory("NiNode"), nullptr);
    EXPECT_EQ(GetFactory("ninode"), nullptr);
    EXPECT_EQ(GetFactory("NiUnknown"), nullptr);
    EXPECT_EQ(GetFactory("NiHeader"), nullptr);
    EXPECT_EQ(GetFactory("NiNode")->Create()->BlockName(), "NiNode");
    // Every registered name creates a block that answers that name.
    for (const auto& [name, factory] : Factories().Entries()) EXPECT_EQ(factory->Create()->BlockName(), name);
}

TEST(Strings, TableIsRebuiltFromTheBlocks) {
    NifBuilder b(83);
    b.Str("unused");
    NiNode n = MakeNode(b, "root");
    b.Add(n);
    auto doc = b.Load();
    // Only the text changes, not the index. Saving builds the table from the texts the blocks
    // hold, so neither "unused" nor "root" survives, and the longest length becomes 7, that of
    // "renamed".
    doc->GetBlock<NiNode>(0)->name.text = "renamed";
    std::vector<uint8_t> saved;
    doc->SaveToMemory(saved);
    EXPECT_EQ(doc->header.strings, (std::vector<std::string>{"renamed"}));
    EXPECT_EQ(doc->header.maxStringLen, 7u);
    NifDocument again;
    ASSERT_EQ(again.Load(saved), kLoadOk);
    EXPECT_EQ(again.GetBlock<NiNode>(0)->name.text, "renamed");
}

// Writing never cuts a list or a text to fit its field: a count the field cannot hold
// fails the save, naming the block and what did not fit, and no bytes are handed out.
TEST(Save, AValueItsFieldCannotHoldFailsTheSaveNamed) {
    struct Case {
        const char* what;
        std::function<void(NifDocument&)> make;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"70,000 triangles under a 16-bit count",
         [](NifDocument& doc) {
             for (NiShape* shape : GetShapes(doc))
                 if (auto* data = doc.GetBlock<NiTriShapeData>(shape->GetDataRef()))
                     data->triangles.resize(70000, Triangle{0, 1, 2});
         },
         " (NiTriShapeData): 70000 triangles, more than a 16-bit count holds (65535)"},
        {"a 16-bit reference list of 70,000 entries",
         [](NifDocument& doc) {
             // Nothing links to this sequence; being in the document is enough for it to be
             // written and so to fail.
             auto seq = std::make_unique<NiControllerSequence>();
             std::vector<int32_t> refs(70000, 0);
             seq->animNotesRefs.SetIndices(refs);
             doc.AddBlock(std::move(seq));
         },
         " (NiControllerSequence): 70000 entries in a reference list, more than its 16-bit count holds (65535)"},
        {"a skin partition of 70,000 bones",
         [](NifDocument& doc) {
             auto skin = std::make_unique<NiSkinPartition>();
             skin->partitions.resize(1);
             skin->partitions[0].bones.resize(70000);
             skin->numPartitions = 1;
             doc.AddBlock(std::move(skin));
         },
         " (NiSkinPartition): 70000 bones in a skin partition, more than a 16-bit count holds (65535)"},
        {"a creator longer than its short string holds",
         [](NifDocument& doc) { doc.header.creator = std::string(300, 'c'); },
         "the header: a text of 300 bytes, longer than its 8-bit length field holds (254)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = test::MakeOldEditionScene({.skinned = false});
        c.make(*doc);
        // Starts with a byte in it, so the empty check shows that a failed save clears old
        // content.
        std::vector<uint8_t> bytes{1};
        EXPECT_EQ(doc->SaveToMemory(bytes), kSaveFailed);
        EXPECT_TRUE(bytes.empty());
        EXPECT_NE(doc->saveError.find(c.expected), std::string::npos) << doc->saveError;
    }
    // The unchanged scene saves with an empty message, so the failures above come from the changes
    // made to it.
    auto doc = test::MakeOldEditionScene({.skinned = false});
    std::vector<uint8_t> bytes;
    EXPECT_EQ(doc->SaveToMemory(bytes), kSaveOk);
    EXPECT_EQ(doc->saveError, "");
}
