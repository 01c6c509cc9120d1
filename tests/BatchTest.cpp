// The batch run over folders of built files: the log byte for byte, listing, progress,
// cancel, failed saves, parallel runs and the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/AtomicWrite.h"
#include "core/Batch.h"
#include "core/FileList.h"
#include "core/LogFile.h"
#include "nif/Nodes.h"
#include "nif/Scene.h"
#include "optimize/Road.h"
#include "support/Corpus.h"
#include "support/Exec.h"
#include "support/NifBuilder.h"
#include "support/Scenes.h"
#include "support/TempFiles.h"

using namespace kelvane;
namespace fs = std::filesystem;
using kelvane::test::NifBuilder;
using kelvane::test::ReadFileBytes;

namespace {

using test::NodeFile;
using test::ReadText;
using test::TempDir;
using test::WriteFile;

/// A file with one root node, in the old edition (83) or the Special Edition (100).
std::vector<uint8_t> DamagedFile() {
    // The bytes go from the end, so the header still reads and block 0 is what comes up short. The
    // expected reason in EveryLineKindWithOptionsAndFailures shows it: the block needs bytes 119
    // to 199, the cut file ends at 195, so the full one had 207. The cut takes the 8 bytes after
    // the block and the last 4 of the block itself.
    auto bytes = NodeFile(83);
    bytes.erase(bytes.end() - 12, bytes.end());
    return bytes;
}

/// Sees the run as the window does: the same gauge arithmetic, every status text.
struct Recorder : RunObserver {
    // The tracker returns a value only while progress is open, so gauge and endGauge hold just
    // what a window would be told to show. An endGauge of -1 at the end of a test means the run
    // never closed its progress.
    ProgressTracker tracker;
    std::vector<int32_t> gauge;
    std::vector<std::string> status;
    std::vector<FileOutcome> outcomes;
    int32_t endGauge = -1;
    std::string endMessage = "(not ended)";
    int cancelAfter = -1;  ///< NotCancelled() turns false after this many files
    // Counted only when cancelAfter is zero or more, because the test in NotCancelled() stops at
    // its first half otherwise. With cancelAfter = 2 the first call gives 1 < 2, go on, and the
    // second 2 < 2, stop, so two files are worked on.
    int cancelChecks = 0;

    // The start text always takes status[0], so the text for the first file is status[1]; tests
    // index the list on that basis.
    void StartProgress(const std::string& m) override {
        tracker.Start();
        status.push_back(m.empty() ? "Processing..." : m);
    }
    void UpdateProgress(float p, const std::string& text) override {
        if (auto v = tracker.Update(p)) gauge.push_back(*v);
        status.push_back(text);
    }
    void EndProgress(const std::string& m) override {
        if (auto v = tracker.End()) endGauge = *v;
        endMessage = m;
    }
    // Only the outcome is kept. Its place in the vector is the order of reporting, which the tests
    // with several jobs compare with that of a single job.
    void FileDone(size_t, size_t, const std::string&, FileOutcome o) override { outcomes.push_back(o); }
    // Asked once after each file is worked on (its report may wait for its group's saves).
    bool NotCancelled() override { return cancelAfter < 0 || ++cancelChecks < cancelAfter; }
};

// The rule printed after the title, after the file count and after each file's entry in the log.
const std::string kHyphens(70, '-');

// The expected log head for a run with the default options; only the folder text and the file
// count vary. A test that changes an option listed here has to spell out its own head. The folder
// is printed exactly as the run was given it, so it may be relative or empty.
std::string OptionsHeader(const std::string& folder, size_t n) {
    return "==== Kelvane v3.0.7 by Darrowin ====\r\n" + kHyphens +
           "\r\n"
           "[INFO] Options:\r\n"
           "- Folder: '" +
           folder +
           "'\r\n"
           "- Sub Directories: Yes\r\n"
           "- Smooth Normals: No\r\n"
           "- Head Parts Only: Auto\r\n"
           "- Clean Skinning: Yes\r\n"
           "- Calc Bounds: Yes\r\n"
           "- Remove Parallax: Yes\r\n"
           "- Verify Saves: Yes\r\n"
           "- Target Game: SSE\r\n"
           "\r\n"
           "[INFO] " +
           std::to_string(n) + " file(s) were found.\r\n" + kHyphens + "\r\n";
}

/// The closing lines of a run's log: the totals, then "Program finished.".
std::string Closing(size_t converted, size_t unchanged, size_t skipped, size_t failed) {
    // The four counts cover files that were finished. A cancelled run puts one more line between
    // the totals and "Program finished.", so CancelAfterFileK writes its ending out in full.
    return "[INFO] Totals: " + std::to_string(converted) + " converted, " + std::to_string(unchanged) + " unchanged, " +
           std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed.\r\nProgram finished.\r\n";
}

// One run with everything it needs and everything it produced. Set options, config and observer
// between construction and Go(); summary and log mean nothing before Go() has returned.
struct BatchRun {
    OptimizerOptions options;
    BatchConfig config;
    Recorder observer;
    BatchSummary summary;
    std::string log;

    explicit BatchRun(const TempDir& dir, const std::string& folder = "meshes") {
        // An empty folder name must stay an empty text. Joined to dir it would name the temporary
        // folder itself, and EmptyFolderAndEmptyPath would test something else.
        options.folder = folder.empty() ? "" : dir / folder;
        config.logPath = dir / "Kelvane.txt";
    }
    // Reads the log back after the run, so it is for runs that write one. LogThatCannotBeCreated
    // calls OptimizeFolder itself for that reason.
    void Go() {
        summary = OptimizeFolder(options, observer, config);
        log = ReadText(config.logPath);
    }
};

}  // namespace

TEST(Batch, SampleLogByteForByte) {
    TempDir dir;
    WriteFile(dir / "meshes/rock01.nif", NodeFile(83));
    BatchRun run(dir);
    // Wraps the real conversion and adds one report by hand. The one-node file has no shape that
    // could need tangents, yet the log should show a list with a heading and a name.
    run.config.steps.convert = [](NifDocument& doc, OptimizeResult& r, const OptimizerOptions& o) {
        ConvertForTarget(doc, r, o);
        r.Report("tangents-added", "Rock01");
    };
    run.Go();
    const std::string path = dir / "meshes/rock01.nif";
    // Compared as a whole, so a changed space, line end or order fails the test. The lines end in
    // CR LF on every platform. In these expressions / binds tighter than +, so the path is joined
    // before the text around it.
    EXPECT_EQ(run.log, OptionsHeader(dir / "meshes", 1) + "Loading '" + path +
                           "'...\r\n"
                           "[INFO] Added tangents to shapes:\r\n"
                           "- Rock01\r\n"
                           "\r\n"
                           "[SUCCESS] Saved file.\r\n" +
                           kHyphens + "\r\n" + Closing(1, 0, 0, 0));

    // Saved in place for the Special Edition with the new export text.
    NifDocument doc;
    ASSERT_EQ(doc.Load(ReadFileBytes(path)), kLoadOk);
    // The file went in as stream version 83, so 100 read back from the same path shows both the
    // conversion and the save in place.
    EXPECT_EQ(doc.header.version.streamVersion, 100u);
    EXPECT_EQ(doc.header.exportText1, "Optimized with Kelvane v3.0.7.");
    // The status names the file without its folder, unlike the "Loading" line of the log.
    EXPECT_EQ(run.observer.status.back(), "'rock01.nif'...");
    EXPECT_EQ(run.observer.endMessage, "");
    EXPECT_FALSE(run.summary.AnyFailed());
}

// Four files whose names sort in the order of the expected log, one for each ending: a is saved, b
// fails to load, c is skipped, d fails to convert. A file that fails must not stop the ones after
// it.
TEST(Batch, EveryLineKindWithOptionsAndFailures) {
    TempDir dir;
    WriteFile(dir / "meshes/a.nif", NodeFile(83, "a"));
    WriteFile(dir / "meshes/b.nif", DamagedFile());
    WriteFile(dir / "meshes/c.nif", NodeFile(100));  // already Special Edition
    const auto cOriginal = ReadFileBytes(dir / "meshes/c.nif");
    WriteFile(dir / "meshes/d.nif", NodeFile(83, "d"));
    const auto dOriginal = ReadFileBytes(dir / "meshes/d.nif");
    BatchRun run(dir);
    // Smooth Angle and Smooth Seam Normals get their own lines in the log head only when Smooth
    // Normals is on; OptionsHeader has neither.
    run.options.smoothNormals = true;
    run.options.smoothAngle = 45;
    run.options.smoothSeamNormals = false;
    run.options.headParts = HeadPartsMode::On;
    run.options.removeParallax = false;
    // Returning true is what brings the "Skinned mesh" line into the log, even for a file that
    // holds nothing but a root node.
    run.config.steps.cleanSkinning = [](NifDocument&) { return true; };
    run.config.steps.convert = [](NifDocument& doc, OptimizeResult& r, const OptimizerOptions& o) {
        // The real conversion runs first because it sets versionMismatch and the new stream
        // version, and the lines below decide on both. For c it reports a mismatch, so the step
        // leaves without adding any report.
        ConvertForTarget(doc, r, o);
        if (r.versionMismatch) return;
        if (doc.header.version.streamVersion != 100) return;
        const std::string root = GetRootNode(doc)->name.text;
        if (root == "d") {
            // A shape name that holds a line break and text that reads like a log line of its own.
            // In the log both break characters must turn into '?', so the whole name stays inside
            // the [ERROR] line.
            r.shapesFailed = {"Body\r\n[SUCCESS] Saved file."};
            return;
        }
        r.dupesMadeUnique = true;
        // Listed out of order: the log follows the pass list.
        r.Report("parallax", "Q");
        r.Report("vertex-colors", "One");
        r.Report("vertex-colors", "Two");
        // The tab is a control character: the log shows '?' in its place, while the file's record
        // in the summary keeps the name as it was reported.
        r.Report("model-space-normals", "N\ttab");
        r.Report("partition-strips", "P");
        r.Report("tangents-added", "T\xE9");  // a Windows-1252 name
    };
    run.Go();

    const std::string m = dir / "meshes/";
    // The blocks follow the listing order a, b, c, d, each closed by the hyphen rule. Inside a's
    // block the lists come in a fixed order, not that of the Report calls: parallax was reported
    // first and is printed last. The two vertex colour reports are gathered under one heading.
    const std::string expected =
        "==== Kelvane v3.0.7 by Darrowin ====\r\n" + kHyphens + "\r\n[INFO] Options:\r\n- Folder: '" + dir / "meshes" +
        "'\r\n- Sub Directories: Yes\r\n- Smooth Normals: Yes\r\n- Smooth Angle: 45\r\n"
        "- Smooth Seam Normals: No\r\n- Head Parts Only: Yes\r\n- Clean Skinning: Yes\r\n- Calc Bounds: Yes\r\n"
        "- Remove Parallax: No\r\n- Verify Saves: Yes\r\n- Target Game: SSE\r\n\r\n[INFO] 4 file(s) were found.\r\n" +
        kHyphens + "\r\n" +
        // a: every result list, names made safe for the log
        "Loading '" + m + "a.nif'...\r\n" +
        "[INFO] One or more duplicate shapes have been renamed.\r\n"
        "[INFO] Removed vertex colors from shapes:\r\n- One\r\n- Two\r\n\r\n"
        "[INFO] Removed unnecessary normals and tangents from shapes:\r\n- N?tab\r\n\r\n"
        "[INFO] Triangulated skin partitions of shapes:\r\n- P\r\n\r\n"
        "[INFO] Added tangents to shapes:\r\n- T\xC3\xA9\r\n\r\n"
        "[INFO] Removed parallax from shapes:\r\n- Q\r\n\r\n"
        "[INFO] Skinned mesh: Cleaning up skin data and calculating bounds.\r\n"
        "[SUCCESS] Saved file.\r\n" +
        kHyphens + "\r\n" +
        // b: damaged, not saved, with the reason
        "Loading '" + m + "b.nif'...\r\n[ERROR] Failed to load '" + m +
        "b.nif': cut short at byte 195 (block 0 needs 80 bytes from byte 119).\r\n" + kHyphens + "\r\n" +
        // c: another edition than the run converts from: left as it is
        "Loading '" + m + "c.nif'...\r\n[INFO] NIF version doesn't match old Skyrim. Skipping conversion.\r\n" +
        "[INFO] Left as it is: the file is SSE; this run converts LE to SSE.\r\n" + kHyphens + "\r\n" +
        // d: a shape that cannot be converted: the file stays as it was
        "Loading '" + m +
        "d.nif'...\r\n[ERROR] Failed to convert shape 'Body??[SUCCESS] Saved file.'. File not saved.\r\n" + kHyphens +
        "\r\n" + Closing(1, 0, 1, 2);
    EXPECT_EQ(run.log, expected);
    // A conversion that fails comes before any save, so the file on disk keeps its old bytes.
    EXPECT_EQ(ReadFileBytes(dir / "meshes/d.nif"), dOriginal);
    // The summary keeps load and conversion failures apart; the closing line of the log adds them
    // up to "2 failed".
    EXPECT_EQ(run.summary.loadFailed, 1u);
    EXPECT_EQ(run.summary.convertFailed, 1u);
    EXPECT_EQ(run.summary.saved, 1u);
    EXPECT_EQ(run.summary.skipped, 1u);
    // The mismatched file is not re-saved.
    EXPECT_EQ(ReadFileBytes(dir / "meshes/c.nif"), cOriginal);

    // The report's records come from the same values the log was made from.
    ASSERT_EQ(run.summary.files.size(), 4u);
    // The records follow the listing, so index 0 to 3 are a to d.
    const FileReport& a = run.summary.files[0];
    // Raw names: the tab and the single byte E9 are still there, although the log printed "N?tab"
    // and the two-byte UTF-8 form. Making names fit for the log is done when the log is written,
    // not when a report is stored.
    const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
        {"Removed vertex colors from shapes", {"One", "Two"}},
        {"Removed unnecessary normals and tangents from shapes", {"N\ttab"}},
        {"Triangulated skin partitions of shapes", {"P"}},
        {"Added tangents to shapes", {"T\xE9"}},
        {"Removed parallax from shapes", {"Q"}}};
    EXPECT_EQ(a.done, lists);
    // The last note comes from smoothNormals being on. It is in the record only; the expected log
    // above has no such line.
    EXPECT_EQ(a.notes, (std::vector<std::string>{"One or more duplicate shapes have been renamed.",
                                                 "Skinned mesh: Cleaning up skin data and calculating bounds.",
                                                 "Normals and tangents recomputed."}));
    EXPECT_EQ(a.reason, "");
    EXPECT_EQ(run.summary.files[1].reason, "cut short at byte 195 (block 0 needs 80 bytes from byte 119)");
    EXPECT_EQ(run.summary.files[2].verdict, FileVerdict::Skipped);
    // The reason also keeps the line break of the name, so whoever prints it has to treat it as
    // raw text.
    EXPECT_EQ(run.summary.files[3].reason, "shape 'Body\r\n[SUCCESS] Saved file.' could not be converted");
    EXPECT_TRUE(run.summary.files[3].done.empty());
}

TEST(Batch, EmptyFolderAndEmptyPath) {
    TempDir dir;
    fs::create_directories(dir / "meshes");
    BatchRun run(dir);
    run.Go();
    // With no file found the log still gets its head, the totals and the closing line, and no
    // hyphen rule beyond the one that ends the head.
    EXPECT_EQ(run.log, OptionsHeader(dir / "meshes", 0) + Closing(0, 0, 0, 0));
    EXPECT_EQ(run.observer.status, std::vector<std::string>{"Processing..."});
    // Ending the progress fills the gauge even though no file ever moved it.
    EXPECT_EQ(run.observer.endGauge, 10000);
    EXPECT_EQ(run.observer.endMessage, "");  // "Ready!"

    // An empty folder text lists nothing, never the working directory.
    WriteFile(dir / "cwd/here.nif", NodeFile(83));
    const auto before = ReadFileBytes(dir / "cwd/here.nif");
    const fs::path old = fs::current_path();
    // The working directory belongs to the whole process. It is put back right after the run,
    // before any check, so that a failing check cannot leave later tests in this folder.
    fs::current_path(dir / "cwd");
    BatchRun empty(dir, "");
    empty.Go();
    fs::current_path(old);
    // here.nif lies in the working directory, so a listing that took an empty text for "." would
    // find 1 file, convert it and change its bytes.
    EXPECT_EQ(empty.summary.filesFound, 0u);
    EXPECT_EQ(empty.log, OptionsHeader("", 0) + Closing(0, 0, 0, 0));
    EXPECT_EQ(ReadFileBytes(dir / "cwd/here.nif"), before);
}

TEST(Batch, ListingOrderMasksAndTerrainFlag) {
    TempDir dir;
    // Nine files, seven of which count: the endings match in either case (A.NIF, y.BTO) and a
    // leading dot hides nothing. notes.txt has another ending, and the file called just "nif" has
    // no dot before it.
    for (const char* f : {"meshes/b.nif", "meshes/A.NIF", "meshes/.hidden.nif", "meshes/x.btr", "meshes/y.BTO",
                          "meshes/sub/c.nif", "meshes/sub/deeper/d.bto", "meshes/notes.txt", "meshes/nif"})
        WriteFile(dir / f, NodeFile(83));
    std::vector<bool> seen;
    BatchRun run(dir);
    run.config.steps.convert = [&](NifDocument& doc, OptimizeResult& r, const OptimizerOptions& o) {
        // Noted before the conversion runs, so the flag must be set by the time this step is
        // called. The order of the entries is the order of the files.
        seen.push_back(doc.terrainFile);
        ConvertForTarget(doc, r, o);
    };
    run.Go();
    const std::string m = dir / "meshes/";
    // The masks are listed one after another: every .nif, then .btr, then .bto. Within one mask
    // the files of subfolders come before those of the folder itself, which is why sub/c.nif leads
    // and sub/deeper/d.bto precedes y.BTO. Within a folder the names are sorted, the dot before
    // the letters.
    EXPECT_EQ(ListMeshFiles(run.options),
              (std::vector<std::string>{m + test::Native("sub/c.nif"), m + ".hidden.nif", m + "A.NIF", m + "b.nif",
                                        m + "x.btr", m + test::Native("sub/deeper/d.bto"), m + "y.BTO"}));
    // The first four files are .nif and the last three .btr or .bto, so the flag follows the
    // file's ending; every file here has the same contents.
    EXPECT_EQ(seen, (std::vector<bool>{false, false, false, false, true, true, true}));

    run.options.subDirs = false;
    EXPECT_EQ(ListMeshFiles(run.options),
              (std::vector<std::string>{m + ".hidden.nif", m + "A.NIF", m + "b.nif", m + "x.btr", m + "y.BTO"}));
}

TEST(Batch, ListingNeverFollowsLinks) {
    TempDir dir;
    WriteFile(dir / "meshes/own.nif", NodeFile(83));
    WriteFile(dir / "elsewhere/victim.nif", NodeFile(83));
    const auto victim = ReadFileBytes(dir / "elsewhere/victim.nif");
    std::error_code linkError;  // Wine, for one, makes no symbolic links
    fs::create_directory_symlink(dir / "elsewhere", dir / "meshes/outside", linkError);
    if (linkError) GTEST_SKIP() << "no symbolic links here: " << linkError.message();
    fs::create_symlink(dir / "elsewhere/victim.nif", dir / "meshes/link.nif");
    // A link back to its own parent: a listing that went through it would find own.nif again at
    // every level.
    fs::create_directory_symlink(dir / "meshes", dir / "meshes/loop");
    // The target is relative to the folder holding the link, so this one leads to the top of the
    // temporary folder and from there to both elsewhere and meshes.
    fs::create_directory_symlink("..", dir / "meshes/up");
    BatchRun run(dir);
    run.Go();
    EXPECT_EQ(ListMeshFiles(run.options), std::vector<std::string>{dir / "meshes/own.nif"});
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere/victim.nif"), victim);
    // Had link.nif been taken as a file to save, the replacement would have put a plain file where
    // the link was, or changed the file it points to.
    EXPECT_TRUE(fs::is_symlink(dir / "meshes/link.nif"));

    // A folder given through a link is the user's choice and is listed.
    EXPECT_EQ(ListFiles(dir / "meshes/outside", {"*.nif"}, true),
              std::vector<std::string>{dir / "meshes/outside/victim.nif"});
}

TEST(Batch, GaugeValuesForThreeAndSixFiles) {
    // Each value is the whole percent times 100 plus 1, held at 10000. For three files 33.3 gives
    // 3301, 66.7 gives 6601, and 100 would give 10001 and is held. The sixth of six files shows
    // 9901 because the percent passed for it comes out a little under 100 and is cut to 99; only
    // EndProgress then fills the gauge.
    for (const auto& [n, values] : std::vector<std::pair<int, std::vector<int32_t>>>{
             {3, {3301, 6601, 10000}}, {6, {1601, 3301, 5001, 6601, 8301, 9901}}}) {
        TempDir dir;
        for (int i = 0; i < n; ++i) WriteFile(dir / ("meshes/m" + std::to_string(i) + ".nif"), NodeFile(83));
        BatchRun run(dir);
        run.Go();
        EXPECT_EQ(run.observer.gauge, values) << n << " files";
        EXPECT_EQ(run.observer.endGauge, 10000);
        EXPECT_EQ(run.observer.status[1], "'m0.nif'...");
    }
}

TEST(Batch, ProgressTrackerStack) {
    ProgressTracker t;
    // Before Start() both calls return no value, which is what keeps a Recorder from noting
    // anything outside a run.
    EXPECT_FALSE(t.Update(50).has_value());
    EXPECT_FALSE(t.End().has_value());
    EXPECT_TRUE(t.Start());
    EXPECT_FALSE(t.Start());  // a second start while open does nothing
    // The added 1 means that an open gauge is never at 0.
    EXPECT_EQ(t.Update(0.0f), 1);
    EXPECT_EQ(t.Update(99.99f), 9901);  // the whole percent is taken first
    // 250 would come to 25001; the result is held at the top of the scale.
    EXPECT_EQ(t.Update(250.0f), 10000);
    EXPECT_EQ(t.End(), 10000);
    EXPECT_FALSE(t.Active());
}

TEST(Batch, CancelAfterFileK) {
    TempDir dir;
    for (int i = 0; i < 4; ++i) WriteFile(dir / ("meshes/m" + std::to_string(i) + ".nif"), NodeFile(83));
    const auto untouched = ReadFileBytes(dir / "meshes/m2.nif");
    BatchRun run(dir);
    // The run stops after m0.nif and m1.nif, so m2.nif is the first file that must keep its old
    // bytes.
    run.observer.cancelAfter = 2;
    run.Go();
    const std::string m = dir / "meshes/";
    std::string expected = OptionsHeader(dir / "meshes", 4);
    for (int i = 0; i < 2; ++i)
        expected +=
            "Loading '" + m + "m" + std::to_string(i) + ".nif'...\r\n[SUCCESS] Saved file.\r\n" + kHyphens + "\r\n";
    // The totals count the two finished files only; the two never reached show up in the extra
    // line and in none of the four counts.
    EXPECT_EQ(run.log, expected +
                           "[INFO] Totals: 2 converted, 0 unchanged, 0 skipped, 0 failed.\r\n"
                           "[INFO] Interrupted after 2 of 4 files; the files not reached are as they were.\r\n"
                           "Program finished.\r\n");
    EXPECT_TRUE(run.summary.cancelled);
    EXPECT_EQ(run.summary.filesDone, 2u);
    EXPECT_EQ(ReadFileBytes(dir / "meshes/m2.nif"), untouched);
    // A cancelled run closes its progress as a finished one does, so the gauge ends full although
    // only half the files were done.
    EXPECT_EQ(run.observer.endGauge, 10000);
}

// The hooks stand in for single system calls of a save, so a refused or full disk can be played
// through without one. The reason in the log is the system's text for errno followed by the step
// that failed in brackets.
TEST(Batch, FailedSaveLeavesOriginalIntact) {
    struct Case {
        const char* name;
        ReplaceHooks hooks;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"temporary cannot be created",
         [] {
             ReplaceHooks h;
             // Behaves like a failed open: -1 as the descriptor, with errno telling why. No
             // temporary exists in this case, so there is nothing to clear away.
             h.createTemp = [](std::string&) {
                 errno = EACCES;
                 return -1;
             };
             return h;
         }(),
         "Permission denied (creating a temporary file)"},
        {"write fails part-way",
         [] {
             ReplaceHooks h;
             // Really writes half of the data, so that a partly filled temporary exists when the
             // save gives up. errno is set after the write, which could change it, and the result
             // is false whatever the write returned.
             h.write = [](int fd, const uint8_t* data, size_t size) {
                 const bool half = ::write(fd, data, size / 2) >= 0;
                 errno = ENOSPC;
                 return half && false;
             };
             return h;
         }(),
         "No space left on device (writing)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "meshes/m.nif", NodeFile(83));
        const auto original = ReadFileBytes(dir / "meshes/m.nif");
        BatchRun run(dir);
        run.config.saveHooks = c.hooks;
        run.Go();
        // The reason is followed by a full stop and the rule, so nothing else may be logged
        // between the failure and the end of the file's entry.
        EXPECT_NE(run.log.find("Loading '" + dir / "meshes/m.nif" + "'...\r\n[ERROR] Failed to save file: " + c.reason +
                               ".\r\n" + kHyphens),
                  std::string::npos)
            << c.name << run.log;
        EXPECT_EQ(ReadFileBytes(dir / "meshes/m.nif"), original) << c.name;
        // Counts the entries of the folder: only m.nif may be left, so the half-written temporary
        // has to be gone.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "meshes"), fs::directory_iterator()), 1) << c.name;
        EXPECT_EQ(run.summary.saveFailed, 1u);
        EXPECT_EQ(run.observer.outcomes, std::vector<FileOutcome>{FileOutcome::SaveFailed});
    }
}

// Calls the replacing function directly, without a batch run around it.
TEST(Batch, ReplaceKeepsPermissionsAndRefusesNonFiles) {
    TempDir dir;
    WriteFile(dir / "m.nif", {1, 2, 3});
#ifndef _WIN32
    ::chmod((dir / "m.nif").c_str(), 0640);
#endif
    const std::vector<uint8_t> next = {4, 5, 6, 7};
    ASSERT_TRUE(ReplaceFileContents(dir / "m.nif", next));
    EXPECT_EQ(ReadFileBytes(dir / "m.nif"), next);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat((dir / "m.nif").c_str(), &st), 0);
    // The mask drops the bits for the kind of file and leaves the permissions, which must still be
    // the 0640 set before the contents were replaced.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif

    const std::vector<uint8_t> other = {9};
    // The function replaces and does not create: a missing target is refused, and the next check
    // makes sure no file was left under that name.
    EXPECT_FALSE(ReplaceFileContents(dir / "missing.nif", other));
    EXPECT_FALSE(fs::exists(dir / "missing.nif"));
    std::error_code linkError;
    fs::create_symlink(dir / "m.nif", dir / "link.nif", linkError);
    if (!linkError) {  // Wine makes no links
        // Writing through the link would change m.nif, and renaming over it would destroy the
        // link. It is refused, and the last check shows m.nif with its earlier contents.
        EXPECT_FALSE(ReplaceFileContents(dir / "link.nif", other));
    }
    EXPECT_EQ(ReadFileBytes(dir / "m.nif"), next);
}

TEST(Batch, LogThatCannotBeCreated) {
    TempDir dir;
    WriteFile(dir / "meshes/m.nif", NodeFile(83));
    BatchRun run(dir);
    // The folder for the log does not exist. Losing the log does not stop the work: the file is
    // still converted and saved, and the end message is how the observer hears about it.
    run.config.logPath = dir / "no-such-folder/Kelvane.txt";
    run.summary = OptimizeFolder(run.options, run.observer, run.config);
    EXPECT_TRUE(run.summary.logFailed);
    EXPECT_EQ(run.summary.saved, 1u);
    EXPECT_EQ(run.observer.endMessage, "Log file could not be written.");

    // Without "Write Log" nothing is written and nothing is reported.
    BatchRun quiet(dir);
    quiet.options.writeLog = false;
    // Works on the same folder as the run before, so m.nif has already been converted by now. That
    // does not matter here, since only the log is looked at.
    quiet.summary = OptimizeFolder(quiet.options, quiet.observer, quiet.config);
    EXPECT_FALSE(fs::exists(quiet.config.logPath));
    EXPECT_FALSE(quiet.summary.logFailed);
    EXPECT_EQ(quiet.observer.endMessage, "");
}

TEST(Batch, LogValueMakesNamesSafe) {
    // A string that is valid UTF-8 is kept apart from its control characters, each of which
    // becomes one '?': U+0085 takes two bytes and still gives one mark. Any other string is read
    // byte by byte as Windows-1252, where E9 is é, 80 is the euro sign and 81 stands for nothing
    // and gives '?'. C0 AF therefore comes out as two characters. The row with a zero byte passes
    // its length, 5, because the text would otherwise end at that byte.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Plain Name", "Plain Name"},
        {"a\r\n[SUCCESS] b", "a??[SUCCESS] b"},
        {std::string("nul\0x", 5), "nul?x"},
        {"del\x7F", "del?"},
        {"next\xC2\x85line", "next?line"},  // U+0085, a line break to some readers
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // valid UTF-8 stays
        {"caf\xE9 \x80 \x81", "caf\xC3\xA9 \xE2\x82\xAC ?"},  // Windows-1252 bytes
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},  // an overlong form is not UTF-8
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(LogValue(in), out) << in;
}

TEST(Batch, ParallelRunMatchesSequentialRun) {
    // Files of every outcome, in two folders; the skin step leaves a mark in each file, and
    // later files finish first when run side by side.
    auto fill = [](const TempDir& dir) {
        // Of the files 0 to 13, numbers 3 and 10 are damaged and 2 and 6 are Special Edition
        // files; 10 would be one too, but the damage is decided first. Every third file goes into
        // the subfolder, and 4 and 9 are .btr files, so the listing order differs from the order
        // of the numbers.
        for (int i = 0; i < 14; ++i) {
            const std::string sub = i % 3 == 0 ? "meshes/sub/" : "meshes/";
            const std::string name = sub + "m" + std::to_string(i) + (i % 5 == 4 ? ".btr" : ".nif");
            WriteFile(dir / name, i % 7 == 3
                                      ? DamagedFile()
                                      : NodeFile(i % 4 == 2 ? 100 : 83, std::string("n").append(std::to_string(i))));
        }
    };
    auto run = [&](const TempDir& dir, unsigned jobs) {
        BatchRun r(dir);
        r.config.jobs = jobs;
        r.config.steps.convert = [](NifDocument& doc, OptimizeResult& res, const OptimizerOptions& o) {
            // Later files finish this stage first when run side by side.
            const int n = std::stoi(GetRootNode(doc)->name.text.substr(1));
            // File 0 waits 14 ms and file 13 only 1 ms. The number is read from the root's name,
            // "n12" giving 12; damaged files fail to load and never get here.
            std::this_thread::sleep_for(std::chrono::milliseconds(14 - n));
            ConvertForTarget(doc, res, o);
            // Odd numbers get a list in their entry and even ones none, so an entry that ended up
            // under the wrong file would show in the comparison.
            if (n % 2) res.Report("tangents-added", std::string("s").append(std::to_string(n)));
            if (n == 9) res.shapesFailed = {"broken"};
        };
        r.config.steps.cleanSkinning = [](NifDocument& doc) {
            NiNode* root = GetRootNode(doc);
            // Changes the saved bytes, so the comparison of the files also covers this step. The
            // length then decides the result: "n4@skin" has 7 characters and gives false,
            // "n12@skin" has 8 and gives true, so only some entries carry the skin line.
            root->name.text += "@skin";
            return root->name.text.size() % 2 == 0;
        };
        r.Go();
        return r;
    };
    TempDir one, four;
    fill(one);
    fill(four);
    const BatchRun a = run(one, 1);
    const BatchRun b = run(four, 4);
    std::string logB = b.log;
    // The two runs worked in different temporary folders. Once those paths are made equal, nothing
    // else in the logs may differ.
    for (size_t at; (at = logB.find(four.str())) != std::string::npos;) logB.replace(at, four.str().size(), one.str());
    EXPECT_EQ(a.log, logB);
    EXPECT_EQ(a.observer.gauge, b.observer.gauge);
    EXPECT_EQ(a.observer.status, b.observer.status);
    EXPECT_EQ(a.observer.outcomes, b.observer.outcomes);
    for (const auto& path : ListMeshFiles(a.options)) {
        const std::string rel = path.substr(one.str().size());
        EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(four.str() + rel)) << rel;
    }
    // 14 files less the 2 damaged, the 2 skipped and number 9, whose shape is reported as failed.
    EXPECT_EQ(a.summary.saved, 9u);
    EXPECT_EQ(a.summary.skipped, 2u);  // the Special Edition files

    // Cancelled side by side: every file reported was finished, and only those.
    TempDir cancelled;
    fill(cancelled);
    BatchRun c(cancelled);
    c.config.jobs = 4;
    c.observer.cancelAfter = 3;
    c.Go();
    EXPECT_TRUE(c.summary.cancelled);
    // At least, not exactly: with four jobs, files already under way when the cancel is seen may
    // still be finished and reported.
    EXPECT_GE(c.summary.filesDone, 3u);
    size_t logged = 0;
    // Each file's entry opens with one "Loading" line, so their number is the number of files in
    // the log. Stepping at past the match keeps find from returning the same one again.
    for (size_t at = 0; (at = c.log.find("Loading '", at)) != std::string::npos; ++at) ++logged;
    EXPECT_EQ(logged, c.summary.filesDone);
    // The text is 21 characters long: 17 for the sentence and two for each line end.
    EXPECT_EQ(c.log.substr(c.log.size() - 21), "\r\nProgram finished.\r\n");
}

TEST(Batch, ParallelRunFarPastAFileThatTakesLong) {
    // More files than the run holds at once, the first one slow: the workers run on until
    // they reach the edge of what is held, wait there, and the log still comes out in
    // listing order, every file once, as with one job.
    TempDir dir;
    const std::vector<uint8_t> bytes = NodeFile(83, "n");
    constexpr int kFiles = 1400;
    // Counting from 10000 gives every name the same number of digits, m10000 to m11399, so that
    // sorting by name is also sorting by number.
    for (int i = 0; i < kFiles; ++i) WriteFile(dir / ("meshes/m" + std::to_string(10000 + i) + ".nif"), bytes);
    auto run = [&](unsigned jobs, bool keepReports) {
        BatchRun r(dir);
        r.options.preview = true;
        r.config.jobs = jobs;
        r.config.keepFileReports = keepReports;
        // An empty conversion together with preview lets both runs use the same folder, and keeps
        // 1400 files quick.
        r.config.steps.convert = [](NifDocument&, OptimizeResult&, const OptimizerOptions&) {};
        std::atomic<bool> first{true};
        r.config.steps.cleanSkinning = [&first](NifDocument&) {
            // exchange hands true to exactly one caller, whichever thread comes first. That one
            // sleeps for 300 ms while the others work on; a plain bool could let two threads
            // through.
            if (first.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return false;
        };
        r.Go();
        return r;
    };
    const BatchRun one = run(1, true), four = run(4, false);
    EXPECT_EQ(one.log, four.log);
    EXPECT_EQ(one.observer.outcomes, four.observer.outcomes);
    EXPECT_EQ(four.summary.filesDone, static_cast<size_t>(kFiles));
    // No more files are in work at once than there are jobs.
    EXPECT_LE(four.summary.maxInFlight, 4u);
    // Records are kept for a report only when asked for.
    EXPECT_EQ(one.summary.files.size(), static_cast<size_t>(kFiles));
    EXPECT_TRUE(four.summary.files.empty());
}

// Saves go in place a group at a time; over several groups, with files of other outcomes
// between the saved ones and later files finishing first, the log, the observer's calls and
// the files are the same for any number of jobs, and a cancel commits the group in hand.
TEST(Batch, GroupedSavesKeepListingOrderAcrossGroups) {
    auto fill = [](const TempDir& dir) {
        // Number 137 is both 5 modulo 11 and 7 modulo 13, and counts as damaged because that test
        // comes first. So 14 files are damaged and 10, not 11, are Special Edition files, which
        // leaves 150 - 24 = 126 to be saved. Odd numbers go to a/ and even ones to b/.
        for (int i = 0; i < 150; ++i)
            WriteFile(dir / ("meshes/" + std::string(i % 2 ? "a/" : "b/") + "m" + std::to_string(1000 + i) + ".nif"),
                      i % 11 == 5 ? DamagedFile()
                                  : NodeFile(i % 13 == 7 ? 100 : 83, std::string("n").append(std::to_string(i))));
    };
    auto run = [&](const TempDir& dir, unsigned jobs, int cancelAfter = -1) {
        BatchRun r(dir);
        r.config.jobs = jobs;
        r.observer.cancelAfter = cancelAfter;
        r.Go();
        std::string log = r.log;
        // The folder's path is replaced in the stored log, so logs from different folders can be
        // compared and searched with the same text.
        for (size_t at; (at = log.find(dir.str())) != std::string::npos;) log.replace(at, dir.str().size(), "DIR");
        r.log = log;
        return r;
    };
    TempDir one, six;
    fill(one);
    fill(six);
    const BatchRun a = run(one, 1);
    const BatchRun b = run(six, 6);
    EXPECT_EQ(a.log, b.log);
    EXPECT_EQ(a.observer.outcomes, b.observer.outcomes);
    EXPECT_EQ(a.summary.saved, 126u);  // 14 damaged, 10 more of the Special Edition
    for (const auto& path : ListMeshFiles(a.options))
        EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(six.str() + path.substr(one.str().size())));

    // Cancelled after 70 files: the groups in hand are committed, every file logged as
    // saved is new, every later one old, and no temporary is left.
    for (const unsigned jobs : {1u, 6u}) {
        TempDir dir;
        fill(dir);
        const BatchRun c = run(dir, jobs, 70);
        EXPECT_TRUE(c.summary.cancelled);
        EXPECT_GE(c.summary.filesDone, 70u);
        const auto files = ListMeshFiles(c.options);
        // Files are reported in listing order, so those done are the first filesDone entries of
        // the list and k tells on which side a file lies.
        for (size_t k = 0; k < files.size(); ++k) {
            const bool reported = k < c.summary.filesDone;
            const std::string rel = "DIR" + files[k].substr(dir.str().size());
            const bool saved = c.log.find("Loading '" + rel + "'...\r\n[SUCCESS] Saved file.") != std::string::npos;
            // The last 8 characters of the path are four digits and ".nif": "1005.nif" gives 1005
            // and so i = 5.
            const int i = std::stoi(files[k].substr(files[k].size() - 8, 4)) - 1000;
            NifDocument doc;
            const bool loaded = doc.Load(ReadFileBytes(files[k])) == kLoadOk;
            // Works in both directions: a file logged as saved must be converted on disk, and a
            // converted file must be logged as saved. Files with i % 13 == 7 were at version 100
            // from the start and are left out, since their version proves nothing; damaged files
            // do not load and count as not saved.
            EXPECT_EQ(loaded && doc.header.version.streamVersion == 100 && i % 13 != 7, saved) << rel << " " << jobs;
            EXPECT_TRUE(reported || !saved) << rel;
        }
        for (const auto& e : fs::recursive_directory_iterator(dir / "meshes"))
            EXPECT_FALSE(IsSaveTemporaryName(e.path().filename().string())) << e.path();
    }
}

TEST(Batch, CommandLineMirrorsTheWindow) {
    TempDir dir;
    WriteFile(dir / "meshes/good.nif", NodeFile(83));
    WriteFile(dir / "meshes/sub/bad.nif", DamagedFile());
    // Runs the program with the temporary folder as its working directory, so relative paths and
    // the default log land there, and gives back its exit code. Each call overwrites out.txt and
    // err.txt.
    const auto sh = [&](const std::string& args) {
        const std::string cmd = test::InFolder(dir.str(), test::CliCommand() + " " + args + " > out.txt 2> err.txt");
        return test::RunShell(cmd);
    };
    // Defaults: the log lands in the working directory; a damaged file makes the exit non-zero;
    // off a terminal the summary line and the errors are printed.
    EXPECT_EQ(sh("optimize meshes --jobs 2"), 1);
    // The 50 characters end with the first digit of the running time; what follows differs from
    // run to run.
    EXPECT_EQ(ReadText(dir / "out.txt").substr(0, 50), "1 converted, 0 unchanged, 0 skipped, 1 failed in 0");
    EXPECT_NE(ReadText(dir / "err.txt").find("bad.nif"), std::string::npos);
    const std::string log = ReadText(dir / "Kelvane.txt");
    // The folder appears as typed on the command line, not as a full path.
    EXPECT_EQ(log.substr(0, OptionsHeader("meshes", 2).size()), OptionsHeader("meshes", 2));
    NifDocument good;
    ASSERT_EQ(good.Load(ReadFileBytes(dir / "meshes/good.nif")), kLoadOk);
    EXPECT_EQ(good.header.version.streamVersion, 100u);

    // Turns the first run's result back: good.nif is a Special Edition file by now, which is what
    // a run with the target LE converts from. Leaving out the subfolders also leaves out bad.nif,
    // hence the exit code 0 and the single file found.
    EXPECT_EQ(sh("optimize meshes --no-subdirs --target le --head-parts --keep-parallax --no-clean-skinning "
                 "--no-bounds --smooth-normals=30 --no-seam-smoothing --no-verify --log other.txt"),
              0);
    EXPECT_NE(ReadText(dir / "other.txt")
                  .find("- Sub Directories: No\r\n- Smooth Normals: Yes\r\n- Smooth Angle: 30\r\n"
                        "- Smooth Seam Normals: No\r\n- Head Parts Only: Yes\r\n- Clean Skinning: No\r\n"
                        "- Calc Bounds: No\r\n- Remove Parallax: No\r\n- Verify Saves: No\r\n- Target Game: LE\r\n\r\n"
                        "[INFO] 1 file(s) were found."),
              std::string::npos);
    ASSERT_EQ(good.Load(ReadFileBytes(dir / "meshes/good.nif")), kLoadOk);
    EXPECT_EQ(good.header.version.streamVersion, 83u);  // back to the old edition

    // The first run left this log behind; without the removal the check after the next run could
    // not tell whether --no-log had worked.
    fs::remove(dir / "Kelvane.txt");
    // Here --smooth-normals comes without an angle, which is accepted as well. An angle of 181,
    // tried below, is refused.
    EXPECT_EQ(sh("optimize meshes --no-subdirs --no-log --smooth-normals"), 0);
    EXPECT_FALSE(fs::exists(dir / "Kelvane.txt"));
    EXPECT_NE(sh("optimize no-such-folder"), 0);
    EXPECT_NE(sh("optimize meshes --smooth-normals=181"), 0);
}

TEST(Batch, FilesOfDifferentSkeletonsEachComeOutAsConvertedAlone) {
    // Two skeletons with the same bone names at different places (a human hand and a
    // troll's share names): each file's skin is cleaned against its own bone nodes.
    std::vector<std::vector<uint8_t>> originals;
    for (float height : {40.0f, 90.0f}) {
        test::SceneOptions o;
        o.bones = 5;
        // The height is the only difference between the two scenes, so a bone taken from the wrong
        // file shows up as a wrong height.
        o.boneHeight = height;
        auto doc = test::MakeOldEditionScene(o);
        std::vector<uint8_t> bytes;
        test::SaveAndReload(*doc, &bytes);
        originals.push_back(std::move(bytes));
    }
    for (unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs));
        TempDir dir;
        const std::string paths[] = {dir / "meshes/a.nif", dir / "meshes/b.nif"};
        for (size_t i = 0; i < 2; ++i) WriteFile(paths[i], originals[i]);
        BatchRun r(dir);
        r.config.jobs = jobs;
        r.Go();
        ASSERT_EQ(r.summary.saved, 2u);
        std::vector<std::vector<uint8_t>> outputs;
        for (size_t i = 0; i < 2; ++i) {
            // The reference must start from the kept original bytes, because the file at that path
            // has already been replaced. The same options are used, so the batch run has to match
            // it byte for byte.
            const RoadFile alone = Road(r.options).Run(paths[i], originals[i]);
            ASSERT_TRUE(alone.output);
            outputs.push_back(ReadFileBytes(paths[i]));
            EXPECT_TRUE(outputs[i] == *alone.output) << paths[i] << " differs from its conversion alone";
        }
        // The second file kept its own skeleton, 50 units above the first one's.
        NifDocument a, b;
        ASSERT_EQ(a.Load(outputs[0]), kLoadOk);
        ASSERT_EQ(b.Load(outputs[1]), kLoadOk);
        // Both files come from the same scene apart from the height, so block i of one is the
        // counterpart of block i of the other, and the index found in a can be used on b.
        for (uint32_t i = 0; i < a.NumBlocks(); ++i)
            if (auto* bone = a.GetBlock<NiNode>(i); bone && bone->name.text.starts_with("Bone")) {
                EXPECT_FLOAT_EQ(bone->transform.translation.z, 40.0f) << bone->name.text;
                EXPECT_FLOAT_EQ(b.GetBlock<NiNode>(i)->transform.translation.z, 90.0f) << bone->name.text;
            }
    }
}

TEST(Batch, CorpusFolderComesOutAsEachFileConvertedAlone) {
    KELVANE_NEED_CORPUS();
    // Real meshes through the real conversion, skin clean-up and normals, all in one folder:
    // skinned files of several skeletons share bone names. Every file comes out as the
    // road gives it alone, one at a time and side by side, with the same log.
    auto fill = [](const TempDir& dir) {
        fs::create_directories(dir / "meshes");
        for (const char* edition : {"le", "sse", "other"})
            fs::copy(fs::path(test::CorpusDir()) / edition, dir / ("meshes/" + std::string(edition)),
                     fs::copy_options::recursive);
        // A copy can take over read-only permissions from its source. Owner write is added to
        // every file and folder below meshes, since the run has to put new files in place there.
        for (const auto& e : fs::recursive_directory_iterator(dir / "meshes"))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    };
    auto run = [](const TempDir& dir, unsigned jobs) {
        BatchRun r(dir);
        r.config.jobs = jobs;
        r.options.smoothNormals = true;
        r.Go();
        std::string log = r.log;
        // A mark takes the place of the folder's path, so that the logs of the two folders can be
        // compared as they are.
        for (size_t at; (at = log.find(dir.str())) != std::string::npos;) log.replace(at, dir.str().size(), "<dir>");
        return std::make_tuple(log, ListMeshFiles(r.options), r.options);
    };
    TempDir one, three;
    fill(one);
    fill(three);
    const auto [logOne, files, options] = run(one, 1);
    const auto [logThree, filesThree, optionsThree] = run(three, 3);
    EXPECT_EQ(logOne, logThree);
    ASSERT_EQ(files.size(), filesThree.size());
    ASSERT_FALSE(files.empty());
    // One road serves all files in turn, so nothing learned from one file may carry over to the
    // next if the results are to match.
    const Road road(options);
    size_t saved = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string rel = files[i].substr(one.str().size());
        // rel starts with "/meshes", as in "/meshes/le/x.nif"; without that part it is the path
        // below the corpus folder. The original is read from there because the copy has been
        // through the run.
        const auto original = ReadFileBytes(test::CorpusDir() + rel.substr(std::string("/meshes").size()));
        const RoadFile alone = road.Run(files[i], original);
        // The batch run leaves files of another edition or game as they are.
        const bool converted = alone.output && !alone.result.versionMismatch;
        // A file with no output, or of another edition, is expected to keep its original bytes, so
        // every file of the folder is checked and not only the converted ones.
        const auto& expected = converted ? *alone.output : original;
        saved += converted ? 1 : 0;
        EXPECT_TRUE(ReadFileBytes(files[i]) == expected) << rel << " (--jobs 1)";
        EXPECT_TRUE(ReadFileBytes(filesThree[i]) == expected) << rel << " (--jobs 3)";
    }
    EXPECT_GE(saved, 17u);  // every old-edition mesh
    // Makes sure the comparison took in skinned meshes, the ones in which shared bone names could
    // matter.
    EXPECT_NE(logOne.find("[INFO] Skinned mesh: Cleaning up skin data and calculating bounds."), std::string::npos);
}

// An exception inside a file's work (thrown by any of the road's steps, or by a save's
// rename on the committing thread) fails that file with its reason, leaves it as it was,
// and the run goes on, with one job or several.
TEST(Batch, ExceptionsInAFilesWorkFailThatFileAlone) {
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        TempDir dir;
        // Number 5 gets a folder of its own because the rename hook is given only the path of the
        // temporary. The temporary is made next to its target, so "five" in that path marks the
        // file.
        for (int i = 0; i < 12; ++i)
            WriteFile(dir / std::string(i == 5 ? "meshes/five/m" : "meshes/m").append(std::to_string(i)).append(".nif"),
                      NodeFile(83, std::string("n").append(std::to_string(i))));
        BatchRun r(dir);
        r.config.jobs = jobs;
        r.config.steps.convert = [](NifDocument& doc, OptimizeResult& res, const OptimizerOptions& o) {
            // Four files are made to fail, each in another way: n3 in the conversion, n7 and n9 in
            // the skin step, and number 5 at the rename. That leaves 8 of 12 converted.
            if (GetRootNode(doc)->name.text == "n3") throw std::runtime_error("convert broke");
            ConvertForTarget(doc, res, o);
        };
        r.config.steps.cleanSkinning = [](NifDocument& doc) -> bool {
            const std::string& name = GetRootNode(doc)->name.text;
            if (name == "n7") throw std::logic_error("skin broke");
            // An int is not a std::exception and has no text to report, so the log says "an
            // exception of an unknown kind" for this file.
            if (name == "n9") throw 42;
            return false;
        };
        r.config.saveHooks.beforeRename = [](const std::string& temp) {
            // Thrown after the temporary has been written but before it takes the target's place,
            // so the original must survive and the temporary must be cleared away; the loop at the
            // end looks for leftovers.
            if (temp.find("five") != std::string::npos) throw std::runtime_error("rename broke");
        };
        r.Go();
        EXPECT_EQ(r.summary.filesDone, 12u);
        EXPECT_EQ(r.summary.totals.converted, 8u);
        EXPECT_EQ(r.summary.totals.failed, 4u);
        // The expected bytes are built afresh by the same NodeFile call that made each file, so no
        // copies need to be kept.
        for (int i : {3, 5, 7, 9})
            EXPECT_EQ(
                ReadFileBytes(
                    dir / std::string(i == 5 ? "meshes/five/m" : "meshes/m").append(std::to_string(i)).append(".nif")),
                NodeFile(83, std::string("n").append(std::to_string(i))));
        EXPECT_NE(r.log.find("an internal error stopped the work on it: convert broke"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("an internal error stopped the work on it: skin broke"), std::string::npos);
        EXPECT_NE(r.log.find("an internal error stopped the work on it: an exception of an unknown kind"),
                  std::string::npos);
        EXPECT_NE(r.log.find("m5.nif"), std::string::npos);
        for (const auto& e : fs::recursive_directory_iterator(dir.str()))
            EXPECT_FALSE(IsSaveTemporaryName(e.path().filename().string())) << e.path();
    }
}
