// `optimize FOLDER...`: the window's batch run from the command line, with the window's
// defaults and the same log, plus output folder, backup, report and summary.
#include <cstdio>
#include <memory>

#include "cli/Commands.h"
#include "cli/RunLines.h"
#include "core/ConsoleProgress.h"
#include "core/Platform.h"
#include "core/Runs.h"
#include "optimize/LogLines.h"
#include "core/SafeSave.h"

namespace kelvane::cli {
namespace {

// The parser writes into these fields through references bound in AddOptimizeCommand, and
// RunOptimize reads them once parsing is over.
struct OptimizeArgs {
    OptimizerOptions options;
    RunSettings run;
    bool quiet = false, verbose = false;
    // 0 means the flag was not given: its range check starts at 1, so a user cannot pass 0, and
    // RunOptimize puts the processor count in its place.
    unsigned jobs = 0;
    // Kept as typed: the option's check only tests that the text is a size, and FileSizeLimit
    // turns it into bytes when the run begins. With no text the default limit holds.
    std::string maxFileSize;
};

// Completes the settings that depend on defaults, runs the whole batch in OptimizeFolders, then
// prints what concerns the run rather than one file. The outcome leaves through ExitStatus, which
// main returns.
void RunOptimize(OptimizeArgs& args) {
    RunSettings& run = args.run;
    run.jobs = args.jobs ? args.jobs : LogicalProcessorCount();
    const bool preview = args.options.preview;
    run.maxFileSize = FileSizeLimit(args.maxFileSize);

    // Quiet is tested first, so it wins when both -q and -v are given.
    ConsoleObserver observer(args.quiet ? Verbosity::Quiet : args.verbose ? Verbosity::Verbose : Verbosity::Normal);
    const RunResult result = OptimizeFolders(args.options, run, observer);
    // RunStarted has by now printed the reason and set status 2 or 1, so nothing may follow that
    // would print a summary for a run that never began.
    if (!RunStarted(observer, result)) return;
    // A preview, or a run that writes to another folder, must not touch the input folders, so
    // temporaries found there are reported as left in place.
    SayStaleTemporaries(observer, result, preview || !run.outputDir.empty());
    for (const auto& temp : result.outputTemporaries)
        observer.Say("removed a temporary file left in the output folder by an interrupted run: " + LogValue(temp));
    SayRunErrors(observer, result);
    observer.Say(SummaryLine(args.options, run, result));
    // An interruption replaces the 1 that failed files set, so a script sees the signal's status
    // even when both happened.
    SetRunExitStatus(observer, result, "files");
}

}  // namespace

// Binds the flags to one shared OptimizeArgs. CLI11 keeps references to its fields and fills them
// during app.parse in main, long after this function has returned, so the lambdas below hold the
// shared pointer to keep it alive.
void AddOptimizeCommand(CLI::App& app) {
    auto args = std::make_shared<OptimizeArgs>();
    auto* cmd = app.add_subcommand(
        "optimize",
        "Convert every mesh (*.nif, *.btr, *.bto) under each FOLDER in place for the chosen edition and clean it, "
        "as the window's \"Optimize\" does. A file whose new bytes equal its old ones is not written; files of "
        "other games or editions, symbolic links and read-only files are left as they are and reported. Ends "
        "with one summary line.");
    cmd->footer(kExitCodesHelp);
    cmd->add_option("folders", args->run.folders, "Folders of meshes, worked on one after the other")
        ->required()
        ->check(ExistingFolderArg());
    // The last argument marks a batch command, which lets in the table's options that are
    // batchOnly.
    AddOptionFlags(*cmd, args->options, true);
    cmd->add_option("--output", args->run.outputDir,
                    "Write the converted tree into DIR (same relative paths) and leave the input untouched; files "
                    "that do not change and the folder's other files are copied, so DIR is a complete mod. With "
                    "several folders each gets DIR/NAME");
    cmd->add_option("--backup", args->run.backupDir,
                    "Copy each original to DIR (same relative paths) before its first rewrite, with a manifest; "
                    "`kelvane-cli restore DIR` puts them back");
    cmd->add_option("--report", args->run.reportPath,
                    "Write a report of the run to FILE: one JSON document (not JSON Lines) with a record per file "
                    "and one for the run");
    cmd->add_option("--log", args->run.logPath,
                    "One log file for all folders. Default: Kelvane.txt in the working directory for one folder; "
                    "for several, one log per folder in the working directory, \"Kelvane (FOLDER NAME).txt\"");
    cmd->add_option("-j,--jobs", args->jobs,
                    "Files worked on at the same time (default: the number of cores); "
                    "the files written and the log are the same for every value")
        ->check(CLI::Range(1u, 1024u));
    AddFileSizeOption(*cmd, args->maxFileSize);
    cmd->add_flag("--follow-output-links", args->run.followOutputLinks,
                  "Write logs, the report and the output folder's files through symbolic links found at their "
                  "paths (by default such a path is refused; a dangling link is refused always)");
    // A function rather than a bound flag, because the field has the opposite sense: giving the
    // flag must store false in `sync`.
    cmd->add_flag(
        "--no-sync", [args](std::int64_t) { args->run.sync = false; },
        "Do not flush the files written to disk (for scratch folders: faster, and a crash of the "
        "program still leaves every file old or new, but after a power loss files may be empty). By "
        "default new files are flushed a group at a time before they replace the old ones");
    cmd->add_flag("-q,--quiet", args->quiet, "Print only errors");
    cmd->add_flag("-v,--verbose", args->verbose, "Print every file's log lines as they come");
    cmd->callback([args] { RunOptimize(*args); });
}

}  // namespace kelvane::cli
