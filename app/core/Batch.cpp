// The folder run: list the meshes, open the log, work on every file, copy the rest, end the log.
#include "core/Batch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/ArchiveRun.h"
#include "core/Backup.h"
#include "core/CopyOtherFiles.h"
#include "core/FileLimits.h"
#include "core/FileList.h"
#include "core/FileProcessor.h"
#include "core/FileScheduler.h"
#include "core/GroupCommitter.h"
#include "core/GroupedSaves.h"
#include "core/LogFile.h"
#include "core/RunLock.h"

namespace kelvane {

namespace fs = std::filesystem;

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    static const bool done = [] {
        // Fixed values also stop glibc's own adjustment, which starts at 128 KiB.
        // Once, before any worker thread starts (a function-local static).
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // NOLINT(concurrency-mt-unsafe)
        mallopt(M_TRIM_THRESHOLD, 64 << 20);  // NOLINT(concurrency-mt-unsafe)
        return true;
    }();
    (void)done;
#endif
}

std::vector<std::string> ListMeshFiles(const OptimizerOptions& options) {
    return ListFiles(options.folder, {"*.nif", "*.btr", "*.bto"}, options.subDirs);
}

BatchSummary OptimizeFolder(const OptimizerOptions& options, RunObserver& observer, const BatchConfig& configIn) {
    BatchSummary summary;
    // As many jobs and grouped saves as the files the process may hold open allow.
    BatchConfig config = configIn;
    const size_t openLimit = RaiseOpenFileLimit();
    const OpenFilePlan fit = FitToOpenFileLimit(config.jobs, config.saveGroupFiles, openLimit);
    const unsigned jobsAsked = std::max(config.jobs, 1u);
    const size_t groupAsked = config.saveGroupFiles;
    if (config.saveGroupFiles > 0) config.saveGroupFiles = fit.groupFiles;
    config.jobs = fit.jobs;
    const auto started = std::chrono::steady_clock::now();
    observer.StartProgress({});
    const bool preview = options.preview;
    const bool toOutput = !config.placement.outputDir.empty();
    // The folder this run writes into is its own until it ends: a second run over it stops
    // here, before it could take this one's temporaries for an interrupted run's.
    FolderLock lock;
    std::string busy;
    const std::string written = toOutput ? config.placement.outputDir : options.folder;
    if (!preview && !written.empty() && !lock.Take(written, &busy)) {
        summary.busy = true;
        summary.errors.push_back(busy);
        observer.EndProgress(busy);
        return summary;
    }
    // An output folder is cleaned like the input of a run in place: the temporaries a
    // killed run left there would otherwise ship with the mod.
    if (toOutput && !preview) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(PathFromUtf8(written), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
                IsSaveTemporaryName(PathToUtf8(it->path().filename())) && RemoveFile(PathToUtf8(it->path())))
                summary.outputTemporaries.push_back(PathToUtf8(it->path()));
    }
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
    for (const auto& temp : summary.outputTemporaries) notes.push_back(logline::StaleTemporary(temp, true));
    if (config.jobs < jobsAsked || config.saveGroupFiles < groupAsked)
        notes.push_back(
            logline::Info(Format("%u job(s) of the %u asked for, and saves in groups of %zu, so that the "
                                 "files open at once stay within the system's limit of %zu "
                                 "(ulimit -n).",
                                 config.jobs, jobsAsked, config.saveGroupFiles, openLimit)));

    LogFile log;
    if (options.writeLog)
        config.appendLog ? log.OpenForAppend(config.logPath, config.followOutputLinks)
                         : log.Open(config.logPath, config.followOutputLinks);
    for (const auto& line : logline::RunHeader(options, files.size(), runLines, notes)) log.WriteLogLine(line);

    FolderSyncs syncs;
    // The new files go in place a group at a time (see GroupCommitter), flushed together
    // unless the run says not to flush at all.
    const size_t n = files.size();
    const unsigned jobCount =
        static_cast<unsigned>(std::min<size_t>(std::max(config.jobs, 1u), std::max<size_t>(n, 1)));
    GroupedSaves grouped(
        config.sync,
        config.placement.hooks.write || config.placement.hooks.createTemp ? config.placement.hooks : config.saveHooks,
        &syncs, jobCount);
    const bool grouping = !preview && config.saveGroupFiles > 0;
    const FileProcessor processor(options, config, syncs, grouping ? &grouped : nullptr);
    {
        GroupCommitter committer(processor, &grouped, config.saveGroupFiles, log, observer, summary, n,
                                 config.keepFileReports);
        if (jobCount <= 1 || !RunParallel(files, jobCount, config.memoryBudget, config.maxFileSize,
                                          config.saveGroupFiles, processor, observer, committer, summary)) {
            // A preview's lines go straight into the log, which so shows the file in hand;
            // a run's wait with the file for its group.
            RunInOrder(files, config.maxFileSize, grouping ? nullptr : &log, processor, observer, committer, summary);
        }
    }
    // The mod's archives, after its loose meshes: their meshes take the same road.
    if (!summary.cancelled) OptimizeArchives(options, config, processor, log, observer, summary);
    if (!preview && toOutput && !summary.cancelled) {
        PlacementSettings copying = config.placement;
        copying.followOutputLinks = config.followOutputLinks;
        copying.syncs = &syncs;
        copying.grouped = grouping ? &grouped : nullptr;
        std::vector<CopyFailure> failed;
        const size_t copied = CopyOtherFiles(options, copying, config.saveGroupFiles, failed);
        if (copied) log.WriteLogLine(logline::CopiedOtherFiles(copied));
        // Each file that could not be copied is an outcome of the run: counted, in the
        // report, in the log and on the terminal.
        for (const auto& f : failed) {
            const std::string text = "'" + LogValue(f.path) + "' was not copied to the output folder: " + f.reason;
            log.WriteLogLine(logline::Error(text + "."));
            summary.errors.push_back(text);
            ++summary.totals.found;
            summary.totals.Add(FileVerdict::Failed);
            if (config.keepFileReports) {
                FileReport report;
                report.path = f.path;
                report.load = "not read";
                report.verdict = FileVerdict::Failed;
                report.reason = "not copied to the output folder: " + f.reason;
                summary.files.push_back(std::move(report));
            }
        }
    }
    // The replaced contents all given back, then the renames of the run made durable: each
    // folder written into, once.
    grouped.Drain();
    for (const auto& failure : config.sync ? syncs.SyncAll() : std::vector<std::string>{}) {
        log.WriteLogLine(logline::FolderNotSynced(failure));
        summary.errors.push_back("the folder " + LogValue(failure) + " could not be synced");
    }

    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const RunTotals& t = summary.totals;
    log.WriteLogLine(logline::Totals(preview, t.converted, t.unchanged, t.skipped, t.failed));
    // Counted against every file found, the archives and the meshes inside them included.
    if (summary.cancelled) log.WriteLogLine(logline::Interrupted(summary.filesDone, summary.filesFound));
    log.WriteLogLine(logline::RunFinished());
    log.Close();
    summary.logFailed = options.writeLog && log.Failed();
    if (summary.logFailed && !config.appendLog) {
        // A log the disk had no room for at all is not left behind as an empty file.
        std::error_code ec;
        if (fs::is_regular_file(PathFromUtf8(config.logPath), ec) &&
            fs::file_size(PathFromUtf8(config.logPath), ec) == 0)
            (void)RemoveFile(config.logPath);
    }
    if (summary.logFailed) summary.errors.push_back("the log '" + LogValue(config.logPath) + "': " + log.Reason());
    observer.EndProgress(summary.logFailed ? kLogFailedMessage : "");
    return summary;
}

}  // namespace kelvane
