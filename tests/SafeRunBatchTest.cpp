// Runs a modder can trust, on built mod folders: preview, output folder, backup and
// restore, nothing rewritten for nothing, the report, the summary and exit codes,
// interruptions, stale temporaries, links and read-only files, several folders.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "core/Backup.h"
#include "core/Batch.h"
#include "core/Platform.h"
#include "core/Runs.h"
#include "core/SafeSave.h"
#include "nif/Nodes.h"
#include "support/Corpus.h"
#include "support/Exec.h"
#include "support/Json.h"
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

const std::string kCorpus = kelvane::test::CorpusDir();

/// A small mod: old-edition meshes (one skinned) in the usual folders, a Special Edition
/// mesh, a damaged one and a file that is not a mesh.
void MakeMod(const std::string& mod) {
    const auto copy = [&](const std::string& from, const std::string& to) {
        WriteFile(mod + "/" + to, ReadFileBytes(kCorpus + "/" + from));
    };
    copy("le/malefeet_1.nif", "meshes/armor/iron/malefeet_1.nif");
    copy("le/cheesewedge01.nif", "meshes/clutter/cheesewedge01.nif");
    copy("le/eyeschild.nif", "meshes/actors/character/facegendata/eyeschild.nif");
    copy("sse/rocks01.nif", "meshes/clutter/rocks01.nif");
    auto bad = NodeFile(83);
    bad.resize(bad.size() - 12);
    WriteFile(mod + "/meshes/weapons/bad.nif", bad);
    WriteFile(mod + "/meshes/readme.txt", {'h', 'i'});
}

/// Every file under `root` (by its path below it, written with '/') with its bytes, inode
/// and modification time (on Windows the bytes and the modification time).
struct Snapshot {
    struct Entry {
        std::vector<uint8_t> bytes;
#ifdef _WIN32
        fs::file_time_type mtime;
        bool operator==(const Entry& o) const { return bytes == o.bytes && mtime == o.mtime; }
#else
        ino_t inode;
        struct timespec mtime;
        bool operator==(const Entry& o) const {
            return bytes == o.bytes && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec &&
                   mtime.tv_nsec == o.mtime.tv_nsec;
        }
#endif
    };
    std::map<std::string, Entry> files;
    explicit Snapshot(const std::string& root) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file() || e.is_symlink()) continue;
            const std::string key = e.path().generic_string().substr(root.size());
#ifdef _WIN32
            files[key] = {ReadFileBytes(e.path().string()), fs::last_write_time(e.path())};
#else
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            files[key] = {ReadFileBytes(e.path()), st.st_ino, st.st_mtim};
#endif
        }
    }
    bool operator==(const Snapshot& o) const { return files == o.files; }
};

std::map<std::string, std::vector<uint8_t>> Contents(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& [path, entry] : Snapshot(root).files) out[path] = entry.bytes;
    return out;
}

RunResult RunFolder(const std::string& folder, RunSettings settings, const std::string& log,
                    const OptimizerOptions& o = {}) {
    settings.folders = {folder};
    if (settings.logPath.empty()) settings.logPath = log;
    Silent observer;
    return OptimizeFolders(o, settings, observer);
}

/// Runs kelvane-cli in `dir` with `args`; the exit status, or -1 when it did not exit.
/// The standard output and error are in out.txt and err.txt, with LF line ends (Windows'
/// console text mode writes CR LF).
int Cli(const TempDir& dir, const std::string& args) {
    const int status =
        test::RunShell(test::InFolder(dir.str(), test::CliCommand() + " " + args + " > out.txt 2> err.txt"));
#ifdef _WIN32
    for (const char* name : {"out.txt", "err.txt"}) {
        std::string text = ReadText(dir / name);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        std::ofstream(dir / name, std::ios::binary) << text;
    }
#endif
    return status;
}

}  // namespace

TEST(SafeRunBatch, PreviewChangesNoByteAndNoTimeStamp) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    MakeMod(dir / "mod");
    WriteFile(dir / "mod/meshes/clutter/.kelvane-save-Xy12ab", {1});
    const Snapshot before(dir / "mod");
    RunSettings s;
    OptimizerOptions preview;
    preview.preview = true;
    s.backupDir = dir / "backup";  // a preview backs nothing up
    const RunResult r = RunFolder(dir / "mod", s, dir / "log.txt", preview);
    EXPECT_TRUE(Snapshot(dir / "mod") == before);
    EXPECT_FALSE(fs::exists(dir / "backup"));
    EXPECT_EQ(r.totals.converted, 3u);
    EXPECT_EQ(r.totals.skipped, 1u);
    EXPECT_EQ(r.totals.failed, 1u);
    const std::string log = ReadText(dir / "log.txt");
    EXPECT_NE(log.find("- Preview: Yes (no file is written)\r\n"), std::string::npos);
    EXPECT_NE(log.find("[INFO] Preview: the file would be saved ("), std::string::npos);
    EXPECT_NE(log.find("[INFO] A temporary file left by an interrupted run would be removed: '" +
                       dir / "mod/meshes/clutter/.kelvane-save-Xy12ab'"),
              std::string::npos);
    EXPECT_NE(log.find("[INFO] Preview: 3 converted, 0 unchanged, 1 skipped, 1 failed.\r\nProgram finished.\r\n"),
              std::string::npos);
}

TEST(SafeRunBatch, OutputFolderEqualsAnInPlaceRunAndLeavesTheInput) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    MakeMod(dir / "a");
    MakeMod(dir / "b");
    const Snapshot input(dir / "a");
    RunSettings out;
    out.outputDir = dir / "out";
    RunFolder(dir / "a", out, dir / "a.txt");
    EXPECT_TRUE(Snapshot(dir / "a") == input);
    RunFolder(dir / "b", {}, dir / "b.txt");
    EXPECT_EQ(Contents(dir / "out"), Contents(dir / "b"));  // every file, the readme and the damaged one too
    EXPECT_NE(Contents(dir / "out"), Contents(dir / "a"));

    // The output may not lie inside the folder it is made from.
    RunSettings inside;
    inside.outputDir = dir / "a/meshes/out";
    EXPECT_NE(RunFolder(dir / "a", inside, dir / "c.txt").usageError, "");
    EXPECT_FALSE(fs::exists(dir / "a/meshes/out"));
}

TEST(SafeRunBatch, BackupAndRestoreGiveBackTheOriginals) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    MakeMod(dir / "mod");
    const auto originals = Contents(dir / "mod");
    RunSettings s;
    s.backupDir = dir / "backup";
    const RunResult r = RunFolder(dir / "mod", s, dir / "log.txt");
    EXPECT_EQ(r.totals.converted, 3u);
    EXPECT_NE(Contents(dir / "mod"), originals);
    // Only the files rewritten are kept, at their paths below the folder.
    EXPECT_EQ(ReadFileBytes(dir / "backup/meshes/armor/iron/malefeet_1.nif"),
              originals.at("/meshes/armor/iron/malefeet_1.nif"));
    EXPECT_FALSE(fs::exists(dir / "backup/meshes/clutter/rocks01.nif"));
    EXPECT_FALSE(fs::exists(dir / "backup/meshes/weapons/bad.nif"));
    const RestoreSummary restored = RestoreBackup(dir / "backup", false);
    EXPECT_EQ(restored.restored, 3u);
    EXPECT_FALSE(restored.AnyFailed());
    EXPECT_EQ(Contents(dir / "mod"), originals);

    // The command line: a file edited after the run is refused without --force.
    TempDir cli;
    MakeMod(cli / "mod");
    const auto cliOriginals = Contents(cli / "mod");
    EXPECT_EQ(Cli(cli, "optimize mod --backup bk -q"), 1);  // the damaged file
    WriteFile(cli / "mod/meshes/clutter/cheesewedge01.nif", {1, 2, 3});
    EXPECT_EQ(Cli(cli, "restore bk"), 1);
    EXPECT_NE(ReadText(cli / "err.txt").find("cheesewedge01.nif' changed since the run; not restored"),
              std::string::npos);
    EXPECT_EQ(Cli(cli, "restore bk --force"), 0);
    EXPECT_EQ(Contents(cli / "mod"), cliOriginals);
}

// A backup folder used again keeps what each run replaced: after a mod is updated and
// converted again, restore gives back the update (the last original), and --run 1 the
// first version.
TEST(SafeRunBatch, AReusedBackupKeepsEveryOriginal) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    const auto v1 = ReadFileBytes(kCorpus + "/le/malefeet_1.nif");
    const auto v2 = ReadFileBytes(kCorpus + "/le/cheesewedge01.nif");
    WriteFile(dir / "mod/meshes/a.nif", v1);
    ASSERT_EQ(Cli(dir, "optimize mod --backup bk -q --no-log"), 0);
    const auto converted1 = ReadFileBytes(dir / "mod/meshes/a.nif");
    WriteFile(dir / "mod/meshes/a.nif", v2);  // version 2 of the mod installed over it
    ASSERT_EQ(Cli(dir, "optimize mod --backup bk -q --no-log"), 0);
    ASSERT_NE(ReadFileBytes(dir / "mod/meshes/a.nif"), v2);
    EXPECT_EQ(Cli(dir, "restore bk"), 0) << ReadText(dir / "err.txt");
    EXPECT_EQ(ReadFileBytes(dir / "mod/meshes/a.nif"), v2);
    EXPECT_NE(ReadText(dir / "out.txt").find("(the original run 2 kept)"), std::string::npos)
        << ReadText(dir / "out.txt");
    EXPECT_EQ(Cli(dir, "restore bk --run 1"), 0) << ReadText(dir / "err.txt");
    EXPECT_EQ(ReadFileBytes(dir / "mod/meshes/a.nif"), v1);
    // A run that replaces bytes kept before records them again, without a new copy.
    WriteFile(dir / "mod/meshes/a.nif", converted1);
    EXPECT_EQ(Cli(dir, "optimize mod --backup bk -q --no-log --target le"), 0);
    EXPECT_EQ(Cli(dir, "restore bk"), 0) << ReadText(dir / "err.txt");
    EXPECT_EQ(ReadFileBytes(dir / "mod/meshes/a.nif"), converted1);
}

// Runs over two folders into one backup folder: each folder gets its own place, so
// neither copy replaces the other, and the manifest names both folders.
TEST(SafeRunBatch, FoldersSharingABackupKeepTheirOwnCopies) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    const auto a = ReadFileBytes(kCorpus + "/le/malefeet_1.nif");
    const auto b = ReadFileBytes(kCorpus + "/le/cheesewedge01.nif");
    WriteFile(dir / "A/x.nif", a);
    WriteFile(dir / "B/x.nif", b);
    ASSERT_EQ(Cli(dir, "optimize A --backup BK -q --no-log"), 0);
    ASSERT_EQ(Cli(dir, "optimize B --backup BK -q --no-log"), 0);
    ASSERT_EQ(Cli(dir, "optimize A --backup BK -q --no-log --target le"), 0);  // A keeps its place
    EXPECT_EQ(ReadFileBytes(dir / "BK/x.nif"), a);
    EXPECT_EQ(ReadFileBytes(dir / "BK/B/x.nif"), b);
    const std::string manifest = ReadText(dir / "BK/kelvane-backup.txt");
    EXPECT_NE(manifest.find("folder\t\t" + (dir / "A")), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("folder\tB/\t" + (dir / "B")), std::string::npos) << manifest;
    EXPECT_EQ(Cli(dir, "restore BK --run 2"), 0) << ReadText(dir / "err.txt");
    EXPECT_EQ(ReadFileBytes(dir / "B/x.nif"), b);
    EXPECT_EQ(Cli(dir, "restore BK --run 1"), 0) << ReadText(dir / "err.txt");
    EXPECT_EQ(ReadFileBytes(dir / "A/x.nif"), a);
}

// The backup folder and its manifest appear with the first original copied into them: a
// run over a missing folder, or one that rewrites nothing, leaves no trace.
TEST(SafeRunBatch, BackupFolderAppearsWithItsFirstCopy) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    RunSettings s;
    s.backupDir = dir / "bk";
    RunFolder(dir / "missing", s, dir / "log.txt");
    EXPECT_FALSE(fs::exists(dir / "bk"));
    WriteFile(dir / "sse/a.nif", ReadFileBytes(kCorpus + "/sse/rocks01.nif"));
    EXPECT_EQ(RunFolder(dir / "sse", s, dir / "log.txt").totals.skipped, 1u);
    EXPECT_FALSE(fs::exists(dir / "bk"));
    WriteFile(dir / "file", {1});
    s.backupDir = dir / "file/bk";
    EXPECT_NE(RunFolder(dir / "sse", s, dir / "log.txt").setupError, "");
}

// With an output folder, a file that cannot be copied there (a folder in its way) is a
// failure of the run, whether it is a mesh left as it is or any other file: counted in the
// totals, in the report, on the terminal and in the exit status.
TEST(SafeRunBatch, EveryCopyIntoTheOutputIsAnOutcome) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    MakeMod(dir / "mod");
    fs::create_directories(dir / "out/meshes/clutter/rocks01.nif/in-the-way");
    fs::create_directories(dir / "out/meshes/readme.txt/in-the-way");
    EXPECT_EQ(Cli(dir, "optimize mod --output out --report run.json --log run.txt"), 1);
    const std::string out = ReadText(dir / "out.txt") + ReadText(dir / "err.txt");
    // The damaged mesh, the Special Edition mesh and the text file.
    EXPECT_NE(out.find("3 converted, 0 unchanged, 0 skipped, 3 failed"), std::string::npos) << out;
    EXPECT_NE(out.find("rocks01.nif"), std::string::npos) << out;
    EXPECT_NE(out.find("readme.txt"), std::string::npos) << out;
    const test::Json doc = test::JsonReader::Parse(ReadText(dir / "run.json"));
    EXPECT_EQ(doc["run"]["totals"]["found"].number, 6);
    EXPECT_EQ(doc["run"]["totals"]["failed"].number, 3);
    std::map<std::string, std::string> outcomes;
    for (const auto& f : doc["files"].items) outcomes[fs::path(f["path"].text).filename().string()] = f["outcome"].text;
    EXPECT_EQ(outcomes["rocks01.nif"], "failed");
    EXPECT_EQ(outcomes["readme.txt"], "failed");
    EXPECT_EQ(outcomes["bad.nif"], "failed");
    EXPECT_NE(ReadText(dir / "run.txt").find("[INFO] Totals: 3 converted, 0 unchanged, 0 skipped, 3 failed."),
              std::string::npos);
}

// A run holds a lock on the folder it writes: a second run over it at the same time says
// the folder is busy and touches nothing (not the first run's temporaries, not its log).
TEST(SafeRunBatch, ASecondRunOverAFolderInUseIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "the test holds the lock with flock";
#else
    TempDir dir;
    WriteFile(dir / "mod/a.nif", NodeFile(83));
    WriteFile(dir / "mod/.kelvane-save-AbC123", {1, 2});  // as if the other run were saving
    const int held = ::open((dir / "mod").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(Cli(dir, "optimize mod --log run.txt"), 1);
    EXPECT_NE(ReadText(dir / "err.txt").find("is being written by another run of Kelvane; nothing was done"),
              std::string::npos)
        << ReadText(dir / "err.txt");
    EXPECT_TRUE(fs::exists(dir / "mod/.kelvane-save-AbC123"));
    EXPECT_EQ(ReadFileBytes(dir / "mod/a.nif"), NodeFile(83));
    EXPECT_FALSE(fs::exists(dir / "run.txt"));
    EXPECT_EQ(Cli(dir, "optimize mod --dry-run --no-log"), 0);  // a preview writes nothing: not held up
    ::close(held);
    EXPECT_EQ(Cli(dir, "optimize mod --no-log"), 0);
    EXPECT_FALSE(fs::exists(dir / "mod/.kelvane-save-AbC123"));

    // The output folder of a run is its folder too.
    WriteFile(dir / "in/b.nif", NodeFile(83));
    fs::create_directories(dir / "out");
    const int out = ::open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(out, LOCK_EX), 0);
    EXPECT_EQ(Cli(dir, "optimize in --output out --no-log"), 1);
    EXPECT_FALSE(fs::exists(dir / "out/b.nif"));
    ::close(out);
#endif
}

// A killed run into an output folder leaves its temporaries there; the next run removes
// them, as a run in place does beside the meshes, and says so.
TEST(SafeRunBatch, TemporariesInTheOutputFolderAreRemoved) {
    TempDir dir;
    WriteFile(dir / "mod/meshes/a.nif", NodeFile(83));
    WriteFile(dir / "out/meshes/.kelvane-save-Xy7890", NodeFile(100));
    WriteFile(dir / "out/.kelvane-save-Qq1111", {1});
    EXPECT_EQ(Cli(dir, "optimize mod --output out --log run.txt"), 0);
    EXPECT_FALSE(fs::exists(dir / "out/meshes/.kelvane-save-Xy7890"));
    EXPECT_FALSE(fs::exists(dir / "out/.kelvane-save-Qq1111"));
    EXPECT_TRUE(fs::exists(dir / "out/meshes/a.nif"));
    EXPECT_NE(ReadText(dir / "run.txt").find("Removed a temporary file left by an interrupted run: '"),
              std::string::npos);
    EXPECT_NE(ReadText(dir / "out.txt").find("removed a temporary file left in the output folder"), std::string::npos);
}

TEST(SafeRunBatch, ASecondRunWritesNothing) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    fs::create_directories(dir / "mod");
    for (const char* edition : {"le", "sse"})
        fs::copy(kCorpus + "/" + edition, dir / ("mod/" + std::string(edition)), fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(dir / "mod"))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    RunSettings s;
    s.jobs = 3;
    const RunResult first = RunFolder(dir / "mod", s, dir / "1.txt");
    EXPECT_GT(first.totals.converted, 10u);
    EXPECT_EQ(first.totals.failed, 0u);
    const Snapshot after(dir / "mod");
    const RunResult second = RunFolder(dir / "mod", s, dir / "2.txt");
    EXPECT_EQ(second.totals.converted, 0u);
    EXPECT_EQ(second.totals.skipped, first.totals.found);
    EXPECT_TRUE(Snapshot(dir / "mod") == after);

    // A file whose new bytes equal its old ones is not written: inode and time stay.
    TempDir same;
    WriteFile(same / "m/a.nif", NodeFile(83));
    OptimizerOptions o;
    o.folder = same / "m";
    BatchConfig config;
    config.logPath = same / "log.txt";
    config.steps.convert = [](NifDocument&, OptimizeResult&, const OptimizerOptions&) {};  // nothing to do
    Silent observer;
    OptimizeFolder(o, observer, config);  // stamps the export text
    const Snapshot stamped(same / "m");
    const BatchSummary again = OptimizeFolder(o, observer, config);
    EXPECT_EQ(again.unchanged, 1u);
    EXPECT_TRUE(Snapshot(same / "m") == stamped);
    EXPECT_NE(ReadText(same / "log.txt").find("[INFO] Unchanged: the new bytes equal the old ones; file not written."),
              std::string::npos);
    EXPECT_FALSE(again.files.at(0).written);
}

TEST(SafeRunBatch, ReportParsesAndMatchesTheLog) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    MakeMod(dir / "mod");
    EXPECT_EQ(Cli(dir, "optimize mod --report report.json --log run.txt"), 1);
    const test::Json doc = test::JsonReader::Parse(ReadText(dir / "report.json"));
    const std::string log = ReadText(dir / "run.txt");
    const test::Json& run = doc["run"];
    EXPECT_EQ(doc["kelvane"].text, "3.0.7");
    EXPECT_EQ(run["folders"][0].text, "mod");
    EXPECT_EQ(run["options"]["targetGame"].text, "SSE");
    EXPECT_EQ(run["options"]["preview"].text, "No");
    EXPECT_EQ(run["options"]["headParts"].text, "Auto");
    EXPECT_NE(log.find("- Head Parts Only: Auto\r\n"), std::string::npos);
    EXPECT_EQ(run["logs"][0].text, "run.txt");
    // Each value of a choice as the log gives it, not the option's label.
    for (const auto& [flag, word] : {std::pair{"on", "Yes"}, {"off", "No"}}) {
        Cli(dir, std::string("optimize mod --dry-run --no-log --report choice.json --head-parts ") + flag);
        EXPECT_EQ(test::JsonReader::Parse(ReadText(dir / "choice.json"))["run"]["options"]["headParts"].text, word);
    }
    EXPECT_FALSE(run["interrupted"].boolean);
    const test::Json& t = run["totals"];
    const std::string totals = "[INFO] Totals: " + std::to_string(int(t["converted"].number)) + " converted, " +
                               std::to_string(int(t["unchanged"].number)) + " unchanged, " +
                               std::to_string(int(t["skipped"].number)) + " skipped, " +
                               std::to_string(int(t["failed"].number)) + " failed.";
    EXPECT_NE(log.find(totals), std::string::npos) << totals;
    EXPECT_EQ(doc["files"].items.size(), size_t(t["found"].number));
    std::map<std::string, const test::Json*> byName;
    for (const auto& f : doc["files"].items) {
        byName[fs::path(f["path"].text).filename().string()] = &f;
        // Every file of the report is in the log, with the lists the report names.
        const size_t at = log.find("'" + f["path"].text + "'");
        ASSERT_NE(at, std::string::npos) << f["path"].text;
        const std::string section = log.substr(at, log.find(std::string(70, '-'), at) - at);
        for (const auto& [list, names] : f["done"].members) {
            EXPECT_NE(section.find("[INFO] " + list + ":\r\n"), std::string::npos) << list;
            for (const auto& name : names.items) EXPECT_NE(section.find("- " + name.text + "\r\n"), std::string::npos);
        }
        if (f["outcome"].text == "failed") { EXPECT_NE(section.find(f["reason"].text), std::string::npos); }
    }
    const test::Json& feet = *byName.at("malefeet_1.nif");
    EXPECT_EQ(feet["outcome"].text, "converted");
    EXPECT_EQ(feet["editionBefore"].text, "LE");
    EXPECT_EQ(feet["editionAfter"].text, "SSE");
    EXPECT_TRUE(feet["written"].boolean);
    EXPECT_EQ(feet["bytesBefore"].number, 21118);
    EXPECT_EQ(feet["bytesAfter"].number, double(fs::file_size(dir / "mod/meshes/armor/iron/malefeet_1.nif")));
    EXPECT_EQ(feet["notes"][0].text, "Skinned mesh: Cleaning up skin data and calculating bounds.");
    const test::Json& rocks = *byName.at("rocks01.nif");
    EXPECT_EQ(rocks["outcome"].text, "skipped");
    EXPECT_EQ(rocks["editionBefore"].text, "SSE");
    EXPECT_FALSE(rocks["written"].boolean);
    const test::Json& bad = *byName.at("bad.nif");
    EXPECT_EQ(bad["outcome"].text, "failed");
    EXPECT_EQ(bad["load"].text, "damaged file");
    EXPECT_EQ(bad["reason"].text.substr(0, 18), "cut short at byte ");
}

TEST(SafeRunBatch, SummaryLineAndExitCodes) {
    KELVANE_NEED_CORPUS();
    TempDir dir;
    WriteFile(dir / "good/a.nif", NodeFile(83));
    MakeMod(dir / "mod");
    fs::create_directories(dir / "textures");
    const struct {
        std::string args;
        int status;
        std::string out;  ///< the start of the standard output
    } rows[] = {
        {"optimize good", 0, "1 converted, 0 unchanged, 0 skipped, 0 failed in "},
        {"optimize good", 0, "0 converted, 0 unchanged, 1 skipped, 0 failed in "},
        {"optimize mod --dry-run --report r.json", 1, "3 would be converted, 0 unchanged, 1 skipped, 1 failed in "},
        {"optimize mod -q", 1, ""},
        {"optimize mod --no-such-option", 2, ""},
        {"optimize mod --smooth-normals=500", 2, ""},
        {"optimize no-such-folder", 2, ""},
        {"optimize mod --output mod/out", 2, ""},
        {"frobnicate", 2, ""},
        {"--version", 0, "kelvane-cli 3.0.7\nLicence: MIT"},
        // The scan ends as optimize does, with one line of totals, also without a log.
        {"scan-textures textures --no-log", 0, "No texture files (*.dds, *.tga) found in 'textures' in "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Cli(dir, row.args), row.status) << row.args;
        EXPECT_EQ(ReadText(dir / "out.txt").substr(0, row.out.size()), row.out) << row.args;
    }
    Cli(dir, "optimize mod --dry-run --report r.json");
    EXPECT_NE(ReadText(dir / "out.txt").find("; log: Kelvane.txt; report: r.json\n"), std::string::npos);
    EXPECT_NE(ReadText(dir / "err.txt").find(test::Native("mod/meshes/weapons/bad.nif") + ": cut short at byte "),
              std::string::npos);
    // A log that could not be made is named as the error it is, never as the run's log.
    EXPECT_EQ(Cli(dir, "optimize good --log no-such-folder/run.txt"), 1);
    EXPECT_EQ(ReadText(dir / "out.txt").find("log:"), std::string::npos) << ReadText(dir / "out.txt");
    EXPECT_NE(ReadText(dir / "err.txt").find("the log 'no-such-folder/run.txt': "), std::string::npos)
        << ReadText(dir / "err.txt");
    // A texture the Special Edition may reject is a finding.
    WriteFile(dir / "textures/fake.dds", {'<', 'h', 't', 'm', 'l', '>'});
    EXPECT_EQ(Cli(dir, "scan-textures textures --no-log"), 1);
    const std::string scan = ReadText(dir / "out.txt");
    EXPECT_NE(scan.find("The following texture files might not work in SSE:\n" + test::Native("textures/fake.dds") +
                        "\n- Not a DDS file.\n1 texture scanned, 1 with issues in "),
              std::string::npos)
        << scan;
    // -v prints the files' log lines as they come.
    EXPECT_EQ(Cli(dir, "optimize mod --dry-run -v -j 1"), 1);
    EXPECT_NE(ReadText(dir / "out.txt").find("[INFO] Left as it is: the file is SSE; this run converts LE to SSE.\n"),
              std::string::npos);
}

TEST(SafeRunBatch, TerminationMidRunLeavesNoTemporary) {
#ifdef _WIN32
    GTEST_SKIP() << "SIGTERM and SIGHUP are Linux's; Ctrl-C on Windows is tried under Wine by scripts/test-windows.sh";
#else
    // SIGTERM and SIGHUP while the run is certainly in the middle: it prints every file's
    // lines (-v) into a pipe this test does not read, so it cannot get past the pipe's
    // capacity (64 KiB, a few hundred of the 1,200 files) before the signal has come. Each
    // run stops between files, says so, ends with 128 + the signal, leaves no temporary,
    // and every mesh is whole (old or new bytes).
    const auto original = NodeFile(83);
    for (int trial = 0; trial < 4; ++trial) {
        TempDir dir;
        for (int i = 0; i < 1200; ++i)
            WriteFile(dir / ("mod/d" + std::to_string(i / 100) + "/m" + std::to_string(i) + ".nif"), original);
        const int signal = trial % 2 ? SIGHUP : SIGTERM;
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.str().c_str()) != 0) ::_exit(99);
            ::close(out[0]);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(KELVANE_CLI_PATH, KELVANE_CLI_PATH, "optimize", "mod", "-v", "-j", trial < 2 ? "1" : "2",
                    static_cast<char*>(nullptr));
            ::_exit(98);
        }
        ::close(out[1]);
        // The log exists once the run has started, its signal handlers in place.
        for (int wait = 0; wait < 20000 && !fs::exists(dir / "Kelvane.txt"); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid, signal);
        // Only now may the run go on past its output.
        char buf[4096];
        while (::read(out[0], buf, sizeof buf) > 0) {}
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "trial " << trial;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << "trial " << trial;
        const std::string log = ReadText(dir / "Kelvane.txt");
        EXPECT_NE(log.find("[INFO] Interrupted after "), std::string::npos) << "trial " << trial;
        EXPECT_NE(log.find("Program finished."), std::string::npos) << "trial " << trial;
        size_t old = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "mod")) {
            if (!e.is_regular_file()) continue;
            EXPECT_FALSE(IsSaveTemporaryName(e.path().filename())) << e.path();
            const auto bytes = ReadFileBytes(e.path());
            NifDocument doc;
            EXPECT_TRUE(bytes == original || doc.Load(bytes) == kLoadOk) << e.path();
            old += bytes == original;
        }
        EXPECT_GT(old, 0u) << "trial " << trial << ": the run was not stopped before its end";
    }
#endif
}

TEST(SafeRunBatch, OneJobStartsFewThreads) {
#ifndef __linux__
    GTEST_SKIP() << "threads are counted in /proc/self/task";
#else
    // One job over more files than a group holds: the committing thread and, on a disk,
    // the flushes that keep up with one worker; not a pool sized for every core.
    const auto threads = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
        return n;
    };
    struct Counting : test::Silent {
        std::function<size_t()> count;
        size_t most = 0;
        void FileDone(size_t, size_t, const std::string&, FileOutcome) override { most = std::max(most, count()); }
    };
    for (const bool onDisk : {true, false}) {
        if (!onDisk && !fs::is_directory("/dev/shm")) continue;
        const TempDir dir("kelvane-test", onDisk ? fs::temp_directory_path() : fs::path("/dev/shm"));
        if (!dir.Made()) continue;
        for (int i = 0; i < 150; ++i) WriteFile(dir / ("m/" + std::to_string(i) + ".nif"), NodeFile(83));
        OptimizerOptions o;
        o.folder = dir / "m";
        o.writeLog = false;
        BatchConfig config;
        config.jobs = 1;
        Counting observer;
        observer.count = threads;
        const size_t before = threads();
        const BatchSummary summary = OptimizeFolder(o, observer, config);
        EXPECT_EQ(summary.saved, 150u);
        // The committing thread, and on a disk the seven that flush beside it.
        const size_t allowed = IsMemoryBackedFolder(dir / "m") ? 1 : 8;
        EXPECT_LE(observer.most, before + allowed) << dir.str();
    }
#endif
}

TEST(SafeRunBatch, LinksAndReadOnlyFilesAreReported) {
#ifdef _WIN32
    GTEST_SKIP() << "needs symbolic links, which Wine cannot make";
#else
    TempDir dir;
    WriteFile(dir / "mod/a.nif", NodeFile(83));
    WriteFile(dir / "mod/ro.nif", NodeFile(83));
    WriteFile(dir / "elsewhere/x.nif", NodeFile(83));
    ::chmod((dir / "mod/ro.nif").c_str(), 0444);
    fs::create_hard_link(dir / "mod/a.nif", dir / "shared.nif");
    fs::create_symlink(dir / "elsewhere/x.nif", dir / "mod/link.nif");
    fs::create_directory_symlink(dir / "elsewhere", dir / "mod/linked");
    const auto ro = ReadFileBytes(dir / "mod/ro.nif");
    const auto shared = ReadFileBytes(dir / "shared.nif");
    RunSettings s;
    s.reportPath = dir / "r.json";
    const RunResult r = RunFolder(dir / "mod", s, dir / "log.txt");
    EXPECT_EQ(r.totals.skipped, 3u);
    EXPECT_EQ(r.totals.converted, 1u);
    const std::string log = ReadText(dir / "log.txt");
    const std::string m = dir / "mod/";
    EXPECT_NE(log.find("Skipping '" + m + "linked': a symbolic link to a folder; links are not followed."),
              std::string::npos);
    EXPECT_NE(log.find("Skipping '" + m + "link.nif': a symbolic link; links are not followed."), std::string::npos);
    EXPECT_NE(log.find("Skipping '" + m + "ro.nif': read-only (--force rewrites it)."), std::string::npos);
    EXPECT_NE(log.find("[INFO] The file had 2 names (hard links); the rewrite gave this one its own copy"),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir / "mod/ro.nif"), ro);
    EXPECT_EQ(ReadFileBytes(dir / "shared.nif"), shared);  // split from the rewritten name
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere/x.nif"), ReadFileBytes(dir / "shared.nif"));
    const test::Json report = test::JsonReader::Parse(ReadText(dir / "r.json"));
    size_t skipped = 0;
    for (const auto& f : report["files"].items)
        if (f["outcome"].text == "skipped") {
            ++skipped;
            EXPECT_EQ(f["load"].text, "not read");
            EXPECT_NE(f["reason"].text, "");
        }
    EXPECT_EQ(skipped, 3u);
    // The rewrite's note is a warning in the report, in the same words without the log's mark.
    bool warned = false;
    for (const auto& f : report["files"].items)
        if (f["path"].text == m + "a.nif")
            warned = !f["warnings"].items.empty() &&
                     f["warnings"][0].text.rfind("The file had 2 names (hard links); the rewrite gave", 0) == 0;
    EXPECT_TRUE(warned);
    // Into an output folder a read-only original is only read.
    RunSettings out;
    out.outputDir = dir / "out";
    EXPECT_EQ(RunFolder(dir / "mod", out, dir / "log3.txt").totals.converted, 1u);  // ro.nif; a.nif is SSE now
    EXPECT_NE(ReadFileBytes(dir / "out/ro.nif"), ro);
    EXPECT_EQ(ReadFileBytes(dir / "mod/ro.nif"), ro);

    // --force rewrites the read-only file and keeps it read-only; --keep-links writes
    // through the hard link.
    fs::remove(dir / "shared.nif");
    WriteFile(dir / "mod2/b.nif", NodeFile(83));
    WriteFile(dir / "mod2/ro.nif", NodeFile(83));
    ::chmod((dir / "mod2/ro.nif").c_str(), 0444);
    fs::create_hard_link(dir / "mod2/b.nif", dir / "shared2.nif");
    OptimizerOptions f;
    f.force = true;
    f.keepLinks = true;
    EXPECT_EQ(RunFolder(dir / "mod2", {}, dir / "log2.txt", f).totals.converted, 2u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "mod2/ro.nif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(fs::hard_link_count(dir / "mod2/b.nif"), 2u);
    EXPECT_EQ(ReadFileBytes(dir / "shared2.nif"), ReadFileBytes(dir / "mod2/b.nif"));
    NifDocument doc;
    ASSERT_EQ(doc.Load(ReadFileBytes(dir / "shared2.nif")), kLoadOk);
    EXPECT_EQ(doc.header.version.streamVersion, 100u);
#endif
}

TEST(SafeRunBatch, StaleTemporaryIsRemovedByTheNextRun) {
    TempDir dir;
    WriteFile(dir / "mod/a.nif", NodeFile(83));
    WriteFile(dir / "mod/sub/.kelvane-save-Q1w2E3", std::vector<uint8_t>(1000, 7));
    const RunResult r = RunFolder(dir / "mod", {}, dir / "log.txt");
    EXPECT_FALSE(fs::exists(dir / "mod/sub/.kelvane-save-Q1w2E3"));
    EXPECT_EQ(r.staleTemporaries, std::vector<std::string>{dir / "mod/sub/.kelvane-save-Q1w2E3"});
    EXPECT_NE(ReadText(dir / "log.txt")
                  .find("[INFO] Removed a temporary file left by an interrupted run: '" +
                        dir / "mod/sub/.kelvane-save-Q1w2E3'"),
              std::string::npos);
}

TEST(SafeRunBatch, SeveralFoldersKeepTheirOwnLogs) {
    TempDir dir;
    WriteFile(dir / "one/mod/a.nif", NodeFile(83));
    WriteFile(dir / "two/mod/b.nif", NodeFile(83));
    WriteFile(dir / "three/c.nif", NodeFile(83));
    EXPECT_EQ(Cli(dir, "optimize one/mod two/mod three --dry-run"), 0);
    // (A listing names its files with the system's separator.)
    EXPECT_NE(ReadText(dir / "Kelvane (mod).txt").find(JoinPath("one/mod", "a.nif")), std::string::npos);
    EXPECT_NE(ReadText(dir / "Kelvane (mod (2)).txt").find(JoinPath("two/mod", "b.nif")), std::string::npos);
    EXPECT_NE(ReadText(dir / "Kelvane (three).txt").find(JoinPath("three", "c.nif")), std::string::npos);
    EXPECT_NE(ReadText(dir / "out.txt").find("3 would be converted"), std::string::npos);

    // One log for all, and one output folder per input folder.
    EXPECT_EQ(Cli(dir, "optimize one/mod two/mod three --log all.txt --output out"), 0);
    const std::string all = ReadText(dir / "all.txt");
    for (const std::string& f :
         {JoinPath("one/mod", "a.nif"), JoinPath("two/mod", "b.nif"), JoinPath("three", "c.nif")})
        EXPECT_NE(all.find(f), std::string::npos) << f;
    EXPECT_TRUE(fs::exists(dir / "out/mod/a.nif"));
    EXPECT_TRUE(fs::exists(dir / "out/mod (2)/b.nif"));
    EXPECT_TRUE(fs::exists(dir / "out/three/c.nif"));
}
