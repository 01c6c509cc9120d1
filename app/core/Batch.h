// The batch run: every mesh under a folder is loaded, converted for the chosen edition,
// optionally cleaned and smoothed, stamped and written back in place, with a log.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/Placement.h"
#include "core/Progress.h"
#include "core/Report.h"
#include "core/SafeSave.h"
#include "optimize/Options.h"
#include "optimize/Road.h"

namespace kelvane {

/// Memory the files of a run in flight may take together, by default.
inline constexpr uint64_t kDefaultMemoryBudget = 384ull << 20;
/// How many times its size a file takes in memory while it is worked on (the bytes read,
/// the document, the bytes to write), for the memory budget.
inline constexpr uint64_t kMemoryPerFileByte = 4;

/// Files put in place together by default.
inline constexpr size_t kSaveGroupFiles = 64;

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

    /// Output folder and backup: where the new bytes go. Its `dryRun` and `keepLinks` are
    /// taken from the options ("preview", "keepLinks"), its hooks from `saveHooks`.
    PlacementSettings placement;
    /// The log is appended to rather than created afresh (one log for several folders).
    bool appendLog = false;
    /// Files larger than this are refused before they are read.
    uint64_t maxFileSize = kDefaultMaxFileSize;
    /// What the files in flight may take together, reckoned from their sizes (a file takes
    /// a few times its size while it is worked on): with several jobs, a file waits until
    /// the files in hand leave room for it; a file that alone exceeds it is worked on alone.
    uint64_t memoryBudget = kDefaultMemoryBudget;
    /// Logs and files in the output folder may be written through symbolic links.
    bool followOutputLinks = false;
    /// What a read-only file's skip reason names as the way to rewrite it: the command
    /// line's flag, or the window's option.
    std::string forceHint = "--force";
    /// Whether the summary keeps a record per file (`BatchSummary::files`, for a report).
    /// Without them what a run holds does not grow with the number of files.
    bool keepFileReports = true;
    /// New files are flushed to disk before they replace the old ones, a group of files at
    /// a time, and the folders after. Off (--no-sync, for scratch folders) nothing is
    /// flushed: a crash of the program still leaves old or new bytes, a power loss may not.
    bool sync = true;
    /// Files whose saves are put in place together, flushed at once (see GroupedSaves).
    /// 0: each file is flushed and renamed on its own as soon as it is made, as a single
    /// file is.
    size_t saveGroupFiles = kSaveGroupFiles;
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
    size_t verifyFailed = 0;  ///< new bytes that disagreed with the file as read; not written
    bool cancelled = false;
    bool logFailed = false;  ///< the log was asked for but could not be created or written
    double seconds = 0;
    RunTotals totals;
    std::vector<FileReport> files;  ///< one record per file reported, in listing order (when kept)
    std::vector<std::string> staleTemporaries;  ///< removed before the run
    std::vector<std::string> outputTemporaries;  ///< left in the output folder by a killed run; removed
    /// Another run was writing the folder: nothing was done (the reason is in `errors`).
    bool busy = false;
    /// What went wrong that is not one mesh's: a folder whose renames could not be synced,
    /// another file that could not be copied into the output folder. Each is in the log.
    std::vector<std::string> errors;
    size_t maxInFlight = 0;  ///< the most files worked on at the same time

    bool AnyFailed() const { return loadFailed + convertFailed + saveFailed + verifyFailed > 0 || !errors.empty(); }
};

/// Keeps the memory freed after each file for the next ones instead of handing it back to
/// the system and faulting it in again (with glibc: arrays below 32 MiB come from the heap,
/// not from a mapping of their own, and the heap is not trimmed below 64 MiB free). What
/// the program holds at its peak is unchanged. Called by the front ends before they work
/// on files (OptimizeFolder calls it itself, once it has listed them); idempotent.
void KeepFreedMemoryForReuse();

/// The mesh files a run over `options` works on, in processing order.
std::vector<std::string> ListMeshFiles(const OptimizerOptions& options);

/// Runs the whole batch. Progress and cancel go through `observer`, always from the
/// calling thread.
BatchSummary OptimizeFolder(const OptimizerOptions& options, RunObserver& observer, const BatchConfig& config = {});

}  // namespace kelvane
