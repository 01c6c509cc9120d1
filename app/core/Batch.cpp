#include "core/Batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <future>
#include <new>
#include <system_error>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/Backup.h"
#include "core/FileList.h"
#include "core/LogFile.h"
#include "optimize/Cleanup.h"

namespace kelvane {
namespace {

/// One file of the run: the road's record, and what the run adds around it (the listing's
/// entry, the bytes as read, the report's record).
struct FileJob {
    explicit FileJob(ListedFile e) : entry(std::move(e)), road(entry.path) { report.path = entry.path; }
    /// Every line of the file goes into `lines` (for the observer, and for the log when
    /// several files are in flight) and, when `direct` is given, straight into that log, so
    /// a log shows the file in hand. Called once the job has its final address.
    void Attach(LogFile* direct) {
        logged = direct != nullptr;
        road.onLine = [this, direct](std::string line) {
            if (direct) direct->WriteLogLine(line);
            lines.push_back(std::move(line));
        };
    }
    ListedFile entry;
    RoadFile road;
    std::vector<std::string> lines;
    std::vector<uint8_t> oldBytes;  ///< the file as read, until it is placed
    FileReport report;
    std::chrono::steady_clock::time_point started;
    bool logged = false;  ///< the lines went straight into the log
    /// New bytes waiting in a temporary for their group to be committed: the mesh's result
    /// (`placedResult`) or a copy into the output folder.
    Placement waiting;
    bool placedResult = false;
    bool Waiting() const { return waiting.staged.Waiting(); }
};

/// Asks the system to start reading a file that is to be worked on soon, so that its bytes
/// come in while other files are worked on. Only a regular file the listing admitted is
/// touched, opened for reading without following a link or waiting, and closed at once.
void Prefetch(const ListedFile& entry, uint64_t maxFileSize) {
#if !defined(_WIN32) && defined(POSIX_FADV_WILLNEED)
    if (!entry.skipReason.empty() || !entry.failure.empty() || entry.size == 0 || entry.size > maxFileSize) return;
    const int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
#else
    (void)entry;
    (void)maxFileSize;
#endif
}

/// The result lists of a conversion by the names the log gives them.
std::vector<std::pair<std::string, std::vector<std::string>>> ResultLists(const OptimizeResult& r) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const CleanupPass& pass : CleanupPasses()) {
        const auto& names = r.Shapes(pass.id);
        if (names.empty()) continue;
        std::string name = pass.logHeader;
        if (name.rfind("[INFO] ", 0) == 0) name = name.substr(7);
        if (!name.empty() && name.back() == ':') name.pop_back();
        out.emplace_back(name, names);
    }
    return out;
}

/// The path below the run's folder, as the output and backup folders repeat it.
std::string RelativePath(const std::string& folder, const std::string& path) {
    const std::string prefix = !folder.empty() && IsPathSeparator(folder.back()) ? folder : folder + kPathSeparator;
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : FileNameOf(path);
}

const char* EditionName(TargetGame t) { return t == TargetGame::LE ? "LE" : "SSE"; }

const char* LoadResultName(int result) {
    switch (result) {
        case kLoadNotNif: return "not a NIF file";
        case kLoadUnsupported: return "unsupported version";
        case kLoadDamaged: return "damaged file";
        default: return "not loaded";
    }
}

/// One file's work: read, the road's stages, placing the result. It depends only on the file
/// itself, so several files may be processed at once, in any order.
class FileProcessor {
public:
    FileProcessor(const OptimizerOptions& options, const BatchConfig& config, FolderSyncs& syncs, GroupedSaves* grouped)
        : road_(options, config.steps),
          options_(options),
          placement_(config.placement),
          maxFileSize_(config.maxFileSize) {
        placement_.dryRun = options.preview;
        placement_.keepLinks = options.keepLinks;
        placement_.followOutputLinks = config.followOutputLinks;
        placement_.syncs = &syncs;
        placement_.grouped = grouped;
        if (!placement_.hooks.write && !placement_.hooks.createTemp) placement_.hooks = config.saveHooks;
    }

    void Prepare(FileJob& job) const {
        job.started = std::chrono::steady_clock::now();
        RoadFile& file = job.road;
        if (!job.entry.failure.empty()) {
            file.Log(logline::NotProcessed(file.name, job.entry.failure));
            file.outcome = FileOutcome::LoadFailed;
            job.report.load = "not read";
            Fail(job, job.entry.failure);
            return;
        }
        // A read-only file is only at stake when it would be rewritten where it is.
        const bool readOnlyStops = job.entry.readOnly && !options_.force && placement_.outputDir.empty();
        if (!job.entry.skipReason.empty() || readOnlyStops) {
            const std::string why = readOnlyStops && job.entry.skipReason.empty() ? "read-only (--force rewrites it)"
                                                                                  : job.entry.skipReason;
            file.Log(logline::Skipping(file.name, why));
            Skip(job, "not read", why);
            return;
        }
        std::string why;
        const bool read = ReadMeshFile(file.name, job.oldBytes, &why, false, maxFileSize_);
        job.report.bytesBefore = job.oldBytes.size();
        road_.Prepare(file, read ? &job.oldBytes : nullptr, why);
        if (file.outcome == FileOutcome::LoadFailed) {
            job.report.load = read ? LoadResultName(file.loadResult) : "not read";
            Fail(job, file.failure);
            return;
        }
        job.report.load = "loaded";
        if (file.outcome == FileOutcome::ConvertFailed) {
            Fail(job, "shape '" + file.result.shapesFailed.front() + "' could not be converted");
            return;
        }
        if (!file.doc) return;
        // A converted file came from the other edition (the only one converted); a file
        // left alone still has the version it was read with.
        const char* source = EditionName(options_.targetGame == TargetGame::LE ? TargetGame::SSE : TargetGame::LE);
        job.report.editionBefore = file.result.versionMismatch ? EditionText(file.doc->header.version) : source;
        job.report.done = ResultLists(file.result);
        if (file.result.dupesMadeUnique) job.report.notes.push_back("One or more duplicate shapes have been renamed.");
        if (file.result.versionMismatch) {
            // Another game's or edition's mesh is not this run's to rewrite.
            file.Log(logline::LeftAsItIs(job.report.editionBefore, source, EditionName(options_.targetGame)));
            job.report.editionAfter = job.report.editionBefore;
            file.doc.reset();
            Skip(job, "loaded", "the file is " + job.report.editionBefore + ", not the edition this run converts from");
        }
    }

    void Process(FileJob& job) const {
        Prepare(job);
        CleanSkin(job);
        Finish(job);
    }

    /// The end of a file whose new bytes waited for their group: once the group is
    /// committed, what became of them is logged and counted.
    void Complete(FileJob& job) const {
        if (job.waiting.staged.path.empty()) return;
        RoadFile& file = job.road;
        CompletePlacement(placement_, file.name, job.waiting);
        if (job.placedResult) {
            Conclude(job, job.waiting);
        } else {
            if (job.waiting.failed) file.Log(logline::Error(job.waiting.reason + "."));
            if (job.waiting.written) file.Log(logline::CopiedAsItIs());
        }
        job.waiting = {};
        file.Log(logline::Separator());
    }

private:
    void CleanSkin(FileJob& job) const {
        const size_t before = job.lines.size();
        road_.CleanSkin(job.road);
        if (job.lines.size() > before) job.report.notes.push_back(logline::SkinCleaned().substr(7));
    }

    void Finish(FileJob& job) const {
        RoadFile& file = job.road;
        if (file.outcome == FileOutcome::Saved) {
            if (options_.smoothNormals && file.doc) job.report.notes.push_back("Normals and tangents recomputed.");
            if (file.doc) job.report.editionAfter = EditionText(file.doc->header.version);
            road_.Finish(file);
            if (file.outcome == FileOutcome::VerifyFailed) {
                // The road has logged what the check found; the file stays as it was.
                const std::string why = job.lines.empty() ? "the saved bytes failed the check" : job.lines.back();
                Fail(job, why.rfind("[ERROR] ", 0) == 0 ? why.substr(8) : why);
            } else if (!file.output) {
                SaveFailed(job, "the document could not be written to memory");
            } else {
                Place(job, *file.output);
            }
            file.output.reset();
        }
        if (job.Waiting()) {
            // The rest of the file's lines wait for its group (Complete).
            file.doc.reset();
            std::vector<uint8_t>().swap(job.oldBytes);
            job.report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
            return;
        }
        // A file the run leaves alone still belongs to the mod in the output folder.
        const bool leftAlone = file.outcome != FileOutcome::Saved && file.outcome != FileOutcome::Unchanged &&
                               file.outcome != FileOutcome::SaveFailed;
        if (leftAlone && !placement_.outputDir.empty() && !placement_.dryRun && job.entry.skipReason.empty() &&
            job.entry.failure.empty() && !job.oldBytes.empty()) {
            Placement copied = CopyAsItIs(placement_, RelativePath(options_.folder, file.name), job.oldBytes);
            if (copied.failed) file.Log(logline::Error(copied.reason + "."));
            if (copied.written) file.Log(logline::CopiedAsItIs());
            if (copied.staged.Waiting()) {
                job.waiting = std::move(copied);
                job.placedResult = false;
            }
        }
        if (!job.Waiting()) file.Log(logline::Separator());
        file.doc.reset();
        std::vector<uint8_t>().swap(job.oldBytes);  // "= {}" would keep the capacity
        job.report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
    }

    void Place(FileJob& job, const std::vector<uint8_t>& bytes) const {
        RoadFile& file = job.road;
        Placement placed = PlaceResult(placement_, file.name, RelativePath(options_.folder, file.name), job.oldBytes,
                                       bytes, job.entry.hardLinks);
        job.report.bytesAfter = bytes.size();
        if (placed.staged.Waiting()) {
            job.waiting = std::move(placed);
            job.placedResult = true;
            return;
        }
        Conclude(job, placed);
    }

    /// Logs and records what became of the file's new bytes.
    void Conclude(FileJob& job, const Placement& placed) const {
        RoadFile& file = job.road;
        const std::string rel = RelativePath(options_.folder, file.name);
        job.report.written = placed.written;
        for (const auto& note : placed.notes) {
            file.Log(note);
            job.report.warnings.push_back(note.substr(note.find(' ') + 1));
        }
        if (placed.failed) {
            SaveFailed(job, placed.reason);
        } else if (!placed.changed) {
            file.outcome = FileOutcome::Unchanged;
            job.report.verdict = FileVerdict::Unchanged;
            file.Log(placement_.dryRun || placement_.outputDir.empty() ? logline::Unchanged()
                                                                       : logline::UnchangedCopied());
        } else {
            job.report.verdict = FileVerdict::Converted;
            if (placement_.dryRun)
                file.Log(logline::WouldBeSaved(job.report.bytesAfter, job.oldBytes.size()));
            else if (!placement_.outputDir.empty())
                file.Log(logline::SavedTo(placement_.outputDir + "/" + rel));
            else
                file.Log(logline::Saved());
        }
    }
    static void Skip(FileJob& job, const char* load, const std::string& why) {
        job.road.outcome = FileOutcome::Skipped;
        if (job.report.load.empty()) job.report.load = load;
        job.report.verdict = FileVerdict::Skipped;
        job.report.reason = why;
    }
    static void Fail(FileJob& job, const std::string& why) {
        job.report.verdict = FileVerdict::Failed;
        job.report.reason = why;
        job.report.done.clear();
    }
    static void SaveFailed(FileJob& job, const std::string& why) {
        job.road.Log(logline::SaveFailed(why));
        job.road.outcome = FileOutcome::SaveFailed;
        job.report.verdict = FileVerdict::Failed;
        job.report.reason = why;
        job.report.written = false;
    }

    const Road road_;
    const OptimizerOptions& options_;
    PlacementSettings placement_;
    uint64_t maxFileSize_;
};

/// Counts a finished file and hands its record and lines over.
void Report(BatchSummary& summary, FileJob& job, RunObserver& observer, size_t k, size_t n,
            std::vector<std::string> lines, bool keepReports) {
    ++summary.filesDone;
    switch (job.road.outcome) {
        case FileOutcome::Saved: ++summary.saved; break;
        case FileOutcome::LoadFailed: ++summary.loadFailed; break;
        case FileOutcome::ConvertFailed: ++summary.convertFailed; break;
        case FileOutcome::SaveFailed: ++summary.saveFailed; break;
        case FileOutcome::Unchanged: ++summary.unchanged; break;
        case FileOutcome::Skipped: ++summary.skipped; break;
        case FileOutcome::VerifyFailed: ++summary.verifyFailed; break;
    }
    summary.totals.Add(job.report.verdict);
    observer.FileLog(lines);
    if (!job.report.reason.empty()) observer.FileReason(job.report.reason);
    observer.FileDone(k, n, job.road.name, job.road.outcome);
    if (keepReports) summary.files.push_back(std::move(job.report));
}

/// Files finished in listing order wait here while their group forms: their new bytes in
/// temporaries, their last lines held back. A group is sealed once it holds its number of
/// files or kGroupBytes of new bytes, or when the run ends, and committed (flushed
/// together, then renamed file by file) on a thread of its own while the next group forms;
/// only then are its files logged and reported, in listing order, from the run's thread,
/// so a log never says "saved" of a file that is not. One group is committed at a time.
class GroupCommitter {
public:
    static constexpr uint64_t kGroupBytes = 128ull << 20;

    GroupCommitter(const FileProcessor& processor, GroupedSaves* grouped, size_t groupFiles, LogFile& log,
                   RunObserver& observer, BatchSummary& summary, size_t n, bool keepReports)
        : processor_(processor),
          grouped_(grouped),
          groupFiles_(std::max<size_t>(groupFiles, 1)),
          log_(log),
          observer_(observer),
          summary_(summary),
          n_(n),
          keepReports_(keepReports) {}
    ~GroupCommitter() { Finish(); }

    /// How far past the last file reported the files worked on may get: the two groups the
    /// committer may hold, and a file for each worker.
    static size_t Ahead(size_t groupFiles, unsigned jobs) { return 2 * std::max<size_t>(groupFiles, 1) + jobs; }

    /// Takes file `k`, the next in listing order; `owned` when the committer is to keep it.
    void Add(size_t k, FileJob& job, std::unique_ptr<FileJob> owned = nullptr) {
        if (committing_.valid() && committing_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            SettleCommitted();
        if (filling_.empty() && committed_.empty() && !job.Waiting()) {
            Settle(k, job);
            return;
        }
        if (job.Waiting()) bytes_ += job.report.bytesAfter;
        filling_.push_back({k, &job, std::move(owned)});
        if (filling_.size() >= groupFiles_ || bytes_ >= kGroupBytes) Seal();
    }

    /// Commits what is in hand, waits for it and reports every file.
    void Finish() {
        Seal();
        SettleCommitted();
    }

    /// Files before this one in listing order have been reported.
    size_t Settled() const { return settled_; }

private:
    struct Entry {
        size_t k;
        FileJob* job;
        std::unique_ptr<FileJob> owned;
    };

    /// The group in hand goes to be committed, once the one before it is done and reported.
    void Seal() {
        SettleCommitted();
        if (filling_.empty()) return;
        committed_ = std::move(filling_);
        filling_.clear();
        bytes_ = 0;
        std::vector<StagedSave*> group;
        for (auto& e : committed_)
            if (e.job->Waiting()) group.push_back(&e.job->waiting.staged);
        if (!grouped_ || group.empty()) return;
        try {
            committing_ = std::async(std::launch::async, [this, group = std::move(group)] { grouped_->Commit(group); });
        } catch (const std::system_error&) {
            // No thread to spare: committed here, the same but without the overlap.
            std::vector<StagedSave*> again;
            for (auto& e : committed_)
                if (e.job->Waiting()) again.push_back(&e.job->waiting.staged);
            grouped_->Commit(again);
        }
    }

    /// Waits for the group being committed and reports its files.
    void SettleCommitted() {
        if (committing_.valid()) committing_.get();
        for (auto& e : committed_) {
            processor_.Complete(*e.job);
            Settle(e.k, *e.job);
        }
        committed_.clear();
    }

    void Settle(size_t k, FileJob& job) {
        if (!job.logged)
            for (const auto& line : job.lines) log_.WriteLogLine(line);
        Report(summary_, job, observer_, k, n_, std::exchange(job.lines, {}), keepReports_);
        settled_ = k + 1;
    }

    const FileProcessor& processor_;
    GroupedSaves* grouped_;
    const size_t groupFiles_;
    LogFile& log_;
    RunObserver& observer_;
    BatchSummary& summary_;
    const size_t n_;
    const bool keepReports_;
    std::vector<Entry> filling_;  ///< the group forming
    std::vector<Entry> committed_;  ///< the group being committed, reported once it is
    std::future<void> committing_;
    uint64_t bytes_ = 0;
    size_t settled_ = 0;
};

std::string StatusText(const std::string& path) { return Format("'%s'...", LogValue(FileNameOf(path)).c_str()); }

/// Several files in flight: workers claim files in listing order and take each down the
/// whole road, and this thread reports each file in listing order as it completes (through
/// the committer, which puts groups of them in place together). A cancel stops new files
/// from being claimed; the ones in hand finish, are committed and reported. Only a window of
/// files past the last one reported is held at a time (those in hand and those finished
/// early, waiting for their turn in the log), so what the run keeps does not grow with the
/// number of files. Answers false, having done nothing, when no worker thread could be
/// started.
bool RunParallel(const std::vector<ListedFile>& files, unsigned jobCount, uint64_t budget, uint64_t maxFileSize,
                 size_t groupFiles, const FileProcessor& processor, RunObserver& observer, GroupCommitter& committer,
                 BatchSummary& summary) {
    const size_t n = files.size();
    // Room for the workers to run on well past a file that takes long (a big skinned mesh
    // takes as long as hundreds of small ones), so it does not leave them idle; a finished
    // file waiting for its turn holds only its log lines and record, a few kilobytes.
    const size_t window = std::min<size_t>(n, std::max<size_t>(1024, 64 * static_cast<size_t>(jobCount)));
    std::vector<std::unique_ptr<FileJob>> slots(window);
    std::vector<char> done(window, 0);

    std::mutex mutex;
    // Workers wait on `claimable` for a file they may claim, this thread on `finished` for
    // the file it reports next; each side wakes the other only when it waits, so a run whose
    // workers are all busy costs no wake-ups.
    std::condition_variable claimable, finished;
    size_t workersWaiting = 0;
    size_t awaited = SIZE_MAX;  ///< the file this thread waits for, if it waits
    size_t nextClaim = 0;
    size_t reported = 0;  ///< files reported so far; file k may be claimed once k < reported + window
    bool stop = false;
    // Files are claimed in listing order, each once the memory the files in hand take
    // leaves room for it, so a file never waits for one claimed after it; and no further
    // ahead of the last file reported than two groups, which bounds the temporaries open.
    const size_t ahead = GroupCommitter::Ahead(groupFiles, jobCount);
    size_t settled = 0;
    uint64_t inFlight = 0;
    size_t filesInFlight = 0;
    const auto cost = [&](size_t k) {
        const uint64_t size = files[k].skipReason.empty() && files[k].failure.empty() ? files[k].size : 0;
        return std::max<uint64_t>(size, 1) * kMemoryPerFileByte;
    };

    auto worker = [&] {
        for (;;) {
            size_t k;
            uint64_t taken;
            {
                std::unique_lock lock(mutex);
                ++workersWaiting;
                claimable.wait(lock, [&] {
                    return stop || nextClaim >= n ||
                           (nextClaim < reported + window && nextClaim < settled + ahead &&
                            (filesInFlight == 0 || inFlight + cost(nextClaim) <= budget));
                });
                --workersWaiting;
                if (stop || nextClaim >= n) return;
                k = nextClaim++;
                taken = cost(k);
                inFlight += taken;
                summary.maxInFlight = std::max(summary.maxInFlight, ++filesInFlight);
            }
            // The file the next free worker will claim is read ahead while this one is worked on.
            if (k + jobCount < n) Prefetch(files[k + jobCount], maxFileSize);
            // The slot's last file (k - window) has been reported and released.
            auto job = std::make_unique<FileJob>(files[k]);
            job->Attach(nullptr);
            processor.Process(*job);
            bool wakeReporter, wakeWorkers;
            {
                std::lock_guard lock(mutex);
                slots[k % window] = std::move(job);
                done[k % window] = 1;
                inFlight -= taken;
                --filesInFlight;
                wakeReporter = awaited == k;
                wakeWorkers = workersWaiting > 0;  // the memory given back may let one claim
            }
            if (wakeReporter) finished.notify_one();
            if (wakeWorkers) claimable.notify_all();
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
        std::unique_ptr<FileJob> job;
        {
            std::unique_lock lock(mutex);
            awaited = k;
            finished.wait(lock, [&] { return done[k % window] != 0; });
            awaited = SIZE_MAX;
            done[k % window] = 0;
            job = std::move(slots[k % window]);
        }
        FileJob& added = *job;
        committer.Add(k, added, std::move(job));
        bool wakeWorkers;
        {
            std::lock_guard lock(mutex);
            reported = k + 1;
            settled = committer.Settled();
            wakeWorkers = workersWaiting > 0;
        }
        if (wakeWorkers) claimable.notify_all();
        if (stopped) continue;
        observer.Yield();
        if (!observer.NotCancelled()) {
            stopped = summary.cancelled = true;
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            claimable.notify_all();
        }
    }
    // The last group, and with it every temporary, before the workers (all idle by now)
    // and the jobs go.
    committer.Finish();
    for (auto& t : threads) t.join();
    return true;
}

/// Copies every regular file of the folder that is not a mesh into the output folder, so
/// it holds the whole mod. Answers how many were written; what could not be copied is
/// added to `errors`. What the mesh listing already answered (folders it could not list,
/// links) is not named again.
size_t CopyOtherFiles(const OptimizerOptions& options, const PlacementSettings& placement, size_t groupFiles,
                      std::vector<std::string>& errors) {
    size_t copied = 0;
    // With grouped saves the copies wait in temporaries and go in place a group at a time.
    std::vector<std::pair<std::string, Placement>> group;
    const auto commit = [&] {
        std::vector<StagedSave*> saves;
        for (auto& [path, copy] : group)
            if (copy.staged.Waiting()) saves.push_back(&copy.staged);
        if (placement.grouped && !saves.empty()) placement.grouped->Commit(saves);
        for (auto& [path, copy] : group) {
            CompletePlacement(placement, path, copy);
            if (copy.failed) errors.push_back(copy.reason);
            if (copy.written) ++copied;
        }
        group.clear();
    };
    for (const auto& f : ListFilesWithPolicies(options.folder, {"*"}, options.subDirs)) {
        if (!f.skipReason.empty()) continue;
        const std::string ext = LowerExtensionOf(f.path);
        if (ext == "nif" || ext == "btr" || ext == "bto" || IsSaveTemporaryName(FileNameOf(f.path))) continue;
        if (!f.failure.empty()) {
            if (f.failure.rfind("the folder", 0) != 0)
                errors.push_back("'" + LogValue(f.path) + "' was not copied to the output folder: " + f.failure);
            continue;
        }
        std::vector<uint8_t> bytes;
        std::string why;
        // Any size: these are copied, not worked on (read whole all the same).
        if (!ReadMeshFile(f.path, bytes, &why, false, UINT64_MAX)) {
            errors.push_back("'" + LogValue(f.path) + "' was not copied to the output folder: " + why);
            continue;
        }
        group.emplace_back(f.path, CopyAsItIs(placement, RelativePath(options.folder, f.path), bytes));
        if (group.size() >= groupFiles) commit();
    }
    commit();
    return copied;
}

}  // namespace

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    static const bool done = [] {
        // Fixed values also stop glibc's own adjustment, which starts at 128 KiB.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)done;
#endif
}

std::vector<std::string> ListMeshFiles(const OptimizerOptions& options) {
    return ListFiles(options.folder, {"*.nif", "*.btr", "*.bto"}, options.subDirs);
}

BatchSummary OptimizeFolder(const OptimizerOptions& options, RunObserver& observer, const BatchConfig& config) {
    BatchSummary summary;
    const auto started = std::chrono::steady_clock::now();
    observer.StartProgress({});
    const bool preview = options.preview;
    const bool toOutput = !config.placement.outputDir.empty();
    // What an interrupted earlier run left beside the meshes, found by the listing, goes
    // before any file is worked on. A preview and a run into an output folder leave the
    // input as it is and only name them.
    std::vector<std::string> temporaries;
    const std::vector<ListedFile> files = options.folder.empty()
                                              ? std::vector<ListedFile>{}
                                              : ListFilesWithPolicies(options.folder, {"*.nif", "*.btr", "*.bto"},
                                                                      options.subDirs, config.jobs, &temporaries);
    if (!preview && !toOutput) std::erase_if(temporaries, [](const std::string& temp) { return !RemoveFile(temp); });
    summary.staleTemporaries = std::move(temporaries);
    summary.filesFound = files.size();
    summary.totals.found = files.size();
    // After the listing, whose few large arrays are best given back when done with.
    KeepFreedMemoryForReuse();

    // How the run writes, only when it is not the plain rewrite in place.
    std::vector<std::string> runLines, notes;
    if (preview) runLines.push_back("- Preview: Yes (no file is written)");
    if (toOutput) runLines.push_back(Format("- Output Folder: '%s'", LogValue(config.placement.outputDir).c_str()));
    if (config.placement.backup && !preview)
        runLines.push_back(Format("- Backup Folder: '%s'", LogValue(config.placement.backup->Dir()).c_str()));
    if (options.keepLinks) runLines.push_back("- Keep Links: Yes");
    if (options.force) runLines.push_back("- Force: Yes");
    if (!config.sync && !preview) runLines.push_back("- No Sync: Yes (files are not flushed to disk)");
    for (const auto& temp : summary.staleTemporaries)
        notes.push_back(logline::StaleTemporary(temp, !preview && !toOutput));

    LogFile log;
    if (options.writeLog)
        config.appendLog ? log.OpenForAppend(config.logPath, config.followOutputLinks)
                         : log.Open(config.logPath, config.followOutputLinks);
    for (const auto& line : logline::RunHeader(options, files.size(), runLines, notes)) log.WriteLogLine(line);

    FolderSyncs syncs;
    // The new files go in place a group at a time (see GroupCommitter), flushed together
    // unless the run says not to flush at all.
    GroupedSaves grouped(
        config.sync,
        config.placement.hooks.write || config.placement.hooks.createTemp ? config.placement.hooks : config.saveHooks,
        &syncs);
    const bool grouping = !preview && config.saveGroupFiles > 0;
    const FileProcessor processor(options, config, syncs, grouping ? &grouped : nullptr);
    const size_t n = files.size();
    const unsigned jobCount =
        static_cast<unsigned>(std::min<size_t>(std::max(config.jobs, 1u), std::max<size_t>(n, 1)));
    {
        GroupCommitter committer(processor, &grouped, config.saveGroupFiles, log, observer, summary, n,
                                 config.keepFileReports);
        if (jobCount <= 1 || !RunParallel(files, jobCount, config.memoryBudget, config.maxFileSize,
                                          config.saveGroupFiles, processor, observer, committer, summary)) {
            if (n) summary.maxInFlight = 1;
            const float step = n ? 100.0f / static_cast<float>(n) : 100.0f;
            float percent = 0;
            for (size_t k = 0; k < n; ++k) {
                percent += step;
                observer.FileStarted(k, n, files[k].path);
                observer.UpdateProgress(percent, StatusText(files[k].path));
                if (k + 1 < n) Prefetch(files[k + 1], config.maxFileSize);
                auto job = std::make_unique<FileJob>(files[k]);
                // A preview's lines go straight into the log, which so shows the file in
                // hand; a run's wait with the file for its group.
                job->Attach(grouping ? nullptr : &log);
                processor.Process(*job);
                FileJob& added = *job;
                committer.Add(k, added, std::move(job));
                observer.Yield();
                if (!observer.NotCancelled()) {
                    summary.cancelled = true;
                    break;
                }
            }
            committer.Finish();
        }
    }
    if (!preview && toOutput && !summary.cancelled) {
        PlacementSettings copying = config.placement;
        copying.followOutputLinks = config.followOutputLinks;
        copying.syncs = &syncs;
        copying.grouped = grouping ? &grouped : nullptr;
        std::vector<std::string> failed;
        const size_t copied = CopyOtherFiles(options, copying, config.saveGroupFiles, failed);
        if (copied) log.WriteLogLine(logline::CopiedOtherFiles(copied));
        for (const auto& e : failed) log.WriteLogLine(logline::Error(e + "."));
        summary.errors.insert(summary.errors.end(), failed.begin(), failed.end());
    }
    // The renames of the run made durable: each folder written into, once.
    for (const auto& failure : config.sync ? syncs.SyncAll() : std::vector<std::string>{}) {
        log.WriteLogLine(logline::FolderNotSynced(failure));
        summary.errors.push_back("the folder " + LogValue(failure) + " could not be synced");
    }

    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const RunTotals& t = summary.totals;
    log.WriteLogLine(logline::Totals(preview, t.converted, t.unchanged, t.skipped, t.failed));
    if (summary.cancelled) log.WriteLogLine(logline::Interrupted(summary.filesDone, n));
    log.WriteLogLine(logline::RunFinished());
    log.Close();
    summary.logFailed = options.writeLog && log.Failed();
    if (summary.logFailed) summary.errors.push_back("the log '" + LogValue(config.logPath) + "': " + log.Reason());
    observer.EndProgress(summary.logFailed ? kLogFailedMessage : "");
    return summary;
}

}  // namespace kelvane
