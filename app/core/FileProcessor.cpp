// One file's work in a folder run: read, the road's stages, placing the result, its log lines and record.
#include "core/FileProcessor.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/FileRead.h"
#include "core/LogFile.h"
#include "optimize/Cleanup.h"
#include "optimize/LogLines.h"

namespace kelvane {
namespace {

/// The result lists of a conversion, each under its pass's title.
std::vector<std::pair<std::string, std::vector<std::string>>> ResultLists(const OptimizeResult& r) {
    // An entry here means the pass named at least one shape; passes with an empty list are left
    // out, and the order is that of CleanupPasses().
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const CleanupPass& pass : CleanupPasses()) {
        const auto& names = r.Shapes(pass.id);
        if (names.empty()) continue;
        out.emplace_back(pass.title, names);
    }
    return out;
}

// Two-way choice: whatever is not LE is named SSE.
const char* EditionName(TargetGame t) { return t == TargetGame::LE ? "LE" : "SSE"; }

// Codes other than the three named ones fall to "not loaded", so the report's load field gets a
// text for each result.
const char* LoadResultName(int result) {
    switch (result) {
        case kLoadNotNif: return "not a NIF file";
        case kLoadUnsupported: return "unsupported version";
        case kLoadDamaged: return "damaged file";
        default: return "not loaded";
    }
}

}  // namespace

// The separator is part of the compared prefix, so a sibling folder that merely starts with the
// same letters does not match. With '/' as separator and folder "/mods/a", "/mods/a/b/x.nif" gives
// "b/x.nif", while "/mods/ab/x.nif" falls back to the bare name "x.nif". The comparison is byte
// for byte, case included.
std::string RelativePath(const std::string& folder, const std::string& path) {
    const std::string prefix = !folder.empty() && IsPathSeparator(folder.back()) ? folder : folder + kPathSeparator;
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : FileNameOf(path);
}

// Works on its own copy of the configured placement and overrides the fields the run's options
// decide. `syncs` and `grouped` are kept as pointers, so both must outlive the processor.
FileProcessor::FileProcessor(const OptimizerOptions& options, const BatchConfig& config, FolderSyncs& syncs,
                             GroupedSaves* grouped)
    : road_(options, config.steps),
      options_(options),
      placement_(config.placement),
      maxFileSize_(config.maxFileSize),
      forceHint_(config.forceHint) {
    placement_.dryRun = options.preview;
    placement_.keepLinks = options.keepLinks;
    placement_.followOutputLinks = config.followOutputLinks;
    placement_.syncs = &syncs;
    placement_.grouped = grouped;
    // Hooks already set on the placement win; the run-wide save hooks fill in only when neither a
    // write nor a temporary hook is there.
    if (!placement_.hooks.write && !placement_.hooks.createTemp) placement_.hooks = config.saveHooks;
}

// Leaves its answer in the job's outcome and report instead of returning one. Entries the listing
// marked as failed or skipped end here without being opened; the others are read and go on to
// PrepareFrom.
void FileProcessor::Prepare(FileJob& job) const {
    job.started = std::chrono::steady_clock::now();
    RoadFile& file = job.road;
    if (!job.entry.failure.empty()) {
        file.Log(logline::NotProcessed(file.name, job.entry.failure));
        file.outcome = FileOutcome::LoadFailed;
        job.report.load = "not read";
        Fail(job, job.entry.failure);
        return;
    }
    // A read-only file is only at stake when it would be rewritten where it is.
    const bool readOnlyStops = job.entry.readOnly && !options_.force && placement_.outputDir.empty();
    if (!job.entry.skipReason.empty() || readOnlyStops) {
        // A listing's own skip reason is named ahead of the read-only one when both apply.
        const std::string why = readOnlyStops && job.entry.skipReason.empty()
                                    ? "read-only (" + forceHint_ + " rewrites it)"
                                    : job.entry.skipReason;
        file.Log(logline::Skipping(file.name, why));
        Skip(job, "not read", why);
        return;
    }
    std::string why;
    // A file copied as it is when it is not converted is read whole; else the first line
    // decides whether the rest is read.
    const bool copiedWhenLeft = !placement_.outputDir.empty() && !placement_.dryRun;
    uint64_t size = 0;
    // Finish copies job.oldBytes to the output folder for a file left alone, so the buffer must
    // then hold the complete file. When no such copy can follow, the shorter read is enough and
    // `size` brings back the file's size.
    const bool read = copiedWhenLeft ? ReadWholeFile(file.name, job.oldBytes, &why, false, maxFileSize_)
                                     : ReadNifFile(file.name, job.oldBytes, &why, false, maxFileSize_, &size);
    PrepareFrom(job, read, why, read ? size : 0);
}

// Takes the bytes already in job.oldBytes, from Prepare or from the caller of MakeInMemory. With
// `read` false the road gets no bytes, only the reason in `why`.
void FileProcessor::PrepareFrom(FileJob& job, bool read, const std::string& why, uint64_t fileSize) const {
    // A zero start time means Prepare has not run for this job; otherwise its earlier time stands,
    // so the reading counts towards the duration.
    if (!job.started.time_since_epoch().count()) job.started = std::chrono::steady_clock::now();
    RoadFile& file = job.road;
    // The buffer may hold just the start of the file: 100 bytes read of a 5000-byte file count as
    // 5000. After a whole read `fileSize` is 0 and the buffer's size is taken.
    job.report.bytesBefore = std::max<uint64_t>(job.oldBytes.size(), fileSize);
    road_.Prepare(file, read ? &job.oldBytes : nullptr, why);
    if (file.outcome == FileOutcome::LoadFailed) {
        job.report.load = read ? LoadResultName(file.loadResult) : "not read";
        Fail(job, file.failure);
        return;
    }
    job.report.load = "loaded";
    if (file.outcome == FileOutcome::ConvertFailed) {
        // With no unreadable block to blame, front() needs at least one entry in shapesFailed; the
        // road has to fill one of the two when it answers ConvertFailed.
        Fail(job, file.result.unreadableBlock.empty() ? ConvertFailedReason(file.result.shapesFailed.front())
                                                      : logline::UnreadableBlockReason(file.result.unreadableBlock));
        return;
    }
    if (!file.doc) return;
    // A converted file came from the other edition (the only one converted); a file
    // left alone still has the version it was read with.
    const char* source = EditionName(options_.targetGame == TargetGame::LE ? TargetGame::SSE : TargetGame::LE);
    job.report.editionBefore = file.result.versionMismatch ? EditionText(file.doc->header.version) : source;
    job.report.done = ResultLists(file.result);
    if (file.result.dupesMadeUnique) job.report.notes.push_back(kNoteDuplicatesRenamed);
    if (file.result.versionMismatch) {
        // Another game's or edition's mesh is not this run's to rewrite.
        file.Log(logline::LeftAsItIs(job.report.editionBefore, source, EditionName(options_.targetGame)));
        job.report.editionAfter = job.report.editionBefore;
        // Without the document and with the outcome Skipped, MakeOutput makes nothing of this
        // file. Its old bytes stay in the job, so Finish can still copy them to the output folder.
        file.doc.reset();
        Skip(job, "loaded", "the file is " + job.report.editionBefore + ", not the edition this run converts from");
    }
}

namespace {

/// The text of the exception in flight.
std::string CurrentExceptionText() {
    // Rethrows to find the type, so it may be called only while a handler is active; a bare throw
    // with no exception in flight ends the process.
    try {
        throw;
    } catch (const std::exception& e) { return e.what(); } catch (...) {
        return "an exception of an unknown kind";
    }
}

}  // namespace

// The three steps hand the job on through its outcome, so Finish runs for failed and skipped files
// too. If the job is still Waiting() afterwards, its group has to be committed and Complete called
// to conclude it.
void FileProcessor::Process(FileJob& job) const {
    try {
        Prepare(job);
        CleanSkin(job);
        Finish(job);
    } catch (...) {
        // A failure in one file's work fails that file, with its reason; the run goes on.
        // Whatever waited for a commit is discarded, so the file keeps its old bytes.
        Abandon(job, "an internal error stopped the work on it: " + CurrentExceptionText());
    }
}

// Adds the separator that closes a file's log lines; MakeInMemory calls Drop directly and so logs
// none.
void FileProcessor::Abandon(FileJob& job, const std::string& why) const {
    Drop(job, why);
    job.road.Log(logline::Separator());
}

bool FileProcessor::MakeInMemory(FileJob& job, bool read, const std::string& readError) const {
    try {
        PrepareFrom(job, read, readError);
        CleanSkin(job);
        return MakeOutput(job);
    } catch (...) {
        Drop(job, "an internal error stopped the work on it: " + CurrentExceptionText());
        return false;
    }
}

// Puts the job into one failed state from whatever point the work had reached: staged result,
// document, output and old bytes are all released before the failure is recorded.
void FileProcessor::Drop(FileJob& job, const std::string& why) const {
    job.waiting = {};  // a staged temporary is removed with it
    job.placedResult = false;
    job.road.doc.reset();
    job.road.output.reset();
    std::vector<uint8_t>().swap(job.oldBytes);
    job.road.outcome = FileOutcome::ConvertFailed;
    job.road.failure = why;
    job.report.written = false;
    Fail(job, why);
    job.road.Log(logline::Error(LogValue(job.road.name) + ": " + why + "; the file was left as it was."));
}

// Does nothing for a job without a staged file, so it can be called for jobs that Finish already
// concluded, and a second call is harmless because CompleteWaiting empties `waiting`.
void FileProcessor::Complete(FileJob& job) const {
    if (job.waiting.staged.path.empty()) return;
    try {
        CompleteWaiting(job);
    } catch (...) { Abandon(job, "an internal error stopped the work on it: " + CurrentExceptionText()); }
}

void FileProcessor::CompleteWaiting(FileJob& job) const {
    RoadFile& file = job.road;
    // Must come after the group's commit: the failed, written and reason fields read below are
    // final only from here on.
    CompletePlacement(placement_, file.name, job.waiting);
    // A converted result still needs its verdict, which Conclude gives. A plain copy belongs to a
    // file whose verdict is already set, and only a failed copy changes that.
    if (job.placedResult) {
        Conclude(job, job.waiting);
    } else {
        if (job.waiting.failed) CopyFailed(job, job.waiting.reason);
        if (job.waiting.written) file.Log(logline::CopiedAsItIs());
    }
    job.waiting = {};
    file.Log(logline::Separator());
}

void FileProcessor::CleanSkin(FileJob& job) const {
    road_.CleanSkin(job.road);
    if (job.road.skinCleaned) job.report.notes.push_back(kNoteSkinCleaned);
}

// Returns true only with file.output set, which is what lets Finish dereference it unchecked. Each
// false return leaves an outcome other than Saved.
bool FileProcessor::MakeOutput(FileJob& job) const {
    RoadFile& file = job.road;
    if (file.outcome != FileOutcome::Saved) return false;
    if (options_.smoothNormals && file.doc) job.report.notes.push_back(kNoteNormalsRecomputed);
    if (file.doc) job.report.editionAfter = EditionText(file.doc->header.version);
    road_.Finish(file);
    if (file.outcome == FileOutcome::VerifyFailed) {
        // The road has logged what the check found; the file stays as it was.
        Fail(job, VerifyFailedReason(file.failure));
        return false;
    }
    if (!file.output) {
        SaveFailed(job, file.failure.empty() ? "the document could not be written to memory" : file.failure);
        return false;
    }
    return true;
}

// Places the result, or copies a file that was left alone, then frees the large buffers. The
// outcome is looked at again after MakeOutput, so a file that failed verification there is copied
// as it is.
void FileProcessor::Finish(FileJob& job) const {
    RoadFile& file = job.road;
    if (file.outcome == FileOutcome::Saved) {
        if (MakeOutput(job)) Place(job, *file.output);
        file.output.reset();
    }
    if (job.Waiting()) {
        // The rest of the file's lines wait for its group (Complete).
        file.doc.reset();
        // Many files may wait for one commit, so neither the document nor the old contents are
        // held until then. Conclude runs later and cannot count on them.
        std::vector<uint8_t>().swap(job.oldBytes);
        // The time stops here, so waiting for the group and its commit are not part of it.
        job.report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
        return;
    }
    // A file the run leaves alone still belongs to the mod in the output folder.
    const bool leftAlone = file.outcome != FileOutcome::Saved && file.outcome != FileOutcome::Unchanged &&
                           file.outcome != FileOutcome::SaveFailed;
    // A damaged mesh that was read gets copied; a link or an entry the listing could not handle
    // does not. An empty buffer, from a failed read or a zero-length file, is not copied either.
    if (leftAlone && !placement_.outputDir.empty() && !placement_.dryRun && job.entry.skipReason.empty() &&
        job.entry.failure.empty() && !job.oldBytes.empty()) {
        Placement copied = CopyAsItIs(placement_, RelativePath(options_.folder, file.name), job.oldBytes);
        if (copied.failed) CopyFailed(job, copied.reason);
        if (copied.written) file.Log(logline::CopiedAsItIs());
        if (copied.staged.Waiting()) {
            job.waiting = std::move(copied);
            // Tells CompleteWaiting that this is a copy, so the verdict the file already has is
            // kept.
            job.placedResult = false;
        }
    }
    // A waiting file gets its separator from CompleteWaiting instead, after its last lines.
    if (!job.Waiting()) file.Log(logline::Separator());
    file.doc.reset();
    std::vector<uint8_t>().swap(job.oldBytes);  // "= {}" would keep the capacity
    job.report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
}

void FileProcessor::Place(FileJob& job, const std::vector<uint8_t>& bytes) const {
    RoadFile& file = job.road;
    Placement placed = PlaceResult(placement_, file.name, RelativePath(options_.folder, file.name), job.oldBytes, bytes,
                                   job.entry.hardLinks);
    // Recorded before the waiting branch, because Finish releases the output and Conclude later
    // has only this number.
    job.report.bytesAfter = bytes.size();
    if (placed.staged.Waiting()) {
        job.waiting = std::move(placed);
        job.placedResult = true;
        return;
    }
    Conclude(job, placed);
}

// Reached straight from Place, or from CompleteWaiting once a group is committed. Failure is
// tested before `changed`, so a failed placement is not reported as unchanged or converted.
void FileProcessor::Conclude(FileJob& job, const Placement& placed) const {
    RoadFile& file = job.road;
    const std::string rel = RelativePath(options_.folder, file.name);
    job.report.written = placed.written;
    for (const PlacementNote& note : placed.notes) {
        file.Log(note.error ? logline::Error(note.text) : logline::Info(note.text));
        job.report.warnings.push_back(note.text);
    }
    if (placed.failed) {
        SaveFailed(job, placed.reason);
    } else if (!placed.changed) {
        file.outcome = FileOutcome::Unchanged;
        job.report.verdict = FileVerdict::Unchanged;
        file.Log(placement_.dryRun || placement_.outputDir.empty() ? logline::Unchanged() : logline::UnchangedCopied());
    } else {
        job.report.verdict = FileVerdict::Converted;
        // Tested ahead of the output folder: a preview with an output folder set must not log a
        // save.
        if (placement_.dryRun)
            file.Log(logline::WouldBeSaved(job.report.bytesAfter, job.oldBytes.size()));
        else if (!placement_.outputDir.empty())
            file.Log(logline::SavedTo(placement_.outputDir + "/" + rel));
        else
            file.Log(logline::Saved());
    }
}
void FileProcessor::Skip(FileJob& job, const char* load, const std::string& why) {
    job.road.outcome = FileOutcome::Skipped;
    // A load state already recorded is kept, so `load` matters only for files skipped before
    // reading.
    if (job.report.load.empty()) job.report.load = load;
    job.report.verdict = FileVerdict::Skipped;
    job.report.reason = why;
}
// Touches only the report; the outcome is set by the caller or by the road. The list of passes is
// cleared because their work is not kept.
void FileProcessor::Fail(FileJob& job, const std::string& why) {
    job.report.verdict = FileVerdict::Failed;
    job.report.reason = why;
    job.report.done.clear();
}
void FileProcessor::CopyFailed(FileJob& job, const std::string& why) {
    // The output folder lacks the file: a failure of the run, whatever the mesh's own outcome.
    job.road.Log(logline::Error(why + "."));
    // This replaces an earlier outcome such as Skipped, and the verdict and reason below are
    // replaced with it.
    job.road.outcome = FileOutcome::SaveFailed;
    job.report.verdict = FileVerdict::Failed;
    job.report.reason = "not copied to the output folder: " + why;
    job.report.written = false;
}
void FileProcessor::SaveFailed(FileJob& job, const std::string& why) {
    job.road.Log(logline::SaveFailed(why));
    // Finish does not count SaveFailed as left alone, so a failed save is not followed by an
    // attempt to copy the old bytes.
    job.road.outcome = FileOutcome::SaveFailed;
    job.report.verdict = FileVerdict::Failed;
    job.report.reason = why;
    job.report.written = false;
}

}  // namespace kelvane
