// Hostile file systems and huge inputs, on built folders: folders that cannot be listed,
// files that cannot be opened, pipes and devices, links at output paths, files over the
// size limit, the memory budget, names that carry control characters, a kill between the
// temporary and the rename, folder syncs and the reasons of failed saves.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/Batch.h"
#include "core/FileList.h"
#include "core/Platform.h"
#include "core/Runs.h"
#include "core/SafeSave.h"
#include "nif/Nodes.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"
#include "support/Observers.h"
#include "support/TempFiles.h"

using namespace kelvane;
namespace fs = std::filesystem;
using test::NodeFile;
using test::ReadFileBytes;
using test::ReadText;
using test::Silent;
using test::TempDir;
using test::WriteFile;

namespace {

struct CliResult {
    int status = -1;  ///< exit status; -1 when killed, -2 when it did not end in time
    std::string out;  ///< standard output and error together
};

#ifdef _WIN32
/// Runs kelvane-cli with `args` in `dir` through the shell (cmd.exe).
CliResult Cli(const std::string& dir, const std::string& args) {
    CliResult r;
    r.status = test::RunShell(test::InFolder(dir, test::CliCommand() + " " + args + " > .cli-output 2>&1"));
    r.out = ReadText(dir + "/.cli-output");
    return r;
}
#else
constexpr uid_t kNobody = 65534;

/// Runs `sh -c command` in `dir`, as `uid` when it is not -1 (the test must be root for
/// that), and waits at most `seconds`: a run that blocks is killed and reported as -2.
CliResult RunIn(const std::string& dir, const std::string& command, int uid = -1, int seconds = 60) {
    const std::string outPath = dir + "/.cli-output";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(120);
        if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
                         ::setuid(static_cast<uid_t>(uid)) != 0))
            _exit(121);
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) _exit(122);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(123);
    }
    CliResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            r.status = -2;
            r.out = ReadText(outPath);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(outPath);
    return r;
}

CliResult Cli(const std::string& dir, const std::string& args, int uid = -1, int seconds = 60) {
    return RunIn(dir, "'" KELVANE_CLI_PATH "' " + args, uid, seconds);
}

/// The user permission tests run as: this one when it is not root; when root, the
/// unprivileged "nobody" (the folder is handed to it), or nothing when the program
/// cannot be run by it. Answers the uid to pass to RunIn, or sets `why`.
int Unprivileged(const TempDir& dir, std::string& why) {
    if (::geteuid() != 0) return -1;
    // Every folder above the program must be searchable by others.
    for (fs::path p = fs::path(KELVANE_CLI_PATH).parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            why = "running as root, and '" + p.string() + "' is not searchable by an unprivileged user";
            return -2;
        }
    }
    for (const auto& e : fs::recursive_directory_iterator(dir.str()))
        if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) why = "cannot hand the test folder to nobody";
    if (::lchown(dir.str().c_str(), kNobody, kNobody) != 0) why = "cannot hand the test folder to nobody";
    if (!why.empty()) return -2;
    const CliResult probe = RunIn(dir.str(), "true", static_cast<int>(kNobody));
    if (probe.status != 0) {
        why = "cannot drop privileges to nobody (status " + std::to_string(probe.status) + ")";
        return -2;
    }
    return static_cast<int>(kNobody);
}

#define DROP_PRIVILEGES_OR_SKIP(dir, uid)    \
    std::string why_;                        \
    const int uid = Unprivileged(dir, why_); \
    if (uid == -2) GTEST_SKIP() << why_;
#endif

}  // namespace

// A folder or sub-folder that cannot be listed, a file that cannot be opened and the
// save that cannot create its temporary are each named with the system's reason, in the
// log, on the terminal and in the report, and the run ends with 1; so does the scan.
TEST(HostileFs, UnreadablePathsAreNamedWithTheirReason) {
#ifdef _WIN32
    GTEST_SKIP() << "needs permission drops, which Windows and Wine do not have";
#else
    TempDir dir;
    WriteFile(dir / "mod/a.nif", NodeFile(83));
    WriteFile(dir / "mod/locked/b.nif", NodeFile(83));
    WriteFile(dir / "mod/wo.nif", NodeFile(83));
    WriteFile(dir / "mod/none.nif", NodeFile(83));
    WriteFile(dir / "top/c.nif", NodeFile(83));
    WriteFile(dir / "fixed/d.nif", NodeFile(83));
    WriteFile(dir / "textures/hidden/bad.tga", {1, 2, 3});
    WriteFile(dir / "textures/ok.dds", {});
    DROP_PRIVILEGES_OR_SKIP(dir, uid);
    ::chmod((dir / "mod/locked").c_str(), 0);
    ::chmod((dir / "mod/wo.nif").c_str(), 0200);  // writable, not readable
    ::chmod((dir / "mod/none.nif").c_str(), 0);  // neither: not "read-only" but unreadable
    ::chmod((dir / "top").c_str(), 0100);  // may be entered, not listed
    ::chmod((dir / "textures/hidden").c_str(), 0);
    ::chmod((dir / "fixed").c_str(), 0555);  // its file may be read but not replaced
    if (::geteuid() != 0 && ::access((dir / "mod/locked").c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user reads folders without permission (a capability)";

    const CliResult mod = Cli(dir.str(), "optimize mod --log mod.txt --report mod.json -j 1", uid);
    EXPECT_EQ(mod.status, 1) << mod.out;
    EXPECT_NE(mod.out.find("locked: the folder cannot be listed: Permission denied"), std::string::npos) << mod.out;
    EXPECT_NE(mod.out.find("wo.nif: Permission denied"), std::string::npos) << mod.out;
    EXPECT_NE(mod.out.find("none.nif: Permission denied"), std::string::npos) << mod.out;
    EXPECT_EQ(mod.out.find("read-only"), std::string::npos) << mod.out;
    const std::string log = ReadText(dir / "mod.txt");
    EXPECT_NE(log.find("[ERROR] 'mod/locked' was not processed: the folder cannot be listed: "
                       "Permission denied."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[INFO] Totals: 1 converted, 0 unchanged, 0 skipped, 3 failed."), std::string::npos) << log;
    const std::string report = ReadText(dir / "mod.json");
    EXPECT_NE(report.find("\"the folder cannot be listed: Permission denied\""), std::string::npos) << report;

    const CliResult top = Cli(dir.str(), "optimize top --no-log", uid);
    EXPECT_EQ(top.status, 1) << top.out;
    EXPECT_NE(top.out.find("top: the folder cannot be listed: Permission denied"), std::string::npos) << top.out;
    EXPECT_NE(top.out.find("0 converted, 0 unchanged, 0 skipped, 1 failed"), std::string::npos) << top.out;

    const CliResult fixed = Cli(dir.str(), "optimize fixed --no-log", uid);
    EXPECT_EQ(fixed.status, 1) << fixed.out;
    EXPECT_NE(fixed.out.find("d.nif: Permission denied (creating a temporary file)"), std::string::npos) << fixed.out;
    EXPECT_EQ(ReadFileBytes(dir / "fixed/d.nif"), NodeFile(83));

    const CliResult scan = Cli(dir.str(), "scan-textures textures --no-log", uid);
    EXPECT_EQ(scan.status, 1) << scan.out;
    EXPECT_EQ(scan.out.find("No issues"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("textures/hidden: the folder cannot be listed: Permission denied"), std::string::npos)
        << scan.out;
    for (const char* p : {"mod/locked", "top", "textures/hidden", "fixed"}) ::chmod((dir / p).c_str(), 0755);
#endif
}

// Pipes and devices: the batch names a pipe called like a mesh without opening it, and
// the single-file commands refuse them before reading, without waiting.
TEST(HostileFs, PipesAndDevicesAreRefusedWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs or devices in folders";
#else
    TempDir dir;
    WriteFile(dir / "mod/a.nif", NodeFile(83));
    ASSERT_EQ(::mkfifo((dir / "mod/pipe.nif").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.nif").c_str(), 0644), 0);
    WriteFile(dir / "in.nif", NodeFile(83));

    const CliResult batch = Cli(dir.str(), "optimize mod --no-log", -1, 30);
    EXPECT_EQ(batch.status, 1) << batch.out;
    EXPECT_NE(batch.out.find("pipe.nif: not a regular file (a FIFO (named pipe))"), std::string::npos) << batch.out;

    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"info pipe.nif", "pipe.nif: cannot be read: not a regular file (a FIFO (named pipe))"},
        {"check pipe.nif", "pipe.nif: cannot be read: not a regular file (a FIFO (named pipe))"},
        {"convert pipe.nif out.nif", "not a regular file (a FIFO (named pipe))"},
        {"info /dev/zero", "/dev/zero: cannot be read: not a regular file (a character device)"},
        {"check /dev/zero", "not a regular file (a character device)"},
        {"convert /dev/zero out.nif", "not a regular file (a character device)"},
        {"convert in.nif pipe.nif", "not a regular file (a FIFO (named pipe))"},
    };
    for (const auto& c : cases) {
        const CliResult r = Cli(dir.str(), c.args, -1, 20);
        EXPECT_EQ(r.status, 1) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
    EXPECT_FALSE(fs::exists(dir / "out.nif"));
#endif
}

// An output path that is a symbolic link is refused, dangling or not, and nothing is
// created where it points; --follow-output-links replaces the file it points to and
// keeps the link.
TEST(HostileFs, OutputsAreNotWrittenThroughLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links, which Wine cannot make";
#else
    TempDir dir;
    WriteFile(dir / "in.nif", NodeFile(83));
    WriteFile(dir / "elsewhere/target.nif", {9, 9});
    fs::create_symlink(dir / "elsewhere/missing.nif", dir / "dangling.nif");
    fs::create_symlink(dir / "elsewhere/target.nif", dir / "link.nif");

    const CliResult dangling = Cli(dir.str(), "convert in.nif dangling.nif");
    EXPECT_EQ(dangling.status, 1);
    EXPECT_NE(dangling.out.find("a dangling symbolic link"), std::string::npos) << dangling.out;
    EXPECT_FALSE(fs::exists(dir / "elsewhere/missing.nif"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.nif"));
    EXPECT_EQ(Cli(dir.str(), "convert in.nif dangling.nif --follow-output-links").status, 1);
    EXPECT_FALSE(fs::exists(dir / "elsewhere/missing.nif"));

    const CliResult link = Cli(dir.str(), "convert in.nif link.nif");
    EXPECT_EQ(link.status, 1);
    EXPECT_NE(link.out.find("--follow-output-links"), std::string::npos) << link.out;
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere/target.nif"), (std::vector<uint8_t>{9, 9}));

    const CliResult followed = Cli(dir.str(), "convert in.nif link.nif --follow-output-links");
    EXPECT_EQ(followed.status, 0) << followed.out;
    EXPECT_TRUE(fs::is_symlink(dir / "link.nif"));
    NifDocument doc;
    ASSERT_EQ(doc.Load(ReadFileBytes(dir / "elsewhere/target.nif")), kLoadOk);
    EXPECT_EQ(doc.header.version.streamVersion, 100u);

    // The batch's log, report and output folder follow the same rule.
    WriteFile(dir / "mod/m.nif", NodeFile(83));
    fs::create_symlink(dir / "elsewhere/log.txt", dir / "log.txt");
    fs::create_symlink(dir / "elsewhere/report.json", dir / "report.json");
    fs::create_directories(dir / "out");
    fs::create_symlink(dir / "elsewhere/m.nif", dir / "out/m.nif");
    const CliResult batch = Cli(dir.str(), "optimize mod --log log.txt --report report.json --output out");
    EXPECT_EQ(batch.status, 1) << batch.out;
    EXPECT_NE(batch.out.find("log.txt': a symbolic link; logs are not written through links"), std::string::npos)
        << batch.out;
    EXPECT_NE(batch.out.find("report.json' could not be written: a dangling symbolic link"), std::string::npos)
        << batch.out;
    EXPECT_NE(batch.out.find("out/m.nif': a dangling symbolic link"), std::string::npos) << batch.out;
    for (const char* p : {"elsewhere/log.txt", "elsewhere/report.json", "elsewhere/m.nif"})
        EXPECT_FALSE(fs::exists(dir / p)) << p;

    // A link among the inputs is not followed, and the terminal says so.
    fs::create_symlink(dir / "in.nif", dir / "mod/linked.nif");
    const CliResult links = Cli(dir.str(), "optimize mod --no-log --dry-run");
    EXPECT_NE(links.out.find("mod/linked.nif: skipped: a symbolic link; links are not followed"), std::string::npos)
        << links.out;
#endif
}

// Files over the size limit are refused with the reason before they are read: a sparse
// file far over the default by every single-file command and by the batch, and an
// ordinary mesh over a limit the user sets.
TEST(HostileFs, FilesOverTheSizeLimitAreRefusedBeforeReading) {
    TempDir dir;
    WriteFile(dir / "mod/small.nif", NodeFile(83));
    WriteFile(dir / "mod/huge.nif", {});
    fs::resize_file(dir / "mod/huge.nif", 300ull << 20);  // sparse where the file system can
    const std::string over = "larger than the limit of 256 MiB per file (--max-file-size)";
    for (const char* args : {"info mod/huge.nif", "check mod/huge.nif", "convert mod/huge.nif out.nif"}) {
        const CliResult r = Cli(dir.str(), args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.out.find(over), std::string::npos) << args << ": " << r.out;
    }
    const CliResult batch = Cli(dir.str(), "optimize mod --log run.txt -j 2");
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(ReadText(dir / "run.txt").find(over), std::string::npos);
    EXPECT_NE(batch.out.find("1 converted, 0 unchanged, 0 skipped, 1 failed"), std::string::npos) << batch.out;

    const CliResult small = Cli(dir.str(), "info mod/small.nif --max-file-size 64");
    EXPECT_EQ(small.status, 1);
    EXPECT_NE(small.out.find("larger than the limit of 64 bytes"), std::string::npos) << small.out;
    EXPECT_EQ(Cli(dir.str(), "info mod/small.nif --max-file-size 1M").status, 0);
    EXPECT_EQ(Cli(dir.str(), "info mod/small.nif --max-file-size lots").status, 2);

    uint64_t bytes = 0;
    EXPECT_TRUE(ParseSize("256M", bytes));
    EXPECT_EQ(bytes, 256ull << 20);
    EXPECT_TRUE(ParseSize("1GiB", bytes));
    EXPECT_EQ(bytes, 1ull << 30);
    EXPECT_FALSE(ParseSize("0", bytes));
    EXPECT_FALSE(ParseSize("99999999999999999999", bytes));
    EXPECT_FALSE(ParseSize("12Q", bytes));
}

// Several jobs never hold more files than the memory budget allows; a file that alone
// exceeds it is still worked on, by itself, and the result is that of a run with one job.
TEST(HostileFs, FilesInFlightStayWithinTheMemoryBudget) {
    TempDir dir;
    for (int i = 0; i < 8; ++i) {
        auto bytes = NodeFile(83);
        bytes.resize(bytes.size() + (i == 3 ? 3 << 20 : 1 << 20), 0);  // padding after the footer
        WriteFile(dir / ("mod/m" + std::to_string(i) + ".nif"), bytes);
    }
    OptimizerOptions options;
    options.folder = dir / "mod";
    options.writeLog = false;
    options.preview = true;
    Silent observer;
    BatchConfig config;
    config.jobs = 8;
    config.memoryBudget = 2 * (kMemoryPerFileByte << 20) + (1 << 20);  // two ordinary files at a time
    const BatchSummary bounded = OptimizeFolder(options, observer, config);
    EXPECT_EQ(bounded.filesDone, 8u);
    EXPECT_LE(bounded.maxInFlight, 2u);
    config.memoryBudget = 1;
    const BatchSummary one = OptimizeFolder(options, observer, config);
    EXPECT_EQ(one.filesDone, 8u);
    EXPECT_EQ(one.maxInFlight, 1u);
    EXPECT_EQ(one.totals.converted, bounded.totals.converted);
}

// Every name a command prints goes through the log's sanitising: a name with an escape
// sequence and a newline gives one line, without the escape.
TEST(HostileFs, PrintedNamesCannotForgeLinesOrReachTheTerminal) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names hold no line ends or escape characters";
#else
    TempDir dir;
    const std::string evil = "a\nfake: loaded (result 0)\x1b[31m.nif";
    WriteFile(dir / evil, NodeFile(83));
    for (const char* cmd : {"info", "check", "convert"}) {
        const std::string args =
            std::string(cmd) + " \"$(printf 'a\\nfake: loaded (result 0)\\033[31m.nif')\"" +
            (std::string(cmd) == "convert" ? " \"$(printf 'b\\033[2J.nif')\" --max-file-size 16" : "");
        const CliResult r = Cli(dir.str(), args);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << cmd << ": " << r.out;
        EXPECT_EQ(r.out.find("\nfake"), std::string::npos) << cmd << ": " << r.out;
        EXPECT_NE(r.out.find("a?fake"), std::string::npos) << cmd << ": " << r.out;
    }
#endif
}

// A process killed between writing the temporary and renaming it leaves the original
// and a temporary; the next run removes the temporary and converts the file.
TEST(HostileFs, KillBeforeTheRenameLeavesATemporaryTheNextRunRemoves) {
#ifdef _WIN32
    GTEST_SKIP() << "needs fork and SIGKILL";
#else
    TempDir dir;
    WriteFile(dir / "mod/sub/m.nif", NodeFile(83));
    OptimizerOptions options;
    options.folder = dir / "mod";
    options.writeLog = false;
    const pid_t child = ::fork();
    if (child == 0) {
        Silent observer;
        BatchConfig config;
        config.saveHooks.beforeRename = [](const std::string&) { ::raise(SIGKILL); };
        OptimizeFolder(options, observer, config);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> temps;
    for (const auto& e : fs::directory_iterator(dir / "mod/sub"))
        if (IsSaveTemporaryName(e.path().filename().string())) temps.push_back(e.path().string());
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(ReadFileBytes(dir / "mod/sub/m.nif"), NodeFile(83));

    Silent observer;
    const BatchSummary next = OptimizeFolder(options, observer);
    EXPECT_EQ(next.staleTemporaries, temps);
    EXPECT_FALSE(fs::exists(temps[0]));
    EXPECT_EQ(next.totals.converted, 1u);
    NifDocument doc;
    ASSERT_EQ(doc.Load(ReadFileBytes(dir / "mod/sub/m.nif")), kLoadOk);
    EXPECT_EQ(doc.header.version.streamVersion, 100u);
#endif
}

// A folder is synced once however many renames it took; a folder that cannot be synced
// says why.
TEST(HostileFs, FolderSyncsOncePerFolderWithTheReason) {
    TempDir dir;
    fs::create_directories(dir / "a");
    FolderSyncs syncs;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WriteFileAtomically(dir / ("a/f" + std::to_string(i)), std::vector<uint8_t>{1}, {}, nullptr,
                                        {false, &syncs}));
    }
    ASSERT_TRUE(WriteFileAtomically(dir / "g", std::vector<uint8_t>{1}, {}, nullptr, {false, &syncs}));
    EXPECT_EQ(syncs.Pending(), 2u);
    EXPECT_TRUE(syncs.SyncAll().empty());
    EXPECT_EQ(syncs.Pending(), 0u);
    syncs.Add(dir / "gone");
    const auto failures = syncs.SyncAll();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("No such file or directory"), std::string::npos) << failures[0];

    std::string why;
    EXPECT_FALSE(ReplaceFileContents(dir / "missing.nif", std::vector<uint8_t>{1}, {}, &why));
    EXPECT_EQ(why, "No such file or directory");
    ReplaceHooks full;
    full.write = [](int, const uint8_t*, size_t) {
        errno = ENOSPC;
        return false;
    };
    EXPECT_FALSE(WriteFileAtomically(dir / "a/f0", std::vector<uint8_t>{2}, full, &why));
    EXPECT_EQ(why, "No space left on device (writing)");
}

namespace {

/// The save temporaries under `folder`.
std::vector<std::string> TemporariesUnder(const std::string& folder) {
    std::vector<std::string> temps;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (IsSaveTemporaryName(e.path().filename().string())) temps.push_back(e.path().string());
    std::sort(temps.begin(), temps.end());
    return temps;
}

/// The stream version of a mesh, 0 when it does not load.
uint32_t StreamOf(const std::string& path) {
    NifDocument doc;
    return doc.Load(ReadFileBytes(path)) == kLoadOk ? doc.header.version.streamVersion : 0;
}

}  // namespace

// A group's saves are flushed together and then renamed one by one; a process killed
// after the flush, or before any of the renames, leaves the files before that rename new,
// the others old beside their temporaries, which the next run removes.
TEST(HostileFs, KillInAGroupLeavesEachFileOldOrNew) {
#ifdef _WIN32
    GTEST_SKIP() << "needs fork and SIGKILL";
#else
    const std::vector<std::string> names = {"a/m0.nif", "a/m1.nif", "b/m2.nif", "b/m3.nif", "m4.nif"};
    // 0: killed after the flush; k: killed before the k-th rename.
    for (int killAt = 0; killAt <= static_cast<int>(names.size()); ++killAt) {
        for (const unsigned jobs : {1u, 3u}) {
            TempDir dir;
            for (const auto& name : names) WriteFile(dir / ("mod/" + name), NodeFile(83));
            OptimizerOptions options;
            options.folder = dir / "mod";
            options.writeLog = false;
            const pid_t child = ::fork();
            if (child == 0) {
                Silent observer;
                BatchConfig config;
                config.jobs = jobs;
                int renames = 0;
                if (killAt == 0) config.saveHooks.afterGroupSync = [] { ::raise(SIGKILL); };
                config.saveHooks.beforeRename = [&](const std::string&) {
                    if (++renames == killAt) ::raise(SIGKILL);
                };
                OptimizeFolder(options, observer, config);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << killAt;
            const size_t renamed = killAt == 0 ? 0 : static_cast<size_t>(killAt - 1);
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(StreamOf(dir / ("mod/" + names[i])), i < renamed ? 100u : 83u)
                    << names[i] << " killed at " << killAt << " with " << jobs << " jobs";
            EXPECT_EQ(TemporariesUnder(dir / "mod").size(), names.size() - renamed) << killAt;

            Silent observer;
            const BatchSummary next = OptimizeFolder(options, observer);
            EXPECT_EQ(next.staleTemporaries.size(), names.size() - renamed) << killAt;
            EXPECT_TRUE(TemporariesUnder(dir / "mod").empty()) << killAt;
            for (const auto& name : names) EXPECT_EQ(StreamOf(dir / ("mod/" + name)), 100u) << name << " " << killAt;
        }
    }
#endif
}

// A group's files are flushed side by side; a file whose flush or rename fails keeps its
// old bytes, leaves no temporary and is failed with the reason, and the others of its
// group are saved.
TEST(HostileFs, AFailedFlushOrRenameInAGroupFailsThatFileAlone) {
    constexpr int kFiles = 70;  // and bad/m.nif: two groups
    const auto name = [](int i) { return "meshes/m" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".nif"; };
    for (const unsigned jobs : {1u, 4u}) {
        TempDir dir;
        for (int i = 0; i < kFiles; ++i) WriteFile(dir / name(i), NodeFile(83));
        WriteFile(dir / "meshes/bad/m.nif", NodeFile(83));
        OptimizerOptions options;
        options.folder = dir / "meshes";
        BatchConfig config;
        config.jobs = jobs;
        config.logPath = dir / "Kelvane.txt";
        std::atomic<int> badFd{-1}, flushes{0};
        int groups = 0;
        config.saveHooks.createTemp = [&](std::string& pathTemplate) {
            const int fd = CreateTempFile(pathTemplate);
            if (pathTemplate.find(std::string(1, kPathSeparator) + "bad" + kPathSeparator) != std::string::npos)
                badFd = fd;
            return fd;
        };
        config.saveHooks.syncFile = [&](int fd) {
            ++flushes;
            // Only the bad file's own flush: once its temporary is closed, a later file's may
            // get the same descriptor number.
            int bad = fd;
            if (badFd.compare_exchange_strong(bad, -1)) {
                errno = EIO;
                return false;
            }
            return SyncFileData(fd);
        };
        // Before the renames of the first group, m05.nif becomes a folder with a file in it.
        const std::string blocked = dir / name(5);
        config.saveHooks.afterGroupSync = [&] {
            if (++groups != 1) return;
            fs::remove(blocked);
            WriteFile(blocked + "/inside", {1});
        };
        Silent observer;
        const BatchSummary s = OptimizeFolder(options, observer, config);
        EXPECT_EQ(flushes, kFiles + 1) << jobs;
        EXPECT_EQ(groups, 2) << jobs;
        EXPECT_EQ(s.saveFailed, 2u) << jobs;
        EXPECT_EQ(s.saved, static_cast<size_t>(kFiles - 1)) << jobs;
        EXPECT_EQ(ReadFileBytes(dir / "meshes/bad/m.nif"), NodeFile(83));
        EXPECT_EQ(StreamOf(dir / name(4)), 100u);
        EXPECT_EQ(StreamOf(dir / name(kFiles - 1)), 100u);
        EXPECT_TRUE(TemporariesUnder(dir / "meshes").empty());
        const std::string log = ReadText(dir / "Kelvane.txt");
        EXPECT_NE(log.find(std::string("bad") + kPathSeparator +
                           "m.nif'...\r\n[ERROR] Failed to save file: Input/output error (flushing to disk).\r\n"),
                  std::string::npos)
            << log;
#ifndef _WIN32  // Windows gives its own reason
        EXPECT_NE(log.find(name(5) + "'...\r\n[ERROR] Failed to save file: Is a directory (renaming into place).\r\n"),
                  std::string::npos)
            << log;
#endif
    }
}

// --no-sync: the run converts as usual, flushes nothing and says so in the log.
TEST(HostileFs, NoSyncRunConvertsAndSaysSo) {
    TempDir dir;
    for (int i = 0; i < 3; ++i) WriteFile(dir / ("mod/m" + std::to_string(i) + ".nif"), NodeFile(83));
    const CliResult r = Cli(dir.str(), "optimize mod --no-sync -j 2");
    EXPECT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StreamOf(dir / ("mod/m" + std::to_string(i) + ".nif")), 100u);
    EXPECT_NE(ReadText(dir / "Kelvane.txt").find("- No Sync: Yes (files are not flushed to disk)\r\n"),
              std::string::npos);
}
