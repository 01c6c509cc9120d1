// kelvane-cli info and check, run as a user would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "nif/Nodes.h"
#include "support/Corpus.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// A status of -1 means no command has run yet; RunCli overwrites it with the result of the shell
// call.
struct CliRun {
    int status = -1;
    std::string out;
};

// The arguments are pasted into a shell command line unquoted, so a path containing spaces would
// split into several arguments. Redirecting stderr into stdout lets the tests match error messages
// in the same string as normal output.
CliRun RunCli(const std::string& args) {
    CliRun r;
    r.status = test::RunShellCapture(test::CliCommand() + " " + args + " 2>&1", r.out);
    return r;
}

// The process id in the name keeps concurrent test runs from overwriting each other's files, while
// reusing a name within one run replaces the earlier file. The stream is a temporary, destroyed at
// the end of its statement, so the bytes are flushed and closed before the path reaches the CLI.
fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = fs::temp_directory_path() / ("kelvane-cli-check-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

/// A block's bytes with its reference lists as they are, empty entries included.
std::vector<uint8_t> WriteKeepingEmptyRefs(NiObject& block, NiFileVersion v) {
    std::vector<uint8_t> out;
    NiOutStream s(out, &v);
    // Must be set before Put, so that the -1 child reference reaches the bytes and check has
    // something to report.
    s.keepEmptyRefs = true;
    block.Put(s);
    return out;
}

}  // namespace

TEST(CliCheck, ReportsIdenticalWhatANormalSaveChangesOrWhere) {
    test::NifBuilder faithful(100);
    faithful.Add("FutureBlock", {1, 2, 3, 4});
    const fs::path same = Write("same.nif", faithful.Build());

    // An empty child and an unused string: written back as read, and named.
    test::NifBuilder normalised(83);
    // No block refers to this string; it is the one counted as unused in the expected message
    // below.
    normalised.Str("unused");
    NiNode node;
    node.name.index = normalised.Str("root");
    node.childRefs.SetIndices({-1});
    normalised.Add("NiNode", WriteKeepingEmptyRefs(node, normalised.version));
    const std::vector<uint8_t> normalisedBytes = normalised.Build();
    const fs::path dropped = Write("dropped.nif", normalisedBytes);

    // A footer naming two roots is not written back: a normal save names block 0 only.
    auto twoRoots = normalisedBytes;
    // The file ends with a 4-byte little-endian root count and one 4-byte root index, so size - 8
    // is the low byte of the count. Raising it to 2 and appending four zero bytes gives roots {0,
    // 0}, leaving everything before the footer untouched.
    twoRoots[twoRoots.size() - 8] = 2;
    twoRoots.insert(twoRoots.end(), {0, 0, 0, 0});
    const fs::path differs = Write("differs.nif", twoRoots);

    const CliRun ok = RunCli("check " + same.string() + " " + dropped.string());
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find(same.string() + ": identical\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find(dropped.string() +
                          ": identical; a normal save would also drop 1 empty reference (block 0) and 1 unused string"),
              std::string::npos)
        << ok.out;

    // The first file is still identical, so this also shows that one differing file is enough to
    // make the exit status 1.
    const CliRun bad = RunCli("check " + same.string() + " " + differs.string());
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find(differs.string() + ": differs in the footer"), std::string::npos) << bad.out;

    const CliRun info = RunCli("info " + dropped.string());
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("stream 83, 1 blocks, 0 unknown"), std::string::npos) << info.out;

    std::vector<uint8_t> cut = normalisedBytes;
    // Removing 3 bytes leaves a single byte of the final 4-byte root index, so the file ends in
    // the middle of a field.
    cut.resize(cut.size() - 3);
    const fs::path damaged = Write("cut.nif", cut);
    const CliRun refused = RunCli("info " + damaged.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("damaged file (result 3)"), std::string::npos) << refused.out;
    for (const auto& p : {same, dropped, differs, damaged}) fs::remove(p);
}

TEST(CliCompare, EveryOldEditionCorpusFileKeepsItsGeometryWhenConverted) {
    KELVANE_NEED_CORPUS();
    const fs::path dir = fs::path(kelvane::test::CorpusDir()) / "le";
    // Iterating a directory that does not exist would throw, so stop here with a plain test
    // failure instead.
    ASSERT_TRUE(fs::exists(dir));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".nif") continue;
        ++files;
        // Writing no bytes creates an empty file, which the conversion then has to replace; the
        // compare step would otherwise have no geometry to match.
        const fs::path out = Write("converted-" + e.path().filename().string(), {});
        const CliRun convert = RunCli("convert --target sse " + e.path().string() + " " + out.string());
        EXPECT_EQ(convert.status, 0) << convert.out;
        const CliRun compare = RunCli("compare " + e.path().string() + " " + out.string());
        EXPECT_EQ(compare.status, 0) << compare.out;
        EXPECT_NE(compare.out.find("same geometry within the tolerances"), std::string::npos) << compare.out;
        fs::remove(out);
    }
    // Without this, a directory holding no .nif files would pass with nothing checked.
    EXPECT_GT(files, 0u);

    // Against another mesh, the shapes that do not pair are named and the exit is 1.
    const CliRun other = RunCli("compare " + (dir / "cheesewedge01.nif").string() + " " + (dir / "troll.nif").string());
    EXPECT_EQ(other.status, 1) << other.out;
    EXPECT_NE(other.out.find("differs: shape 'CheeseWedge01:0' missing"), std::string::npos) << other.out;
}
