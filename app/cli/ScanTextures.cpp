// `scan-textures FOLDER`: the window's texture scan from the command line.
#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/Commands.h"
#include "core/ConsoleProgress.h"
#include "core/LogFile.h"
#include "core/TextureScan.h"

namespace kelvane::cli {
namespace {

// The initial values are the defaults of the command: a log is written, under this name in the
// working directory, unless a flag says otherwise.
struct ScanArgs {
    std::string folder;
    bool noLog = false;
    std::string logPath = "Kelvane (Texture Scan).txt";
};

// Scans one folder, then prints in a fixed order: files that could not be checked, an
// interruption, the findings and the totals.
void RunScan(const ScanArgs& args) {
    ScanConfig config;
    config.logPath = args.logPath;
    ConsoleObserver observer;
    // The steady clock does not jump when the system time is set, so the seconds in the totals
    // cannot come out negative.
    const auto started = std::chrono::steady_clock::now();
    const ScanResult result = ScanTextures(args.folder, !args.noLog, observer, config);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& line : result.notChecked) observer.Error(line);
    if (result.cancelled) {
        observer.Error("interrupted; the report covers the files scanned so far");
        // Set before the findings are looked at: the test below turns only a status of 0 into 1,
        // so the signal's status survives when an interrupted scan has listed textures.
        ExitStatus() = observer.InterruptExitStatus();
    }
    // A listed texture is a finding a script can act on.
    if (!result.report.empty() && ExitStatus() == 0) ExitStatus() = 1;
    // The findings, then one line of totals, as optimize ends; the log holds them too.
    if (!result.report.empty()) {
        observer.Say("The following texture files might not work in SSE:");
        for (const auto& line : result.report) observer.Say(line);
    }
    // The totals are printed for an interrupted scan too, and then cover the part that was
    // scanned.
    std::string totals = ScanTotalsText(args.folder, result);
    totals += Format(" in %.1f s", seconds);
    // With --no-log the line ends after the seconds. Otherwise it names the log, or says that it
    // could not be written; that failure alone does not change the exit status here.
    if (!args.noLog)
        totals += result.logFailed ? "; the log could not be written: " + args.logPath : "; log: " + args.logPath;
    observer.Say(LogValue(totals));
}

}  // namespace

void AddScanTexturesCommand(CLI::App& app) {
    // Owned jointly with the callback below, since parsing stores into it only after this function
    // has ended.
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
