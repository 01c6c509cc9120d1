// The batch run: every mesh under a folder is loaded, converted for the chosen edition,
// optionally cleaned and smoothed, stamped and written back in place, with a log.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "core/SafeSave.h"
#include "optimize/Options.h"
#include "optimize/Road.h"

namespace kelvane {

/// How the run is carried out, beyond what the window's options say.
struct BatchConfig {
    /// The log's file name; relative names land in the working directory.
    std::string logPath = "Kelvane.txt";
    /// Files worked on at the same time. The log, the files written and the observer's
    /// calls are the same for every value; the window always uses 1.
    unsigned jobs = 1;
    /// Steps of the road a test puts in place of the real ones.
    RoadSteps steps;
    ReplaceHooks saveHooks;
};

struct BatchSummary {
    size_t filesFound = 0;
    size_t filesDone = 0;  ///< finished and logged, whatever their outcome
    size_t saved = 0;
    size_t loadFailed = 0;
    size_t convertFailed = 0;
    size_t saveFailed = 0;
    size_t verifyFailed = 0;  ///< new bytes that disagreed with the file as read; not written
    bool cancelled = false;
    bool logFailed = false;  ///< the log was asked for but could not be created or written

    bool AnyFailed() const { return loadFailed + convertFailed + saveFailed + verifyFailed > 0; }
};

/// The mesh files a run over `options` works on, in processing order.
std::vector<std::string> ListMeshFiles(const OptimizerOptions& options);

/// Runs the whole batch. Progress and cancel go through `observer`, always from the
/// calling thread.
BatchSummary OptimizeFolder(const OptimizerOptions& options, RunObserver& observer, const BatchConfig& config = {});

}  // namespace kelvane
