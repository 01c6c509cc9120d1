/*
 * Checks the settings of a run, gives each folder its own name, then runs the batch on one folder
 * after another and adds each summary into a single RunResult. Settings that contradict each
 * other, or a backup that cannot be opened, end the run before any folder is touched; later
 * failures are recorded in the result instead. The report is written after the last folder, from
 * the merged result and the file reports gathered on the way. SummaryLine then words that same
 * result, so it has to be called with the settings that produced it.
 */
#include "core/Runs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/Backup.h"
#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/Placement.h"
#include "core/Platform.h"
#include "optimize/Options.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

/// The folder's real path, for comparing folders; the text itself when it does not exist.
fs::path Canonical(const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and tidies the rest, so a missing
    // folder normally still gets a full path; the plain text comes back only on an error.
    fs::path p = fs::weakly_canonical(fs::absolute(PathFromUtf8(path), ec), ec);
    return ec ? PathFromUtf8(path) : p;
}

/// Names of the folders, each made unique with " (2)", " (3)" ... where two share a name.
std::vector<std::string> FolderNames(const std::vector<std::string>& folders) {
    std::vector<std::string> names;
    std::set<std::string> used;
    for (const auto& f : folders) {
        // Taken from the real path, so that "." gives the name of the working directory. A root
        // has no last part, hence the fallback below.
        std::string base = PathToUtf8(Canonical(f).filename());
        if (base.empty()) base = "folder";
        std::string name = base;
        // insert reports false while a name is taken, so the number grows until one is free.
        // Folders a/Meshes, b/Meshes and "c/Meshes (2)" become "Meshes", "Meshes (2)" and "Meshes
        // (2) (2)".
        for (int k = 2; !used.insert(name).second; ++k) name = base + " (" + std::to_string(k) + ")";
        names.push_back(name);
    }
    return names;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> OptionRecords(const OptimizerOptions& o) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const OptionInfo& info : OptionTable()) {
        const int32_t v = info.Get(o);
        std::string text;
        // A choice value outside its list of choices, negative or too large, is written as a plain
        // number instead of indexing past the end.
        switch (info.kind) {
            case OptionKind::Switch: text = v ? "Yes" : "No"; break;
            case OptionKind::Number: text = std::to_string(v); break;
            case OptionKind::Choice:
                // The value in the log's words ("Auto", "Yes", "No"), not the control's label.
                text = v >= 0 && static_cast<size_t>(v) < info.choices.size()
                           ? info.choices[static_cast<size_t>(v)].logWord
                           : std::to_string(v);
                break;
        }
        out.emplace_back(info.key, text);
    }
    return out;
}

RunResult OptimizeFolders(const OptimizerOptions& options, const RunSettings& settings, RunObserver& observer) {
    RunResult result;
    const auto started = std::chrono::steady_clock::now();
    if (settings.folders.empty()) {
        result.usageError = "no folder given";
        return result;
    }
    // Folders the run writes into must not be among those it reads: a later run would
    // take backups and output for meshes of the mod.
    result.usageError =
        CheckWrittenFolders(settings.folders, {{"--output", settings.outputDir}, {"--backup", settings.backupDir}});
    // Replaces any message from the folder check, so with both folders set this is the reason
    // reported.
    if (!settings.outputDir.empty() && !settings.backupDir.empty())
        result.usageError = "--backup is for runs in place; with --output the originals are not changed";
    if (!result.usageError.empty()) return result;

    const bool several = settings.folders.size() > 1;
    // Parallel to settings.folders: names[i] serves folder i for its output sub-folder, backup
    // place and log name. The numbers follow the order in which the folders are given.
    const std::vector<std::string> names = FolderNames(settings.folders);

    Backup backup;
    const bool preview = options.preview;
    // A preview never opens the backup, so the folder loop sets no backup place for it.
    if (!settings.backupDir.empty() && !preview) {
        std::string why;
        if (!backup.Open(settings.backupDir, &why)) {
            result.setupError = why;
            return result;
        }
    }
    if (options.writeLog && !settings.logPath.empty() && several) {
        // One log for all: created empty here, each folder's run appends its part.
        LogFile log;
        // A failure here does not stop the run; it is kept in logFailed, which makes AnyFailed
        // true.
        if (!log.Open(settings.logPath, settings.followOutputLinks)) result.logFailed = true;
    }

    std::vector<FileReport> files;
    for (size_t i = 0; i < settings.folders.size(); ++i) {
        OptimizerOptions o = options;
        o.folder = settings.folders[i];
        BatchConfig config;
        config.jobs = settings.jobs;
        config.maxFileSize = settings.maxFileSize;
        config.memoryBudget = settings.memoryBudget;
        config.followOutputLinks = settings.followOutputLinks;
        config.forceHint = settings.forceHint;
        // Reports per file are needed only for the JSON report, so without one they are not asked
        // for.
        config.keepFileReports = !settings.reportPath.empty();
        config.sync = settings.sync;
        if (!settings.outputDir.empty())
            config.placement.outputDir = several ? settings.outputDir + "/" + names[i] : settings.outputDir;
        if (backup.IsOpen()) {
            config.placement.backup = &backup;
            // Each folder has its own place in the backup, kept from run to run.
            config.placement.backupPrefix = backup.PlaceFor(settings.folders[i], names[i], !several);
        }
        if (!settings.logPath.empty()) {
            config.logPath = settings.logPath;
            // With several folders the log was already created empty above, and appending keeps
            // the parts of the earlier folders.
            config.appendLog = several;
        } else {
            config.logPath = several ? "Kelvane (" + names[i] + ").txt" : "Kelvane.txt";
        }
        // Its log is listed once: a shared log has the same path for each folder, and separate
        // logs differ by folder name, so comparing with the last entry is enough.
        BatchSummary summary = OptimizeFolder(o, observer, config);
        // A log that could not be written is not named as the run's log (its failure is
        // among the errors).
        if (options.writeLog && !summary.busy && !summary.logFailed &&
            (result.logs.empty() || result.logs.back() != config.logPath))
            result.logs.push_back(config.logPath);
        // Once set it stays set, so a later folder that logs well does not hide an earlier
        // failure.
        result.logFailed = result.logFailed || summary.logFailed;
        result.totals.found += summary.totals.found;
        result.totals.converted += summary.totals.converted;
        result.totals.unchanged += summary.totals.unchanged;
        result.totals.skipped += summary.totals.skipped;
        result.totals.failed += summary.totals.failed;
        result.filesDone += summary.filesDone;
        for (auto& s : summary.staleTemporaries) result.staleTemporaries.push_back(std::move(s));
        for (auto& s : summary.outputTemporaries) result.outputTemporaries.push_back(std::move(s));
        for (auto& e : summary.errors) result.errors.push_back(std::move(e));
        // The folders run one after another, so their peaks are compared, not added.
        result.maxInFlight = std::max(result.maxInFlight, summary.maxInFlight);
        for (auto& f : summary.files) files.push_back(std::move(f));
        // Tested after the merge, so what the cancelled folder did finish is still counted. The
        // folders after it are not started, but the report is still written, marked as
        // interrupted.
        if (summary.cancelled) {
            result.interrupted = true;
            break;
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (!settings.reportPath.empty()) {
        RunReport run;
        run.version = kKelvaneVersion;
        run.folders = settings.folders;
        // Taken from the caller's options, not from a folder's copy, as one report covers all the
        // folders.
        run.options = OptionRecords(options);
        run.dryRun = preview;
        run.output = settings.outputDir;
        run.backup = preview ? "" : settings.backupDir;
        run.logs = result.logs;
        run.interrupted = result.interrupted;
        run.seconds = result.seconds;
        run.totals = result.totals;
        // Must outlive the write below, which only views its bytes.
        const std::string json = ReportJson(run, files);
        std::string why;
        if (!WriteFileAtomically(settings.reportPath,
                                 std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()), {}, &why,
                                 {settings.followOutputLinks, nullptr}))
            result.reportError = "the report '" + LogValue(settings.reportPath) + "' could not be written: " + why;
    }
    return result;
}

std::string SummaryLine(const OptimizerOptions& options, const RunSettings& settings, const RunResult& result) {
    const bool preview = options.preview;
    std::string line = TotalsText(result.totals, result.seconds, preview, result.interrupted, result.filesDone);
    if (!result.logs.empty()) {
        // One log reads "; log: Kelvane.txt"; two read "; logs: Kelvane (A).txt, Kelvane (B).txt".
        line += result.logs.size() == 1 ? "; log: " + result.logs[0] : "; logs: ";
        if (result.logs.size() > 1)
            for (size_t k = 0; k < result.logs.size(); ++k) line += (k ? ", " : "") + result.logs[k];
    }
    // Named only when it was written; a failure is left to reportError.
    if (!settings.reportPath.empty() && result.reportError.empty()) line += "; report: " + settings.reportPath;
    if (!settings.outputDir.empty() && !preview) line += "; output: " + settings.outputDir;
    if (!settings.backupDir.empty() && !preview && settings.outputDir.empty())
        line += "; backup: " + settings.backupDir;
    return LogValue(line);
}

}  // namespace kelvane
