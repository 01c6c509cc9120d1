// Inputs the fuzzers found, kept so the faults behind them stay fixed. Each case checks
// the fuzzers' own properties: a file either is refused, or it saves, loads again with
// result 0 and saves back to the same bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "../fuzz/RoundTrip.h"
#include "nif/Fixups.h"
#include "nif/Nodes.h"
#include "nif/Shaders.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using kelvane::test::Bytes;
using kelvane::test::NifBuilder;

namespace {

std::string CheckBoth(const std::vector<uint8_t>& bytes) {
    for (const bool terrain : {false, true}) {
        const std::string msg = fuzz::CheckBytes(bytes, terrain);
        if (!msg.empty()) return (terrain ? "terrain: " : "") + msg;
    }
    return {};
}

NiNode Node(int32_t nameIndex, std::vector<int32_t> children = {}) {
    NiNode n;
    n.name.index = nameIndex;
    n.childRefs.SetIndices(std::move(children));
    return n;
}

}  // namespace

// A file without blocks has an empty size table; patching it in must not hand memcpy a
// null pointer. An empty input must be refused the same way.
TEST(FuzzRegression, NoBlocksAndNoBytes) {
    for (const uint32_t stream : {83u, 100u}) {
        const auto bytes = NifBuilder(stream).Build();
        NifDocument doc;
        ASSERT_EQ(doc.Load(bytes), kLoadOk);
        EXPECT_EQ(fuzz::CheckRoundTrip(doc, {}), "");
    }
    NifDocument doc;
    EXPECT_EQ(doc.Load(std::span<const uint8_t>()), kLoadNotNif);
}

// With an unknown block the string table is kept, and a reference whose index is past the
// table gains an empty entry on the first save. A name that was none before it must stay
// none on the next save instead of taking that entry.
TEST(FuzzRegression, NoneNameStaysNoneWhenTheKeptTableGainsAnEmptyEntry) {
    NifBuilder b(83);
    NiNode root = Node(b.Str("root"), {1, 2});
    NiNode unnamed = Node(-1);
    NiNode pastTable = Node(57);
    b.Add(root);
    b.Add(unnamed);
    b.Add(pastTable);
    b.Add("SomeFutureBlock", Bytes().I32(0));
    const auto bytes = b.Build();
    EXPECT_EQ(CheckBoth(bytes), "");

    NifDocument doc;
    ASSERT_EQ(doc.Load(bytes), kLoadOk);
    std::vector<uint8_t> saved;
    ASSERT_EQ(doc.SaveToMemory(saved), kSaveOk);
    NifDocument again;
    ASSERT_EQ(again.Load(saved), kLoadOk);
    ASSERT_EQ(again.SaveToMemory(saved), kSaveOk);
    EXPECT_EQ(again.GetBlock<NiNode>(1)->name.index, -1);
    EXPECT_EQ(again.GetBlock<NiNode>(2)->name.index, 1);
}

// A terrain file whose texture path starts with "Textures\" (the alarm clock of the corpus)
// was written with "Data\Textures\" on the first save and "Data\textures\" on the next.
TEST(FuzzRegression, TerrainTexturePathsNormaliseOnce) {
    for (const char* path : {"Textures\\a.dds", "TEXTURES/Shared/Cube_e.dds", "Textures\\Mod\\Textures\\b.dds",
                             "data\\Textures\\c.dds", "\\textures\\"}) {
        SCOPED_TRACE(path);
        const std::string once = NormalizeTexturePath(path, true);
        EXPECT_EQ(NormalizeTexturePath(once, true), once);
        EXPECT_EQ(once.rfind("Data\\textures\\", 0), 0u) << once;
    }
}

// The real meshes keep the properties as ordinary and as terrain meshes (the fix-ups
// differ), whether they load or are refused.
TEST(FuzzRegression, CorpusFilesUnderBothFlags) {
    KELVANE_NEED_CORPUS();
    const std::filesystem::path corpus(test::CorpusDir());
    size_t files = 0;
    for (const char* folder : {"le", "sse", "other"}) {
        for (const auto& entry : std::filesystem::directory_iterator(corpus / folder)) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(CheckBoth(test::ReadFileBytes(entry.path().string())), "");
            ++files;
        }
    }
    EXPECT_GT(files, 0u);
}

// Minimised fuzzer inputs kept as files: every one must be refused or keep the properties.
TEST(FuzzRegression, KeptInputs) {
    const std::filesystem::path dir = std::filesystem::path(KELVANE_SOURCE_DIR) / "fuzz" / "regressions";
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(CheckBoth(test::ReadFileBytes(entry.path().string())), "");
    }
}
