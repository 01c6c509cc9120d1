// The words of the run logs: every line a run writes about its options and its files is
// made here, so the batch run, `convert` and the tests all say the same things.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "optimize/Convert.h"
#include "optimize/Options.h"

namespace kelvane {

/// `text` made safe to put inside a log line: valid UTF-8 is kept, other bytes are read as
/// Windows-1252 (what Skyrim's tools write into names), and control characters (C0, DEL,
/// C1) become "?", so no name or path can start a line of its own.
std::string LogValue(std::string_view text);

/// printf-style formatting into a std::string.
#ifdef __MINGW_PRINTF_FORMAT
#define KELVANE_PRINTF_FORMAT __MINGW_PRINTF_FORMAT  // MinGW's C99 printf, not the system's
#else
#define KELVANE_PRINTF_FORMAT printf
#endif
std::string Format(const char* fmt, ...) __attribute__((format(KELVANE_PRINTF_FORMAT, 1, 2)));

namespace logline {

/// The run's opening lines: the banner, the options (from the options table) and how
/// many files were found.
/// `runLines` ("- Output Folder: '...'") follow the options, for the ways of writing that
/// are not the plain rewrite in place; `notes` ("[INFO] ...") come before the file count.
std::vector<std::string> RunHeader(const OptimizerOptions& options, size_t fileCount,
                                   const std::vector<std::string>& runLines = {},
                                   const std::vector<std::string>& notes = {});
std::string RunFinished();
/// "[INFO] Totals: 3 converted, 1 unchanged, 0 skipped, 1 failed." ("Preview:" in a preview).
std::string Totals(bool preview, size_t converted, size_t unchanged, size_t skipped, size_t failed);
std::string Interrupted(size_t done, size_t count);

std::string Loading(std::string_view path);
/// With the reason in words when there is one.
std::string LoadFailed(std::string_view path, std::string_view reason = {});
/// A listed file the run does not read: a link, a read-only file.
std::string Skipping(std::string_view path, std::string_view reason);
/// Something the run met and could not handle: a folder it cannot list, a file it cannot
/// examine, a special file named like a mesh.
std::string NotProcessed(std::string_view path, std::string_view reason);
/// A folder whose renames could not be made durable.
std::string FolderNotSynced(std::string_view failure);
/// A file of another edition or game than the run converts from.
std::string LeftAsItIs(std::string_view edition, std::string_view from, std::string_view to);
std::string Unchanged();
std::string UnchangedCopied();
std::string WouldBeSaved(size_t newSize, size_t oldSize);
std::string SavedTo(std::string_view path);
std::string SaveFailed(std::string_view reason);
std::string CopiedAsItIs();
std::string StaleTemporary(std::string_view path, bool removed);
std::string ShapeNotConverted(std::string_view shape);
/// A block the file holds unread stops its conversion ("block 3 (BSFooData)").
std::string UnreadableBlock(std::string_view block);
/// The same as a reason: "block 3 (BSFooData) is of a type Kelvane cannot read, ...".
std::string UnreadableBlockReason(std::string_view block);
/// The file was found to be a head part, and why.
std::string HeadPart(std::string_view reason);
std::string SkinCleaned();
std::string Saved();
std::string SaveFailed();
/// A save whose new bytes disagree with the file as read: "shape 'X' positions".
std::string VerifyFailed(std::string_view what);
/// The line after each file.
std::string Separator();
/// The line reports an error.
bool IsError(std::string_view line);
/// A line of the given kind with the text as it stands (the text is already made safe).
std::string Error(std::string_view text);
std::string Info(std::string_view text);
std::string Success(std::string_view text);
/// What a run into an output folder copied besides the meshes.
std::string CopiedOtherFiles(size_t count);

/// The texture scan's log.
std::string ScanBanner();
std::string ScanCount(size_t fileCount);
std::string ScanFinished();
std::string ScanFoundNothing();
/// "[INFO] Scanning 12 texture(s) in 'ModName.bsa'...".
std::string ScanArchive(std::string_view archivePath, size_t textureCount);

/// The texture fix run's log.
std::string FixTexturesBanner();
std::string FixTexturesCount(size_t fileCount);

/// The export stamp a saved file carries.
std::string ExportStamp();

}  // namespace logline

/// The log lines for one conversion result, one per clean-up pass that listed shapes (each
/// is one multi-line text), in the order of the pass list.
std::vector<std::string> ResultLogLines(const OptimizeResult& result);

}  // namespace kelvane
