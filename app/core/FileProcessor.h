// One file's work in a folder run: read it, take it down the road, place the result, record it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/Batch.h"
#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/Placement.h"
#include "optimize/Road.h"

namespace kelvane {

/// One file of the run: the road's record, and what the run adds around it (the listing's
/// entry, the bytes as read, the report's record).
struct FileJob {
    explicit FileJob(ListedFile e) : entry(std::move(e)), road(entry.path) { report.path = entry.path; }
    /// Every line of the file goes into `lines` (for the observer, and for the log when
    /// several files are in flight) and, when `direct` is given, straight into that log, so
    /// a log shows the file in hand. Called once the job has its final address.
    void Attach(LogFile* direct) {
        logged = direct != nullptr;
        road.onLine = [this, direct](std::string line) {
            if (direct) direct->WriteLogLine(line);
            lines.push_back(std::move(line));
        };
    }
    ListedFile entry;
    RoadFile road;
    std::vector<std::string> lines;
    std::vector<uint8_t> oldBytes;  ///< the file as read, until it is placed
    FileReport report;
    std::chrono::steady_clock::time_point started;
    bool logged = false;  ///< the lines went straight into the log
    /// New bytes waiting in a temporary for their group to be committed: the mesh's result
    /// (`placedResult`) or a copy into the output folder.
    Placement waiting;
    bool placedResult = false;
    bool Waiting() const { return waiting.staged.Waiting(); }
};

/// The path below the run's folder, as the output and backup folders repeat it.
std::string RelativePath(const std::string& folder, const std::string& path);

/// One file's work: read, the road's stages, placing the result. It depends only on the file
/// itself, so several files may be processed at once, in any order.
class FileProcessor {
public:
    FileProcessor(const OptimizerOptions& options, const BatchConfig& config, FolderSyncs& syncs,
                  GroupedSaves* grouped);

    /// Reads the file and takes it through loading and conversion.
    void Prepare(FileJob& job) const;
    /// Loading and conversion of bytes read elsewhere (an archive's entry; `read` false: not
    /// read, for the reason `readError`). The bytes are the job's `oldBytes`; `fileSize`
    /// is the whole file's when only its start was read.
    void PrepareFrom(FileJob& job, bool read, const std::string& readError, uint64_t fileSize = 0) const;
    void CleanSkin(FileJob& job) const;
    /// The road's last stage for a file that is still to be saved: its new bytes, verified,
    /// in `job.road.output`; false (the job failed, with the reason) when there are none.
    bool MakeOutput(FileJob& job) const;
    /// The whole of a file's work, up to placing its result (or staging it for its group).
    void Process(FileJob& job) const;
    /// The end of a file whose new bytes waited for their group: once the group is
    /// committed, what became of them is logged and counted.
    void Complete(FileJob& job) const;
    /// Fails the file for `why` (an exception in its work), dropping what it held: a
    /// temporary waiting for its commit is removed, so the file keeps its old bytes.
    void Abandon(FileJob& job, const std::string& why) const;
    /// Loading, conversion and the new bytes in memory for bytes read elsewhere (an
    /// archive's entry), as PrepareFrom, CleanSkin and MakeOutput; an exception in that work
    /// fails the file with its reason. True when `job.road.output` holds the new bytes.
    bool MakeInMemory(FileJob& job, bool read, const std::string& readError) const;

private:
    void CompleteWaiting(FileJob& job) const;
    /// Abandon without the file's closing line, for a job whose end is logged elsewhere.
    void Drop(FileJob& job, const std::string& why) const;
    void Finish(FileJob& job) const;
    void Place(FileJob& job, const std::vector<uint8_t>& bytes) const;
    /// Logs and records what became of the file's new bytes.
    void Conclude(FileJob& job, const Placement& placed) const;
    static void Skip(FileJob& job, const char* load, const std::string& why);
    static void Fail(FileJob& job, const std::string& why);
    static void SaveFailed(FileJob& job, const std::string& why);
    static void CopyFailed(FileJob& job, const std::string& why);

    const Road road_;
    const OptimizerOptions& options_;
    PlacementSettings placement_;
    uint64_t maxFileSize_;
    std::string forceHint_;
};

}  // namespace kelvane
