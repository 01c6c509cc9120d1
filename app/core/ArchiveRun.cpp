// The archives of a folder run: their meshes down the road, the archive rewritten around them.
#include "core/ArchiveRun.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "archive/Archive.h"
#include "archive/Jobs.h"
#include "archive/Writer.h"
#include "core/ArchiveFiles.h"
#include "core/Backup.h"
#include "core/FileList.h"
#include "core/FileRead.h"
#include "core/GroupCommitter.h"
#include "core/SizeText.h"
#include "optimize/LogLines.h"

namespace kelvane {
namespace {

// These three extensions decide which entries get a FileJob of their own. Every other entry
// reaches the new archive only through the content callback in Run, which reads it from the old
// one.
bool IsMeshEntry(const std::string& name) {
    const std::string ext = LowerExtensionOf(name);
    return ext == "nif" || ext == "btr" || ext == "bto";
}

// A version that is neither edition's is spelled out, so 103 gives "version 103". The result goes
// into the record and into the line for an archive left as it is.
std::string ArchiveEdition(uint32_t version) {
    return version == archive::kVersion104   ? "LE"
           : version == archive::kVersion105 ? "SSE"
                                             : "version " + std::to_string(version);
}

/// One mesh entry on its way: the job (its lines and record), whether its new bytes differ.
struct EntryWork {
    // Not the position in the list of meshes: if entry 0 is a texture and entry 1 the first mesh,
    // that mesh has position 0 and index 1. The maps `kept` and `changed` in Run use this index as
    // their key.
    size_t index = 0;  ///< the entry's index in the archive
    // Outlives the mesh's own work: its lines and record wait here until the archive has been
    // placed or has failed, and only then are they reported.
    std::unique_ptr<FileJob> job;
    bool made = false;  ///< the road gave new bytes
    bool changed = false;  ///< ... and they differ from the entry's
    // Noted separately because the output buffer is released as soon as the mesh is done, while
    // the preview line needs the size at the very end.
    uint64_t newSize = 0;
};

// Works on one archive per call of Run, with the run's settings and summary shared between calls.
// It keeps references to the constructor's arguments, so they must outlive it.
class ArchiveRunner {
public:
    ArchiveRunner(const OptimizerOptions& options, const BatchConfig& config, const FileProcessor& processor,
                  LogFile& log, RunObserver& observer, BatchSummary& summary)
        : options_(options),
          config_(config),
          processor_(processor),
          log_(log),
          observer_(observer),
          summary_(summary),
          target_(ArchiveVersionFor(options.targetGame)) {}

    void Run(const ListedFile& listed);

private:
    /// Logs a finished job's lines, counts it and hands it to the observer.
    void Report(FileJob& job) {
        // The lines go to the log first, because the hand-over below moves them out of the job and
        // leaves it with none.
        for (const auto& line : job.lines) log_.WriteLogLine(line);
        const size_t k = summary_.filesDone;
        observer_.FileStarted(k, summary_.totals.found, job.road.name);
        CountAndHandOver(summary_, job, observer_, k, summary_.totals.found, std::exchange(job.lines, {}),
                         config_.keepFileReports);
        observer_.Yield();
    }
    /// The new bytes of a mesh entry, made again (the road gives the same bytes every time).
    bool Remake(const archive::Archive& a, size_t index, const std::string& name, std::vector<uint8_t>& out,
                std::string& error) const;
    /// Puts the archive `plan` describes where the run's settings say; the reason when it fails.
    /// `release` is called once the new archive is complete, before it replaces the old one
    /// (the old one is closed there: on Windows an open file cannot be replaced).
    bool Place(const std::string& path, const std::string& rel, const archive::PackPlan& plan,
               const archive::ContentSource& content, const std::function<void()>& release, std::string& why) const;
    /// An archive the run leaves as it is, copied into the output folder when there is one.
    void CopyAsItIs(FileJob& job, const std::string& rel) const;

    const OptimizerOptions& options_;
    const BatchConfig& config_;
    const FileProcessor& processor_;
    LogFile& log_;
    RunObserver& observer_;
    BatchSummary& summary_;
    const uint32_t target_;
};

// Used for a changed mesh whose bytes did not fit the memory budget. The work is done on a
// throwaway job, so its lines and record are not reported a second time; only the bytes, or the
// reason for a failure, come out.
bool ArchiveRunner::Remake(const archive::Archive& a, size_t index, const std::string& name, std::vector<uint8_t>& out,
                           std::string& error) const {
    ListedFile entry;
    entry.path = name;
    FileJob job(entry);
    job.Attach(nullptr);
    std::string why;
    // A failed read is not returned here: it is passed to MakeInMemory with its reason, the same
    // way Run does it, and comes back through the job's report.
    const bool read = a.Read(index, job.oldBytes, why);
    if (!processor_.MakeInMemory(job, read, why)) {
        error = "its mesh could not be made again: " + job.report.reason;
        return false;
    }
    out = std::move(*job.road.output);
    return true;
}

bool ArchiveRunner::Place(const std::string& path, const std::string& rel, const archive::PackPlan& plan,
                          const archive::ContentSource& content, const std::function<void()>& release,
                          std::string& why) const {
    const PlacementSettings& placement = config_.placement;
    ArchiveSaveOptions save;
    save.sync = config_.sync;
    // The placement's hooks win as soon as they replace the writing or the creation of the
    // temporary. A placement that sets only `beforeRename` does not count, and the batch's save
    // hooks are used.
    save.hooks = placement.hooks.write || placement.hooks.createTemp ? placement.hooks : config_.saveHooks;
    // Closing the old archive is not a step that can stop the save, so this reports success
    // whatever happens. The temporary is complete and verified by then, so the old entries are no
    // longer needed.
    save.beforeReplace = [&](const std::string&, std::string&) {
        release();
        return true;
    };
    return PlaceArchive(placement, save, config_.followOutputLinks, path, rel, plan, content, why);
}

// Gives the output folder its copy of an archive that is not rewritten. Call it before `finish`,
// which reports the job: the line logged here and the `written` mark would otherwise miss the
// report.
void ArchiveRunner::CopyAsItIs(FileJob& job, const std::string& rel) const {
    if (config_.placement.outputDir.empty() || options_.preview) return;
    std::string why;
    const std::string dest = JoinPath(config_.placement.outputDir, rel);
    // An error in making the folders is not looked at here; if the folder is missing, the copy
    // fails and gives the reason.
    std::error_code ec;
    std::filesystem::create_directories(PathFromUtf8(dest).parent_path(), ec);
    ArchiveSaveOptions copy;
    copy.sync = config_.sync;
    copy.rules.followLinks = config_.followOutputLinks;
    if (CopyFileAtomically(job.entry.path, dest, why, copy)) {
        job.road.Log(logline::CopiedAsItIs());
        job.report.written = true;
    } else {
        job.road.Log(logline::Error("Not copied to the output folder: " + LogValue(why) + "."));
        // A failed copy is added to the run's errors but leaves the verdict alone, which the
        // caller passes to `finish` for its own reason.
        summary_.errors.push_back("'" + LogValue(job.entry.path) + "' was not copied to the output folder: " + why);
    }
}

// Takes one archive from listing to report: checks that need no opening, the meshes in parallel,
// the rewrite, then the meshes' reports and last the archive's own. Each way out goes through
// `finish` once, so the archive is counted exactly once.
void ArchiveRunner::Run(const ListedFile& listed) {
    FileJob archiveJob(listed);
    archiveJob.Attach(nullptr);
    archiveJob.started = std::chrono::steady_clock::now();
    RoadFile& file = archiveJob.road;
    FileReport& record = archiveJob.report;
    const std::string rel = RelativePath(options_.folder, listed.path);
    // Must be the last step of a path: it ends the lines with the separator and reports the job,
    // so nothing logged afterwards would be written.
    auto finish = [&](FileOutcome outcome, FileVerdict verdict, const std::string& reason) {
        file.outcome = outcome;
        record.verdict = verdict;
        record.reason = reason;
        file.Log(logline::Separator());
        record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - archiveJob.started).count();
        Report(archiveJob);
    };
    file.Log(logline::Loading(listed.path));
    if (!listed.failure.empty()) {
        file.Log(logline::NotProcessed(listed.path, listed.failure));
        record.load = "not read";
        return finish(FileOutcome::LoadFailed, FileVerdict::Failed, listed.failure);
    }
    // Read-only matters only when the archive would be replaced where it is. With an output folder
    // the original is just read, so the run goes on even without --force.
    const bool readOnlyStops = listed.readOnly && !options_.force && config_.placement.outputDir.empty();
    if (!listed.skipReason.empty() || readOnlyStops) {
        const std::string why = listed.skipReason.empty() ? "read-only (--force rewrites it)" : listed.skipReason;
        file.Log(logline::Skipping(listed.path, why));
        record.load = "not read";
        return finish(FileOutcome::Skipped, FileVerdict::Skipped, why);
    }
    // Declared before `a`, which reads through it, so that it is destroyed after `a`.
    ArchiveFile source;
    archive::Archive a;
    std::string why;
    record.bytesBefore = listed.size;
    // Links are not followed here, so an archive that is a symbolic link is refused. `why` holds
    // the reason of whichever of the two steps failed.
    if (!source.Open(listed.path, why, false) || !a.Open(source, why)) {
        file.Log(logline::LoadFailed(listed.path, "the archive is refused: " + why));
        record.load = "damaged file";
        CopyAsItIs(archiveJob, rel);
        return finish(FileOutcome::LoadFailed, FileVerdict::Failed, "the archive is refused: " + why);
    }
    record.load = "loaded";
    record.editionBefore = ArchiveEdition(a.Version());
    // This has to come before the comparison with the target version further down: 103 differs
    // from both targets, so the archive would otherwise be rewritten.
    if (a.Version() == archive::kVersion103) {
        const std::string reason = "an archive of the previous game (version 103); it is not converted";
        file.Log(logline::Skipping(listed.path, reason));
        record.editionAfter = record.editionBefore;
        CopyAsItIs(archiveJob, rel);
        return finish(FileOutcome::Skipped, FileVerdict::Skipped, reason);
    }

    // Every mesh inside down the road, on the run's jobs; the entries' records wait for
    // the archive, whose placing decides what became of them.
    std::vector<size_t> meshes;
    for (size_t i = 0; i < a.Entries().size(); ++i)
        if (IsMeshEntry(a.Entries()[i].name)) meshes.push_back(i);
    // The totals grow as each archive is opened, since the number of meshes inside is not known
    // when the archives are listed.
    summary_.filesFound += meshes.size();
    summary_.totals.found += meshes.size();
    const std::string prefix = listed.path + ": ";
    std::vector<EntryWork> done;
    done.reserve(meshes.size());
    std::map<size_t, std::vector<uint8_t>> kept;  // new bytes held while they fit the budget
    // Guards both `kept` and `keptBytes`, which the jobs update while other meshes are still being
    // worked on.
    std::mutex keptMutex;
    uint64_t keptBytes = 0;
    bool cancelled = false;
    // The first callback may run on several threads, so it writes only to its own `w` and, under
    // the mutex, to the kept bytes. The second collects the finished work and stops the rest by
    // returning false. A job count of 0 is taken as 1.
    archive::InOrder<EntryWork>(
        meshes.size(), std::max(config_.jobs, 1u),
        [&](size_t i, EntryWork& w) {
            w.index = meshes[i];
            ListedFile entry;
            entry.path = prefix + archive::DisplayPath(a.Entries()[w.index].Path());
            w.job = std::make_unique<FileJob>(entry);
            w.job->Attach(nullptr);
            // A mesh inside an archive has the same size limit as a loose one.
            std::string readError;
            uint32_t size = 0;
            // The size is asked for before the content is read, so an entry over the limit is
            // never loaded into memory. One of exactly the limit is accepted.
            bool read = a.ContentSize(w.index, size, readError);
            if (read && size > config_.maxFileSize) {
                read = false;
                readError = "larger than the limit of " + SizeText(config_.maxFileSize) + " per file (--max-file-size)";
            }
            // When `read` is already false the entry is not read, which also keeps the reason set
            // above from being overwritten.
            read = read && a.Read(w.index, w.job->oldBytes, readError);
            // An exception in the mesh's work fails that entry alone; it is carried over.
            if (processor_.MakeInMemory(*w.job, read, readError)) {
                w.made = true;
                std::vector<uint8_t>& out = *w.job->road.output;
                w.changed = out != w.job->oldBytes;
                w.newSize = out.size();
                w.job->report.bytesAfter = out.size();
                std::lock_guard lock(keptMutex);
                // Whatever finishes first is kept while it fits. With a budget of 100 and 90 used,
                // a mesh of 20 is left out and made again later, while a following one of 8 still
                // fits and brings the total to 98. Unchanged meshes are not kept, as the old
                // archive has their bytes.
                if (w.changed && keptBytes + out.size() <= config_.memoryBudget) {
                    keptBytes += out.size();
                    kept[w.index] = std::move(out);
                }
            }
            w.job->road.output.reset();
            w.job->road.doc.reset();
            // Swapping with an empty vector gives the memory back, where clear() would keep the
            // capacity. Without these releases the buffers of all meshes would pile up in `done`,
            // outside the budget.
            std::vector<uint8_t>().swap(w.job->oldBytes);
        },
        [&](size_t, EntryWork& w) {
            // Stored before the stop is checked, so a mesh that was finished when the user stopped
            // the run still gets its report.
            done.push_back(std::move(w));
            if (observer_.NotCancelled()) return true;
            cancelled = true;
            return false;
        });

    size_t converted = 0;
    std::vector<std::string> unconverted;
    for (const EntryWork& w : done) {
        converted += w.changed;
        if (IsFailure(w.job->road.outcome)) unconverted.push_back(w.job->road.name.substr(prefix.size()));
    }
    // Another version is enough for a rewrite, even with no mesh inside: a 104 archive with a 105
    // target is rewritten with 0 converted. A 105 archive with that target is rewritten only if at
    // least one mesh changed.
    const bool rewrite = !cancelled && (a.Version() != target_ || converted > 0);
    bool written = false;
    std::string failure;
    if (cancelled) {
        failure = "the run was interrupted before the archive was rewritten";
    } else if (rewrite) {
        std::vector<archive::PackItem> items;
        // One item for each entry, in the archive's order. The content callback relies on this, as
        // it takes the item's number for the entry's index.
        for (const auto& e : a.Entries()) items.push_back({e.Path(), e.compressed, 0});
        archive::PackSettings settings{target_, a.ArchiveFlags() & ~archive::kXbox360, a.ContentFlags(),
                                       std::max(config_.jobs, 1u), 0};
        archive::PackPlan plan;
        // Points into `done`, which must not grow or be reordered while the callback below is in
        // use.
        std::map<size_t, const EntryWork*> changed;
        for (const EntryWork& w : done)
            if (w.changed) changed[w.index] = &w;
        // Gives the bytes of entry `i` from one of three places: the old archive when the mesh did
        // not change or the entry is no mesh, the kept bytes, or a fresh conversion. It needs
        // `source` open, so it must not be called once Place has released the old archive.
        const archive::ContentSource content = [&](size_t i, std::vector<uint8_t>& out, std::string& error) {
            const auto c = changed.find(i);
            if (c == changed.end()) return a.Read(i, out, error);  // carried over as it is
            const auto k = kept.find(i);
            if (k != kept.end()) {
                // Copied, not moved, so that the same entry can be asked for more than once, as
                // when the new archive is compared with what was meant.
                out = k->second;
                return true;
            }
            return Remake(a, i, c->second->job->road.name, out, error);
        };
        if (!archive::PlanArchive(items, settings, plan, why)) {
            failure = "the archive cannot be rewritten: " + why;
        } else if (options_.preview) {
            // A preview goes as far as the plan, so an archive that cannot be planned is reported
            // as a failure there too, but nothing is written.
            file.Log(
                logline::Info(Format("Preview: the archive would be rewritten as version %u (%zu of %zu meshes "
                                     "converted, %zu entries in all).",
                                     target_, converted, meshes.size(), a.Entries().size())));
        } else if (Place(
                       listed.path, rel, plan, content, [&] { source.Close(); }, why)) {
            written = true;
            FileInfo now;
            const std::string at =
                config_.placement.outputDir.empty() ? listed.path : JoinPath(config_.placement.outputDir, rel);
            if (InspectFile(at, now)) record.bytesAfter = now.size;
        } else {
            failure = why;
        }
    }
    // Placing is over and the callback is not used again, so up to a whole memory budget is freed
    // before the reports.
    kept.clear();

    // The entries' ends, now that the archive's is known.
    for (EntryWork& w : done) {
        FileJob& job = *w.job;
        // Only a changed mesh depends on what became of the archive: stopped, it counts as
        // skipped; not saved, it fails with the archive's reason even though its own conversion
        // worked.
        if (w.made && w.changed) {
            if (cancelled) {
                // Stopped by the user: the archive, and so the mesh, is as it was.
                job.road.Log(logline::Info(LogValue(failure) + "; the mesh is as it was."));
                job.road.outcome = FileOutcome::Skipped;
                job.report.verdict = FileVerdict::Skipped;
                job.report.reason = failure;
            } else if (!failure.empty()) {
                job.road.Log(logline::SaveFailed(failure));
                job.road.outcome = FileOutcome::SaveFailed;
                job.report.verdict = FileVerdict::Failed;
                job.report.reason = failure;
            } else {
                job.report.verdict = FileVerdict::Converted;
                job.report.written = written;
                job.road.Log(options_.preview ? logline::WouldBeSaved(w.newSize, job.report.bytesBefore)
                                              : logline::Saved());
            }
        } else if (w.made) {
            // The road succeeded but gave the same bytes, so this holds whether or not the archive
            // was rewritten.
            job.road.outcome = FileOutcome::Unchanged;
            job.report.verdict = FileVerdict::Unchanged;
            job.road.Log(logline::Unchanged());
        } else if (IsFailure(job.road.outcome)) {
            job.report.warnings.push_back("carried over unchanged in the archive");
            job.road.Log(logline::Info("Carried over unchanged in the archive."));
        }
        job.road.Log(logline::Separator());
        Report(job);
    }

    record.editionAfter = written || (rewrite && options_.preview) ? ArchiveEdition(target_) : record.editionBefore;
    if (!unconverted.empty()) {
        std::string list;
        // At most eight names are listed: with ten failed meshes the note gives the count of 10,
        // eight names and then ", ...".
        for (size_t i = 0; i < unconverted.size() && i < 8; ++i) list += (i ? ", " : "") + unconverted[i];
        if (unconverted.size() > 8) list += ", ...";
        const std::string note = Format("The archive holds %zu mesh%s not converted (carried over unchanged): %s",
                                        unconverted.size(), unconverted.size() == 1 ? "" : "es", list.c_str());
        record.warnings.push_back(note);
        file.Log(logline::Info(LogValue(note) + "."));
    }
    if (cancelled) {
        file.Log(logline::Info(LogValue(failure) + "; it is as it was."));
        return finish(FileOutcome::Skipped, FileVerdict::Skipped, failure);
    }
    if (!failure.empty()) {
        file.Log(logline::SaveFailed(failure));
        return finish(FileOutcome::SaveFailed, FileVerdict::Failed, failure);
    }
    // Neither stopped nor failed at this point, so no rewrite means that the version is the
    // target's already and no mesh changed.
    if (!rewrite) {
        file.Log(logline::Info(
            Format("The archive is %s already and holds no mesh to convert.", record.editionBefore.c_str())));
        file.Log(logline::Unchanged());
        CopyAsItIs(archiveJob, rel);
        return finish(FileOutcome::Unchanged, FileVerdict::Unchanged, "");
    }
    record.written = written;
    if (!options_.preview) {
        file.Log(
            logline::Info(Format("Rewritten as version %u: %zu of %zu meshes converted, every other entry "
                                 "carried over byte for byte; read back and compared before it was placed.",
                                 target_, converted, meshes.size())));
        file.Log(config_.placement.outputDir.empty() ? logline::Saved()
                                                     : logline::SavedTo(config_.placement.outputDir + "/" + rel));
    }
    // A preview ends here as well, with the same verdict; `written` is false in its record and
    // tells the two apart.
    finish(FileOutcome::Saved, FileVerdict::Converted, "");
}

}  // namespace

// Every target other than LE gets version 105.
uint32_t ArchiveVersionFor(TargetGame target) {
    return target == TargetGame::LE ? archive::kVersion104 : archive::kVersion105;
}

void OptimizeArchives(const OptimizerOptions& options, const BatchConfig& config, const FileProcessor& processor,
                      LogFile& log, RunObserver& observer, BatchSummary& summary) {
    if (options.folder.empty()) return;
    // What the walk could not list or would not enter the mesh listing has answered already.
    std::vector<ListedFile> archives = ListFilesWithPolicies(options.folder, {"*.bsa"}, options.subDirs);
    // The rfind with position 0 tests only the start of the text: a failure beginning "the folder"
    // is dropped, while one about the archive itself stays and is reported by Run.
    std::erase_if(archives, [](const ListedFile& f) {
        return LowerExtensionOf(f.path) != "bsa" || f.failure.rfind("the folder", 0) == 0;
    });
    summary.filesFound += archives.size();
    summary.totals.found += archives.size();
    ArchiveRunner runner(options, config, processor, log, observer, summary);
    for (const ListedFile& listed : archives) {
        // Checked before each archive, so a stop during the loose meshes or the previous archive
        // leaves the remaining ones untouched and unreported.
        if (summary.cancelled || !observer.NotCancelled()) {
            summary.cancelled = true;
            break;
        }
        runner.Run(listed);
    }
    // A stop asked for while the last archive was written is an interruption too, as one
    // asked for during the last loose mesh is.
    if (!archives.empty() && !summary.cancelled) {
        // The loop asks only before an archive, never after the last one, so the question is put
        // once more here. With no archives the summary stays as the loose meshes left it.
        observer.Yield();
        summary.cancelled = !observer.NotCancelled();
    }
}

}  // namespace kelvane
