/*
 * Turns what the window's controls ask for into the settings of an optimizer run or a texture fix,
 * and names the logs that go beside the folder. Both planners ask FolderRefusal first and return
 * at once with its words when the folder cannot be used; then they fill in jobs, report, output or
 * backup folder, and last the log path. A refused plan may be only partly filled, so a caller must
 * read the refusal before the settings.
 */
#include "gui/RunPlan.h"

#include <filesystem>
#include <system_error>

#include "core/LogFile.h"
#include "core/Placement.h"
#include "core/Platform.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

/// `folder` without the separators at its end (a root keeps its one).
std::string Trimmed(std::string folder) {
    while (folder.size() > 1 && IsPathSeparator(folder.back())) folder.pop_back();
    return folder;
}

/// The folder's absolute form and its name, from what the user typed.
fs::path AbsoluteFolder(const std::string& folder) {
    std::error_code ec;
    // Made absolute so that a bare "mod" or "." gains a parent to put files in: "." inside
    // /games/mod normalises to /games/mod/, which Beside then names "mod". If this fails, the path
    // is used as typed.
    fs::path p = fs::absolute(PathFromUtf8(Trimmed(folder)), ec);
    if (ec) p = PathFromUtf8(Trimmed(folder));
    return p.lexically_normal();
}

/// The file beside `folder` named `prefix NAME suffix`.
std::string Beside(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    fs::path p = AbsoluteFolder(folder);
    if (!p.has_filename()) p = p.parent_path();  // "mod/" normalises to "mod/" with an empty name
    std::string name = PathToUtf8(p.filename());
    // A root has no name even after the step up, so a run's log over "/" is "/Kelvane
    // (folder).txt".
    if (name.empty()) name = "folder";
    return PathToUtf8(p.parent_path() / PathFromUtf8(prefix + name + suffix));
}

}  // namespace

std::string FolderRefusal(const std::string& folder) {
    if (folder.empty()) return "Choose a folder first.";
    const std::string shown = "'" + LogValue(folder) + "'";
    std::error_code ec;
    const fs::file_status status = fs::status(PathFromUtf8(folder), ec);
    // Tested before the folder check, because a missing path is not a directory either and would
    // get the wrong message.
    if (!fs::exists(status)) return "The folder " + shown + " does not exist.";
    if (!fs::is_directory(status)) return shown + " is not a folder.";
    // A folder can exist and still not be readable, so it is listed here, before a run is planned.
    const FolderListing listing = ReadFolder(folder);
    if (listing.outcome != FolderListing::Outcome::Listed)
        return "The folder " + shown + " cannot be listed: " + ErrorText(listing.error) + ".";
    return {};
}

std::string BackupFolderFor(const std::string& folder) { return DefaultBackupFolder(folder).value_or(std::string()); }

std::string WindowLogPath(const std::string& folder, bool preview) {
    return Beside(folder, "Kelvane (", preview ? ") preview.txt" : ").txt");
}

std::string ScanLogPathFor(const std::string& folder) { return Beside(folder, "Kelvane (", ") texture scan.txt"); }

std::string FixLogPathFor(const std::string& folder, bool preview) {
    return Beside(folder, "Kelvane (", preview ? ") texture fix preview.txt" : ") texture fix.txt");
}

std::string PathInFolder(const std::string& folder, const std::string& path) {
    const std::string f = Trimmed(folder);
    // Compares characters, case included. The size test keeps path[f.size()] below in range and
    // hands the folder's own path back whole.
    if (f.empty() || path.size() <= f.size() || path.compare(0, f.size(), f) != 0) return path;
    if (IsPathSeparator(f.back())) return path.substr(f.size());
    // With folder /mods/a, the path /mods/ab/x.nif shares the prefix but goes on with 'b', so it
    // is returned unchanged; /mods/a/x.nif gives x.nif.
    if (!IsPathSeparator(path[f.size()])) return path;
    return path.substr(f.size() + 1);
}

WindowRunPlan PlanWindowRun(const WindowRunRequest& request) {
    WindowRunPlan plan;
    plan.options = request.options;
    plan.refusal = FolderRefusal(plan.options.folder);
    if (!plan.refusal.empty()) return plan;
    RunSettings& s = plan.settings;
    s.folders = {plan.options.folder};
    s.jobs = request.jobs ? request.jobs : LogicalProcessorCount();
    s.reportPath = request.reportPath;
    s.forceHint = "\"" + std::string(FindOption("force").label) + "\"";
    // An output folder wins over the backup, and a preview plans no backup, so a root is refused
    // only for a real run in place with the backup ticked.
    if (!request.outputDir.empty()) {
        s.outputDir = request.outputDir;
    } else if (request.keepBackup && !plan.options.preview) {
        s.backupDir = BackupFolderFor(plan.options.folder);
        if (s.backupDir.empty()) {
            plan.refusal = "'" + LogValue(plan.options.folder) +
                           "' has no folder above it to keep the backup beside: choose an output folder, or untick "
                           "\"Keep a backup\".";
            return plan;
        }
    }
    // Without "Write Log" the run opens no log, whatever the name.
    s.logPath = WindowLogPath(plan.options.folder, plan.options.preview);
    if (plan.options.writeLog) plan.logPath = s.logPath;
    return plan;
}

WindowFixPlan PlanWindowTextureFix(const WindowRunRequest& request) {
    WindowFixPlan plan;
    plan.folder = request.options.folder;
    plan.preview = request.options.preview;
    plan.refusal = FolderRefusal(plan.folder);
    if (!plan.refusal.empty()) return plan;
    TextureRunSettings& s = plan.settings;
    s.folder = plan.folder;
    s.dryRun = plan.preview;
    s.jobs = request.jobs ? request.jobs : LogicalProcessorCount();
    s.reportPath = request.reportPath;
    if (!request.outputDir.empty()) {
        s.outputDir = request.outputDir;
    } else if (request.keepBackup && !plan.preview) {
        s.backupDir = BackupFolderFor(plan.folder);
        if (s.backupDir.empty()) {
            plan.refusal = "'" + LogValue(plan.folder) +
                           "' has no folder above it to keep the backup beside: choose an output folder, or untick "
                           "\"Keep a backup\".";
            return plan;
        }
    }
    // The fix carries its log switch in the settings, while PlanWindowRun leaves it in
    // plan.options.
    s.writeLog = request.options.writeLog;
    s.logPath = FixLogPathFor(plan.folder, plan.preview);
    if (s.writeLog) plan.logPath = s.logPath;
    return plan;
}

}  // namespace kelvane
