// kelvane-cli's single-file commands on what users and hostile files hand them: files it
// does not convert, blocks it cannot read, counts and sizes meant to exhaust its memory.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nif/Nodes.h"
#include "support/Corpus.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"
#include "support/TempFiles.h"

using namespace kelvane;
namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFile;

namespace {

struct CliRun {
    int status = -1;
    std::string out;
};

/// kelvane-cli with `args` in `dir`; `limit` (the shell's `ulimit -v`, in KiB) caps its
/// address space when not 0.
CliRun Cli(const TempDir& dir, const std::string& args, unsigned long limit = 0) {
    CliRun r;
    std::string command = test::CliCommand() + " " + args + " 2>&1";
    if (limit) command = "ulimit -v " + std::to_string(limit) + " && " + command;
    r.status = test::RunShellCapture(test::InFolder(dir.str(), command), r.out);
    return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// An old-edition file whose root node is followed by a block of a type Kelvane does not know.
std::vector<uint8_t> FileWithUnknownBlock() {
    test::NifBuilder b(83);
    NiNode root;
    root.name.index = b.Str("Scene Root");
    b.Add(root);
    b.Add("BSMadeUpBlock", {1, 2, 3, 4, 5, 6, 7, 8});
    return b.Build();
}

}  // namespace

// A file already in the target edition, or of another game, is not converted: OUT becomes
// a byte copy of IN (nothing at all happens when OUT is IN), the log says so in the words of
// the direction asked, and no "Saved" is claimed.
TEST(CliRobust, ConvertLeavesAFileItDoesNotConvert) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    const auto sse = ReadFileBytes(test::CorpusDir() + "/sse/rocks01.nif");
    const auto le = ReadFileBytes(test::CorpusDir() + "/le/cheesewedge01.nif");
    WriteFile(dir / "sse.nif", sse);
    WriteFile(dir / "le.nif", le);

    CliRun r = Cli(dir, "convert sse.nif out.nif");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "doesn't match old Skyrim. Skipping conversion.")) << r.out;
    EXPECT_FALSE(Has(r.out, "[SUCCESS]")) << r.out;
    EXPECT_EQ(ReadFileBytes(dir / "out.nif"), sse);

    r = Cli(dir, "convert --target le le.nif out-le.nif");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "doesn't match Skyrim Special Edition. Skipping conversion.")) << r.out;
    EXPECT_EQ(ReadFileBytes(dir / "out-le.nif"), le);

#ifndef _WIN32
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat((dir / "sse.nif").c_str(), &before), 0);
    r = Cli(dir, "convert sse.nif ./sse.nif");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "is left as it is")) << r.out;
    ASSERT_EQ(::stat((dir / "sse.nif").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not even rewritten with the same bytes
#endif
    EXPECT_EQ(ReadFileBytes(dir / "sse.nif"), sse);
}

// A block kept as unread bytes would cross to the other edition in its old layout: the
// file is not converted, and the reason names the block and its type, in `convert` and in
// a folder run alike.
TEST(CliRobust, ABlockThatCannotBeReadStopsTheConversion) {
    TempDir dir;
    const auto bytes = FileWithUnknownBlock();
    WriteFile(dir / "in.nif", bytes);
    WriteFile(dir / "mod/in.nif", bytes);

    CliRun r = Cli(dir, "convert in.nif out.nif");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "block 1 (BSMadeUpBlock) is of a type Kelvane cannot read")) << r.out;
    EXPECT_FALSE(Has(r.out, "[SUCCESS]")) << r.out;
    EXPECT_FALSE(fs::exists(dir / "out.nif"));

    r = Cli(dir, "optimize mod --no-log --report run.json");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "0 converted, 0 unchanged, 0 skipped, 1 failed")) << r.out;
    EXPECT_TRUE(Has(test::ReadText(dir / "run.json"), "block 1 (BSMadeUpBlock) is of a type Kelvane cannot read"));
    EXPECT_EQ(ReadFileBytes(dir / "mod/in.nif"), bytes);
}

// Files made to exhaust memory, read under a cap on the address space: a list whose count
// claims more elements than its bytes can hold is refused before it is allocated (each
// element type states its smallest size on disk), and a large file that is not a mesh is
// refused after its first line, not read whole.
TEST(CliRobust, HostileCountsAndLargeNonMeshesStayWithinMemory) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs the shell's ulimit";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
#else
    TempDir dir;
    // 20 MB whose bone list claims 20 million names: at one byte per name the reader let it
    // allocate 800 MB.
    test::NifBuilder b(83);
    std::vector<uint8_t> pose(4 + (20u << 20), 0);
    const uint32_t claimed = 20'000'000;
    std::memcpy(pose.data(), &claimed, 4);
    b.Add("bhkPoseArray", pose);
    WriteFile(dir / "pose.nif", b.Build());
    // 2 GiB of zeros (sparse), under a size limit that admits it.
    WriteFile(dir / "mod/zeros.nif", {});
    fs::resize_file(dir / "mod/zeros.nif", 2ull << 30);

    constexpr unsigned long kCap = 600 * 1024;  // KiB of address space
    CliRun r = Cli(dir, "info pose.nif", kCap);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "pose.nif: damaged file (result 3)")) << r.out;

    for (const std::string command : {"info", "check"}) {
        r = Cli(dir, command + " --max-file-size 3G mod/zeros.nif", kCap);
        EXPECT_EQ(r.status, 1) << command << ": " << r.out;
        EXPECT_TRUE(Has(r.out, "zeros.nif: not a NIF file (result 1)\n")) << command << ": " << r.out;
    }
    r = Cli(dir, "convert --max-file-size 3G mod/zeros.nif out.nif", kCap);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "not a NIF file (no known first line)")) << r.out;
    r = Cli(dir, "optimize --max-file-size 3G -j 1 --no-log --report run.json mod", kCap);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "0 converted, 0 unchanged, 0 skipped, 1 failed")) << r.out;
    const std::string report = test::ReadText(dir / "run.json");
    EXPECT_TRUE(Has(report, "\"not a NIF file\"")) << report;
    EXPECT_TRUE(Has(report, "\"bytesBefore\": 2147483648")) << report;
#endif
}
