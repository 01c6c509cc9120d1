// The batch run: every mesh under a folder is loaded, converted for the chosen edition,
// optionally cleaned and smoothed, stamped and written back in place, with a log.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/Options.h"
#include "core/Placement.h"
#include "core/Progress.h"
#include "core/Report.h"
#include "core/SafeSave.h"
#include "optimize/Convert.h"

namespace kelvane {

/// How the run is carried out, beyond what the window's options say.
struct BatchConfig {
    /// The log's file name; relative names land in the working directory.
    std::string logPath = "Kelvane.txt";
    /// Files worked on at the same time. The log, the files written and the observer's
    /// calls are the same for every value; the window always uses 1.
    unsigned jobs = 1;
    /// The conversion step; empty means ConvertForTarget.
    std::function<void(NifDocument&, OptimizeResult&, const OptimizeOptions&)> convert;
    /// The skin clean-up ("Clean Skinning"); answers whether the document had skinned
    /// shapes. Empty means the SkinModel round trip. It is the one step that sees the
    /// files in listing order, one at a time, whatever `jobs` says: the skin model's bone
    /// registry carries what earlier files named into later ones.
    std::function<bool(NifDocument&)> cleanSkinning;
    ReplaceHooks saveHooks;

    /// Preview, output folder, backup and hard links: where the new bytes go.
    PlacementSettings placement;
    /// Read-only files are rewritten too (keeping their mode); otherwise they are skipped.
    bool force = false;
    /// The log is appended to rather than created afresh (one log for several folders).
    bool appendLog = false;
};

struct BatchSummary {
    size_t filesFound = 0;
    size_t filesDone = 0;  ///< finished and logged, whatever their outcome
    size_t saved = 0;
    size_t loadFailed = 0;
    size_t convertFailed = 0;
    size_t saveFailed = 0;
    size_t unchanged = 0;
    size_t skipped = 0;
    bool cancelled = false;
    bool logFailed = false;  ///< the log was asked for but could not be created or written
    double seconds = 0;
    RunTotals totals;
    std::vector<FileReport> files;  ///< one record per file reported, in listing order
    std::vector<std::string> staleTemporaries;  ///< removed before the run

    bool AnyFailed() const { return loadFailed + convertFailed + saveFailed > 0; }
};

/// The mesh files a run over `options` works on, in processing order.
std::vector<std::string> ListMeshFiles(const OptimizerOptions& options);

/// The target version record the run hands to the conversion.
OptimizeOptions MakeOptimizeOptions(const OptimizerOptions& options);

/// The log lines for one conversion result (each list is one multi-line text).
std::vector<std::string> ResultLogLines(const OptimizeResult& result);

/// Runs the whole batch. Progress and cancel go through `observer`, always from the
/// calling thread.
BatchSummary OptimizeFolder(const OptimizerOptions& options, RunObserver& observer, const BatchConfig& config = {});

}  // namespace kelvane
