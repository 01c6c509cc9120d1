/*
 * Fixes the textures of a mod folder, loose and inside archives, and puts the results in place or
 * in an output folder. FixTextures checks the settings, lets a Run do the work through Go, and
 * then writes the report. Loose textures are read and fixed side by side in chunks, while placing,
 * logging and counting happen one at a time in listing order. A TGA that becomes a DDS is noted in
 * converted_, which the mesh pass marks wherever a mesh still needs the TGA. TGA removal reads
 * those marks, so it has to come after that pass, and the copy to an output folder comes last.
 */
#include "core/TextureRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <stdexcept>

#include "archive/Archive.h"
#include "archive/Writer.h"
#include "core/ArchiveFiles.h"
#include "core/AtomicWrite.h"
#include "core/Backup.h"
#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/Placement.h"
#include "core/Platform.h"
#include "core/TextureScan.h"
#include "core/ThreadPool.h"
#include "optimize/LogLines.h"
#include "optimize/Options.h"
#include "optimize/TexturePaths.h"
#include "texture/Pixels.h"

namespace kelvane {
namespace {

// Shared by the loose textures and the archives, so both are skipped with the same reason in the
// log and the report.
const std::string kReadOnly = "read-only (make it writable to have it fixed)";

namespace fs = std::filesystem;

/// Textures worked on side by side before their results are placed and logged in order.
constexpr size_t kTexturesPerJob = 4;

// Resolves links and dots in the part of the path that exists and normalises the rest, so a folder
// not made yet can be compared too. When resolving fails, the path is used as given.
fs::path Canonical(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(PathFromUtf8(path), ec), ec);
    return ec ? PathFromUtf8(path) : p;
}

// Compares whole path components rather than characters: "/mods/out" lies within "/mods", "/mods2"
// does not. A folder counts as lying within itself.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

/// `path` with its extension (after the last '.' of the file name) replaced by `ext`.
std::string WithExtension(const std::string& path, const std::string& ext) {
    // A dot before the last separator belongs to a folder name: "my.mod/rock" becomes
    // "my.mod/rock.dds", not "my.dds". Both kinds of separator count, as paths from archives and
    // meshes come through here too.
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

/// ".dds" in the case the ".tga" was written in.
std::string DdsExtensionLike(const std::string& path) {
    const std::string ext = path.substr(path.size() >= 4 ? path.size() - 4 : 0);
    // The first letter of the extension decides for all three: ".TGA" and ".Tga" give ".DDS",
    // ".tga" gives ".dds". The size test keeps ext[1] within the string for very short paths.
    return ext.size() == 4 && ext[1] == 'T' ? ".DDS" : ".dds";
}

/// One texture's work, made on any thread.
struct TextureJob {
    // Go fills the entry, rel and the two TGA flags before the work starts; WorkOn fills the rest
    // on whichever thread takes the job; Report reads it all afterwards on the thread that runs
    // Go.
    ListedFile entry;
    std::string rel;
    bool tga = false;
    // Implies `tga`. Such a texture is read but not converted, so that it can still be copied to
    // an output folder.
    bool exemptTga = false;
    std::vector<uint8_t> bytes;
    // Not empty means the file could not be read; Report tests it before it looks at the fix.
    std::string readError;
    TextureFix fix;
    double seconds = 0;
};

/// A TGA whose DDS is in place (or, in a preview, would be): removed once no mesh names it.
struct Converted {
    // tgaPath and ddsPath are full paths beside each other in the input folder, also when the DDS
    // goes to an output folder; rel is the TGA's path relative to the input folder.
    std::string tgaPath, rel, ddsPath;
    std::string tgaSha256;  ///< the TGA as converted: removed only while it still holds these bytes
    bool meshFailed = false;  ///< a mesh that names it could not be pointed at the DDS
};

/// What the textures in work may take together: a texture waits until those in hand
/// leave room for it, and one that alone needs more is worked on alone.
class MemoryGate {
public:
    explicit MemoryGate(uint64_t budget) : budget_(budget) {}
    void Acquire(uint64_t cost) {
        std::unique_lock lock(mutex_);
        // The test for zero lets in a texture that costs more than the whole budget once nothing
        // else is in hand; without it that texture would wait forever. With a budget of 100 and 60
        // in flight, a cost of 40 passes at once, 50 waits, and 150 waits until the count is 0.
        room_.wait(lock, [&] { return inFlight_ == 0 || inFlight_ + cost <= budget_; });
        inFlight_ += cost;
    }
    // Must be given the same cost as the matching Acquire: inFlight_ is unsigned, so giving back
    // too much would wrap it to a huge number and hold up later textures.
    void Release(uint64_t cost) {
        {
            std::lock_guard lock(mutex_);
            inFlight_ -= cost;
        }
        // All waiters are woken because their costs differ: the one that notify_one picked might
        // not fit yet while another would. The lock is let go first, so that a woken thread can
        // take it at once.
        room_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    uint64_t inFlight_ = 0;
    const uint64_t budget_;
};

/// Memory a texture's fix may take, from its file: the bytes read and written and, where
/// it filters (TGA mip chains, resizing, compression), floating-point copies of its pixels.
uint64_t FixCost(const TextureJob& job, const TextureFixOptions& options) {
    // Computed from the file's bytes without decoding them, so it is cheap enough to run before
    // the gate. A header too short to hold the dimensions leaves pixels at 0, and the file size
    // alone counts.
    const std::vector<uint8_t>& b = job.bytes;
    uint64_t pixels = 0;
    if (job.tga && b.size() >= 18) {
        // Width and height are 16-bit little-endian values in the 18-byte TGA header. A 1024 x
        // 1024 image of 4194322 bytes costs 4194322 * 4 + 1048576 * 52 = 71303240, about 68 MiB.
        pixels = uint64_t(b[12] | b[13] << 8) * uint64_t(b[14] | b[15] << 8);
    } else if (!job.tga && b.size() >= 20 && (options.resize || options.compress)) {
        uint32_t h, w;
        // In a DDS file the height comes before the width, at bytes 12 and 16 counted from the
        // magic number. Without resizing or compression this branch is not taken, and a DDS costs
        // four times its size.
        std::memcpy(&h, b.data() + 12, 4);
        std::memcpy(&w, b.data() + 16, 4);
        pixels = uint64_t(w) * h * 6;  // as many as a cube's faces, at most
    }
    return uint64_t(b.size()) * 4 + pixels * 52;
}

/// A texture's fix (`tga`: a TGA made a DDS). An exception in the work fails that texture
/// alone, with its reason, as a texture that cannot be fixed; the run goes on.
TextureFix FixGuarded(const std::string& name, std::span<const uint8_t> bytes, const TextureFixOptions& options,
                      bool tga, const TextureRunSettings& settings) {
    try {
        // Called within the try, so an exception thrown by the hook is reported as a failure of
        // this texture as well.
        if (settings.beforeFix) settings.beforeFix(name);
        return tga ? ConvertTgaTexture(bytes, options) : FixDdsTexture(bytes, options);
    } catch (...) {
        // The exception is thrown again inside the handler to tell its type: one derived from
        // std::exception, such as std::bad_alloc, adds its own message, anything else gets a fixed
        // text. Callers see the failure through `error`, as they do for a texture that cannot be
        // fixed.
        TextureFix failed;
        try {
            throw;
        } catch (const std::exception& e) {
            failed.error = std::string("an internal error stopped the work on it: ") + e.what();
        } catch (...) { failed.error = "an internal error stopped the work on it: an exception of an unknown kind"; }
        return failed;
    }
}

// Runs on several threads at once, each with a job of its own. It writes to that job alone and
// leaves logging, counting and placing to Report, so the log keeps the listing order.
void WorkOn(TextureJob& job, const TextureRunSettings& settings, MemoryGate& gate) {
    const auto started = std::chrono::steady_clock::now();
    // A failed read leaves its reason in readError and returns before the gate is entered, so
    // there is nothing to give back; `seconds` stays 0.
    if (!ReadWholeFile(job.entry.path, job.bytes, &job.readError, false, settings.maxFileSize)) return;
    // The cost depends on the dimensions in the header, so the file is read before the gate is
    // asked. The bytes of files that wait here are bounded by the chunk limit in Go.
    const uint64_t cost = FixCost(job, settings.fix);
    gate.Acquire(cost);
    // Gives the room back when the function is left by any path, an exception included. Without it
    // a lost cost would stay counted, and other textures could wait for room that never comes.
    struct Leave {
        MemoryGate& gate;
        uint64_t cost;
        ~Leave() { gate.Release(cost); }
    } leave{gate, cost};
    // A copy, because colourData differs from texture to texture while the settings are shared by
    // all threads.
    TextureFixOptions options = settings.fix;
    options.colourData = IsColourTextureName(FileNameOf(job.entry.path));
    // An exempt TGA is not worked on: its job.fix stays as it was constructed, and Report explains
    // why the file is left alone.
    if (!job.tga || !job.exemptTga) job.fix = FixGuarded(job.entry.path, job.bytes, options, job.tga, settings);
    // Includes the read and any wait at the gate, not just the fix itself.
    job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// One run over one folder: make it, call Go once, then read the outcome from the result passed in.
// placement_ points into backup_ and syncs_, so an object must stay where it is once Go has
// started.
class Run {
public:
    Run(const TextureRunSettings& settings, RunObserver& observer, TextureRunResult& result)
        : s_(settings), observer_(observer), r_(result) {}

    void Go();

private:
    void Header(size_t count);
    void Report(TextureJob& job);
    void PlaceDds(TextureJob& job, FileReport& report, std::vector<std::string>& lines);
    void PlaceTgaConversion(TextureJob& job, FileReport& report, std::vector<std::string>& lines);
    void FixArchives();
    void PointMeshesAtDds();
    void KeepTgaStillNamed(const std::string& where, std::span<const uint8_t> meshBytes);
    void KeepEveryTga(const std::string& where, const std::string& why);
    void RemoveConvertedTga();
    void CopyOtherFilesToOutput();
    void Log(const std::string& line) { log_.WriteLogLine(line); }
    // The verdict is added to the totals before the report is moved away. The caller's report must
    // not be used afterwards; Go reads it back through r_.files.back().
    void Count(FileReport& report) {
        r_.totals.Add(report.verdict);
        r_.files.push_back(std::move(report));
    }

    // Settings, observer and result are held by reference and must outlive the Run. The settings
    // are also read by the worker threads, so nothing may change them during the run.
    const TextureRunSettings& s_;
    RunObserver& observer_;
    TextureRunResult& r_;
    LogFile log_;
    Backup backup_;
    // Passed along with each placement when syncing is on, and flushed once by SyncAll near the
    // end of Go rather than after each file.
    FolderSyncs syncs_;
    // Filled in Go before the first texture is placed; the later passes use it unchanged.
    PlacementSettings placement_;
    // Entries are added while the loose textures are placed, marked while the meshes are gone
    // through, and read when the TGA files are removed. The path relative to the folder makes the
    // key, so that it compares with the paths meshes hold.
    std::map<std::string, Converted> converted_;  ///< by TextureKey of the TGA
    size_t archivesFound_ = 0;  ///< archives listed by FixArchives
    std::set<std::string> meshesWritten_;  ///< meshes the mesh pass placed
};

// Called after the backup is opened and the leftovers are dealt with, since it logs the outcome of
// both.
void Run::Header(size_t count) {
    Log(logline::FixTexturesBanner());
    Log(logline::Separator());
    Log(std::string("- Compress Textures: ") + (s_.fix.compress ? "Yes" : "No"));
    Log(std::string("- Resize Textures: ") + (s_.fix.resize ? "Yes" : "No"));
    if (s_.dryRun) Log("- Preview: Yes (no file is written)");
    if (!s_.outputDir.empty()) Log(Format("- Output Folder: '%s'", LogValue(s_.outputDir).c_str()));
    if (backup_.IsOpen()) Log(Format("- Backup Folder: '%s'", LogValue(backup_.Dir()).c_str()));
    if (!s_.sync && !s_.dryRun) Log("- No Sync: Yes (files are not flushed to disk)");
    Log(logline::Separator());
    // In a run in place the list holds the temporaries that Go has already removed; in a preview
    // or with an output folder it holds the ones found and left. The second argument tells the log
    // line which case it is.
    for (const auto& temp : r_.staleTemporaries) Log(logline::StaleTemporary(temp, !s_.dryRun && s_.outputDir.empty()));
    Log(logline::FixTexturesCount(count));
}

void Run::PlaceDds(TextureJob& job, FileReport& report, std::vector<std::string>& lines) {
    // The bytes as read go along with the fixed ones, so placing can work from the same original
    // the fix was made from.
    const Placement p = PlaceResult(placement_, job.entry.path, job.rel, job.bytes, job.fix.bytes, job.entry.hardLinks);
    for (const auto& note : p.notes) lines.push_back(note.error ? logline::Error(note.text) : logline::Info(note.text));
    report.bytesAfter = job.fix.bytes.size();
    if (p.failed) {
        lines.push_back(logline::SaveFailed(p.reason));
        report.verdict = FileVerdict::Failed;
        report.reason = p.reason;
        return;
    }
    // Converted is the verdict in a preview too; `written` is what tells whether a file was really
    // placed.
    report.verdict = FileVerdict::Converted;
    report.written = p.written;
    if (s_.dryRun)
        lines.push_back(logline::WouldBeSaved(job.fix.bytes.size(), job.bytes.size()));
    else if (!s_.outputDir.empty())
        lines.push_back(logline::SavedTo(s_.outputDir + kPathSeparator + job.rel));
    else
        lines.push_back(logline::Saved());
}

// Puts the DDS beside the TGA, or in the output folder, and notes the pair in converted_. The TGA
// itself is not touched here: meshes may still name it, and whether it can go is known after the
// mesh pass. The skipped and failed paths return before the note is made, so their TGA is not a
// candidate for removal.
void Run::PlaceTgaConversion(TextureJob& job, FileReport& report, std::vector<std::string>& lines) {
    // The same extension goes on the full and the relative path, so the name has the same case in
    // the input and the output folder.
    const std::string ext = DdsExtensionLike(job.entry.path);
    const std::string ddsPath = WithExtension(job.entry.path, ext);
    const std::string ddsRel = WithExtension(job.rel, ext);
    report.bytesAfter = job.fix.bytes.size();
    std::vector<uint8_t> existing;
    std::string why;
    // A DDS of the same name: an earlier run that stopped before the TGA was removed left
    // it when it holds exactly these bytes; anything else is the mod's own and is kept.
    const bool ddsThere = ReadWholeFile(ddsPath, existing, &why, false, s_.maxFileSize);
    // A file counts as ours on an exact match of all bytes. One that exists but cannot be read, or
    // is over the size limit, is not ours and makes the conversion skip.
    const bool ours = ddsThere && existing == job.fix.bytes;
    if (fs::exists(PathFromUtf8(ddsPath)) && !ours) {
        report.verdict = FileVerdict::Skipped;
        report.reason = "'" + LogValue(FileNameOf(ddsPath)) + "' exists already; the TGA is left as it is";
        lines.push_back(logline::Skipping(job.entry.path, report.reason));
        return;
    }
    if (s_.dryRun) {
        // The preview goes on to the note in converted_ as well, so that the mesh and removal
        // passes can tell what they would do.
        lines.push_back(logline::Info(
            Format("Preview: '%s' would be saved (%zu bytes).", LogValue(ddsPath).c_str(), job.fix.bytes.size())));
    } else if (!s_.outputDir.empty()) {
        // The DDS is a new file made from the TGA, so no original bytes are handed over for it,
        // and the link count is given as 1.
        Placement p = PlaceResult(placement_, ddsPath, ddsRel, {}, job.fix.bytes, 1);
        if (p.failed) {
            lines.push_back(logline::SaveFailed(p.reason));
            report.verdict = FileVerdict::Failed;
            report.reason = p.reason;
            return;
        }
        lines.push_back(logline::SavedTo(s_.outputDir + kPathSeparator + ddsRel));
        report.written = true;
    } else if (ours) {
        // `written` stays false, as nothing was saved this time, but the TGA is still noted below
        // and can be removed in this run.
        lines.push_back(logline::Info(Format("'%s' is in place already.", LogValue(ddsPath).c_str())));
    } else {
        // The new file is recorded before it exists, so that restore can take it away.
        if (backup_.IsOpen() && !backup_.Creating(ddsPath, job.fix.bytes, &why)) {
            // Without a backup record, restore would not know of the DDS, so the conversion is
            // given up before anything is written.
            lines.push_back(logline::SaveFailed(why + "; the DDS was not written"));
            report.verdict = FileVerdict::Failed;
            report.reason = why;
            return;
        }
        // With syncing on, the folder is gathered in syncs_ for the flush at the end of the run; a
        // null pointer means it is not.
        if (!WriteFileAtomically(ddsPath, job.fix.bytes, s_.hooks, &why, {false, s_.sync ? &syncs_ : nullptr})) {
            lines.push_back(logline::SaveFailed(why));
            report.verdict = FileVerdict::Failed;
            report.reason = why;
            return;
        }
        lines.push_back(logline::SavedTo(ddsPath));
        report.written = true;
    }
    report.verdict = FileVerdict::Converted;
    // The hash stands for the bytes that were converted, so they need not be held until the end:
    // RemoveConvertedTga reads the file again and compares.
    converted_[TextureKey(job.rel)] = {job.entry.path, job.rel, ddsPath, Sha256Hex(job.bytes)};
}

// Turns a finished job into log lines, a placed file and a report. Read errors are looked at
// first, then errors of the fix, and only a job with neither goes on to be placed. It runs for one
// job at a time, which is why it can write to the log and the shared result without a lock.
void Run::Report(TextureJob& job) {
    FileReport report;
    report.path = job.entry.path;
    report.bytesBefore = job.bytes.size();
    report.seconds = job.seconds;
    // The lines are collected and logged together at the end, so the observer can be given the
    // same block for this file in one call.
    std::vector<std::string> lines{logline::Loading(job.entry.path)};
    if (!job.readError.empty()) {
        lines.push_back(logline::LoadFailed(job.entry.path, job.readError));
        report.load = "not read";
        report.verdict = FileVerdict::Failed;
        report.reason = job.readError;
    } else if (!job.fix.error.empty()) {
        lines.push_back(logline::Error("The texture cannot be fixed: " + LogValue(job.fix.error) + "."));
        report.load = "loaded";
        report.verdict = FileVerdict::Failed;
        report.reason = job.fix.error;
    } else {
        report.load = "loaded";
        for (const auto& done : job.fix.done) {
            lines.push_back("- " + done);
            report.notes.push_back(done);
        }
        // NaN means there is no figure to show. Infinity is what a mean error of zero gives, so it
        // is put into words instead of being printed as a number.
        if (job.fix.changed && !std::isnan(job.fix.psnr)) {
            const std::string psnr = std::isinf(job.fix.psnr) ? "the compressed pixels equal the source"
                                                              : Format("PSNR %.1f dB against the source", job.fix.psnr);
            lines.push_back("- " + psnr);
            report.notes.push_back(psnr);
        }
        for (const auto& left : job.fix.left) {
            lines.push_back(logline::Info("Left as it is: " + left + "."));
            report.warnings.push_back(left);
            // Kept in the result besides the file's own warnings, so what was left undone can be
            // listed for the whole run.
            r_.left.push_back(LogValue(job.entry.path) + ": " + left);
        }
        if (job.exemptTga) {
            lines.push_back(
                logline::Info("A face tint, face-generation or LOD texture: TGA is what the game "
                              "expects; left as it is."));
        }
        // Covers textures with nothing to fix as well as the exempt TGA. They are still handed to
        // CopyAsItIs, so that an output folder gets them too; `written` picks the log line.
        if (!job.fix.changed) {
            const Placement copied = CopyAsItIs(placement_, job.rel, job.bytes);
            lines.push_back(copied.written ? logline::UnchangedCopied() : logline::Info("Unchanged: nothing to fix."));
            if (copied.failed) {
                lines.push_back(logline::Error(copied.reason));
                report.verdict = FileVerdict::Failed;
                report.reason = copied.reason;
            } else {
                report.verdict = FileVerdict::Unchanged;
            }
        } else if (job.tga) {
            PlaceTgaConversion(job, report, lines);
        } else {
            PlaceDds(job, report, lines);
        }
    }
    // Common end of all branches. Count comes last because it moves the report away, and the
    // reason is passed to the observer before that.
    lines.push_back(logline::Separator());
    for (const auto& line : lines) Log(line);
    observer_.FileLog(lines);
    if (!report.reason.empty()) observer_.FileReason(report.reason);
    Count(report);
}

// Handles one archive at a time in two rounds. The first tries each texture in memory and
// remembers just which entries change; the second writes a new archive and makes those entries
// again as they are asked for. Between the two, the meshes are checked to decide which TGA entries
// must stay beside their DDS.
void Run::FixArchives() {
    const std::vector<ListedFile> archives = ListFilesWithPolicies(s_.folder, {"*.bsa"}, true);
    archivesFound_ = archives.size();
    for (const auto& listed : archives) {
        // A stop asked for ends the run after the archive in hand, as after a texture.
        observer_.Yield();
        if (!observer_.NotCancelled()) r_.interrupted = true;
        if (r_.interrupted) return;
        if (!listed.failure.empty() || !listed.skipReason.empty()) continue;  // the texture listing named them
        FileReport record;
        record.path = listed.path;
        record.bytesBefore = listed.size;
        const auto started = std::chrono::steady_clock::now();
        const std::string rel = PathToUtf8(PathFromUtf8(listed.path).lexically_relative(PathFromUtf8(s_.folder)));
        std::vector<std::string> lines{logline::Loading(listed.path)};
        // Ends the work on one archive: each path that has begun a record calls it once and then
        // goes on to the next archive. It moves the record away through Count, so nothing may be
        // added to the record or the lines afterwards.
        auto finish = [&](FileVerdict verdict, const std::string& reason) {
            record.verdict = verdict;
            record.reason = reason;
            record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            lines.push_back(logline::Separator());
            for (const auto& line : lines) Log(line);
            observer_.FileLog(lines);
            Count(record);
        };
        // Matters just for a run in place, where the archive itself would be replaced. With an
        // output folder a read-only archive is read and fixed like the others.
        if (listed.readOnly && s_.outputDir.empty()) {
            record.load = "not read";
            lines.push_back(logline::Skipping(listed.path, kReadOnly));
            finish(FileVerdict::Skipped, kReadOnly);
            continue;
        }
        // `bsa` is opened on `source`, so `source` is declared first and is destroyed last. A file
        // that cannot be opened and an archive that cannot be parsed are both reported as refused.
        ArchiveFile source;
        archive::Archive bsa;
        std::string why;
        if (!source.Open(listed.path, why, false) || !bsa.Open(source, why)) {
            record.load = "damaged file";
            lines.push_back(logline::LoadFailed(listed.path, "the archive is refused: " + why));
            finish(FileVerdict::Failed, "the archive is refused: " + why);
            continue;
        }
        record.load = "loaded";
        if (bsa.Version() == archive::kVersion103) {
            lines.push_back(logline::Skipping(listed.path, "an archive of the previous game (version 103)"));
            finish(FileVerdict::Skipped, "an archive of the previous game (version 103)");
            continue;
        }
        // Every DDS entry fixed in memory first; only the ones that change are made again
        // when the archive is written, so no more than one entry is held at a time.
        auto optionsFor = [&](const archive::Entry& e) {
            TextureFixOptions o = s_.fix;
            o.colourData = IsColourTextureName(e.name);
            return o;
        };
        // Holds indices into bsa.Entries(), not fixed bytes; the content callback makes the fix
        // again from the index when the archive is written.
        std::set<size_t> changed;
        std::vector<size_t> tgaEntries;
        size_t textures = 0;
        for (size_t i = 0; i < bsa.Entries().size(); ++i) {
            const archive::Entry& e = bsa.Entries()[i];
            const std::string ext = LowerExtensionOf(e.name);
            const std::string shown = FileNameOf(listed.path) + ": " + archive::DisplayPath(e.Path());
            // An exempt TGA is not collected here, and as it is not a DDS either, it ends up as a
            // plain copy.
            if (ext == "tga" && !IsExemptTgaPath(e.Path())) {
                tgaEntries.push_back(i);
                continue;
            }
            if (ext != "dds") continue;
            ++textures;
            std::vector<uint8_t> content;
            if (!bsa.Read(i, content, why)) {
                lines.push_back(logline::Error(LogValue(shown) + ": " + LogValue(why) + "; carried over as it is."));
                // A texture that fails becomes a warning on the archive's record and does not end
                // the work on the archive; the other entries can still be fixed.
                record.warnings.push_back(shown + ": " + why);
                continue;
            }
            const TextureFix fix = FixGuarded(shown, content, optionsFor(e), false, s_);
            for (const auto& left : fix.left) {
                lines.push_back(logline::Info(LogValue(shown) + ": left as it is: " + left + "."));
                r_.left.push_back(LogValue(listed.path) + ": " + archive::DisplayPath(e.Path()) + ": " + left);
            }
            if (!fix.error.empty()) {
                lines.push_back(logline::Error(LogValue(shown) + ": cannot be fixed: " + LogValue(fix.error) +
                                               "; carried over as it is."));
                record.warnings.push_back(shown + ": " + fix.error);
                continue;
            }
            // Entries that need nothing are not noted, so they are carried over as stored and an
            // archive without changes is not rewritten.
            if (!fix.changed) continue;
            for (const auto& done : fix.done) {
                lines.push_back("- " + LogValue(shown) + ": " + done);
                record.notes.push_back(shown + ": " + done);
            }
            changed.insert(i);
        }
        // TGA entries become DDS entries of the same name, and the archive's meshes that name
        // them are pointed at those; a TGA entry stays beside its DDS while any mesh, in the
        // archive or loose, still names it.
        std::map<size_t, std::string> tgaToDds;
        // The same conversions twice: tgaToDds gives an entry's new path by its index, tgaByKey
        // answers whether a path found in a mesh means one of them. Both are filled together,
        // after the conversion has succeeded.
        std::map<std::string, size_t> tgaByKey;
        {
            std::set<std::string> paths;
            for (const auto& e : bsa.Entries()) paths.insert(e.Path());
            for (size_t i : tgaEntries) {
                const archive::Entry& e = bsa.Entries()[i];
                const std::string shown = FileNameOf(listed.path) + ": " + archive::DisplayPath(e.Path());
                const std::string dds = WithExtension(e.Path(), ".dds");
                std::vector<uint8_t> content;
                // Checked before the conversion, because adding the new entry would put two
                // entries of the same path into the archive. The DDS already there wins.
                if (paths.count(dds)) {
                    const std::string left = "a DDS of the same name is in the archive already";
                    lines.push_back(logline::Info(LogValue(shown) + ": left as it is: " + left + "."));
                    r_.left.push_back(LogValue(listed.path) + ": " + archive::DisplayPath(e.Path()) + ": " + left);
                    continue;
                }
                if (!bsa.Read(i, content, why)) {
                    lines.push_back(
                        logline::Error(LogValue(shown) + ": " + LogValue(why) + "; carried over as it is."));
                    continue;
                }
                // Made now to learn whether the conversion works, then dropped; the archive writer
                // has it made again.
                const TextureFix fix = FixGuarded(shown, content, optionsFor(e), true, s_);
                if (!fix.error.empty()) {
                    lines.push_back(logline::Error(LogValue(shown) + ": cannot be converted: " + LogValue(fix.error) +
                                                   "; carried over as it is."));
                    record.warnings.push_back(shown + ": " + fix.error);
                    continue;
                }
                for (const auto& done : fix.done) lines.push_back("- " + LogValue(shown) + ": " + done);
                for (const auto& left : fix.left)
                    r_.left.push_back(LogValue(listed.path) + ": " + archive::DisplayPath(dds) + ": " + left);
                tgaToDds[i] = dds;
                tgaByKey[TextureKey(e.Path())] = i;
            }
        }
        std::set<size_t> keepTga, meshChanged;
        // Looks for the bare file name anywhere in the bytes, in any case of letters. This errs on
        // the side of keeping: a mesh that names "b\rock.tga" also keeps "a\rock.tga", which costs
        // some space but leaves no mesh without its texture.
        auto keepNamed = [&](std::span<const uint8_t> bytes) {
            const std::string text = AsciiLower(std::string(bytes.begin(), bytes.end()));
            for (const auto& [i, dds] : tgaToDds)
                if (text.find(AsciiLower(bsa.Entries()[i].name)) != std::string::npos) keepTga.insert(i);
        };
        // A mesh that cannot be read may name any of them.
        const auto keepAll = [&] {
            for (const auto& [i, dds] : tgaToDds) keepTga.insert(i);
        };
        // Called for the texture paths of a mesh; no value means the path stays. The mesh's own
        // spelling is kept but for the extension: "Textures\Wall.TGA" becomes "Textures\Wall.DDS"
        // when that texture was converted.
        const auto newPath = [&](const std::string& path) -> std::optional<std::string> {
            if (!tgaByKey.count(TextureKey(path))) return std::nullopt;
            return WithExtension(path, DdsExtensionLike(path));
        };
        // Without a converted TGA no mesh has to change, and the costly search through archived
        // and loose meshes is left out.
        if (!tgaToDds.empty()) {
            for (size_t i = 0; i < bsa.Entries().size(); ++i) {
                const std::string ext = LowerExtensionOf(bsa.Entries()[i].name);
                if (ext != "nif" && ext != "btr" && ext != "bto") continue;
                std::vector<uint8_t> bytes;
                if (!bsa.Read(i, bytes, why)) {
                    keepAll();
                    continue;
                }
                const std::string shown =
                    FileNameOf(listed.path) + ": " + archive::DisplayPath(bsa.Entries()[i].Path());
                // The second argument is true for .btr and .bto, the terrain files. The result is
                // used here for its outcome and its list of paths; the bytes are made once more
                // when the archive is written.
                const RetargetResult retarget = RetargetTexturePaths(bytes, ext != "nif", newPath);
                if (!retarget.error.empty()) {
                    lines.push_back(logline::Error(LogValue(shown) + ": cannot be pointed at the new DDS: " +
                                                   retarget.error + "; the TGA it names is kept."));
                    keepNamed(bytes);
                } else if (retarget.changed) {
                    for (const auto& [from, to] : retarget.replaced)
                        lines.push_back(Format("- %s: texture '%s' -> '%s'", LogValue(shown).c_str(),
                                               LogValue(from).c_str(), LogValue(to).c_str()));
                    meshChanged.insert(i);
                    // The rewritten bytes are searched, not the old ones, so a name that was
                    // replaced no longer holds the TGA. One that is left in another field still
                    // does.
                    keepNamed(retarget.bytes);
                } else {
                    keepNamed(bytes);
                }
            }
            // Loose meshes are pointed at loose textures only, and the meshes of the other
            // archives (a mod's "- Textures.bsa" beside its main one) are not rewritten here:
            // one of them that names a TGA of this archive keeps it there.
            for (const auto& mesh : ListFilesWithPolicies(s_.folder, {"*.nif", "*.btr", "*.bto"}, true)) {
                // A loose mesh that cannot be listed, is skipped or cannot be read might name any
                // of the textures, so all of them are kept.
                std::vector<uint8_t> bytes;
                if (mesh.failure.empty() && mesh.skipReason.empty() &&
                    ReadWholeFile(mesh.path, bytes, &why, false, s_.maxFileSize))
                    keepNamed(bytes);
                else
                    keepAll();
            }
            for (const auto& other : ListFilesWithPolicies(s_.folder, {"*.bsa"}, true)) {
                // This archive's own meshes were dealt with above, with their new paths; going
                // through the file again would find the old names and keep each TGA they held.
                if (other.path == listed.path || !other.failure.empty() || !other.skipReason.empty()) continue;
                ArchiveFile otherFile;
                archive::Archive otherBsa;
                // The meshes in an archive that cannot be opened are unknown, so they are taken to
                // name all of the textures.
                if (!otherFile.Open(other.path, why, false) || !otherBsa.Open(otherFile, why)) {
                    keepAll();
                    continue;
                }
                for (size_t i = 0; i < otherBsa.Entries().size(); ++i) {
                    const std::string ext = LowerExtensionOf(otherBsa.Entries()[i].name);
                    if (ext != "nif" && ext != "btr" && ext != "bto") continue;
                    std::vector<uint8_t> bytes;
                    if (otherBsa.Read(i, bytes, why))
                        keepNamed(bytes);
                    else
                        keepAll();
                }
            }
            for (size_t i : keepTga)
                lines.push_back(logline::Info(Format(
                    "%s: kept beside its DDS: a mesh still names it.",
                    LogValue(FileNameOf(listed.path) + ": " + archive::DisplayPath(bsa.Entries()[i].Path())).c_str())));
        }
        // Changed meshes need no test of their own, since a mesh changes here just when a TGA was
        // converted.
        if (changed.empty() && tgaToDds.empty()) {
            lines.push_back(logline::Info(Format("%zu texture(s) inside; nothing to fix.", textures)));
            lines.push_back(logline::Unchanged());
            // With an output folder the untouched archive is still copied, so that the folder
            // holds the whole mod. It is read without the size limit that the settings put on
            // textures.
            if (!s_.outputDir.empty() && !s_.dryRun) {
                std::vector<uint8_t> bytes;
                Placement copied;
                if (ReadWholeFile(listed.path, bytes, &why, false, UINT64_MAX)) {
                    copied = CopyAsItIs(placement_, rel, bytes);
                } else {
                    // A failed read is put into the same form as a failed copy, so that one check
                    // below handles both.
                    copied.failed = true;
                    copied.reason = why;
                }
                if (copied.failed) {
                    lines.push_back(
                        logline::Error("Not copied to the output folder: " + LogValue(copied.reason) + "."));
                    finish(FileVerdict::Failed, copied.reason);
                    continue;
                }
            }
            finish(FileVerdict::Unchanged, "");
            continue;
        }
        // What each item of the new archive is made from.
        enum class From : uint8_t { Copy, FixedDds, ConvertedTga, PointedMesh };
        std::vector<archive::PackItem> items;
        // Runs in step with `items`: made[k] says which old entry items[k] comes from and how.
        // Whatever adds to one must add to the other, or the writer would fill entries with the
        // wrong content.
        std::vector<std::pair<size_t, From>> made;
        for (size_t i = 0; i < bsa.Entries().size(); ++i) {
            const archive::Entry& e = bsa.Entries()[i];
            if (const auto t = tgaToDds.find(i); t != tgaToDds.end()) {
                // A kept TGA gives two items from one entry. If entry 1 of three is such a TGA and
                // the others are copied, the order is copy of 0, copy of 1, DDS of 1, copy of 2.
                if (keepTga.count(i)) items.push_back({e.Path(), e.compressed, 0}), made.push_back({i, From::Copy});
                items.push_back({t->second, true, 0});
                made.push_back({i, From::ConvertedTga});
                continue;
            }
            items.push_back({e.Path(), e.compressed, 0});
            // The two sets cannot share an index, as one holds .dds entries and the other holds
            // meshes, so the order of these tests does not matter.
            made.push_back({i, changed.count(i)       ? From::FixedDds
                               : meshChanged.count(i) ? From::PointedMesh
                                                      : From::Copy});
        }
        // The new archive keeps the version and flags of the old one but for the Xbox 360 flag,
        // which is cleared. At least one job is asked for, even if the settings say 0.
        const archive::PackSettings pack{bsa.Version(), bsa.ArchiveFlags() & ~archive::kXbox360, bsa.ContentFlags(),
                                         std::max(s_.jobs, 1u), 0};
        archive::PackPlan plan;
        // Planned before the preview is answered, so a preview also finds an archive that could
        // not be laid out.
        if (!archive::PlanArchive(items, pack, plan, why)) {
            lines.push_back(logline::SaveFailed("the archive cannot be rewritten: " + why));
            finish(FileVerdict::Failed, "the archive cannot be rewritten: " + why);
            continue;
        }
        if (s_.dryRun) {
            lines.push_back(logline::Info(
                Format("Preview: the archive would be rewritten with %zu of its %zu DDS textures fixed, %zu TGA "
                       "converted and %zu meshes pointed at them.",
                       changed.size(), textures, tgaToDds.size(), meshChanged.size())));
            finish(FileVerdict::Converted, "");
            continue;
        }
        // Gives the bytes of one item of the new archive, found by its position in `made`. It
        // borrows the open archive and the sets and lambdas above, all of which last until
        // PlaceArchive returns. Returning false with an error set makes the item fail.
        const archive::ContentSource content = [&](size_t item, std::vector<uint8_t>& out, std::string& error) {
            const auto [i, from] = made[item];
            if (!bsa.Read(i, out, error)) return false;
            const std::string shown = "'" + archive::DisplayPath(bsa.Entries()[i].Path()) + "'";
            switch (from) {
                case From::Copy: return true;  // carried over as it is
                case From::PointedMesh: {
                    RetargetResult retarget =
                        RetargetTexturePaths(out, LowerExtensionOf(bsa.Entries()[i].name) != "nif", newPath);
                    // The first round saw this mesh change. If it does not change now, the item is
                    // refused, since the archive would otherwise hold a mesh that names a texture
                    // no longer there.
                    if (!retarget.changed) {
                        error = shown + " did not give the same paths again";
                        return false;
                    }
                    out = std::move(retarget.bytes);
                    return true;
                }
                case From::FixedDds:
                case From::ConvertedTga: {
                    TextureFix fix =
                        FixGuarded(shown, out, optionsFor(bsa.Entries()[i]), from == From::ConvertedTga, s_);
                    // An error in the second fix counts here too and gives its own reason.
                    // Stopping is better than storing the old bytes, which for a converted TGA
                    // would be put under a .dds name.
                    if (!fix.changed) {
                        error = shown +
                                " did not give the same fix again: " + (fix.error.empty() ? "unchanged" : fix.error);
                        return false;
                    }
                    out = std::move(fix.bytes);
                    return true;
                }
            }
            // Each case above returns; this covers a value outside the enum.
            return false;
        };
        ArchiveSaveOptions save;
        save.sync = s_.sync;
        save.hooks = s_.hooks;
        // On Windows an open file cannot be replaced: the old archive is closed once the new one is complete.
        save.beforeReplace = [&](const std::string&, std::string&) {
            // After this the entries can no longer be read from `source`. The lines after
            // PlaceArchive therefore use just the counts and sets gathered before.
            source.Close();
            return true;
        };
        if (!PlaceArchive(placement_, save, s_.followOutputLinks, listed.path, rel, plan, content, why)) {
            lines.push_back(logline::SaveFailed(why));
            finish(FileVerdict::Failed, why);
            continue;
        }
        record.written = true;
        lines.push_back(logline::Info(
            Format("Rewritten with %zu of its %zu DDS textures fixed, %zu TGA converted (%zu kept beside their DDS) "
                   "and %zu meshes pointed at them, every other entry carried over byte for byte; read back and "
                   "compared before it was placed.",
                   changed.size(), textures, tgaToDds.size(), keepTga.size(), meshChanged.size())));
        // The verdict, the counts and this line are given after PlaceArchive has succeeded, so a
        // failed save is never logged as a rewrite.
        lines.push_back(s_.outputDir.empty() ? logline::Saved() : logline::SavedTo(JoinPath(s_.outputDir, rel)));
        finish(FileVerdict::Converted, "");
    }
    // The loop asks for a stop before each archive, so the last one needs a check after it. Go
    // then leaves out the mesh and removal passes.
    if (!archives.empty()) {
        observer_.Yield();
        if (!observer_.NotCancelled()) r_.interrupted = true;
    }
}

// Rewrites the loose meshes that name a converted TGA, and marks each TGA that some mesh still
// needs. Loose meshes come first, then the meshes in archives, which are searched but not changed.
// In doubt a TGA is marked, since keeping one too many harms nothing while removing one too many
// leaves a mesh without its texture.
void Run::PointMeshesAtDds() {
    if (converted_.empty()) return;
    Log(logline::Info("Pointing the meshes that name a converted TGA at its DDS..."));
    const auto meshes = ListFilesWithPolicies(s_.folder, {"*.nif", "*.btr", "*.bto"}, true, s_.jobs);
    // Paths from a mesh and paths from the listing are brought to the same form by TextureKey
    // before they are compared.
    auto newPath = [&](const std::string& path) -> std::optional<std::string> {
        const auto it = converted_.find(TextureKey(path));
        if (it == converted_.end()) return std::nullopt;
        return WithExtension(path, DdsExtensionLike(path));
    };
    for (const auto& entry : meshes) {
        std::vector<uint8_t> bytes;
        // A failure of the listing comes before a reason to skip. Either one means that the mesh
        // is not read, so what it names is unknown.
        std::string why = !entry.failure.empty() ? entry.failure : entry.skipReason;
        if (!why.empty() || !ReadWholeFile(entry.path, bytes, &why, false, s_.maxFileSize)) {
            KeepEveryTga(entry.path, why);
            continue;
        }
        // Only meshes that hold ".tga" somewhere can name a converted TGA.
        static constexpr char kTga[] = ".tga";
        // A cheap search of the raw bytes that saves parsing most files which name no TGA. The end
        // kTga + 4 leaves out the terminating zero, and lowering each byte lets ".TGA" match as
        // well.
        const auto hit = std::search(bytes.begin(), bytes.end(), kTga, kTga + 4,
                                     [](uint8_t a, char b) { return std::tolower(a) == b; });
        if (hit == bytes.end()) continue;
        if (entry.readOnly && s_.outputDir.empty()) {
            // Left as it is, as the textures are: whichever TGA it names stays.
            KeepTgaStillNamed(entry.path, bytes);
            continue;
        }
        const std::string lower = AsciiLower(entry.path);
        const bool terrain = lower.ends_with(".btr") || lower.ends_with(".bto");
        const RetargetResult retarget = RetargetTexturePaths(bytes, terrain, newPath);
        // No path was replaced and nothing failed, but the text ".tga" is in the file. The raw
        // bytes are searched for names the retargeting did not take for a texture path.
        if (retarget.replaced.empty() && retarget.error.empty()) {
            KeepTgaStillNamed(entry.path, bytes);
            continue;
        }
        FileReport report;
        report.path = entry.path;
        report.load = "loaded";
        report.bytesBefore = bytes.size();
        std::vector<std::string> lines{logline::Loading(entry.path)};
        if (!retarget.error.empty()) {
            // Whichever converted TGA it names stays, so the mesh still finds its texture.
            NifDocument doc;
            LoadOptions asRead;
            // The mesh is loaded again just to list its texture paths. Marking goes by those
            // paths, so a TGA the mesh does not name can still be removed.
            asRead.asRead = true;
            asRead.terrainFile = terrain;
            if (doc.Load(bytes, asRead) == kLoadOk)
                for (std::string* path : TexturePathsOf(doc))
                    if (const auto it = converted_.find(TextureKey(*path)); it != converted_.end())
                        it->second.meshFailed = true;
            lines.push_back(logline::Error("The mesh names a converted TGA but cannot be pointed at its DDS: " +
                                           retarget.error + "; the TGA is kept."));
            report.verdict = FileVerdict::Failed;
            report.reason = retarget.error;
        } else {
            for (const auto& [from, to] : retarget.replaced) {
                lines.push_back(Format("- Texture '%s' -> '%s'", LogValue(from).c_str(), LogValue(to).c_str()));
                report.notes.push_back("texture '" + from + "' -> '" + to + "'");
            }
            const std::string rel = PathToUtf8(PathFromUtf8(entry.path).lexically_relative(PathFromUtf8(s_.folder)));
            const Placement p = PlaceResult(placement_, entry.path, rel, bytes, retarget.bytes, entry.hardLinks);
            for (const auto& note : p.notes)
                lines.push_back(note.error ? logline::Error(note.text) : logline::Info(note.text));
            report.bytesAfter = retarget.bytes.size();
            if (p.failed) {
                lines.push_back(logline::SaveFailed(p.reason));
                report.verdict = FileVerdict::Failed;
                report.reason = p.reason;
                // The mesh on disk still holds the old paths, so the TGA behind each path that was
                // to be replaced has to stay.
                for (const auto& [from, to] : retarget.replaced)
                    if (const auto it = converted_.find(TextureKey(from)); it != converted_.end())
                        it->second.meshFailed = true;
            } else {
                report.verdict = FileVerdict::Converted;
                report.written = p.written;
                // Tells CopyOtherFilesToOutput that the output folder has this mesh already. A
                // mesh whose placing failed is not noted, so the original is copied there instead.
                meshesWritten_.insert(entry.path);
                ++r_.meshesPointedAtDds;
                // The new bytes are searched, as they are what the game will read. A TGA name that
                // survived the rewrite still keeps its file.
                KeepTgaStillNamed(entry.path, retarget.bytes);
                lines.push_back(s_.dryRun ? logline::WouldBeSaved(retarget.bytes.size(), bytes.size())
                                          : logline::Saved());
            }
        }
        lines.push_back(logline::Separator());
        for (const auto& line : lines) Log(line);
        observer_.FileLog(lines);
        Count(report);
    }
    // Meshes inside archives are not rewritten by this run: a converted TGA one of them names stays.
    for (const auto& listed : ListFilesWithPolicies(s_.folder, {"*.bsa"}, true)) {
        if (!listed.failure.empty() || !listed.skipReason.empty()) continue;
        ArchiveFile source;
        archive::Archive bsa;
        std::string why;
        // FixArchives has run before this, so in a run in place the archives opened here are the
        // ones it has rewritten.
        if (!source.Open(listed.path, why, false) || !bsa.Open(source, why)) {
            KeepEveryTga(listed.path, why);  // the refusal is logged by FixArchives
            continue;
        }
        for (size_t i = 0; i < bsa.Entries().size(); ++i) {
            const std::string ext = LowerExtensionOf(bsa.Entries()[i].name);
            if (ext != "nif" && ext != "btr" && ext != "bto") continue;
            std::vector<uint8_t> bytes;
            if (!bsa.Read(i, bytes, why)) {
                KeepEveryTga(FileNameOf(listed.path) + ": " + archive::DisplayPath(bsa.Entries()[i].Path()), why);
                continue;
            }
            // The archive's name is put before the entry's path, so the log shows where the mesh
            // lies.
            KeepTgaStillNamed(FileNameOf(listed.path) + ": " + archive::DisplayPath(bsa.Entries()[i].Path()), bytes);
        }
    }
}

void Run::KeepTgaStillNamed(const std::string& where, std::span<const uint8_t> meshBytes) {
    // Whatever the mesh holds, in any field: a converted TGA whose file name appears in it
    // stays, so the mesh finds it whichever block names it.
    std::string text(meshBytes.begin(), meshBytes.end());
    // Lowered once here, and each TGA name is lowered in the loop, so the comparison ignores the
    // case of ASCII letters.
    text = AsciiLower(std::move(text));
    for (auto& [key, c] : converted_) {
        // One mark is enough to keep the TGA, so it is neither searched for nor logged again for
        // later meshes.
        if (c.meshFailed) continue;
        // The file name alone is compared, without its folder. A TGA of the same name elsewhere
        // can be kept needlessly, but none is missed because a path was written differently.
        const std::string name = AsciiLower(FileNameOf(c.tgaPath));
        if (text.find(name) == std::string::npos) continue;
        // The flag means "keep this TGA" wherever it is set, also when no attempt was made to
        // change the mesh.
        c.meshFailed = true;
        Log(logline::Info(Format("'%s' still names '%s': the TGA is kept.", LogValue(where).c_str(),
                                 LogValue(FileNameOf(c.tgaPath)).c_str())));
    }
}

void Run::KeepEveryTga(const std::string& where, const std::string& why) {
    // A mesh that cannot be read may name any of them.
    bool kept = false;
    for (auto& [key, c] : converted_) {
        // Read before the mark is set, or it would always find the mark. The line is thus logged
        // just when this call kept something new, not for each unreadable mesh.
        kept = kept || !c.meshFailed;
        c.meshFailed = true;
    }
    if (kept)
        Log(logline::Info(Format("'%s' cannot be read (%s): every converted TGA is kept, as it may name one.",
                                 LogValue(where).c_str(), LogValue(why).c_str())));
}

void Run::RemoveConvertedTga() {
    // With an output folder the input stays as it is: the TGA is simply not written there.
    if (converted_.empty() || !s_.outputDir.empty()) return;
    // What is left here has a DDS in place or, in a preview, would have one. The steps run from
    // the cheapest check to the removal, and each that fails keeps the TGA and goes on with the
    // next.
    for (auto& [key, c] : converted_) {
        if (c.meshFailed) {
            Log(logline::Info(Format("Kept '%s': a mesh still names it.", LogValue(c.tgaPath).c_str())));
            continue;
        }
        if (s_.dryRun) {
            Log(logline::Info(
                Format("Preview: '%s' would be removed (its DDS takes its place).", LogValue(c.tgaPath).c_str())));
            continue;
        }
        std::string why;
        // Read again rather than held through the run: a TGA that changed meanwhile stays.
        std::vector<uint8_t> tga;
        // Read without a size limit and compared by hash with the bytes that were converted.
        // Removing a changed file would lose content the DDS was not made from.
        if (!ReadWholeFile(c.tgaPath, tga, &why, false, UINT64_MAX) || Sha256Hex(tga) != c.tgaSha256) {
            // A successful read leaves no reason behind, so an empty one here means that the hash
            // differed.
            if (why.empty()) why = "it changed during the run";
            Log(logline::Error(Format("Kept '%s': %s.", LogValue(c.tgaPath).c_str(), LogValue(why).c_str())));
            r_.errors.push_back("'" + LogValue(c.tgaPath) + "' was not removed: " + why);
            continue;
        }
        // The copy is stored first and the removal recorded second, and the file goes only after
        // both have succeeded, so restore has what it needs at each point.
        if (backup_.IsOpen() && (!backup_.Keep(c.tgaPath, placement_.backupPrefix + c.rel, tga, &why) ||
                                 !backup_.Removing(c.tgaPath, &why))) {
            Log(logline::Error(Format("Kept '%s': %s.", LogValue(c.tgaPath).c_str(), LogValue(why).c_str())));
            r_.errors.push_back("'" + LogValue(c.tgaPath) + "' was not removed: " + why);
            continue;
        }
        if (!RemoveFile(c.tgaPath)) {
            Log(logline::Error(Format("'%s' could not be removed.", LogValue(c.tgaPath).c_str())));
            r_.errors.push_back("'" + LogValue(c.tgaPath) + "' could not be removed");
            continue;
        }
        Log(logline::Info(Format("Removed '%s': '%s' takes its place%s.", LogValue(c.tgaPath).c_str(),
                                 LogValue(FileNameOf(c.ddsPath)).c_str(),
                                 backup_.IsOpen() ? " (the TGA is kept in the backup)" : "")));
        // Counts files really removed; a preview and the kept ones do not reach this line.
        ++r_.tgaRemoved;
    }
}

// Called by Go last of the passes and just for a real run with an output folder, when
// meshesWritten_ and converted_ are complete.
void Run::CopyOtherFilesToOutput() {
    // The output folder holds the whole mod: what the run did not write there is copied as
    // it is, but for the TGA images it converted (their DDS takes their place).
    std::set<std::string> convertedTga;
    for (const auto& [key, c] : converted_) convertedTga.insert(c.tgaPath);
    size_t copied = 0;
    for (const auto& f : ListFilesWithPolicies(s_.folder, {"*"}, true)) {
        // Temporaries of an unfinished save are not part of the mod and are not carried over.
        if (!f.skipReason.empty() || !f.failure.empty() || IsSaveTemporaryName(FileNameOf(f.path))) continue;
        const std::string ext = LowerExtensionOf(f.path);
        if (ext == "dds" || ext == "tga" || ext == "bsa") continue;  // the texture and archive passes' own
        if (meshesWritten_.count(f.path) || convertedTga.count(f.path)) continue;
        std::vector<uint8_t> bytes;
        std::string why;
        const std::string rel = PathToUtf8(PathFromUtf8(f.path).lexically_relative(PathFromUtf8(s_.folder)));
        // Read without the size limit, since other kinds of file may be larger than a texture is
        // allowed to be. A failed read gives an empty Placement, and its reason is in `why`.
        const Placement p =
            ReadWholeFile(f.path, bytes, &why, false, UINT64_MAX) ? CopyAsItIs(placement_, rel, bytes) : Placement{};
        if (!why.empty() || p.failed) {
            const std::string reason = why.empty() ? p.reason : why;
            Log(logline::Error(Format("'%s' was not copied to the output folder: %s.", LogValue(f.path).c_str(),
                                      LogValue(reason).c_str())));
            // One file that cannot be copied is noted as an error of the run and the others are
            // still copied.
            r_.errors.push_back("'" + LogValue(f.path) + "' was not copied to the output folder: " + reason);
        } else if (p.written) {
            ++copied;
        }
    }
    if (copied) Log(logline::CopiedOtherFiles(copied));
}

// Runs the passes in an order they depend on: loose textures, then archives, then meshes, then
// removal of the TGA files, then the copy to an output folder. The folder flush, the totals and
// the closing of the log follow even when the run was interrupted.
void Run::Go() {
    const auto started = std::chrono::steady_clock::now();
    observer_.StartProgress({});
    std::vector<std::string> temporaries;
    std::vector<ListedFile> files =
        ListFilesWithPolicies(s_.folder, {"*.dds", "*.tga"}, true, std::max(1u, s_.jobs), &temporaries);
    // A run in place removes leftovers of earlier saves. Those that could not be removed are
    // dropped from the list, so the log names just the ones that are gone.
    if (!s_.dryRun && s_.outputDir.empty())
        std::erase_if(temporaries, [](const std::string& temp) { return !RemoveFile(temp); });
    r_.staleTemporaries = std::move(temporaries);
    r_.texturesFound = files.size();
    r_.totals.found = files.size();
    // A read-only texture is left as it is where it would be replaced, as optimize leaves
    // a read-only mesh.
    if (s_.outputDir.empty())
        for (auto& f : files)
            if (f.readOnly && f.failure.empty() && f.skipReason.empty()) f.skipReason = kReadOnly;

    if (!s_.backupDir.empty() && !s_.dryRun) {
        std::string why;
        // A run that asked for a backup does not go on without one: it ends here, before any
        // texture is replaced or the log is opened.
        if (!backup_.Open(s_.backupDir, &why)) {
            r_.setupError = why;
            observer_.EndProgress({});
            return;
        }
        placement_.backup = &backup_;
        // Made from the resolved path of the folder, so the same folder gets the same place
        // however it was written on the command line.
        placement_.backupPrefix = backup_.PlaceFor(PathToUtf8(Canonical(s_.folder)), "");
    }
    placement_.dryRun = s_.dryRun;
    placement_.outputDir = s_.outputDir;
    placement_.followOutputLinks = s_.followOutputLinks;
    placement_.hooks = s_.hooks;
    placement_.syncs = s_.sync ? &syncs_ : nullptr;

    if (s_.writeLog) log_.Open(s_.logPath, s_.followOutputLinks);
    Header(files.size());

    const size_t n = files.size();
    const unsigned jobs = std::max(1u, s_.jobs);
    // With a single job the pool has no threads, and the work is done by a direct call below.
    ThreadPool pool(jobs > 1 ? jobs - 1 : 0);
    // Eight jobs give chunks of up to 32 textures. Larger chunks keep the threads busier but hold
    // more results in memory before they are placed.
    const size_t chunk = size_t(jobs) * kTexturesPerJob;
    MemoryGate gate(s_.memoryBudget);
    const float step = n ? 100.0f / static_cast<float>(n) : 100.0f;
    float percent = 0;
    for (size_t first = 0, count = 0; first < n && !r_.interrupted; first += count) {
        // A chunk's results wait for its last texture before they are placed: its textures'
        // bytes (read and made, a few times the files' sizes) stay within the budget too.
        uint64_t held = 0;
        // Cuts the chunk short where the estimate would pass the budget, but takes its first
        // texture whatever it costs, so `count` is at least 1 and the outer loop moves on. With a
        // budget of 600 MiB and files of 50 MiB, each counted as 300, a chunk holds two.
        for (count = 0; count < chunk && first + count < n; ++count) {
            const uint64_t cost = files[first + count].size * 6;
            if (count > 0 && held + cost > s_.memoryBudget) break;
            held += cost;
        }
        // Sized once and not resized afterwards, as the threads hold references to its elements.
        std::vector<TextureJob> batch(count);
        for (size_t k = 0; k < count; ++k) {
            TextureJob& job = batch[k];
            job.entry = files[first + k];
            job.rel = PathToUtf8(PathFromUtf8(job.entry.path).lexically_relative(PathFromUtf8(s_.folder)));
            job.tga = LowerExtensionOf(job.entry.path) == "tga";
            job.exemptTga = job.tga && IsExemptTgaPath(job.entry.path);
        }
        std::atomic<size_t> next{0};
        auto work = [&] {
            // fetch_add gives each index to one thread only, so the jobs need no lock of their
            // own. A thread stops when it draws an index past the chunk.
            for (size_t k; (k = next.fetch_add(1)) < count;) {
                TextureJob& job = batch[k];
                // Entries that could not be listed or are to be skipped are left unread; the loop
                // below reports them from the listing.
                if (job.entry.failure.empty() && job.entry.skipReason.empty()) WorkOn(job, s_, gate);
            }
        };
        if (jobs > 1)
            pool.RunShared(std::min<size_t>(jobs - 1, count), work);
        else
            work();
        // Starts after the whole chunk is done and goes by index, so the log and report do not
        // depend on which thread finished first.
        for (size_t k = 0; k < count; ++k) {
            TextureJob& job = batch[k];
            percent += step;
            observer_.FileStarted(first + k, n, job.entry.path);
            observer_.UpdateProgress(percent, Format("'%s'...", LogValue(FileNameOf(job.entry.path)).c_str()));
            // These never had a job done, so their report is made here; the others go through
            // Report.
            if (!job.entry.failure.empty() || !job.entry.skipReason.empty()) {
                FileReport report;
                report.path = job.entry.path;
                report.load = "not read";
                const bool failed = !job.entry.failure.empty();
                report.verdict = failed ? FileVerdict::Failed : FileVerdict::Skipped;
                report.reason = failed ? job.entry.failure : job.entry.skipReason;
                Log(failed ? logline::NotProcessed(job.entry.path, report.reason)
                           : logline::Skipping(job.entry.path, report.reason));
                Log(logline::Separator());
                observer_.FileReason(report.reason);
                Count(report);
            } else {
                Report(job);
            }
            // Holds because both branches above have added exactly one report for this texture.
            const FileVerdict v = r_.files.back().verdict;
            observer_.FileDone(first + k, n, job.entry.path,
                               v == FileVerdict::Converted   ? FileOutcome::Saved
                               : v == FileVerdict::Unchanged ? FileOutcome::Unchanged
                               : v == FileVerdict::Skipped   ? FileOutcome::Skipped
                                                             : FileOutcome::SaveFailed);
            observer_.Yield();
            // Does not leave the loop: the rest of the chunk is worked out already and is still
            // placed. The outer loop then starts no further chunk.
            if (!observer_.NotCancelled()) r_.interrupted = true;
        }
    }
    // A run cut short leaves the TGA it converted beside their DDS, and their meshes as
    // they were: every mesh still finds its texture, and the next run takes it from there.
    if (!r_.interrupted) FixArchives();
    // Tested again, because FixArchives can be interrupted as well.
    if (!r_.interrupted) {
        PointMeshesAtDds();
        RemoveConvertedTga();
        if (!s_.outputDir.empty() && !s_.dryRun) CopyOtherFilesToOutput();
    }
    // After all passes, so that the folders changed by placing and removing files are flushed
    // together. A folder that fails is reported, but the files in it stay.
    for (const auto& failure : s_.sync ? syncs_.SyncAll() : std::vector<std::string>{}) {
        Log(logline::FolderNotSynced(failure));
        r_.errors.push_back("the folder " + LogValue(failure) + " could not be synced");
    }
    r_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const RunTotals& t = r_.totals;
    Log(logline::Totals(s_.dryRun, t.converted, t.unchanged, t.skipped, t.failed));
    // Counted against the loose textures and the archives listed.
    if (r_.interrupted)
        Log(logline::Interrupted(r_.texturesFound || archivesFound_ ? r_.files.size() : 0, n + archivesFound_));
    Log(logline::RunFinished());
    log_.Close();
    // Asked after the log is closed, so that a failure of the last writes is noticed too.
    r_.logFailed = s_.writeLog && log_.Failed();
    if (r_.logFailed) r_.errors.push_back("the log '" + LogValue(s_.logPath) + "': " + log_.Reason());
    observer_.EndProgress(r_.logFailed ? kLogFailedMessage : "");
}

}  // namespace

// Brings a path to the form used for comparing: lower case, backslashes, and without anything up
// to and including the "textures" folder. "Data/Textures/Arch/Wall.TGA" and
// "textures\arch\wall.tga" both give "arch\wall.tga". A path without that folder is kept whole, so
// a mesh that leaves it out still matches.
std::string TextureKey(const std::string& path) {
    std::string p = AsciiLower(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    // 9 is the length of "textures\", and 10 below counts the backslash before it as well. Asking
    // for that backslash keeps a folder such as "mytextures" from being taken for it.
    if (p.rfind("textures\\", 0) == 0) return p.substr(9);
    const size_t at = p.find("\\textures\\");
    return at == std::string::npos ? p : p.substr(at + 10);
}

// Problems with the settings come back in usageError before any file is touched. Failures while
// running are in the other fields of the result, so a caller has to look at those too.
TextureRunResult FixTextures(const TextureRunSettings& settings, RunObserver& observer) {
    TextureRunResult result;
    if (settings.folder.empty()) {
        result.usageError = "no folder given";
        return result;
    }
    const fs::path folder = Canonical(settings.folder);
    // An output or backup folder inside the input would be listed as part of the mod by this run
    // or the next one, and its copies fixed again. Both sides are resolved first, so a relative
    // path or a link does not hide that.
    for (const auto& [what, dir] :
         {std::pair<const char*, std::string>{"--output", settings.outputDir}, {"--backup", settings.backupDir}})
        if (!dir.empty() && IsWithin(Canonical(dir), folder))
            result.usageError = std::string(what) + " '" + LogValue(dir) + "' lies inside the folder '" +
                                LogValue(settings.folder) + "' whose textures are fixed; choose a folder outside it";
    // Each check overwrites the message of the one before, so with several problems the last one
    // is reported.
    if (!settings.outputDir.empty() && !settings.backupDir.empty())
        result.usageError = "--backup is for runs in place; with --output the originals are not changed";
    if (settings.fix.compress && !CanCompress())
        result.usageError = "this build has no block compressor, so --compress-textures is not available";
    if (!result.usageError.empty()) return result;
    Run(settings, observer, result).Go();
    // Written for an interrupted run as well, with that noted in it. A failure to write it goes
    // into reportError and does not alter the outcome of the run.
    if (!settings.reportPath.empty()) {
        RunReport run;
        run.version = kKelvaneVersion;
        run.folders = {settings.folder};
        run.options = {{"compressTextures", settings.fix.compress ? "true" : "false"},
                       {"resizeTextures", settings.fix.resize ? "true" : "false"}};
        run.dryRun = settings.dryRun;
        run.output = settings.outputDir;
        run.backup = settings.backupDir;
        if (settings.writeLog) run.logs = {settings.logPath};
        run.interrupted = result.interrupted;
        run.seconds = result.seconds;
        run.totals = result.totals;
        // The text is held here through the write, as the span below only points into it.
        const std::string json = ReportJson(run, result.files);
        std::string why;
        if (!WriteFileAtomically(settings.reportPath,
                                 std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size()), {}, &why,
                                 {settings.followOutputLinks, nullptr}))
            result.reportError = "the report '" + LogValue(settings.reportPath) + "' could not be written: " + why;
    }
    return result;
}

}  // namespace kelvane
