// The pieces that make a run safe to try on a real mod: failure reasons in words, atomic
// and in-place writes, stale temporaries, the listing's policies, the backup and its
// restore, and the report's JSON.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/Backup.h"
#include "core/Batch.h"
#include "core/FileList.h"
#include "core/GroupedSaves.h"
#include "core/Placement.h"
#include "core/Report.h"
#include "core/SafeSave.h"
#include "nif/Nodes.h"
#include "support/Json.h"
#include "support/NifBuilder.h"
#include "support/Observers.h"
#include "support/TempFiles.h"

using namespace kelvane;
namespace fs = std::filesystem;
using test::NodeFile;
using test::ReadFileBytes;
using test::ReadText;
using test::TempDir;
using test::WriteFile;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(SafeRun, LoadFailuresInWords) {
    auto cut = NodeFile();
    const size_t full = cut.size();
    const std::vector<uint8_t> first60(cut.begin(), cut.begin() + 60);
    cut.resize(full - 12);
    test::NifBuilder old(83);
    old.version.SetFileVersion(0x14000005);
    old.version.userVersion = 11;
    const struct {
        std::vector<uint8_t> bytes;
        int result;
        std::string reason;
    } rows[] = {
        {cut, kLoadDamaged, "cut short at byte " + std::to_string(full - 12)},
        {old.Build(), kLoadUnsupported, "unsupported version 20.0.0.5 (user version 11)"},
        {Bytes("Not a mesh at all\n"), kLoadNotNif, "not a NIF file"},
        {first60, kLoadDamaged, "cut short at byte 60"},
    };
    for (const auto& row : rows) {
        NifDocument doc;
        EXPECT_EQ(doc.Load(row.bytes), row.result) << row.reason;
        EXPECT_EQ(doc.loadError.substr(0, row.reason.size()), row.reason);
    }
    NifDocument doc;
    ASSERT_EQ(doc.Load(NodeFile()), kLoadOk);
    EXPECT_EQ(doc.loadError, "");
}

TEST(SafeRun, WritesSayWhyTheyFailedAndLeaveNoTemporary) {
    TempDir dir;
    WriteFile(dir / "m.nif", {1, 2, 3});
    std::string why;
    const std::vector<uint8_t> next = {4, 5};
    ReplaceHooks full;
    full.write = [](int, const uint8_t*, size_t) {
        errno = ENOSPC;
        return false;
    };
    EXPECT_FALSE(ReplaceFileContents(dir / "m.nif", next, full, &why));
    EXPECT_EQ(why, "No space left on device (writing)");
    EXPECT_EQ(ReadFileBytes(dir / "m.nif"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(ReplaceFileContents(dir / "gone.nif", next, {}, &why));
    EXPECT_EQ(why, "No such file or directory");
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(ReadMeshFile(dir / "gone.nif", bytes, &why));
    EXPECT_EQ(why, "No such file or directory");
#ifndef _WIN32  // Wine cannot make symbolic links
    fs::create_symlink(dir / "m.nif", dir / "link.nif");
    EXPECT_FALSE(ReadMeshFile(dir / "link.nif", bytes, &why));
    EXPECT_EQ(why, "a symbolic link");
#endif

    // A new file is created whole; a missing folder is named as the reason.
    ASSERT_TRUE(WriteFileAtomically(dir / "new.nif", next, {}, &why));
    EXPECT_EQ(ReadFileBytes(dir / "new.nif"), next);
    EXPECT_FALSE(WriteFileAtomically(dir / "no/such/new.nif", next, {}, &why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos);
    for (const auto& e : fs::directory_iterator(dir.str()))
        EXPECT_FALSE(IsSaveTemporaryName(PathToUtf8(e.path().filename()))) << e.path();
}

TEST(SafeRun, ATemporaryHasNoNameUntilItsBytesAreWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no files without a name";
#else
    // Where the file system makes temporaries without a name, none is in the folder while
    // the bytes are written (the workers do not queue on the folder to make one, and a kill
    // then leaves nothing); it is named before the rename, for the next run to find.
    TempDir dir;
    bool unnamedWork = false;
    if (const int probe = CreateUnnamedTempFile(dir.str()); probe >= 0) {
        std::string name = dir / "probe-XXXXXX";
        unnamedWork = LinkTempFile(probe, name);
        (void)CloseFile(probe);
        if (unnamedWork) (void)RemoveFile(name);
    }
    if (!unnamedWork) GTEST_SKIP() << "no temporaries without a name on this file system (or no way to name them)";
    WriteFile(dir / "m.nif", {1, 2, 3});
    const auto temporaries = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir.str()))
            n += IsSaveTemporaryName(PathToUtf8(e.path().filename()));
        return n;
    };
    size_t duringWrite = 99, beforeRename = 0;
    ReplaceHooks hooks;
    hooks.write = [&](int fd, const uint8_t* data, size_t size) {
        duringWrite = temporaries();
        return WriteAll(fd, data, size);
    };
    hooks.beforeRename = [&](const std::string& temp) {
        beforeRename = temporaries();
        EXPECT_TRUE(IsSaveTemporaryName(fs::path(temp).filename().string())) << temp;
    };
    const std::vector<uint8_t> next = {4, 5};
    ASSERT_TRUE(ReplaceFileContents(dir / "m.nif", next, hooks));
    EXPECT_EQ(duringWrite, 0u);
    EXPECT_EQ(beforeRename, 1u);
    EXPECT_EQ(ReadFileBytes(dir / "m.nif"), next);
    EXPECT_EQ(temporaries(), 0u);
    // A failed write leaves nothing to remove either.
    hooks.write = [](int, const uint8_t*, size_t) {
        errno = ENOSPC;
        return false;
    };
    std::string why;
    EXPECT_FALSE(ReplaceFileContents(dir / "m.nif", std::vector<uint8_t>{6}, hooks, &why));
    EXPECT_EQ(why, "No space left on device (writing)");
    EXPECT_EQ(ReadFileBytes(dir / "m.nif"), next);
    EXPECT_EQ(temporaries(), 0u);
#endif
}

TEST(SafeRun, RewriteInPlaceKeepsHardLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine counts one name for a file with hard links";
#else
    TempDir dir;
    WriteFile(dir / "a.nif", {1, 2, 3, 4});
    fs::create_hard_link(dir / "a.nif", dir / "b.nif");
    const std::vector<uint8_t> next = {9, 8};
    std::string why;
    ASSERT_TRUE(RewriteInPlace(dir / "a.nif", next, std::vector<uint8_t>{1, 2, 3, 4}, &why)) << why;
    EXPECT_EQ(ReadFileBytes(dir / "b.nif"), next);
    EXPECT_EQ(fs::hard_link_count(dir / "a.nif"), 2u);
    // The atomic replacement splits them, as the log then says.
    ASSERT_TRUE(ReplaceFileContents(dir / "a.nif", std::vector<uint8_t>{7}));
    EXPECT_EQ(ReadFileBytes(dir / "b.nif"), next);
    EXPECT_EQ(fs::hard_link_count(dir / "a.nif"), 1u);
#endif
}

TEST(SafeRun, StaleTemporariesAreFoundByNameAndRemovedByTheRun) {
    TempDir dir;
    for (const char* f : {"m/.kelvane-save-Ab12Cd", "m/sub/.kelvane-save-zzzzzz", "m/.kelvane-save-toolong",
                          "m/keep.nif", "m/kelvane-save-abcdef"})
        WriteFile(dir / f, {1});
#ifndef _WIN32  // Wine cannot make symbolic links
    fs::create_symlink(dir / "m/keep.nif", dir / "m/.kelvane-save-linkxx");
#endif
    // Found by the listing whatever its masks, on one thread or several.
    for (const unsigned threads : {1u, 4u}) {
        std::vector<std::string> found;
        ListFilesWithPolicies(dir / "m", {"*.nif"}, false, threads, &found);
        EXPECT_EQ(found, std::vector<std::string>{dir / "m/.kelvane-save-Ab12Cd"}) << threads;
        found.clear();
        ListFilesWithPolicies(dir / "m", {"*.dds"}, true, threads, &found);
        EXPECT_EQ(found, (std::vector<std::string>{dir / "m/.kelvane-save-Ab12Cd", dir / "m/sub/.kelvane-save-zzzzzz"}))
            << threads;
    }
    // A preview only names them; a run removes them before any file is worked on.
    OptimizerOptions options;
    options.folder = dir / "m";
    options.writeLog = false;
    options.preview = true;
    test::Silent observer;
    EXPECT_EQ(OptimizeFolder(options, observer).staleTemporaries.size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "m/.kelvane-save-Ab12Cd"));
    options.preview = false;
    EXPECT_EQ(OptimizeFolder(options, observer).staleTemporaries,
              (std::vector<std::string>{dir / "m/.kelvane-save-Ab12Cd", dir / "m/sub/.kelvane-save-zzzzzz"}));
    EXPECT_FALSE(fs::exists(dir / "m/.kelvane-save-Ab12Cd"));
    EXPECT_FALSE(fs::exists(dir / "m/sub/.kelvane-save-zzzzzz"));
    EXPECT_TRUE(fs::exists(dir / "m/.kelvane-save-toolong"));
    EXPECT_TRUE(fs::exists(dir / "m/kelvane-save-abcdef"));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(dir / "m/.kelvane-save-linkxx"));
#endif
}

// A listing shared out over threads answers exactly what one thread does: the same
// entries, in the same order, with the same findings.
TEST(SafeRun, ListingOnSeveralThreadsAnswersTheSame) {
    TempDir dir;
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 3; ++b)
            for (const char* name : {"x.nif", "B.NIF", "t.dds", "deep/er/y.bto"})
                WriteFile(dir / ("m/f" + std::to_string(a) + "/g" + std::to_string(b) + "/" + name), {1});
    WriteFile(dir / "m/top.nif", {1});
#ifndef _WIN32
    fs::create_symlink(dir / "m/top.nif", dir / "m/f3/link.nif");
    fs::create_directory_symlink(dir / "m/f4", dir / "m/f5/folderlink");
    ASSERT_EQ(::mkfifo((dir / "m/f6/pipe.nif").c_str(), 0600), 0);
#endif
    const auto fields = [](const std::vector<ListedFile>& files) {
        std::vector<std::string> out;
        for (const auto& f : files)
            out.push_back(f.path + "|" + f.skipReason + "|" + f.failure + "|" + std::to_string(f.size) + "|" +
                          std::to_string(f.hardLinks) + std::to_string(f.readOnly));
        return out;
    };
    const std::vector<std::string> masks = {"*.nif", "*.bto"};
    const auto one = fields(ListFilesWithPolicies(dir / "m", masks, true, 1));
    EXPECT_EQ(one.size(), 12u * 3u * 3u + 1u + (kPathSeparator == '/' ? 3u : 0u));
    for (const unsigned threads : {2u, 8u, 64u})
        EXPECT_EQ(fields(ListFilesWithPolicies(dir / "m", masks, true, threads)), one);
}

TEST(SafeRun, ListingShowsLinksHardLinksAndReadOnlyFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links, which Wine cannot make";
#else
    TempDir dir;
    WriteFile(dir / "m/a.nif", NodeFile());
    WriteFile(dir / "m/ro.nif", NodeFile());
    WriteFile(dir / "elsewhere/x.nif", NodeFile());
    ::chmod((dir / "m/ro.nif").c_str(), 0444);
    fs::create_hard_link(dir / "m/a.nif", dir / "m/hard.nif");
    fs::create_symlink(dir / "elsewhere/x.nif", dir / "m/link.nif");
    fs::create_directory_symlink(dir / "elsewhere", dir / "m/folderlink");
    fs::create_symlink(dir / "elsewhere/x.nif", dir / "m/notes.txt");  // no mask: not listed at all
    const auto listed = ListFilesWithPolicies(dir / "m", {"*.nif"}, true);
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[0].path, dir / "m/folderlink");
    EXPECT_EQ(listed[0].skipReason, "a symbolic link to a folder; links are not followed");
    EXPECT_EQ(listed[1].path, dir / "m/a.nif");
    EXPECT_EQ(listed[1].hardLinks, 2u);
    EXPECT_EQ(listed[2].path, dir / "m/hard.nif");
    EXPECT_EQ(listed[3].path, dir / "m/link.nif");
    EXPECT_EQ(listed[3].skipReason, "a symbolic link; links are not followed");
    EXPECT_EQ(listed[4].path, dir / "m/ro.nif");
    EXPECT_TRUE(listed[4].readOnly);
    EXPECT_FALSE(listed[1].readOnly);
    EXPECT_EQ(ListFilesWithPolicies(dir / "m", {"*.nif"}, false).size(), 4u);  // no folder links without descending
#endif
}

TEST(SafeRun, Sha256KnownValues) {
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex(Bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(std::vector<uint8_t>(1000, 'a')),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST(SafeRun, BackupAndRestore) {
    TempDir dir;
#ifdef _WIN32
    const std::string odd = "m/odd name%09%.nif";  // the manifest's escapes (Windows names hold no tab or line end)
#else
    const std::string odd = "m/odd\tname%\n.nif";  // the manifest's escapes
#endif
    for (const std::string& f : std::vector<std::string>{"m/a.nif", "m/sub/b.nif", odd})
        WriteFile(dir / f, Bytes("old " + f));
    {
        Backup backup;
        ASSERT_TRUE(backup.Open(dir / "backup"));
        EXPECT_FALSE(fs::exists(dir / "backup"));  // made with the first copy
        for (const std::string& f : std::vector<std::string>{"m/a.nif", "m/sub/b.nif", odd}) {
            const auto old = ReadFileBytes(dir / f);
            ASSERT_TRUE(backup.Keep(dir / f, f.substr(2), old));
            ASSERT_TRUE(backup.Placing(dir / f, Bytes("new " + f)));
            ASSERT_TRUE(ReplaceFileContents(dir / f, Bytes("new " + f)));
        }
    }
    // A second run into the same folder keeps the bytes it replaced beside the first
    // originals; bytes kept already are not copied again.
    {
        Backup again;
        ASSERT_TRUE(again.Open(dir / "backup"));
        EXPECT_EQ(again.Run(), 2u);
        ASSERT_TRUE(again.Keep(dir / "m/a.nif", "a.nif", Bytes("new m/a.nif")));
        ASSERT_TRUE(again.Placing(dir / "m/a.nif", Bytes("newer")));
        ASSERT_TRUE(ReplaceFileContents(dir / "m/a.nif", Bytes("newer")));
        ASSERT_TRUE(again.Keep(dir / "m/sub/b.nif", "sub/b.nif", Bytes("old m/sub/b.nif")));
    }
    EXPECT_EQ(ReadText(dir / "backup/a.nif"), "old m/a.nif");
    EXPECT_EQ(ReadText(dir / "backup/kelvane-run-2/a.nif"), "new m/a.nif");
    EXPECT_FALSE(fs::exists(dir / "backup/kelvane-run-2/sub/b.nif"));

    // b changed after the run: refused without --force; the others come back, a as the
    // last run found it.
    WriteFile(dir / "m/sub/b.nif", Bytes("edited by hand"));
    RestoreSummary r = RestoreBackup(dir / "backup", false);
    EXPECT_EQ(r.runs, 2u);
    EXPECT_EQ(r.restored, 2u);
    EXPECT_EQ(r.refused, 1u);
    EXPECT_TRUE(r.AnyFailed());
    EXPECT_EQ(ReadText(dir / "m/a.nif"), "new m/a.nif");
    EXPECT_EQ(ReadText(dir / odd), "old " + odd);
    EXPECT_EQ(ReadText(dir / "m/sub/b.nif"), "edited by hand");
    r = RestoreBackup(dir / "backup", true);
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(r.alreadyOriginal, 2u);
    EXPECT_FALSE(r.AnyFailed());
    EXPECT_EQ(ReadText(dir / "m/sub/b.nif"), "old m/sub/b.nif");
    // The first run's originals on request: a's bytes now are ones a run kept.
    r = RestoreBackup(dir / "backup", false, 1);
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(r.alreadyOriginal, 2u);
    EXPECT_EQ(ReadText(dir / "m/a.nif"), "old m/a.nif");
    EXPECT_TRUE(RestoreBackup(dir / "backup", false, 3).manifestBad);

    // A damaged copy or a manifest pointing out of its folder is refused.
    WriteFile(dir / "backup/kelvane-run-2/a.nif", Bytes("tampered"));
    std::ofstream(dir / "backup/kelvane-backup.txt", std::ios::app)
        << "original\t3\t" << Sha256Hex(Bytes("abc")) << "\t../escape.nif\t" << dir / "m/victim.nif"
        << "\n";
    WriteFile(dir / "escape.nif", Bytes("abc"));
    r = RestoreBackup(dir / "backup", true);
    EXPECT_EQ(r.failed, 2u);
    EXPECT_FALSE(fs::exists(dir / "m/victim.nif"));
    EXPECT_EQ(ReadText(dir / "m/a.nif"), "old m/a.nif");
    EXPECT_TRUE(RestoreBackup(dir / "m", false).manifestBad);
}

// A manifest of the first format (no run or folder records) is read as one run, and a
// run into it keeps its copies clear of the old ones.
TEST(SafeRun, BackupOfTheFirstFormatIsReadAndExtended) {
    TempDir dir;
    WriteFile(dir / "m/a.nif", Bytes("first"));
    WriteFile(dir / "backup/a.nif", Bytes("original"));
    std::ofstream(dir / "backup/kelvane-backup.txt", std::ios::binary)
        << "kelvane-backup\t1\noriginal\t8\t" << Sha256Hex(Bytes("original")) << "\ta.nif\t" << (dir / "m/a.nif")
        << "\nnew\t5\t" << Sha256Hex(Bytes("first")) << "\t" << (dir / "m/a.nif") << "\n";
    {
        Backup backup;  // closed before the restore reads its manifest (Windows shares no open file)
        ASSERT_TRUE(backup.Open(dir / "backup"));
        EXPECT_EQ(backup.Run(), 2u);
        const std::string place = backup.PlaceFor(dir / "m", "m");
        EXPECT_EQ(place, "m/");  // the top holds copies of a folder the manifest does not name
        ASSERT_TRUE(backup.Keep(dir / "m/a.nif", place + "a.nif", Bytes("first")));
    }
    EXPECT_EQ(ReadText(dir / "backup/a.nif"), "original");
    EXPECT_EQ(ReadText(dir / "backup/m/a.nif"), "first");
    const RestoreSummary first = RestoreBackup(dir / "backup", false, 1);
    EXPECT_EQ(first.restored, 1u) << (first.lines.empty() ? std::string() : first.lines[0]);
    EXPECT_EQ(ReadText(dir / "m/a.nif"), "original");
}

// The new bytes are in the manifest before they can be in place: a run killed just after a
// rename leaves a file that restore takes back without --force.
TEST(SafeRun, AKillJustAfterTheRenameLeavesTheFileRestorable) {
#ifdef _WIN32
    GTEST_SKIP() << "needs fork, which Windows does not have";
#else
    TempDir dir;
    const std::string mesh = dir / "m/a.nif";
    WriteFile(mesh, Bytes("old"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Backup backup;
        if (!backup.Open(dir / "bk")) ::_exit(2);
        PlacementSettings settings;
        settings.backup = &backup;
        settings.hooks.beforeRename = [&](const std::string& temp) {
            ::rename(temp.c_str(), mesh.c_str());
            ::_exit(9);  // killed between the rename and whatever follows it
        };
        PlaceResult(settings, mesh, "a.nif", Bytes("old"), Bytes("new"), 1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9);
    ASSERT_EQ(ReadText(mesh), "new");
    const RestoreSummary r = RestoreBackup(dir / "bk", false);
    EXPECT_EQ(r.restored, 1u);
    EXPECT_FALSE(r.AnyFailed()) << r.lines[0];
    EXPECT_EQ(ReadText(mesh), "old");
#endif
}

// The original's mode is on the temporary before its data is written, so the flush of the
// data finds it set (one flush takes both to the disk), in a save on its own and in a group.
TEST(SafeRun, ModeIsSetBeforeTheDataIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits";
#else
    TempDir dir;
    WriteFile(dir / "m.nif", Bytes("old"));
    ASSERT_EQ(::chmod((dir / "m.nif").c_str(), 0640), 0);
    std::vector<unsigned> modesWhenWritten;
    ReplaceHooks hooks;
    hooks.write = [&](int fd, const uint8_t* data, size_t size) {
        struct stat st {};
        ::fstat(fd, &st);
        modesWhenWritten.push_back(st.st_mode & 07777);
        return WriteAll(fd, data, size);
    };
    ASSERT_TRUE(ReplaceFileContents(dir / "m.nif", Bytes("new"), hooks));
    GroupedSaves grouped(true, hooks);
    StagedSave staged;
    std::string why;
    ASSERT_TRUE(grouped.Stage(dir / "m.nif", Bytes("newer"), true, hooks, &why, {}, staged)) << why;
    StagedSave* group[] = {&staged};
    grouped.Commit(group);
    EXPECT_TRUE(staged.placed);
    EXPECT_EQ(modesWhenWritten, (std::vector<unsigned>{0640, 0640}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "m.nif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadText(dir / "m.nif"), "newer");
#endif
}

// On a disk a staged save's flush starts when it is staged, not when its group commits; a
// save discarded while its flush is in hand waits for it before its temporary goes.
TEST(SafeRun, AStagedSaveIsFlushedAheadAndADiscardWaitsForItsFlush) {
    TempDir dir;
    if (IsMemoryBackedFolder(dir.str())) GTEST_SKIP() << "flushes in memory stay with the commit";
    WriteFile(dir / "a.nif", Bytes("old a"));
    WriteFile(dir / "b.nif", Bytes("old b"));
    std::mutex mutex;
    std::condition_variable changed;
    int flushesStarted = 0;
    bool release = false;
    ReplaceHooks hooks;
    hooks.syncFile = [&](int fd) {
        std::unique_lock lock(mutex);
        ++flushesStarted;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return SyncFile(fd);
    };
    GroupedSaves grouped(true, hooks);
    StagedSave a, b;
    std::string why;
    ASSERT_TRUE(grouped.Stage(dir / "a.nif", Bytes("new a"), true, hooks, &why, {}, a)) << why;
    ASSERT_TRUE(grouped.Stage(dir / "b.nif", Bytes("new b"), true, hooks, &why, {}, b)) << why;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return flushesStarted == 2; }))
            << "no flush started before the commit";
    }
    std::atomic<bool> discarded{false};
    std::thread discarding([&] {
        b.Discard();
        discarded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(discarded) << "the temporary went while its flush had it in hand";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    discarding.join();
    StagedSave* group[] = {&a};
    grouped.Commit(group);
    grouped.Drain();
    EXPECT_TRUE(a.placed) << a.error;
    EXPECT_EQ(ReadText(dir / "a.nif"), "new a");
    EXPECT_EQ(ReadText(dir / "b.nif"), "old b");
    for (const auto& e : fs::directory_iterator(PathFromUtf8(dir.str())))
        EXPECT_FALSE(IsSaveTemporaryName(PathToUtf8(e.path().filename()))) << e.path();
}

TEST(SafeRun, ReportIsOneJsonDocument) {
    RunReport run;
    run.version = "3.0.7";
    run.folders = {"/mods/a \"quoted\""};
    run.options = {{"Target", "SSE"}, {"Sub Directories", "Yes"}};
    run.logs = {"/mods/Kelvane.txt"};
    run.seconds = 1.25;
    std::vector<FileReport> files(2);
    files[0].path = "/mods/a/x.nif";
    files[0].load = "loaded";
    files[0].editionBefore = "LE";
    files[0].editionAfter = "SSE";
    files[0].verdict = FileVerdict::Converted;
    files[0].done = {{"Added tangents to shapes", {"Body\\1", "tab\there"}}};
    files[0].bytesBefore = 100;
    files[0].bytesAfter = 120;
    files[0].written = true;
    files[1].path = "/mods/a/y.nif";
    files[1].load = "damaged file";
    files[1].verdict = FileVerdict::Failed;
    files[1].reason = "cut short at byte 12";
    for (const auto& f : files) run.totals.Add(f.verdict);
    run.totals.found = 2;
    const test::Json doc = test::JsonReader::Parse(ReportJson(run, files));
    EXPECT_EQ(doc["kelvane"].text, "3.0.7");
    EXPECT_EQ(doc["run"]["folders"][0].text, "/mods/a \"quoted\"");
    EXPECT_EQ(doc["run"]["options"]["Target"].text, "SSE");
    EXPECT_EQ(doc["run"]["output"].kind, test::Json::Null);
    EXPECT_EQ(doc["run"]["totals"]["converted"].number, 1);
    EXPECT_EQ(doc["run"]["totals"]["failed"].number, 1);
    EXPECT_DOUBLE_EQ(doc["run"]["seconds"].number, 1.25);
    const test::Json& x = doc["files"][0];
    EXPECT_EQ(x["outcome"].text, "converted");
    EXPECT_EQ(x["done"]["Added tangents to shapes"][0].text, "Body\\1");
    EXPECT_EQ(x["done"]["Added tangents to shapes"][1].text, "tab?here");  // as the log shows it
    EXPECT_EQ(x["reason"].kind, test::Json::Null);
    EXPECT_TRUE(x["written"].boolean);
    EXPECT_EQ(doc["files"][1]["reason"].text, "cut short at byte 12");
    EXPECT_EQ(test::JsonReader::Parse(ReportJson(RunReport{}, {}))["files"].items.size(), 0u);

    EXPECT_EQ(TotalsText(run.totals, 1.25, false, false, 2), "1 converted, 0 unchanged, 0 skipped, 1 failed in 1.2 s");
    EXPECT_EQ(TotalsText(run.totals, 0, true, true, 1),
              "1 would be converted, 0 unchanged, 0 skipped, 1 failed in 0.0 s; interrupted after 1 of 2 files");
}
