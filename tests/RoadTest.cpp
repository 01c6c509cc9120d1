// One road for a file: the batch run, `kelvane-cli convert` and the road the conversion
// fuzz target takes give the same bytes for every corpus file under each set of the
// window's options; the options table drives the command line and the log's header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "core/Batch.h"
#include "core/FileList.h"
#include "optimize/Cleanup.h"
#include "optimize/LogLines.h"
#include "optimize/Road.h"
#include "support/Corpus.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"
#include "support/TempFiles.h"

using namespace kelvane;
namespace fs = std::filesystem;
using test::TempDir;

namespace {

struct Quiet : RunObserver {
    void StartProgress(const std::string&) override {}
    void UpdateProgress(float, const std::string&) override {}
    void EndProgress(const std::string&) override {}
};

/// How a set spells its options on the command line, so that every spelling is run.
struct OptionSet {
    const char* what;
    void (*set)(OptimizerOptions&);
    int smoothSpelling;  ///< 0: --smooth-normals, 1: --smooth-normals N, 2: --smooth-normals=N
    const char* targetWord;  ///< as typed after --target; empty: not given
};

const OptionSet kSets[] = {
    {"defaults", [](OptimizerOptions&) {}, 0, ""},
    {"smooth", [](OptimizerOptions& o) { o.smoothNormals = true; }, 0, "sse"},
    {"smooth30NoSeamsHeadParts",
     [](OptimizerOptions& o) {
         o.smoothNormals = true;
         o.smoothAngle = 30;
         o.smoothSeamNormals = false;
         o.headParts = HeadPartsMode::On;
     },
     1, "SSE"},
    {"keepEverything",
     [](OptimizerOptions& o) {
         o.removeParallax = false;
         o.calcBounds = false;
         o.cleanSkinning = false;
     },
     0, ""},
    {"oldEditionSmooth45",
     [](OptimizerOptions& o) {
         o.targetGame = TargetGame::LE;
         o.smoothNormals = true;
         o.smoothAngle = 45;
     },
     2, "LE"},
    {"headParts", [](OptimizerOptions& o) { o.headParts = HeadPartsMode::On; }, 0, "Sse"},
    {"noHeadParts", [](OptimizerOptions& o) { o.headParts = HeadPartsMode::Off; }, 0, ""},
};

void PrintTo(const OptionSet& set, std::ostream* os) { *os << set.what; }

/// `convert`'s words for `options`, made from the options table.
std::string ConvertArgs(const OptimizerOptions& options, const OptionSet& set) {
    std::string args;
    for (const OptionInfo& o : OptionTable()) {
        if (o.batchOnly) continue;
        const int32_t value = o.Get(options);
        if (o.kind == OptionKind::Choice && std::string(o.key) == "targetGame") {
            if (*set.targetWord) args += std::string(" --") + o.flag + " " + set.targetWord;
            EXPECT_EQ(*set.targetWord ? AsciiLower(set.targetWord) : std::string(o.choices[o.defaultValue].word),
                      o.choices[value].word);
        } else if (o.kind == OptionKind::Choice) {
            // The bare flag stands for its bare choice; otherwise the word follows.
            if (value == o.bareChoice && set.smoothSpelling == 0)
                args += std::string(" --") + o.flag;
            else if (value != o.defaultValue)
                args += std::string(" --") + o.flag + " " + o.choices[value].word;
        } else if (o.kind == OptionKind::Number) {
            if (!FindOption(o.under).Get(options)) continue;
            if (set.smoothSpelling == 0) { EXPECT_EQ(value, o.defaultValue) << "a bare flag stands for the default"; }
            if (set.smoothSpelling == 1) args += " " + std::to_string(value);
            if (set.smoothSpelling == 2) args += "=" + std::to_string(value);
        } else if (value != o.defaultValue) {
            args += std::string(" --") + o.flag;
        }
    }
    return args;
}

int RunCli(const std::string& args, std::string& out) {
    return test::RunShellCapture(test::CliCommand() + " " + args + " 2>&1", out);
}

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    for (const char* folder : {"le", "sse", "other"})
        for (const auto& e : fs::directory_iterator(fs::path(test::CorpusDir()) / folder))
            if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<std::vector<uint8_t>> FileIfThere(const std::string& path) {
    if (!fs::exists(path)) return std::nullopt;
    return test::ReadFileBytes(path);
}

class SameRoad : public ::testing::TestWithParam<OptionSet> {};

}  // namespace

// Each file on its own on every road, compared file by file.
TEST_P(SameRoad, BatchConvertAndFuzzRoadWriteTheSameBytes) {
    KELVANE_NEED_CORPUS();
    const OptionSet& set = GetParam();
    OptimizerOptions options;
    set.set(options);
    const std::string args = ConvertArgs(options, set);
    size_t saved = 0;
    for (const fs::path& corpusFile : CorpusFiles()) {
        SCOPED_TRACE(corpusFile.string() + " with" + args);
        const auto original = test::ReadFileBytes(corpusFile.string());
        TempDir dir;
        const std::string name = corpusFile.filename().string();
        const std::string inBatch = dir / ("meshes/" + name);
        test::WriteFile(inBatch, original);
        test::WriteFile(dir / ("in/" + name), original);
        fs::create_directories(dir / "out");

        // The batch run, over a folder holding just this file.
        OptimizerOptions batchOptions = options;
        batchOptions.folder = dir / "meshes";
        BatchConfig config;
        config.logPath = dir / "log.txt";
        Quiet quiet;
        const BatchSummary summary = OptimizeFolder(batchOptions, quiet, config);
        ASSERT_EQ(summary.filesDone, 1u);
        const auto batchBytes = test::ReadFileBytes(inBatch);

        // The road itself, as the fuzz target and the benchmarks take it.
        const RoadFile road = Road(options).Run(inBatch, original);

        // `convert`, with the flags the options table gives these options.
        std::string out;
        RunCli("convert" + args + " " + test::Quote(dir / ("in/" + name)) + " " + test::Quote(dir / ("out/" + name)),
               out);
        const auto converted = FileIfThere(dir / ("out/" + name));

        // A batch run and `convert` leave the files of another edition or game as they are
        // (convert's OUT is a copy of IN); the road saves them in their own version.
        const bool leftAlone = road.result.versionMismatch;
        EXPECT_EQ(summary.saved == 1, road.output.has_value() && !leftAlone);
        EXPECT_EQ(converted.has_value(), road.output.has_value()) << out;
        if (road.output) {
            ++saved;
            if (!leftAlone) { EXPECT_TRUE(batchBytes == *road.output) << "the batch run wrote other bytes"; }
            if (leftAlone) {
                EXPECT_TRUE(converted && *converted == original) << "convert did not copy the file as it is\n" << out;
            } else {
                EXPECT_TRUE(converted && *converted == *road.output) << "convert wrote other bytes\n" << out;
            }
        }
        if (!road.output || leftAlone) {
            EXPECT_TRUE(batchBytes == original) << "the batch run changed a file it did not save";
        }

        // The batch log holds the road's lines for the file and the run's totals, and nothing
        // else between its header and its last line; a file left alone ends with the line
        // that says so.
        std::string expected;
        for (const auto& line : logline::RunHeader(batchOptions, 1)) expected += line + "\r\n";
        if (leftAlone) {
            EXPECT_EQ(summary.skipped, 1u);
            for (const auto& line : road.lines) {
                expected += line + "\r\n";
                if (line.find("Skipping conversion.") != std::string::npos) break;
            }
            EXPECT_EQ(test::ReadText(config.logPath).substr(0, expected.size()), expected);
            continue;
        }
        for (const auto& line : road.lines) expected += line + "\r\n";
        const size_t ok = road.output ? 1 : 0;
        expected += logline::Totals(false, ok, 0, 0, 1 - ok) + "\r\n" + logline::RunFinished() + "\r\n";
        EXPECT_EQ(test::ReadText(config.logPath), expected);
    }
    EXPECT_GT(saved, 0u);
}

INSTANTIATE_TEST_SUITE_P(WindowOptionSets, SameRoad, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<OptionSet>& set) { return std::string(set.param.what); });

// What the log's options header shows comes from the options table: every logged option
// once, the ones under a switch only while it is on.
TEST(OptionTable, LogHeaderFollowsTheTable) {
    OptimizerOptions o;
    o.folder = "/m";
    const auto off = logline::RunHeader(o, 3);
    o.smoothNormals = true;
    o.smoothAngle = 12;
    const auto on = logline::RunHeader(o, 3);
    EXPECT_EQ(on.size(), off.size() + 2);
    EXPECT_NE(std::find(on.begin(), on.end(), "- Smooth Angle: 12"), on.end());
    EXPECT_EQ(std::find(off.begin(), off.end(), "- Smooth Angle: 60"), off.end());
    for (const OptionInfo& info : OptionTable()) {
        if (!*info.logLabel) continue;
        const std::string label = std::string("- ") + info.logLabel + ": ";
        EXPECT_EQ(std::count_if(on.begin(), on.end(), [&](const std::string& l) { return l.starts_with(label); }), 1)
            << info.key;
    }
    // A new record holds every default of the table.
    const OptimizerOptions defaults;
    for (const OptionInfo& info : OptionTable()) EXPECT_EQ(info.Get(defaults), info.defaultValue) << info.key;
}

// Both sub-commands take the same spellings, and refuse the same out-of-range values.
TEST(OptionTable, SubCommandsTakeTheSameSpellings) {
    TempDir dir;
    test::WriteFile(dir / "m/a.nif", test::NifBuilder(83).Build());
    for (const std::string flags : {"--target SSE", "--target le", "--smooth-normals", "--smooth-normals 30",
                                    "--smooth-normals=30 --no-seam-smoothing"}) {
        std::string out;
        // 1 is a file of the other edition's version, which is not converted.
        EXPECT_LE(RunCli("convert " + flags + " " + dir / "m/a.nif" + " " + dir / "b.nif", out), 1) << flags << out;
        EXPECT_LE(RunCli("optimize " + flags + " " + dir / "m" + " --no-log", out), 1) << flags << out;
        EXPECT_EQ(out.find("Run with --help"), std::string::npos) << flags << out;
    }
    for (const std::string flags : {"--target xx", "--smooth-normals 181", "--smooth-normals=-1"}) {
        std::string out;
        EXPECT_NE(RunCli("convert " + flags + " " + dir / "m/a.nif" + " " + dir / "b.nif", out), 0) << flags;
        EXPECT_NE(out.find("Run with --help"), std::string::npos) << flags << out;
        out.clear();
        EXPECT_NE(RunCli("optimize " + flags + " " + dir / "m", out), 0) << flags;
        EXPECT_NE(out.find("Run with --help"), std::string::npos) << flags << out;
    }
}

// The log lists each pass's shapes under the pass's header, in the order of the pass list,
// whatever order the passes reported in.
TEST(CleanupPasses, ResultLinesFollowThePassList) {
    OptimizeResult r;
    const auto passes = CleanupPasses();
    for (auto it = passes.rbegin(); it != passes.rend(); ++it) {
        r.Report(it->id, std::string("s-") + it->id);
        r.Report(it->id, std::string("s-") + it->id);  // listed once
    }
    const auto lines = ResultLogLines(r);
    ASSERT_EQ(lines.size(), passes.size());
    for (size_t i = 0; i < passes.size(); ++i)
        EXPECT_EQ(lines[i], "[INFO] " + std::string(passes[i].title) + ":\r\n- s-" + passes[i].id + "\r\n");
}

// Only .bto and .btr, in any case, are terrain files; a leading dot starts a hidden name.
TEST(Road, TerrainFilesByExtension) {
    for (const char* name : {"a.bto", "dir/B.BTR", "x.y.Bto"}) EXPECT_TRUE(IsTerrainFile(name)) << name;
    for (const char* name : {"a.nif", ".bto", "dir.bto/a", "btr", "a.btox"}) EXPECT_FALSE(IsTerrainFile(name)) << name;
}
