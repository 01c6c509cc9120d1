// `scan-textures FOLDER`: the window's texture scan from the command line.
#include <cstdio>
#include <memory>

#include "cli/Commands.h"
#include "core/ConsoleProgress.h"
#include "core/TextureScan.h"

namespace kelvane::cli {
namespace {

struct ScanArgs {
    std::string folder;
    bool noLog = false;
    std::string logPath = "Kelvane (Texture Scan).txt";
};

void RunScan(const ScanArgs& args) {
    ScanConfig config;
    config.logPath = args.logPath;
    ConsoleObserver observer;
    const ScanResult result = ScanTextures(args.folder, !args.noLog, observer, config);
    for (const auto& line : result.notChecked) observer.Error(line);
    if (result.cancelled) {
        observer.Error("interrupted; the report covers the files scanned so far");
        ExitStatus() = observer.InterruptExitStatus();
    }
    // A listed texture is a finding a script can act on.
    if (!result.report.empty() && ExitStatus() == 0) ExitStatus() = 1;
    // What the window shows in its closing dialog; the log holds it too.
    if (!observer.OnTerminal()) return;
    if (result.report.empty()) {
        PrintOut("No issues were detected.\n");
        return;
    }
    PrintOut("The following texture files might not work in SSE:\n");
    for (const auto& line : result.report) PrintOut("%s\n", line.c_str());
}

}  // namespace

void AddScanTexturesCommand(CLI::App& app) {
    auto args = std::make_shared<ScanArgs>();
    auto* cmd = app.add_subcommand(
        "scan-textures",
        "List the DDS and TGA textures under FOLDER that the Special Edition may fail to "
        "load; writes the log \"Kelvane (Texture Scan).txt\". Changes no file. Exits with 1 when it lists "
        "a texture, 0 when it finds none.");
    cmd->add_option("folder", args->folder, "Folder of textures")->required()->check(ExistingFolderArg());
    cmd->add_flag("--no-log", args->noLog, "Write no log file");
    cmd->add_option("--log", args->logPath,
                    "Log file (default \"Kelvane (Texture Scan).txt\" in the working directory)");
    cmd->callback([args] { RunScan(*args); });
}

}  // namespace kelvane::cli
