#include "core/Batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/FileList.h"
#include "core/LogFile.h"
#include "nif/Scene.h"
#include "nif/Shape.h"
#include "optimize/Normals.h"
#include "optimize/SkinModel.h"

namespace kelvane {
namespace {

constexpr const char* kHyphens = "----------------------------------------------------------------------";

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

/// Reads a whole regular file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes.clear();
        bytes.reserve(static_cast<size_t>(st.st_size));
        uint8_t buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
    }
    ::close(fd);
    return ok;
}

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
        if (direct_)
            direct_->WriteLogLine(line);
        else
            buffered_.push_back(std::move(line));
    }
    void WriteTo(LogFile& log) {
        for (const auto& line : buffered_) log.WriteLogLine(line);
        buffered_.clear();
        buffered_.shrink_to_fit();
    }

private:
    LogFile* direct_;
    std::vector<std::string> buffered_;
};

struct FileJob {
    FileJob(std::string p, LogFile* direct) : path(std::move(p)), lines(direct) {}
    std::string path;
    FileLines lines;
    FileOutcome outcome = FileOutcome::Saved;
    std::unique_ptr<NifDocument> doc;  ///< held between the stages; gone once the file is done
};

/// One file's work, in three stages. Prepare and Finish depend only on the file itself and
/// may run for several files at once. Sequenced runs for one file at a time, in listing
/// order: the skin clean-up's bone registry lasts for the whole run, so what it does to a
/// file depends on the files before it.
class FileProcessor {
public:
    FileProcessor(const OptimizerOptions& options, const BatchConfig& config)
        : options_(options), config_(config), optimizeOptions_(MakeOptimizeOptions(options)) {}

    void Prepare(FileJob& job) const {
        job.lines(Format("Loading '%s'...", LogValue(job.path).c_str()));
        try {
            const std::string ext = LowerExtensionOf(job.path);
            LoadOptions load;
            load.terrainFile = ext == "bto" || ext == "btr";
            auto doc = std::make_unique<NifDocument>();
            std::vector<uint8_t> bytes;
            if (!ReadWholeFile(job.path, bytes) || doc->Load(bytes, load) != kLoadOk) {
                job.lines(Format("[ERROR] Failed to load '%s'.", LogValue(job.path).c_str()));
                job.outcome = FileOutcome::LoadFailed;
                return;
            }
            bytes = {};
            OptimizeResult result;
            if (config_.convert)
                config_.convert(*doc, result, optimizeOptions_);
            else
                ConvertForTarget(*doc, result, optimizeOptions_);
            if (result.Failed()) {
                // What the conversion did is not kept, so only the failure is reported.
                for (const auto& name : result.shapesFailed)
                    job.lines(Format("[ERROR] Failed to convert shape '%s'. File not saved.", LogValue(name).c_str()));
                job.outcome = FileOutcome::ConvertFailed;
                return;
            }
            for (auto& line : ResultLogLines(result)) job.lines(std::move(line));
            job.doc = std::move(doc);
        } catch (const std::bad_alloc&) {
            job.lines(Format("[ERROR] Failed to load '%s'.", LogValue(job.path).c_str()));
            job.outcome = FileOutcome::LoadFailed;
        }
    }

    void Sequenced(FileJob& job) const {
        if (!job.doc || !options_.cleanSkinning) return;
        try {
            if (config_.cleanSkinning ? config_.cleanSkinning(*job.doc) : CleanSkinning(*job.doc))
                job.lines("[INFO] Skinned mesh: Cleaning up skin data and calculating bounds.");
        } catch (const std::bad_alloc&) {
            job.doc.reset();  // never save a half-cleaned document
        }
    }

    void Finish(FileJob& job) const {
        if (job.outcome == FileOutcome::Saved) {
            bool saved = false;
            try {
                if (job.doc) {
                    NifDocument& doc = *job.doc;
                    if (options_.smoothNormals) {
                        for (NiShape* shape : GetShapes(doc)) {
                            CalcShapeNormals(doc, *shape, static_cast<float>(options_.smoothAngle),
                                             options_.smoothSeamNormals);
                            CalcShapeTangents(doc, *shape);
                        }
                    }
                    doc.header.SetExportText(std::string("Optimized with Kelvane v") + kKelvaneVersion + ".");
                    std::vector<uint8_t> bytes;
                    SaveOptions save;
                    save.pruneOnSave = false;
                    save.sortOnSave = false;
                    saved = doc.SaveToMemory(bytes, save) == kSaveOk &&
                            ReplaceFileContents(job.path, bytes, config_.saveHooks);
                }
            } catch (const std::bad_alloc&) {
                saved = false;
            }
            job.lines(saved ? "[SUCCESS] Saved file." : "[ERROR] Failed to save file.");
            if (!saved) job.outcome = FileOutcome::SaveFailed;
        }
        job.lines(kHyphens);
        job.doc.reset();
    }

private:
    const OptimizerOptions& options_;
    const BatchConfig& config_;
    const OptimizeOptions optimizeOptions_;
};

void Count(BatchSummary& summary, FileOutcome outcome) {
    ++summary.filesDone;
    switch (outcome) {
        case FileOutcome::Saved: ++summary.saved; break;
        case FileOutcome::LoadFailed: ++summary.loadFailed; break;
        case FileOutcome::ConvertFailed: ++summary.convertFailed; break;
        case FileOutcome::SaveFailed: ++summary.saveFailed; break;
    }
}

std::string StatusText(const std::string& path) { return Format("'%s'...", LogValue(FileNameOf(path)).c_str()); }

/// Several files in flight: workers claim files in listing order, the sequenced stage
/// passes from file to file in that order, and this thread reports each file in order as
/// it completes. A cancel stops new files from being claimed; the ones in hand finish
/// and are reported.
/// Answers false, having done nothing, when no worker thread could be started.
bool RunParallel(const std::vector<std::string>& files, unsigned jobCount, const FileProcessor& processor,
                 RunObserver& observer, LogFile& log, BatchSummary& summary) {
    const size_t n = files.size();
    std::vector<FileJob> jobs;
    jobs.reserve(n);
    for (const auto& path : files) jobs.emplace_back(path, nullptr);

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
        observer.FileStarted(k, n, files[k]);
        observer.UpdateProgress(percent, StatusText(files[k]));
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done[k] != 0; });
        }
        jobs[k].lines.WriteTo(log);
        Count(summary, jobs[k].outcome);
        observer.FileDone(k, n, files[k], jobs[k].outcome);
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
    // Bones named by an earlier run's files must not shape this one's.
    BoneRegistry::Instance().Reset();
    observer.StartProgress({});
    const std::vector<std::string> files = ListMeshFiles(options);
    summary.filesFound = files.size();

    LogFile log;
    if (options.writeLog) log.Open(config.logPath);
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
    log.WriteLogLine("");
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
            observer.FileStarted(k, n, files[k]);
            observer.UpdateProgress(percent, StatusText(files[k]));
            FileJob job(files[k], &log);
            processor.Prepare(job);
            processor.Sequenced(job);
            processor.Finish(job);
            Count(summary, job.outcome);
            observer.FileDone(k, n, files[k], job.outcome);
            observer.Yield();
            if (!observer.Processing()) {
                summary.cancelled = true;
                break;
            }
        }
    }

    log.WriteLogLine("Program finished.");
    log.Close();
    summary.logFailed = options.writeLog && log.Failed();
    observer.EndProgress(summary.logFailed ? kLogFailedMessage : "");
    return summary;
}

}  // namespace kelvane
