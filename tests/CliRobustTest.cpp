// kelvane-cli's single-file commands on what users and hostile files hand them: files it
// does not convert, blocks it cannot read, counts and sizes meant to exhaust its memory.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Report.h"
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

// Many jobs under a low limit on open files: the run raises its soft limit to the hard one,
// lowers the jobs and save groups to what the limit allows and says so in the log, and no
// file fails with "Too many open files".
TEST(CliRobust, JobsAreSizedByTheOpenFileLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "needs the shell's ulimit";
#else
    TempDir dir;
    for (int i = 0; i < 300; ++i)
        WriteFile(dir / ("mod/d" + std::to_string(i / 50) + "/m" + std::to_string(i) + ".nif"), test::NodeFile(83));
    CliRun r;
    const std::string cli = test::CliCommand() + " optimize mod -j 64 --log run.txt 2>&1";
    r.status = test::RunShellCapture(test::InFolder(dir.str(), "ulimit -n 100 && " + cli), r.out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "300 converted, 0 unchanged, 0 skipped, 0 failed")) << r.out;
    const std::string log = test::ReadText(dir / "run.txt");
    EXPECT_TRUE(Has(log, "of the 64 asked for, and saves in groups of")) << log;
    EXPECT_TRUE(Has(log, "within the system's limit of 100 (ulimit -n)")) << log;
    EXPECT_FALSE(Has(log, "Too many open files")) << log;

    // A soft limit below the hard one is raised first: nothing to lower.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 1024) return;
    r.status =
        test::RunShellCapture(test::InFolder(dir.str(), "ulimit -Sn 100 && " + test::CliCommand() +
                                                            " optimize mod -j 64 --target le " + "--log run2.txt 2>&1"),
                              r.out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(Has(test::ReadText(dir / "run2.txt"), "(ulimit -n)"));
#endif
}

// `info` and `check` answer for each name they are given, whatever it is; a link that leads
// nowhere is said to be one; `compare` reads as they do, so a FIFO is refused at once.
TEST(CliRobust, EveryNameIsAnsweredForAndLinksAreSaidForWhatTheyAre) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links and FIFOs";
#else
    TempDir dir;
    WriteFile(dir / "a.nif", test::NodeFile(83));
    fs::create_directories(dir / "folder.nif");
    fs::create_symlink("nowhere.nif", dir / "dangling.nif");
    fs::create_symlink("loop2.nif", dir / "loop1.nif");
    fs::create_symlink("loop1.nif", dir / "loop2.nif");
    ASSERT_EQ(::mkfifo((dir / "fifo.nif").c_str(), 0644), 0);
    for (const std::string command : {"info", "check"}) {
        const CliRun r = Cli(dir, command + " a.nif folder.nif missing.nif dangling.nif loop1.nif");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, "a.nif: ")) << r.out;
        EXPECT_FALSE(Has(r.out, "a.nif: cannot be read")) << r.out;
        EXPECT_TRUE(Has(r.out, "folder.nif: cannot be read: not a regular file (a folder)")) << r.out;
        EXPECT_TRUE(Has(r.out, "missing.nif: cannot be read: No such file or directory")) << r.out;
        EXPECT_TRUE(Has(r.out, "dangling.nif: cannot be read: a dangling symbolic link")) << r.out;
        EXPECT_TRUE(Has(r.out, "loop1.nif: cannot be read: a symbolic link loop")) << r.out;
    }
    CliRun r = Cli(dir, "convert dangling.nif out.nif");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Has(r.out, "File is a dangling symbolic link: dangling.nif")) << r.out;
    r = Cli(dir, "convert loop1.nif out.nif");
    EXPECT_TRUE(Has(r.out, "File is a symbolic link loop: loop1.nif")) << r.out;
    // It would wait for a writer if it opened the FIFO: the shell's timeout ends that.
    r.status = test::RunShellCapture(
        test::InFolder(dir.str(), "timeout 30 " + test::CliCommand() + " compare fifo.nif a.nif 2>&1"), r.out);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "'fifo.nif' cannot be read: not a regular file (a FIFO")) << r.out;
#endif
}

// A full disk under the log, or under the backup folder: the run still ends with its
// log and report where they could be written, names no log it could not write, leaves no
// empty log behind, and rewrites no file it could not back up.
TEST(CliRobust, AFullDiskForTheLogOrTheBackup) {
#ifdef _WIN32
    GTEST_SKIP() << "mounts a small tmpfs";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir;
    fs::create_directories(dir / "full");
    if (std::system(("mount -t tmpfs -o size=16k tmpfs '" + (dir / "full") + "' 2> /dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string at;
        ~Unmount() { (void)std::system(("umount '" + at + "'").c_str()); }
    } unmount{dir / "full"};
    // Fill it.
    (void)std::system(("dd if=/dev/zero of='" + (dir / "full/filler") + "' bs=1k count=64 2> /dev/null").c_str());
    const auto mesh = ReadFileBytes(test::CorpusDir() + "/le/cheesewedge01.nif");
    if (mesh.empty()) GTEST_SKIP() << "no corpus";
    WriteFile(dir / "mod/a.nif", mesh);

    CliRun r = Cli(dir, "optimize mod --log full/run.txt --report run.json");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "No space left on device")) << r.out;
    EXPECT_FALSE(Has(r.out, "; log: full/run.txt")) << r.out;
    EXPECT_FALSE(fs::exists(dir / "full/run.txt"));
    EXPECT_TRUE(Has(test::ReadText(dir / "run.json"), "\"converted\": 1"));

    WriteFile(dir / "mod/a.nif", mesh);
    r = Cli(dir, "optimize mod --backup full/bk --log run2.txt --report run2.json");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(ReadFileBytes(dir / "mod/a.nif"), mesh);
    const std::string log = test::ReadText(dir / "run2.txt");
    EXPECT_TRUE(Has(log, "No space left on device")) << log;
    EXPECT_TRUE(Has(log, "Program finished.")) << log;
    EXPECT_TRUE(Has(test::ReadText(dir / "run2.json"), "\"failed\": 1"));
#endif
}

// A name that is not valid UTF-8, or holds control characters, is shown with replacements in
// the log and the report's "path"; the report also gives its bytes, escaped reversibly.
TEST(CliRobust, ReportGivesTheBytesOfANameItCannotShow) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16";
#else
    TempDir dir;
    const std::string odd = std::string("mod/bad\xff\x01n%me.nif");
    WriteFile(dir / odd, test::NodeFile(83));
    WriteFile(dir / "mod/plain.nif", test::NodeFile(83));
    const CliRun r = Cli(dir, "optimize mod --no-log --report run.json");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string report = test::ReadText(dir / "run.json");
    EXPECT_TRUE(Has(report, "\"pathBytes\": \"mod/bad%FF%01n%25me.nif\"")) << report;
    EXPECT_EQ(report.find("\"pathBytes\": \"mod/plain.nif\""), std::string::npos) << report;
    EXPECT_EQ(EscapedName("a\xc3\xa9\x7f%\n"), "a\xc3\xa9%7F%25%0A");
#endif
}
