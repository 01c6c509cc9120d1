// `optimize FOLDER`: the window's batch run from the command line, with the window's
// defaults and the same log.
#include <memory>
#include <thread>

#include "cli/Commands.h"
#include "core/Platform.h"
#include "core/ConsoleProgress.h"
#include "core/Batch.h"

namespace kelvane::cli {
namespace {

struct OptimizeArgs {
    OptimizerOptions options;
    std::string target = "sse";
    bool noSubdirs = false, keepParallax = false, noCleanSkinning = false, noBounds = false;
    bool noSeamSmoothing = false, noLog = false;
    int32_t smoothDegrees = 60;
    CLI::Option* smoothNormals = nullptr;
    std::string logPath = "Kelvane.txt";
    unsigned jobs = 0;
};

void RunOptimize(OptimizeArgs& args) {
    OptimizerOptions& o = args.options;
    o.subDirs = !args.noSubdirs;
    o.targetGame = args.target == "le" ? TargetGame::LE : TargetGame::SSE;
    o.removeParallax = !args.keepParallax;
    o.cleanSkinning = !args.noCleanSkinning;
    o.calcBounds = !args.noBounds;
    o.smoothNormals = args.smoothNormals->count() > 0;
    o.smoothAngle = args.smoothDegrees;
    o.smoothSeamNormals = !args.noSeamSmoothing;
    o.writeLog = !args.noLog;

    BatchConfig config;
    config.logPath = args.logPath;
    config.jobs = args.jobs ? args.jobs : LogicalProcessorCount();
    ConsoleObserver observer;
    const BatchSummary summary = OptimizeFolder(o, observer, config);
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
    cmd->add_option("folder", args->options.folder, "Folder of meshes")->required()->check(ExistingFolderArg());
    cmd->add_flag("--no-subdirs", args->noSubdirs, "Only the folder's own files, not those of its sub-folders");
    cmd->add_option("--target", args->target, "Target edition: sse (Special Edition) or le (old edition)")
        ->transform(CLI::IsMember({"sse", "le"}, CLI::ignore_case))
        ->default_str("sse");
    cmd->add_flag("--head-parts", args->options.headParts,
                  "Use this for ONLY head parts, such as head, ear, mouth and hair meshes");
    cmd->add_flag("--keep-parallax", args->keepParallax, "Keep parallax flags and textures");
    cmd->add_flag("--no-clean-skinning", args->noCleanSkinning, "Leave skinning data as it is");
    cmd->add_flag("--no-bounds", args->noBounds, "Keep the stored bounding spheres of skinned meshes");
    args->smoothNormals = cmd->add_flag("--smooth-normals{60}", args->smoothDegrees,
                                        "Recompute smooth normals, across edges up to DEGREES (0 to 180, default 60)")
                              ->check(CLI::Range(0, 180));
    cmd->add_flag("--no-seam-smoothing", args->noSeamSmoothing, "With --smooth-normals, do not smooth across UV seams");
    cmd->add_flag("--no-log", args->noLog, "Write no log file");
    cmd->add_option("--log", args->logPath, "Log file (default Kelvane.txt in the working directory)");
    cmd->add_option("-j,--jobs", args->jobs, "Files worked on at the same time (default: the number of cores); "
                                             "the files written and the log are the same for every value")
        ->check(CLI::Range(1u, 1024u));
    cmd->callback([args] { RunOptimize(*args); });
}

}  // namespace kelvane::cli
