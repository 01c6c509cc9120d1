// The real meshes: every Skyrim file loads and writes back byte for byte; every file of
// other games and versions is either read or refused, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "nif/Document.h"
#include "nif/RoundTrip.h"
#include "nif/Scene.h"
#include "nif/Shape.h"
#include "optimize/Convert.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"
#include "support/PartitionSummary.h"

using namespace kelvane;
namespace fs = std::filesystem;
using kelvane::test::CorpusFiles;

TEST(Corpus, SkyrimFilesLoadSaveAndLoadAgain) {
    KELVANE_NEED_CORPUS();
    for (const char* folder : {"le", "sse"}) {
        const auto files = CorpusFiles(folder);
        ASSERT_FALSE(files.empty()) << folder;
        for (const auto& path : files) {
            const auto bytes = test::ReadFileBytes(path.string());
            NifDocument doc;
            ASSERT_EQ(doc.Load(bytes), kLoadOk) << path;
            // Written exactly as read, every byte of every block.
            EXPECT_TRUE(CheckRoundTrip(doc, bytes).identical) << path;
            std::vector<uint8_t> saved;
            ASSERT_EQ(doc.SaveToMemory(saved), kSaveOk) << path;
            NifDocument again;
            ASSERT_EQ(again.Load(saved), kLoadOk) << path;
            std::vector<uint8_t> second;
            again.SaveToMemory(second);
            EXPECT_EQ(second, saved) << "writing is not stable for " << path;
        }
    }
}

TEST(Corpus, OtherFilesLoadOrAreRefused) {
    KELVANE_NEED_CORPUS();
    const auto files = CorpusFiles("other");
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        const auto bytes = test::ReadFileBytes(path.string());
        NifDocument doc;
        const int r = doc.Load(bytes);
        EXPECT_TRUE(r >= 0 && r <= 3) << path;
        if (r == kLoadOk) {
            std::vector<uint8_t> saved;
            doc.SaveToMemory(saved);
            EXPECT_EQ(NifDocument().Load(saved), kLoadOk) << path;
        } else {
            EXPECT_EQ(doc.NumBlocks(), 0u);
        }
    }
}

TEST(Corpus, CutFilesAreNeverReportedAsLoaded) {
    KELVANE_NEED_CORPUS();
    // Every prefix of a small real file, and a spread of prefixes of a large one.
    const auto small = test::ReadFileBytes(test::CorpusDir() + "/le/cheesewedge01.nif");
    ASSERT_FALSE(small.empty());
    NifDocument doc;
    for (size_t len = 0; len + 8 < small.size(); ++len)
        ASSERT_NE(doc.Load(std::span(small.data(), len)), kLoadOk) << len;
    const auto large = test::ReadFileBytes(test::CorpusDir() + "/sse/body1m_0.nif");
    for (size_t len = 0; len + 8 < large.size(); len += 997)
        ASSERT_NE(doc.Load(std::span(large.data(), len)), kLoadOk) << len;
}

namespace {

size_t CountVertices(const NifDocument& doc) {
    size_t n = 0;
    for (NiShape* s : GetShapes(doc)) n += s->GetNumVertices();
    return n;
}

/// Converts `doc` for `stream`, saves, and loads the bytes into `out`.
void ConvertAndReload(NifDocument& doc, uint32_t stream, NifDocument& out, const fs::path& path) {
    OptimizerOptions options;
    options.targetGame = stream == 100 ? TargetGame::SSE : TargetGame::LE;
    options.removeParallax = false;  // the conversion alone
    options.calcBounds = false;
    OptimizeResult r;
    ConvertForTarget(doc, r, options);
    ASSERT_FALSE(r.versionMismatch) << path;
    EXPECT_FALSE(r.Failed()) << path;
    std::vector<uint8_t> saved;
    ASSERT_EQ(doc.SaveToMemory(saved), kSaveOk);
    // The blocks changed size: the save sized its buffer for them once, exactly.
    EXPECT_EQ(saved.capacity(), saved.size()) << "the buffer grew while " << path << " was written";
    ASSERT_EQ(out.Load(saved), kLoadOk) << path;
}

}  // namespace

TEST(Corpus, GameFilesConvertToTheOtherEditionAndBack) {
    KELVANE_NEED_CORPUS();
    for (auto [folder, there, back] : {std::tuple{"le", 100u, 83u}, std::tuple{"sse", 83u, 100u}}) {
        for (const auto& path : CorpusFiles(folder)) {
            NifDocument doc;
            ASSERT_EQ(doc.Load(test::ReadFileBytes(path.string())), kLoadOk) << path;
            const size_t vertices = CountVertices(doc);
            NifDocument converted, returned;
            ConvertAndReload(doc, there, converted, path);
            EXPECT_EQ(CountVertices(converted), vertices) << "vertices lost converting " << path;
            ConvertAndReload(converted, back, returned, path);
            EXPECT_EQ(CountVertices(returned), vertices) << "vertices lost converting back " << path;
        }
    }
}

namespace {

/// Every partition of `got` equals the one of `want` at the same place: body part and
/// flags, triangle set, vertex count and bones.
void ExpectSamePartitions(const NifDocument& want, const NifDocument& got, const std::string& what) {
    const auto a = test::SummarizePartitions(want);
    const auto b = test::SummarizePartitions(got);
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t s = 0; s < a.size(); ++s) {
        ASSERT_EQ(a[s].partitions.size(), b[s].partitions.size()) << what << ", shape " << a[s].shape << "\nbefore:\n"
                                                                  << test::DescribePartitions({a[s]}) << "after:\n"
                                                                  << test::DescribePartitions({b[s]});
        for (size_t p = 0; p < a[s].partitions.size(); ++p) {
            const auto& x = a[s].partitions[p];
            const auto& y = b[s].partitions[p];
            const std::string where = what + ", shape " + a[s].shape + " partition " + std::to_string(p);
            EXPECT_EQ(x.bodyPart, y.bodyPart) << where;
            EXPECT_EQ(x.partFlags, y.partFlags) << where;
            EXPECT_TRUE(x.triangles == y.triangles)
                << where << ": " << x.triangles.size() << " triangles before, " << y.triangles.size() << " after";
            EXPECT_EQ(x.numVertices, y.numVertices) << where;
            EXPECT_EQ(x.bones, y.bones) << where;
        }
    }
}

}  // namespace

TEST(Corpus, SkinPartitionsKeepTheirTrianglesBodyPartsAndBones) {
    KELVANE_NEED_CORPUS();
    // As the game's own conversion does: each partition comes out with its own triangles,
    // vertex count, bones, body part and flags, converted and converted back.
    size_t skinned = 0;
    for (auto [folder, there, back] : {std::tuple{"le", 100u, 83u}, std::tuple{"sse", 83u, 100u}}) {
        for (const auto& path : CorpusFiles(folder)) {
            NifDocument source;
            ASSERT_EQ(source.Load(test::ReadFileBytes(path.string())), kLoadOk) << path;
            if (test::SummarizePartitions(source).empty()) continue;
            ++skinned;
            NifDocument doc, converted, returned;
            ASSERT_EQ(doc.Load(test::ReadFileBytes(path.string())), kLoadOk);
            ConvertAndReload(doc, there, converted, path);
            ExpectSamePartitions(source, converted, path.filename().string() + " converted");
            ConvertAndReload(converted, back, returned, path);
            ExpectSamePartitions(source, returned, path.filename().string() + " converted back");
        }
    }
    EXPECT_GE(skinned, 10u);
}
