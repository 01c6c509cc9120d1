// What a run started from the window is, in the command line's terms: the folder checked
// before anything is touched, the log beside the mod, the backup or output folder, the
// jobs. Knows nothing of the toolkit, so it is tested and benchmarked without a display.
#pragma once

#include <string>
#include <vector>

#include "core/Runs.h"
#include "core/TextureRun.h"
#include "gui/BackgroundRun.h"

namespace kelvane {

/// What the window's controls ask for.
struct WindowRunRequest {
    OptimizerOptions options;  ///< with the folder
    bool keepBackup = true;  ///< in place: originals to BackupFolderFor(folder)
    std::string outputDir;  ///< not empty: write into this folder instead of in place
    unsigned jobs = 0;  ///< 0: as many as the machine has logical processors, as the command line
    std::string reportPath;  ///< where the run's report goes; empty for none
};

struct WindowRunPlan {
    OptimizerOptions options;
    RunSettings settings;
    std::string logPath;  ///< empty when no log is asked for
    /// Why the run cannot start; nothing was touched. Empty when it can.
    std::string refusal;
};

WindowRunPlan PlanWindowRun(const WindowRunRequest& request);

/// "Fix Textures" with the same controls: preview, backup or output folder, report, jobs.
struct WindowFixPlan {
    std::string folder;
    bool preview = false;
    TextureRunSettings settings;
    std::string logPath;  ///< empty when no log is asked for
    std::string refusal;  ///< why the fix cannot start; empty when it can
};

WindowFixPlan PlanWindowTextureFix(const WindowRunRequest& request);

/// Why `folder` cannot be optimized or scanned (empty, missing, not a folder, cannot be
/// listed), in words; empty when it can. Looks, touches nothing.
std::string FolderRefusal(const std::string& folder);

/// Where "Keep a backup" puts the originals of `folder`: the folder beside it named
/// "NAME (Kelvane backup)" (DefaultBackupFolder); empty for no folder, and for a drive's or
/// share's root, which has no folder beside it.
std::string BackupFolderFor(const std::string& folder);

/// The log of a run over `folder`: beside it, named as the command line names the log of
/// each of several folders, "Kelvane (NAME).txt"; a preview's is "Kelvane (NAME) preview.txt"
/// so a later run does not overwrite it.
std::string WindowLogPath(const std::string& folder, bool preview);
/// The texture scan's log: beside the folder, "Kelvane (NAME) texture scan.txt".
std::string ScanLogPathFor(const std::string& folder);
/// The texture fix's log: beside the folder, "Kelvane (NAME) texture fix.txt" (a preview's
/// ends "texture fix preview.txt").
std::string FixLogPathFor(const std::string& folder, bool preview);

/// `path` relative to `folder` when it lies inside it, else as it is.
std::string PathInFolder(const std::string& folder, const std::string& path);

}  // namespace kelvane
