// A run over one or several folders, as the command line starts it: the logs, the output
// and backup folders per folder, the report and the summary line.
#pragma once

#include <string>
#include <vector>

#include "core/Batch.h"

namespace kelvane {

struct RunSettings {
    std::vector<std::string> folders;
    /// One log for every folder. Empty: with one folder "Kelvane.txt" in the working
    /// directory; with several, one log per folder in the working directory, named
    /// "Kelvane (FOLDER NAME).txt".
    std::string logPath;
    std::string outputDir;  ///< with several folders, each gets the sub-folder of its name
    std::string backupDir;  ///< one manifest for all; several folders keep their names inside
    std::string reportPath;
    unsigned jobs = 1;
    uint64_t maxFileSize = kDefaultMaxFileSize;
    uint64_t memoryBudget = kDefaultMemoryBudget;
    /// Logs, the report and the output folder's files may be written through symbolic links.
    bool followOutputLinks = false;
    std::string forceHint = "--force";  ///< BatchConfig::forceHint
    bool sync = true;  ///< BatchConfig::sync
};

struct RunResult {
    std::string usageError;  ///< the run did not start: the settings contradict each other
    std::string setupError;  ///< the run did not start: a folder could not be prepared
    RunTotals totals;
    size_t filesDone = 0;
    bool interrupted = false;
    bool logFailed = false;
    double seconds = 0;
    std::vector<std::string> logs;  ///< the logs written
    std::string reportError;  ///< the report was asked for and could not be written
    std::vector<std::string> staleTemporaries;
    std::vector<std::string> outputTemporaries;  ///< removed from the output folder
    std::vector<std::string> errors;  ///< the runs' errors that are not one mesh's (BatchSummary::errors)
    size_t maxInFlight = 0;
    bool AnyFailed() const { return totals.failed > 0 || logFailed || !reportError.empty() || !errors.empty(); }
};

/// Runs the batch over every folder in turn with `options` (its folder is replaced); the
/// options also say whether it is a preview, whether to write logs, keep links or force.
RunResult OptimizeFolders(const OptimizerOptions& options, const RunSettings& settings, RunObserver& observer);

/// The one line a terminal gets at the end: the totals, the time, where the logs and the
/// report went.
std::string SummaryLine(const OptimizerOptions& options, const RunSettings& settings, const RunResult& result);

/// The options as the report names them: every entry of the options table, by its key.
std::vector<std::pair<std::string, std::string>> OptionRecords(const OptimizerOptions& options);

}  // namespace kelvane
