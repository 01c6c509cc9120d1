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
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace logline {

/// The run's opening lines: the banner, the options (from the options table) and how
/// many files were found.
std::vector<std::string> RunHeader(const OptimizerOptions& options, size_t fileCount);
std::string RunFinished();

std::string Loading(std::string_view path);
std::string LoadFailed(std::string_view path);
std::string ShapeNotConverted(std::string_view shape);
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

/// The texture scan's log.
std::string ScanBanner();
std::string ScanCount(size_t fileCount);
std::string ScanFinished();
std::string ScanFoundNothing();

/// The export stamp a saved file carries.
std::string ExportStamp();

}  // namespace logline

/// The log lines for one conversion result, one per clean-up pass that listed shapes (each
/// is one multi-line text), in the order of the pass list.
std::vector<std::string> ResultLogLines(const OptimizeResult& result);

}  // namespace kelvane
