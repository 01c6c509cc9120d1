// Archives in a folder run: the corpus archives converted both ways as their loose files
// convert, an archive in the target's form left alone, the previous game's skipped, a
// failing mesh carried over and named, preview, output folder, backup and restore, and a
// failed write that leaves the old archive.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "archive/Archive.h"
#include "archive/Writer.h"
#include "core/ArchiveFiles.h"
#include "core/Batch.h"
#include "nif/Nodes.h"
#include "nif/Scene.h"
#include "optimize/Convert.h"
#include "support/Corpus.h"
#include "support/Exec.h"
#include "support/Json.h"
#include "support/NifBuilder.h"
#include "support/Observers.h"
#include "support/TempFiles.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

std::string Q(const std::string& s) { return "\"" + s + "\""; }

int Cli(const std::string& args, std::string* out = nullptr) {
    std::string text;
    const int status = test::RunShellCapture(test::CliCommand() + " " + args + " 2>&1", text);
    if (out) *out = text;
    return status;
}

/// Every entry of the archive at `path`, by its stored path, and the archive's version.
std::map<std::string, std::vector<uint8_t>> Entries(const std::string& path, uint32_t* version = nullptr) {
    std::map<std::string, std::vector<uint8_t>> out;
    ArchiveFile file;
    archive::Archive a;
    std::string why;
    EXPECT_TRUE(file.Open(path, why) && a.Open(file, why)) << path << ": " << why;
    if (version) *version = a.Version();
    for (size_t i = 0; i < a.Entries().size(); ++i) {
        std::vector<uint8_t> content;
        EXPECT_TRUE(a.Read(i, content, why)) << why;
        out[a.Entries()[i].Path()] = std::move(content);
    }
    return out;
}

bool IsMesh(const std::string& path) { return path.size() > 4 && path.substr(path.size() - 4) == ".nif"; }

/// What `convert --target T` makes of `bytes`.
std::vector<uint8_t> Converted(const test::TempDir& dir, const std::vector<uint8_t>& bytes, const char* target) {
    test::WriteFile(dir / "in.nif", bytes);
    EXPECT_EQ(Cli(std::string("convert --target ") + target + " " + Q(dir / "in.nif") + " " + Q(dir / "out.nif")), 0);
    return test::ReadFileBytes(dir / "out.nif");
}

void CopyArchives(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) {
        fs::copy_file(e.path(), fs::path(to) / e.path().filename());
        fs::permissions(fs::path(to) / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
    }
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

/// An old-edition archive made by the writer from `files`.
void WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    std::vector<archive::PackItem> items;
    for (const auto& f : files) items.push_back({f.first, true, f.second.size()});
    archive::PackPlan plan;
    std::string why;
    ASSERT_TRUE(archive::PlanArchive(items, {archive::kVersion104, 0x7, 0x101, 1, 0}, plan, why)) << why;
    ASSERT_TRUE(SaveArchive(
        path, plan,
        [&](size_t i, std::vector<uint8_t>& out, std::string&) {
            out = files[i].second;
            return true;
        },
        why))
        << why;
}

}  // namespace

// The end-to-end check: both corpus editions through `optimize` and back, each mesh inside
// as `convert` makes it, every other entry as it was, the report naming every entry.
TEST(ArchiveRun, CorpusArchivesConvertAsTheirLooseFiles) {
    KELVANE_NEED_CORPUS();
    struct Case {
        const char* from;
        const char* to;
        uint32_t fromVersion, toVersion;
    };
    for (const Case c : {Case{"le", "sse", 104, 105}, Case{"sse", "le", 105, 104}}) {
        SCOPED_TRACE(c.from);
        test::TempDir dir;
        const std::string mod = dir / "mod";
        CopyArchives(test::CorpusDir() + "/archives/" + c.from, mod);
        std::map<std::string, std::map<std::string, std::vector<uint8_t>>> before;
        for (const auto& e : fs::directory_iterator(mod))
            before[e.path().filename().string()] = Entries(e.path().string());

        std::string out;
        ASSERT_EQ(Cli("optimize " + Q(mod) + " --target " + c.to + " -j 3 --log " + Q(dir / "log.txt") + " --report " +
                          Q(dir / "run.json"),
                      &out),
                  0)
            << out;
        size_t meshes = 0;
        std::map<std::string, std::map<std::string, std::vector<uint8_t>>> after;
        for (const auto& [name, entries] : before) {
            uint32_t version = 0;
            after[name] = Entries(mod + "/" + name, &version);
            EXPECT_EQ(version, c.toVersion) << name;
            ASSERT_EQ(after[name].size(), entries.size());
            for (const auto& [path, content] : entries) {
                if (!IsMesh(path)) {
                    EXPECT_EQ(after[name][path], content) << name << ": " << path;
                    continue;
                }
                ++meshes;
                EXPECT_EQ(after[name][path], Converted(dir, content, c.to)) << name << ": " << path;
            }
        }
        // The report has a record per mesh entry, named within its archive, and one per archive.
        const test::Json report = test::JsonReader::Parse(test::ReadText(dir / "run.json"));
        size_t entryRecords = 0, archiveRecords = 0;
        for (const auto& f : report["files"].items) {
            const std::string path = f["path"].text;
            if (path.find(".bsa: meshes\\") != std::string::npos) {
                ++entryRecords;
                EXPECT_EQ(f["outcome"].text, "converted") << path;
            } else if (path.size() > 4 && path.substr(path.size() - 4) == ".bsa") {
                ++archiveRecords;
                EXPECT_EQ(f["outcome"].text, "converted") << path;
                EXPECT_EQ(f["editionAfter"].text, c.toVersion == 105 ? "SSE" : "LE");
            }
        }
        EXPECT_EQ(entryRecords, meshes);
        EXPECT_EQ(archiveRecords, before.size());
        const std::string named = std::string(c.from) == "le"
                                      ? "Cheese Mod.bsa: meshes\\armor\\iron\\ebonyblade.nif'..."
                                      : "Chair Mod.bsa: meshes\\clutter\\commonchair01.nif'...";
        EXPECT_NE(test::ReadText(dir / "log.txt").find(named), std::string::npos);

        // Back again: the meshes are what `convert` makes of the converted ones.
        ASSERT_EQ(Cli("optimize " + Q(mod) + " --target " + c.from + " --no-log", &out), 0) << out;
        for (const auto& [name, entries] : after) {
            uint32_t version = 0;
            const auto back = Entries(mod + "/" + name, &version);
            EXPECT_EQ(version, c.fromVersion);
            for (const auto& [path, content] : entries)
                EXPECT_EQ(back.at(path), IsMesh(path) ? Converted(dir, content, c.from) : content) << path;
        }
        // A run over archives already in the target's form with nothing to convert leaves
        // each as it is: not rewritten.
        const auto stamp = fs::last_write_time(fs::directory_iterator(mod)->path());
        ASSERT_EQ(Cli("optimize " + Q(mod) + " --target " + c.from + " --no-log", &out), 0) << out;
        EXPECT_NE(out.find("0 converted"), std::string::npos) << out;
        EXPECT_EQ(fs::last_write_time(fs::directory_iterator(mod)->path()), stamp);
    }
}

// The previous game's archive is skipped with the reason; a mesh that fails inside an
// archive is carried over unchanged and named, and the rest is still converted.
TEST(ArchiveRun, SkipsOtherGamesAndCarriesAFailingMesh) {
    KELVANE_NEED_CORPUS();
    test::TempDir dir;
    const std::string mod = dir / "mod";
    fs::create_directories(mod);
    fs::copy_file(test::CorpusDir() + "/archives/other/oblivion-test.bsa", mod + "/oblivion-test.bsa");
    fs::permissions(mod + "/oblivion-test.bsa", fs::perms::owner_write, fs::perm_options::add);
    const std::vector<uint8_t> good = test::ReadFileBytes(test::CorpusDir() + "/le/cheesewedge01.nif");
    std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
    WriteArchive(mod + "/Mixed.bsa",
                 {{"meshes\\good.nif", good}, {"meshes\\cut.nif", cut}, {"textures\\t.dds", Bytes("DDS |texture")}});
    const std::vector<uint8_t> large = test::ReadFileBytes(test::CorpusDir() + "/le/troll.nif");
    WriteArchive(mod + "/Large.bsa", {{"meshes\\large.nif", large}});
    std::string out;
    EXPECT_EQ(Cli("optimize " + Q(mod) + " --target sse --max-file-size 100K --log " + Q(dir / "log.txt") +
                      " --report " + Q(dir / "run.json"),
                  &out),
              1)
        << out;
    const std::string log = test::ReadText(dir / "log.txt");
    EXPECT_NE(log.find("Skipping '" + test::Native(mod + "/oblivion-test.bsa") +
                       "': an archive of the previous game (version 103)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The archive holds 1 mesh not converted (carried over unchanged): meshes\\cut.nif"),
              std::string::npos)
        << log;
    uint32_t version = 0;
    const auto entries = Entries(mod + "/Mixed.bsa", &version);
    EXPECT_EQ(version, 105u);
    EXPECT_EQ(entries.at("meshes\\cut.nif"), cut);
    EXPECT_EQ(entries.at("meshes\\good.nif"), Converted(dir, good, "sse"));
    EXPECT_EQ(entries.at("textures\\t.dds"), Bytes("DDS |texture"));
    const test::Json report = test::JsonReader::Parse(test::ReadText(dir / "run.json"));
    std::map<std::string, std::string> outcomes;
    for (const auto& f : report["files"].items) outcomes[f["path"].text] = f["outcome"].text;
    EXPECT_EQ(outcomes[test::Native(mod + "/Mixed.bsa") + ": meshes\\cut.nif"], "failed");
    EXPECT_EQ(outcomes[test::Native(mod + "/Mixed.bsa") + ": meshes\\good.nif"], "converted");
    EXPECT_EQ(outcomes[test::Native(mod + "/Mixed.bsa")], "converted");
    EXPECT_EQ(outcomes[test::Native(mod + "/oblivion-test.bsa")], "skipped");
    // A mesh over --max-file-size is refused inside an archive as a loose one is, and carried over.
    EXPECT_EQ(outcomes[test::Native(mod + "/Large.bsa") + ": meshes\\large.nif"], "failed");
    EXPECT_EQ(Entries(mod + "/Large.bsa").at("meshes\\large.nif"), large);
}

// Preview writes nothing; --output leaves the mod as it is and gets the converted archive;
// --backup keeps the original, and restore puts it back.
TEST(ArchiveRun, PreviewOutputBackupRestore) {
    KELVANE_NEED_CORPUS();
    test::TempDir dir;
    const std::string mod = dir / "mod";
    CopyArchives(test::CorpusDir() + "/archives/le", mod);
    fs::create_directories(mod + "/sub");
    fs::copy_file(test::CorpusDir() + "/archives/other/oblivion-test.bsa", mod + "/sub/oblivion-test.bsa");
    const std::string cheese = mod + "/Cheese Mod.bsa";
    const std::vector<uint8_t> original = test::ReadFileBytes(cheese);
    std::string out;
    ASSERT_EQ(Cli("optimize " + Q(mod) + " --target sse --dry-run --no-log", &out), 0) << out;
    EXPECT_NE(out.find("would be converted"), std::string::npos) << out;
    EXPECT_EQ(test::ReadFileBytes(cheese), original);

    ASSERT_EQ(Cli("optimize " + Q(mod) + " --target sse --no-log --output " + Q(dir / "out"), &out), 0) << out;
    EXPECT_EQ(test::ReadFileBytes(cheese), original);
    uint32_t version = 0;
    const auto converted = Entries(dir / "out/Cheese Mod.bsa", &version);
    EXPECT_EQ(version, 105u);
    EXPECT_EQ(converted.size(), 20u);
    // An archive the run does not convert is copied as it is, so the output is the whole mod.
    EXPECT_EQ(test::ReadFileBytes(dir / "out/sub/oblivion-test.bsa"),
              test::ReadFileBytes(mod + "/sub/oblivion-test.bsa"));

    ASSERT_EQ(Cli("optimize " + Q(mod) + " --target sse --no-log --backup " + Q(dir / "backup"), &out), 0) << out;
    EXPECT_EQ(Entries(cheese), converted);
    ASSERT_EQ(Cli("restore " + Q(dir / "backup"), &out), 0) << out;
    EXPECT_EQ(test::ReadFileBytes(cheese), original);
}

// A write that fails while the archive is rewritten (a full disk) leaves the old archive
// and no temporary, and fails the meshes that were to be saved in it.
TEST(ArchiveRun, FullDiskLeavesTheOldArchive) {
    KELVANE_NEED_CORPUS();
    test::TempDir dir;
    const std::string mod = dir / "mod";
    CopyArchives(test::CorpusDir() + "/archives/le", mod);
    const std::vector<uint8_t> original = test::ReadFileBytes(mod + "/Plain Mod.bsa");
    OptimizerOptions options;
    options.folder = mod;
    options.targetGame = TargetGame::SSE;
    options.writeLog = false;
    BatchConfig config;
    int writes = 0;
    config.saveHooks.write = [&](int fd, const uint8_t* data, size_t size) {
        if (++writes > 3) {
            errno = ENOSPC;
            return false;
        }
        return WriteAll(fd, data, size);
    };
    test::Silent observer;
    const BatchSummary summary = OptimizeFolder(options, observer, config);
    EXPECT_TRUE(summary.AnyFailed());
    EXPECT_EQ(test::ReadFileBytes(mod + "/Plain Mod.bsa"), original);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(mod)) {
        ++files;
        EXPECT_FALSE(IsSaveTemporaryName(e.path().filename().string())) << e.path();
    }
    EXPECT_EQ(files, 2u);
    bool named = false;
    for (const auto& f : summary.files)
        if (f.path.find("Plain Mod.bsa: meshes") != std::string::npos) {
            EXPECT_EQ(f.verdict, FileVerdict::Failed);
            named = f.reason.find(ErrorText(ENOSPC)) != std::string::npos;
        }
    EXPECT_TRUE(named);
}

// New mesh bytes beyond the run's memory budget are made again while the archive is
// written: the archive comes out the same as when every one is held.
TEST(ArchiveRun, MeshesPastTheMemoryBudgetAreMadeAgain) {
    KELVANE_NEED_CORPUS();
    std::vector<std::vector<uint8_t>> results;
    for (const uint64_t budget : {kDefaultMemoryBudget, uint64_t{1}}) {
        test::TempDir dir;
        const std::string mod = dir / "mod";
        CopyArchives(test::CorpusDir() + "/archives/le", mod);
        OptimizerOptions options;
        options.folder = mod;
        options.targetGame = TargetGame::SSE;
        options.writeLog = false;
        BatchConfig config;
        config.jobs = 3;
        config.memoryBudget = budget;
        test::Silent observer;
        const BatchSummary summary = OptimizeFolder(options, observer, config);
        EXPECT_FALSE(summary.AnyFailed());
        results.push_back(test::ReadFileBytes(mod + "/Cheese Mod.bsa"));
    }
    uint32_t version = 0;
    test::TempDir check;
    test::WriteFile(check / "a.bsa", results[1]);
    Entries(check / "a.bsa", &version);
    EXPECT_EQ(version, 105u);
    EXPECT_TRUE(results[0] == results[1]);
}

// A run stopped inside an archive leaves it as it was and says so; nothing is failed.
TEST(ArchiveRun, StoppedInsideAnArchiveLeavesItAsItWas) {
    KELVANE_NEED_CORPUS();
    struct StopSoon : test::Silent {
        int checks = 0;
        bool NotCancelled() override { return ++checks < 3; }
    };
    test::TempDir dir;
    const std::string mod = dir / "mod";
    CopyArchives(test::CorpusDir() + "/archives/le", mod);
    const std::vector<uint8_t> cheese = test::ReadFileBytes(mod + "/Cheese Mod.bsa");
    OptimizerOptions options;
    options.folder = mod;
    options.targetGame = TargetGame::SSE;
    options.writeLog = false;
    StopSoon observer;
    const BatchSummary summary = OptimizeFolder(options, observer, {});
    EXPECT_TRUE(summary.cancelled);
    EXPECT_FALSE(summary.AnyFailed());
    EXPECT_EQ(test::ReadFileBytes(mod + "/Cheese Mod.bsa"), cheese);
    ASSERT_FALSE(summary.files.empty());
    EXPECT_EQ(summary.files.back().path, test::Native(mod + "/Cheese Mod.bsa"));
    EXPECT_EQ(summary.files.back().verdict, FileVerdict::Skipped);
    EXPECT_NE(summary.files.back().reason.find("interrupted"), std::string::npos);
}

// Ctrl-C while the last archive is written: the archive is finished, and the run still says
// it was interrupted (as after a mesh in hand), counted against every file it found.
TEST(ArchiveRun, StopDuringTheLastArchiveIsAnInterruption) {
    KELVANE_NEED_CORPUS();
    struct StopOnceWritten : test::Silent {
        bool stop = false;
        void FileDone(size_t, size_t, const std::string& path, FileOutcome) override {
            stop = stop || (path.size() > 4 && path.substr(path.size() - 4) == ".bsa");
        }
        bool NotCancelled() override { return !stop; }
    };
    test::TempDir dir;
    const std::string mod = dir / "mod";
    CopyArchives(test::CorpusDir() + "/archives/le", mod);
    fs::remove(mod + "/Plain Mod.bsa");
    OptimizerOptions options;
    options.folder = mod;
    options.targetGame = TargetGame::SSE;
    BatchConfig config;
    config.logPath = dir / "run.txt";
    StopOnceWritten observer;
    const BatchSummary summary = OptimizeFolder(options, observer, config);
    EXPECT_TRUE(summary.cancelled);
    EXPECT_FALSE(summary.AnyFailed());
    uint32_t version = 0;
    Entries(mod + "/Cheese Mod.bsa", &version);
    EXPECT_EQ(version, 105u);
    EXPECT_NE(test::ReadText(dir / "run.txt").find("[INFO] Interrupted after 18 of 18 files;"), std::string::npos)
        << test::ReadText(dir / "run.txt");
}

// An exception while a mesh inside an archive is worked on fails that mesh with its reason;
// it is carried over unchanged, and the rest of the archive and the run go on.
TEST(ArchiveRun, AnExceptionInAMeshFailsThatEntryAlone) {
    for (unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        test::TempDir dir;
        const std::string mod = dir / "mod";
        fs::create_directories(mod);
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        for (int i = 0; i < 6; ++i)
            files.push_back({"meshes\\m" + std::to_string(i) + ".nif", test::NodeFile(83, "n" + std::to_string(i))});
        WriteArchive(mod + "/A.bsa", files);
        WriteArchive(mod + "/B.bsa", {{"meshes\\b.nif", test::NodeFile(83, "b")}});
        OptimizerOptions options;
        options.folder = mod;
        options.targetGame = TargetGame::SSE;
        options.writeLog = false;
        BatchConfig config;
        config.jobs = jobs;
        config.steps.convert = [](NifDocument& doc, OptimizeResult& res, const OptimizerOptions& o) {
            if (GetRootNode(doc)->name.text == "n2") throw std::runtime_error("convert broke");
            ConvertForTarget(doc, res, o);
        };
        test::Silent observer;
        const BatchSummary summary = OptimizeFolder(options, observer, config);
        std::map<std::string, const FileReport*> byPath;
        for (const auto& f : summary.files) byPath[f.path] = &f;
        const std::string a = test::Native(mod + "/A.bsa");
        ASSERT_TRUE(byPath.count(a + ": meshes\\m2.nif"));
        EXPECT_EQ(byPath[a + ": meshes\\m2.nif"]->verdict, FileVerdict::Failed);
        EXPECT_NE(byPath[a + ": meshes\\m2.nif"]->reason.find("convert broke"), std::string::npos);
        EXPECT_EQ(byPath[a + ": meshes\\m5.nif"]->verdict, FileVerdict::Converted);
        EXPECT_EQ(byPath[a]->verdict, FileVerdict::Converted);
        EXPECT_EQ(byPath[test::Native(mod + "/B.bsa")]->verdict, FileVerdict::Converted);
        uint32_t version = 0;
        const auto entries = Entries(mod + "/A.bsa", &version);
        EXPECT_EQ(version, 105u);
        EXPECT_EQ(entries.at("meshes\\m2.nif"), files[2].second);
        EXPECT_NE(entries.at("meshes\\m3.nif"), files[3].second);
    }
}
