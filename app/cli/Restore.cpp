// `restore DIR`: puts back the originals a run kept in its backup folder.
#include <cstdio>
#include <memory>

#include "cli/Commands.h"
#include "core/ConsoleProgress.h"
#include "core/Backup.h"

namespace kelvane::cli {
namespace {

struct RestoreArgs {
    std::string dir;
    bool force = false;
    bool quiet = false;
    // 0 means no run was named; the check on --run admits positive numbers only, so a typed 0 is a
    // usage error and never reaches RestoreBackup.
    unsigned run = 0;
};

// RestoreBackup does all the work and hands back its lines, so they are printed after the last
// file has been dealt with, not as it goes.
void RunRestore(const RestoreArgs& args) {
    const RestoreSummary summary = RestoreBackup(args.dir, args.force, args.run);
    for (const auto& line : summary.lines) {
        // rfind with position 0 can match only at the start of the line, so a path that merely
        // contains "[ERROR]" is not taken for an error. Real error lines are printed even with
        // --quiet.
        const bool error = line.rfind("[ERROR]", 0) == 0;
        if (error)
            PrintError("%s\n", line.c_str());
        else if (!args.quiet)
            PrintOut("%s\n", line.c_str());
    }
    if (!args.quiet)
        PrintOut("%zu restored, %zu already original, %zu refused, %zu failed\n", summary.restored,
                 summary.alreadyOriginal, summary.refused, summary.failed);
    // Set only on failure; otherwise main returns the status it already had, which starts at 0.
    if (summary.AnyFailed()) ExitStatus() = 1;
}

}  // namespace

void AddRestoreCommand(CLI::App& app) {
    // Shared with the callback because the parser fills these fields after this function has
    // returned; a plain local would be gone by then.
    auto args = std::make_shared<RestoreArgs>();
    auto* cmd =
        app.add_subcommand("restore",
                           "Put back the originals that `optimize --backup DIR` or `fix-textures --backup DIR` kept in "
                           "DIR (and remove the files such a run made). A file that changed since "
                           "that run (its bytes are not the ones the run wrote) is refused unless --force. When "
                           "several runs rewrote a file, the original the last of them kept is put back, or with "
                           "--run N the one run N kept.");
    cmd->add_option("dir", args->dir, "The backup folder (holds kelvane-backup.txt)")
        ->required()
        ->check(ExistingFolderArg());
    cmd->add_flag("--force", args->force, "Restore files that changed since the run, and files that are missing");
    cmd->add_option("--run", args->run,
                    "Put back the originals run N kept (runs are numbered from 1 in the backup's manifest); files "
                    "that run did not rewrite are left as they are")
        ->check(CLI::PositiveNumber);
    cmd->add_flag("-q,--quiet", args->quiet, "Print only errors");
    cmd->callback([args] { RunRestore(*args); });
}

}  // namespace kelvane::cli
