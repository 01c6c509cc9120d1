// `fix-textures FOLDER`: fixes what `scan-textures` finds, with the same preview, output
// folder, backup, report and log conventions as `optimize`.
#include <cstdio>
#include <memory>

#include "cli/Commands.h"
#include "cli/RunLines.h"
#include "core/ConsoleProgress.h"
#include "core/Platform.h"
#include "core/TextureRun.h"
#include "optimize/LogLines.h"

namespace kelvane::cli {
namespace {

// Most options write straight into run, which goes to FixTextures as it is. The other fields hold
// what the command line says in another form (a negated flag, a zero for "not given", a size as
// text) and are translated by RunFixTextures first.
struct FixTexturesArgs {
    TextureRunSettings run;
    bool noLog = false, quiet = false, verbose = false;
    unsigned jobs = 0;
    std::string maxFileSize;
};

// Completes the settings in place, which is why the argument is not const, then runs the fixes and
// reports on them. The detail lines come before the summary.
void RunFixTextures(FixTexturesArgs& args) {
    TextureRunSettings& run = args.run;
    // Zero means that --jobs was absent, since the option itself accepts nothing below 1.
    run.jobs = args.jobs ? args.jobs : LogicalProcessorCount();
    run.writeLog = !args.noLog;
    run.maxFileSize = FileSizeLimit(args.maxFileSize);
    // Quiet is tested first, so it wins when both -q and -v are given.
    ConsoleObserver observer(args.quiet ? Verbosity::Quiet : args.verbose ? Verbosity::Verbose : Verbosity::Normal);
    const TextureRunResult result = FixTextures(run, observer);
    // A run that did not start ends here, before the summary and before SetRunExitStatus, as it
    // has no totals to tell.
    if (!RunStarted(observer, result)) return;
    // The last argument is true for a preview and for a run with an output folder, the two cases
    // in which the mod's own folder is not changed.
    SayStaleTemporaries(observer, result, run.dryRun || !run.outputDir.empty());
    SayRunErrors(observer, result);
    for (const auto& left : result.left) observer.Say("left for a decision: " + left);
    // The summary begins with the totals and grows by a part only where there is something to say.
    // One mesh and three images add "; 1 mesh pointed at DDS; 3 TGA removed"; with two meshes the
    // word becomes "meshes". Counts of zero add nothing.
    std::string summary =
        TotalsText(result.totals, result.seconds, run.dryRun, result.interrupted, result.files.size());
    if (result.meshesPointedAtDds)
        summary += Format("; %zu mesh%s pointed at DDS", result.meshesPointedAtDds,
                          result.meshesPointedAtDds == 1 ? "" : "es");
    if (result.tgaRemoved) summary += Format("; %zu TGA removed", result.tgaRemoved);
    if (run.writeLog) summary += "; log '" + LogValue(run.logPath) + "'";
    observer.Say(summary);
    // Comes last, when everything has been said, and draws the exit status from the result as a
    // whole.
    SetRunExitStatus(observer, result, "textures");
}

}  // namespace

void AddFixTexturesCommand(CLI::App& app) {
    // Shared with the callbacks below: the options keep references into it, and they are filled
    // after this function has returned.
    auto args = std::make_shared<FixTexturesArgs>();
    auto* cmd = app.add_subcommand(
        "fix-textures",
        "Fix what `scan-textures` finds under FOLDER, losing nothing unless asked to: the legacy formats become "
        "the lossless form the scan names (L8 -> R8, L16 -> R16, G16R16 -> R16G16, V16U16 -> R16G16 signed, "
        "R5G6B5, A1R5G5B5 and A4R4G4B4 -> B8G8R8A8), uncompressed cubemaps without alpha get full alpha, and TGA "
        "images (outside face tint, face-generation and LOD folders) become DDS files of the same name, "
        "B8G8R8A8 with a full mip chain. The textures inside archives (*.bsa) are fixed by rewriting the "
        "archive, its meshes pointed at the DDS that replace its TGA. The meshes under FOLDER that name a converted "
        "TGA are pointed at its "
        "DDS, and the TGA is removed once its DDS is in place. Every new texture is read back and compared with "
        "its source before it replaces anything. Sides not divisible by 4 are left for a decision "
        "(--resize-textures). Writes the log \"Kelvane (Fix Textures).txt\".");
    cmd->footer(kExitCodesHelp);
    // Must exist before the run, unlike the output and backup folders, which are taken without a
    // check here.
    cmd->add_option("folder", args->run.folder, "Folder of the mod (its textures and meshes)")
        ->required()
        ->check(ExistingFolderArg());
    // Both spellings set the same field, so there is no difference between them later on.
    cmd->add_flag("--dry-run,--preview", args->run.dryRun, "Write nothing; the log says what would be done");
    // Off unless asked for, because these formats lose detail. It is independent of
    // --resize-textures, and both can be given.
    cmd->add_flag("--compress-textures", args->run.fix.compress,
                  "Write BC1 (opaque) or BC3 (with alpha) for colour textures, BC4 for one channel and BC5 for "
                  "two, instead of the lossless forms; the log gives each texture's PSNR");
    cmd->add_flag("--resize-textures", args->run.fix.resize,
                  "Resize textures whose sides are not divisible by 4 to the nearest multiple of 4 "
                  "(windowed-sinc filter, mips rebuilt)");
    cmd->add_option("--output", args->run.outputDir,
                    "Write the fixed textures, archives and meshes into DIR (same relative paths), copy the rest "
                    "of the mod there as it is (but for the TGA images converted), and leave FOLDER untouched");
    cmd->add_option("--backup", args->run.backupDir,
                    "Copy each file to DIR before it is replaced or removed, with a manifest; `kelvane-cli restore "
                    "DIR` puts them back and removes the DDS files the run made");
    cmd->add_option("--report", args->run.reportPath,
                    "Write a report of the run to FILE: one JSON document with a record per file and one for the run");
    cmd->add_option("--log", args->run.logPath,
                    "Log file (default \"Kelvane (Fix Textures).txt\" in the working directory)");
    cmd->add_flag("--no-log", args->noLog, "Write no log file");
    // The range keeps out an explicit zero, which RunFixTextures would take for an absent option.
    cmd->add_option("-j,--jobs", args->jobs,
                    "Textures worked on at the same time (default: the number of cores); the files written and "
                    "the log are the same for every value")
        ->check(CLI::Range(1u, 1024u));
    AddFileSizeOption(*cmd, args->maxFileSize);
    cmd->add_flag("--follow-output-links", args->run.followOutputLinks,
                  "Write the log, the report and the output folder's files through symbolic links found at their "
                  "paths");
    // A plain flag would set its variable to true, while this one has to clear sync, hence the
    // function. The count it receives is ignored, so repeating the flag changes nothing. Without
    // the flag, sync keeps the default of TextureRunSettings.
    cmd->add_flag(
        "--no-sync", [args](std::int64_t) { args->run.sync = false; },
        "Do not flush the files written to disk (for scratch folders)");
    cmd->add_flag("-q,--quiet", args->quiet, "Print only errors");
    cmd->add_flag("-v,--verbose", args->verbose, "Print every file's log lines as they come");
    // Runs once the options of this command have been stored, including the function behind
    // --no-sync, so the settings are complete when the run begins.
    cmd->callback([args] { RunFixTextures(*args); });
}

}  // namespace kelvane::cli
