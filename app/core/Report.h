// The run's report (one JSON document, written when the run ends) and the totals that
// end every run: the summary line on the terminal and the closing lines of the log.
//
// The document:
//   { "kelvane": VERSION, "format": 1,
//     "run": { "folders": [...], "options": {NAME: VALUE, ...}, "dryRun": bool,
//              "output": PATH|null, "backup": PATH|null, "logs": [PATH, ...],
//              "interrupted": bool, "seconds": NUMBER,
//              "totals": {"found", "converted", "unchanged", "skipped", "failed"} },
//     "files": [ { "path", "load", "editionBefore", "editionAfter", "outcome",
//                  "done": {LIST NAME: [shape names], ...}, "notes": [...],
//                  "warnings": [...], "reason": TEXT|null, "bytesBefore", "bytesAfter",
//                  "written": bool, "seconds" }, ... ] }
// README.md ("Safe runs") describes every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {

/// How one file of a run ended, as the log, the report and the totals name it.
enum class FileVerdict {
    Converted,  ///< new bytes written (or, in a preview, would be)
    Unchanged,  ///< the new bytes equal the old ones: nothing written
    Skipped,  ///< left alone on purpose: a link, a read-only file, another game or version
    Failed,  ///< could not be read, loaded, converted or written; the file is as it was
};
const char* VerdictName(FileVerdict verdict);

struct FileReport {
    std::string path;
    std::string load;  ///< "loaded", or why not ("not read", "not a NIF file", ...)
    std::string editionBefore;  ///< "LE", "SSE", "20.0.0.5 user 11 stream 0" ...; "" when unknown
    std::string editionAfter;
    FileVerdict verdict = FileVerdict::Unchanged;
    /// The result lists of the log, by the name of the list, with their shape names.
    std::vector<std::pair<std::string, std::vector<std::string>>> done;
    std::vector<std::string> notes;  ///< what else was done, in the log's words
    std::vector<std::string> warnings;  ///< things the user should know, the file was still handled
    std::string reason;  ///< why it failed or was skipped
    uint64_t bytesBefore = 0;
    uint64_t bytesAfter = 0;
    bool written = false;
    double seconds = 0;
};

struct RunTotals {
    size_t found = 0;
    size_t converted = 0;
    size_t unchanged = 0;
    size_t skipped = 0;
    size_t failed = 0;
    void Add(FileVerdict verdict);
};

struct RunReport {
    std::string version;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> options;  ///< name and value, as the log header shows them
    bool dryRun = false;
    std::string output, backup;  ///< empty: none
    std::vector<std::string> logs;
    bool interrupted = false;
    double seconds = 0;
    RunTotals totals;
};

/// The report's words for what else was done to a file (FileReport::notes) and why a file
/// failed (FileReport::reason), made from the road's values.
inline constexpr const char* kNoteDuplicatesRenamed = "One or more duplicate shapes have been renamed.";
inline constexpr const char* kNoteSkinCleaned = "Skinned mesh: Cleaning up skin data and calculating bounds.";
inline constexpr const char* kNoteNormalsRecomputed = "Normals and tangents recomputed.";
/// `shape` could not be converted.
std::string ConvertFailedReason(const std::string& shape);
/// The saved bytes disagreed with the file as read: `what` is "shape 'X' positions".
std::string VerifyFailedReason(const std::string& what);

/// The report document.
std::string ReportJson(const RunReport& run, const std::vector<FileReport>& files);

/// "12 converted, 3 unchanged, 1 skipped, 0 failed in 2.4 s" (with "would be converted"
/// in a preview, and "interrupted after N of M files" when cut short).
std::string TotalsText(const RunTotals& totals, double seconds, bool dryRun, bool interrupted, size_t filesDone);

/// A JSON string literal for `text` (control characters escaped, other bytes as the log
/// shows them).
std::string JsonString(const std::string& text);
/// `text` with each byte that is not part of a printable UTF-8 character (and each '%')
/// written as %XX, so that the bytes of a file name can be had back exactly.
std::string EscapedName(const std::string& text);

}  // namespace kelvane
