// `optimize FOLDER`: the window's batch run from the command line, with the window's
// defaults and the same log.
#include <memory>
#include <thread>

#include "cli/Commands.h"
#include "core/Batch.h"
#include "core/ConsoleProgress.h"

namespace kelvane::cli {
namespace {

struct OptimizeArgs {
    OptimizerOptions options;
    std::string logPath = "Kelvane.txt";
    unsigned jobs = 0;
};

void RunOptimize(const OptimizeArgs& args) {
    BatchConfig config;
    config.logPath = args.logPath;
    config.jobs = args.jobs ? args.jobs : std::max(1u, std::thread::hardware_concurrency());
    ConsoleObserver observer;
    const BatchSummary summary = OptimizeFolder(args.options, observer, config);
    if (summary.AnyFailed()) ExitStatus() = 1;
    if (summary.cancelled) {
        observer.Error("interrupted; the files in hand were finished");
        ExitStatus() = 130;
    }
}

}  // namespace

void AddOptimizeCommand(CLI::App& app) {
    auto args = std::make_shared<OptimizeArgs>();
    auto* cmd = app.add_subcommand(
        "optimize", "Convert every mesh (*.nif, *.btr, *.bto) under FOLDER in place for the chosen edition and "
                    "clean it, as the window's \"Optimize\" does; writes the log Kelvane.txt.");
    cmd->add_option("folder", args->options.folder, "Folder of meshes")->required()->check(CLI::ExistingDirectory);
    AddOptionFlags(*cmd, args->options, true);
    cmd->add_option("--log", args->logPath, "Log file (default Kelvane.txt in the working directory)");
    cmd->add_option("-j,--jobs", args->jobs, "Files worked on at the same time (default: the number of cores); "
                                             "the files written and the log are the same for every value")
        ->check(CLI::Range(1u, 1024u));
    cmd->callback([args] { RunOptimize(*args); });
}

}  // namespace kelvane::cli
