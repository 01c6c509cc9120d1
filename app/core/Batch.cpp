#include "core/Batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/Backup.h"
#include "core/FileList.h"
#include "core/LogFile.h"
#include "nif/Shape.h"
#include "optimize/Normals.h"
#include "optimize/SkinModel.h"

namespace kelvane {
namespace {

constexpr const char* kHyphens = "----------------------------------------------------------------------";

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

/// The skin model round trip; answers whether the model held a shape with bones.
bool CleanSkinning(NifDocument& doc) {
    SkinModel skin;
    skin.LoadFromDocument(doc);
    const bool skinned = skin.HasShapesWithBones();
    skin.WriteToDocument(doc, {});
    return skinned;
}

/// Where one file's log lines go: straight into the log while files are worked on one at
/// a time (so a log shows the file in hand), or into a buffer that the run writes out in
/// listing order when several are in flight.
class FileLines {
public:
    explicit FileLines(LogFile* direct) : direct_(direct) {}
    void operator()(std::string line) {
        if (direct_) direct_->WriteLogLine(line);
        lines_.push_back(std::move(line));
    }
    void WriteTo(LogFile& log) {
        if (!direct_)
            for (const auto& line : lines_) log.WriteLogLine(line);
    }
    /// Every line of the file, for an observer that shows them; gone afterwards.
    std::vector<std::string> Take() { return std::exchange(lines_, {}); }

private:
    LogFile* direct_;
    std::vector<std::string> lines_;
};

struct FileJob {
    FileJob(ListedFile e, LogFile* direct) : entry(std::move(e)), path(entry.path), lines(direct) {
        report.path = path;
    }
    ListedFile entry;
    std::string path;
    FileLines lines;
    FileOutcome outcome = FileOutcome::Saved;
    std::unique_ptr<NifDocument> doc;  ///< held between the stages; gone once the file is done
    std::vector<uint8_t> oldBytes;     ///< the file as read, until it is placed
    FileReport report;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

const char* const kListNames[] = {"Removed vertex colors from shapes", "Removed unnecessary normals and tangents from shapes",
                                  "Triangulated skin partitions of shapes", "Added tangents to shapes",
                                  "Removed parallax from shapes"};

/// The result lists of a conversion by the names the log gives them.
std::vector<std::pair<std::string, std::vector<std::string>>> ResultLists(const OptimizeResult& r) {
    const std::vector<std::string>* lists[] = {&r.shapesVColorsRemoved, &r.shapesNormalsRemoved,
                                               &r.shapesPartitionsTriangulated, &r.shapesTangentsAdded,
                                               &r.shapesParallaxRemoved};
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (size_t i = 0; i < 5; ++i)
        if (!lists[i]->empty()) out.emplace_back(kListNames[i], *lists[i]);
    return out;
}

/// The path below the run's folder, as the output and backup folders repeat it.
std::string RelativePath(const std::string& folder, const std::string& path) {
    const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : FileNameOf(path);
}

const char* TargetName(TargetGame t) { return t == TargetGame::LE ? "LE" : "SSE"; }

/// One file's work, in three stages. Prepare and Finish depend only on the file itself and
/// may run for several files at once. Sequenced runs for one file at a time, in listing
/// order: the skin clean-up's bone registry lasts for the whole run, so what it does to a
/// file depends on the files before it.
class FileProcessor {
public:
    FileProcessor(const OptimizerOptions& options, const BatchConfig& config)
        : options_(options), config_(config), optimizeOptions_(MakeOptimizeOptions(options)) {}

    void Prepare(FileJob& job) const {
        job.started = std::chrono::steady_clock::now();
        // A read-only file is only at stake when it would be rewritten where it is.
        const bool readOnlyStops = job.entry.readOnly && !config_.force && config_.placement.outputDir.empty();
        if (!job.entry.skipReason.empty() || readOnlyStops) {
            const std::string why = !job.entry.skipReason.empty() ? job.entry.skipReason
                                                                  : "read-only (--force rewrites it)";
            job.lines(Format("Skipping '%s': %s.", LogValue(job.path).c_str(), why.c_str()));
            Skip(job, "not read", why);
            return;
        }
        job.lines(Format("Loading '%s'...", LogValue(job.path).c_str()));
        try {
            const std::string ext = LowerExtensionOf(job.path);
            LoadOptions load;
            load.terrainFile = ext == "bto" || ext == "btr";
            auto doc = std::make_unique<NifDocument>();
            std::string why;
            if (!ReadMeshFile(job.path, job.oldBytes, &why)) {
                Fail(job, FileOutcome::LoadFailed, "not read", why);
                return;
            }
            job.report.bytesBefore = job.oldBytes.size();
            if (const int loaded = doc->Load(job.oldBytes, load); loaded != kLoadOk) {
                Fail(job, FileOutcome::LoadFailed, LoadResultName(loaded), doc->loadError);
                return;
            }
            job.report.load = "loaded";
            job.report.editionBefore = EditionText(doc->header.version);
            OptimizeResult result;
            if (config_.convert)
                config_.convert(*doc, result, optimizeOptions_);
            else
                ConvertForTarget(*doc, result, optimizeOptions_);
            job.report.done = ResultLists(result);
            if (result.Failed()) {
                // What the conversion did is not kept, so only the failure is reported.
                for (const auto& name : result.shapesFailed)
                    job.lines(Format("[ERROR] Failed to convert shape '%s'. File not saved.", LogValue(name).c_str()));
                job.report.done.clear();
                job.report.reason = "shape '" + result.shapesFailed.front() + "' could not be converted";
                job.report.verdict = FileVerdict::Failed;
                job.outcome = FileOutcome::ConvertFailed;
                return;
            }
            for (auto& line : ResultLogLines(result)) job.lines(std::move(line));
            if (result.versionMismatch) {
                // Another game's or edition's mesh is not this run's to rewrite.
                const std::string edition = job.report.editionBefore;
                job.report.editionAfter = edition;
                job.lines(Format("[INFO] Left as it is: the file is %s; this run converts %s to %s.", edition.c_str(),
                                 options_.targetGame == TargetGame::LE ? "SSE" : "LE", TargetName(options_.targetGame)));
                Skip(job, "loaded", "the file is " + edition + ", not the edition this run converts from");
                return;
            }
            if (result.dupesMadeUnique) job.report.notes.push_back("One or more duplicate shapes have been renamed.");
            job.doc = std::move(doc);
        } catch (const std::bad_alloc&) {
            Fail(job, FileOutcome::LoadFailed, "not loaded", "out of memory");
        }
    }

    void Sequenced(FileJob& job) const {
        if (!job.doc || !options_.cleanSkinning) return;
        try {
            if (config_.cleanSkinning ? config_.cleanSkinning(*job.doc) : CleanSkinning(*job.doc)) {
                job.lines("[INFO] Skinned mesh: Cleaning up skin data and calculating bounds.");
                job.report.notes.push_back("Skinned mesh: Cleaning up skin data and calculating bounds.");
            }
        } catch (const std::bad_alloc&) {
            job.doc.reset();  // never save a half-cleaned document
        }
    }

    void Finish(FileJob& job) const {
        if (job.outcome == FileOutcome::Saved) {
            std::vector<uint8_t> bytes;
            bool made = false;
            try {
                if (job.doc) {
                    NifDocument& doc = *job.doc;
                    if (options_.smoothNormals) {
                        for (NiShape* shape : GetShapes(doc)) {
                            CalcShapeNormals(doc, *shape, static_cast<float>(options_.smoothAngle),
                                             options_.smoothSeamNormals);
                            CalcShapeTangents(doc, *shape);
                        }
                        job.report.notes.push_back("Normals and tangents recomputed.");
                    }
                    doc.header.SetExportText(std::string("Optimized with Kelvane v") + kKelvaneVersion + ".");
                    job.report.editionAfter = EditionText(doc.header.version);
                    SaveOptions save;
                    save.pruneOnSave = false;
                    save.sortOnSave = false;
                    made = doc.SaveToMemory(bytes, save) == kSaveOk;
                }
            } catch (const std::bad_alloc&) {
                made = false;
            }
            job.doc.reset();
            if (!made) {
                SaveFailed(job, "the document could not be written to memory");
            } else {
                PlacementSettings placement = config_.placement;
                if (!placement.hooks.write && !placement.hooks.createTemp) placement.hooks = config_.saveHooks;
                const std::string rel = RelativePath(options_.folder, job.path);
                const Placement placed =
                    PlaceResult(placement, job.path, rel, job.oldBytes, bytes, job.entry.hardLinks);
                job.report.bytesAfter = bytes.size();
                job.report.written = placed.written;
                for (const auto& note : placed.notes) {
                    job.lines(note);
                    job.report.warnings.push_back(note.substr(note.find(' ') + 1));
                }
                if (placed.failed) {
                    SaveFailed(job, placed.reason);
                } else if (!placed.changed) {
                    job.outcome = FileOutcome::Unchanged;
                    job.report.verdict = FileVerdict::Unchanged;
                    if (placement.dryRun || placement.outputDir.empty())
                        job.lines("[INFO] Unchanged: the new bytes equal the old ones; file not written.");
                    else
                        job.lines("[INFO] Unchanged: copied as it is to the output folder.");
                } else {
                    job.report.verdict = FileVerdict::Converted;
                    if (placement.dryRun)
                        job.lines(Format("[INFO] Preview: the file would be saved (%zu bytes, now %zu).", bytes.size(),
                                         job.oldBytes.size()));
                    else if (!placement.outputDir.empty())
                        job.lines(Format("[SUCCESS] Saved file to '%s'.",
                                         LogValue(placement.outputDir + "/" + rel).c_str()));
                    else
                        job.lines("[SUCCESS] Saved file.");
                }
            }
        } else if (!config_.placement.outputDir.empty() && job.entry.skipReason.empty() && !job.oldBytes.empty()) {
            // A file the run leaves alone still belongs to the mod in the output folder.
            const Placement copied = CopyAsItIs(config_.placement, RelativePath(options_.folder, job.path), job.oldBytes);
            if (copied.failed) job.lines("[ERROR] " + copied.reason + ".");
            if (copied.written) job.lines("[INFO] Copied as it is to the output folder.");
        }
        job.lines(kHyphens);
        job.doc.reset();
        job.oldBytes = {};
        job.report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
    }

private:
    static const char* LoadResultName(int result) {
        switch (result) {
            case kLoadNotNif: return "not a NIF file";
            case kLoadUnsupported: return "unsupported version";
            case kLoadDamaged: return "damaged file";
            default: return "not loaded";
        }
    }
    static void Skip(FileJob& job, const char* load, const std::string& why) {
        job.outcome = FileOutcome::Skipped;
        job.report.load = load;
        job.report.verdict = FileVerdict::Skipped;
        job.report.reason = why;
    }
    static void Fail(FileJob& job, FileOutcome outcome, const char* load, const std::string& why) {
        job.lines(Format("[ERROR] Failed to load '%s': %s.", LogValue(job.path).c_str(), LogValue(why).c_str()));
        job.outcome = outcome;
        job.report.load = load;
        job.report.verdict = FileVerdict::Failed;
        job.report.reason = why;
    }
    static void SaveFailed(FileJob& job, const std::string& why) {
        job.lines(Format("[ERROR] Failed to save file: %s.", LogValue(why).c_str()));
        job.outcome = FileOutcome::SaveFailed;
        job.report.verdict = FileVerdict::Failed;
        job.report.reason = why;
        job.report.written = false;
    }

    const OptimizerOptions& options_;
    const BatchConfig& config_;
    const OptimizeOptions optimizeOptions_;
};

/// Counts a finished file and hands its record and lines over.
void Report(BatchSummary& summary, FileJob& job, RunObserver& observer, size_t k, size_t n) {
    ++summary.filesDone;
    switch (job.outcome) {
        case FileOutcome::Saved: ++summary.saved; break;
        case FileOutcome::LoadFailed: ++summary.loadFailed; break;
        case FileOutcome::ConvertFailed: ++summary.convertFailed; break;
        case FileOutcome::SaveFailed: ++summary.saveFailed; break;
        case FileOutcome::Unchanged: ++summary.unchanged; break;
        case FileOutcome::Skipped: ++summary.skipped; break;
    }
    summary.totals.Add(job.report.verdict);
    observer.FileLog(job.lines.Take());
    if (!job.report.reason.empty()) observer.FileReason(job.report.reason);
    observer.FileDone(k, n, job.path, job.outcome);
    summary.files.push_back(std::move(job.report));
}

std::string StatusText(const std::string& path) { return Format("'%s'...", LogValue(FileNameOf(path)).c_str()); }

/// Several files in flight: workers claim files in listing order, the sequenced stage
/// passes from file to file in that order, and this thread reports each file in order as
/// it completes. A cancel stops new files from being claimed; the ones in hand finish
/// and are reported.
/// Answers false, having done nothing, when no worker thread could be started.
bool RunParallel(const std::vector<ListedFile>& files, unsigned jobCount, const FileProcessor& processor,
                 RunObserver& observer, LogFile& log, BatchSummary& summary) {
    const size_t n = files.size();
    std::vector<FileJob> jobs;
    jobs.reserve(n);
    for (const auto& entry : files) jobs.emplace_back(entry, nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    size_t nextClaim = 0, turn = 0;
    bool stop = false;
    std::vector<char> done(n, 0);

    auto worker = [&] {
        for (;;) {
            size_t k;
            {
                std::lock_guard lock(mutex);
                if (stop || nextClaim >= n) return;
                k = nextClaim++;
            }
            processor.Prepare(jobs[k]);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return turn == k; });
            }
            processor.Sequenced(jobs[k]);
            {
                std::lock_guard lock(mutex);
                ++turn;
            }
            changed.notify_all();
            processor.Finish(jobs[k]);
            {
                std::lock_guard lock(mutex);
                done[k] = 1;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned i = 0; i < jobCount; ++i) threads.emplace_back(worker);
    } catch (const std::system_error&) {
        // Fewer workers than asked for still give the same result; none means none.
        if (threads.empty()) return false;
    }

    const float step = 100.0f / static_cast<float>(n);
    float percent = 0;
    bool stopped = false;
    for (size_t k = 0; k < n; ++k) {
        if (stopped) {
            std::lock_guard lock(mutex);
            if (k >= nextClaim) break;
        }
        percent += step;
        observer.FileStarted(k, n, files[k].path);
        observer.UpdateProgress(percent, StatusText(files[k].path));
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done[k] != 0; });
        }
        jobs[k].lines.WriteTo(log);
        Report(summary, jobs[k], observer, k, n);
        if (stopped) continue;
        observer.Yield();
        if (!observer.Processing()) {
            stopped = summary.cancelled = true;
            std::lock_guard lock(mutex);
            stop = true;
        }
    }
    for (auto& t : threads) t.join();
    return true;
}

/// Copies every regular file of the folder that is not a mesh into the output folder, so
/// it holds the whole mod. Answers how many were written.
size_t CopyOtherFiles(const OptimizerOptions& options, const PlacementSettings& placement) {
    size_t copied = 0;
    for (const auto& f : ListFilesWithPolicies(options.folder, {"*"}, options.subDirs)) {
        if (!f.skipReason.empty()) continue;
        const std::string ext = LowerExtensionOf(f.path);
        if (ext == "nif" || ext == "btr" || ext == "bto" || IsSaveTemporaryName(FileNameOf(f.path))) continue;
        std::vector<uint8_t> bytes;
        if (!ReadMeshFile(f.path, bytes)) continue;
        if (CopyAsItIs(placement, RelativePath(options.folder, f.path), bytes).written) ++copied;
    }
    return copied;
}

}  // namespace

std::vector<std::string> ListMeshFiles(const OptimizerOptions& options) {
    return ListFiles(options.folder, {"*.nif", "*.btr", "*.bto"}, options.subDirs);
}

OptimizeOptions MakeOptimizeOptions(const OptimizerOptions& options) {
    OptimizeOptions out;
    out.targetVersion = NiFileVersion{};
    out.targetVersion.versionText.clear();
    out.targetVersion.fileVersion = 0xFFFFFFFF;
    out.targetVersion.userVersion = 0;
    out.targetVersion.streamVersion = 0;
    out.targetVersion.ndsVersion = 0;
    if (options.targetGame == TargetGame::SSE || options.targetGame == TargetGame::LE) {
        out.targetVersion.SetFileVersion(0x14020007);
        out.targetVersion.userVersion = 12;
        out.targetVersion.streamVersion = options.targetGame == TargetGame::SSE ? 100 : 83;
    }
    out.headParts = options.headParts;
    out.removeParallax = options.removeParallax;
    out.calcBounds = options.calcBounds;
    return out;
}

std::vector<std::string> ResultLogLines(const OptimizeResult& result) {
    std::vector<std::string> lines;
    if (result.versionMismatch) lines.emplace_back("[INFO] NIF version doesn't match old Skyrim. Skipping conversion.");
    if (result.dupesMadeUnique) lines.emplace_back("[INFO] One or more duplicate shapes have been renamed.");
    const auto list = [&](const char* header, const std::vector<std::string>& names) {
        if (names.empty()) return;
        std::string text = std::string(header) + "\r\n";
        for (const auto& name : names) text += "- " + LogValue(name) + "\r\n";
        lines.push_back(std::move(text));
    };
    list("[INFO] Removed vertex colors from shapes:", result.shapesVColorsRemoved);
    list("[INFO] Removed unnecessary normals and tangents from shapes:", result.shapesNormalsRemoved);
    list("[INFO] Triangulated skin partitions of shapes:", result.shapesPartitionsTriangulated);
    list("[INFO] Added tangents to shapes:", result.shapesTangentsAdded);
    list("[INFO] Removed parallax from shapes:", result.shapesParallaxRemoved);
    return lines;
}

BatchSummary OptimizeFolder(const OptimizerOptions& options, RunObserver& observer, const BatchConfig& config) {
    BatchSummary summary;
    const auto started = std::chrono::steady_clock::now();
    // Bones named by an earlier run's files must not shape this one's.
    BoneRegistry::Instance().Reset();
    observer.StartProgress({});
    const bool preview = config.placement.dryRun;
    // What an interrupted earlier run left beside the meshes goes first. A preview and a
    // run into an output folder leave the input as it is and only name them.
    if (!options.folder.empty())
        summary.staleTemporaries = preview || !config.placement.outputDir.empty()
                                       ? FindStaleTemporaries(options.folder, options.subDirs)
                                           : RemoveStaleTemporaries(options.folder, options.subDirs);
    const std::vector<ListedFile> files =
        options.folder.empty() ? std::vector<ListedFile>{}
                               : ListFilesWithPolicies(options.folder, {"*.nif", "*.btr", "*.bto"}, options.subDirs);
    summary.filesFound = files.size();
    summary.totals.found = files.size();

    LogFile log;
    if (options.writeLog) config.appendLog ? log.OpenForAppend(config.logPath) : log.Open(config.logPath);
    log.WriteLogLine(std::string("==== Kelvane v") + kKelvaneVersion + " by Darrowin ====");
    log.WriteLogLine(kHyphens);
    log.WriteLogLine("[INFO] Options:");
    log.WriteLogLine(Format("- Folder: '%s'", LogValue(options.folder).c_str()));
    log.WriteLogLine(Format("- Sub Directories: %s", YesNo(options.subDirs)));
    log.WriteLogLine(Format("- Smooth Normals: %s", YesNo(options.smoothNormals)));
    if (options.smoothNormals) {
        log.WriteLogLine(Format("- Smooth Angle: %d", options.smoothAngle));
        log.WriteLogLine(Format("- Smooth Seam Normals: %s", YesNo(options.smoothSeamNormals)));
    }
    log.WriteLogLine(Format("- Head Parts Only: %s", YesNo(options.headParts)));
    log.WriteLogLine(Format("- Clean Skinning: %s", YesNo(options.cleanSkinning)));
    log.WriteLogLine(Format("- Calc Bounds: %s", YesNo(options.calcBounds)));
    log.WriteLogLine(Format("- Remove Parallax: %s", YesNo(options.removeParallax)));
    // How the run writes, only when it is not the plain rewrite in place.
    if (preview) log.WriteLogLine("- Preview: Yes (no file is written)");
    if (!config.placement.outputDir.empty())
        log.WriteLogLine(Format("- Output Folder: '%s'", LogValue(config.placement.outputDir).c_str()));
    if (config.placement.backup)
        log.WriteLogLine(Format("- Backup Folder: '%s'", LogValue(config.placement.backup->Dir()).c_str()));
    if (config.placement.keepLinks) log.WriteLogLine("- Keep Links: Yes");
    if (config.force) log.WriteLogLine("- Force: Yes");
    log.WriteLogLine("");
    for (const auto& temp : summary.staleTemporaries)
        log.WriteLogLine(Format(preview || !config.placement.outputDir.empty() ? "[INFO] A temporary file left by an interrupted run would be removed: '%s'"
                                        : "[INFO] Removed a temporary file left by an interrupted run: '%s'",
                                LogValue(temp).c_str()));
    log.WriteLogLine(Format("[INFO] %zu file(s) were found.", files.size()));
    log.WriteLogLine(kHyphens);

    const FileProcessor processor(options, config);
    const size_t n = files.size();
    const unsigned jobCount = static_cast<unsigned>(std::min<size_t>(std::max(config.jobs, 1u), std::max<size_t>(n, 1)));
    if (jobCount <= 1 || !RunParallel(files, jobCount, processor, observer, log, summary)) {
        const float step = n ? 100.0f / static_cast<float>(n) : 100.0f;
        float percent = 0;
        for (size_t k = 0; k < n; ++k) {
            percent += step;
            observer.FileStarted(k, n, files[k].path);
            observer.UpdateProgress(percent, StatusText(files[k].path));
            FileJob job(files[k], &log);
            processor.Prepare(job);
            processor.Sequenced(job);
            processor.Finish(job);
            Report(summary, job, observer, k, n);
            observer.Yield();
            if (!observer.Processing()) {
                summary.cancelled = true;
                break;
            }
        }
    }
    if (!preview && !config.placement.outputDir.empty() && !summary.cancelled) {
        const size_t copied = CopyOtherFiles(options, config.placement);
        if (copied) log.WriteLogLine(Format("[INFO] Copied %zu other file(s) to the output folder as they are.", copied));
    }

    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const RunTotals& t = summary.totals;
    log.WriteLogLine(Format("[INFO] %s: %zu converted, %zu unchanged, %zu skipped, %zu failed.",
                            preview ? "Preview" : "Totals", t.converted, t.unchanged, t.skipped, t.failed));
    if (summary.cancelled)
        log.WriteLogLine(Format("[INFO] Interrupted after %zu of %zu files; the files not reached are as they were.",
                                summary.filesDone, n));
    log.WriteLogLine("Program finished.");
    log.Close();
    summary.logFailed = options.writeLog && log.Failed();
    observer.EndProgress(summary.logFailed ? kLogFailedMessage : "");
    return summary;
}

}  // namespace kelvane
