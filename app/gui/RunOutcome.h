// The words the window uses for a finished run: the status line and the text of the
// dialog shown after a run with failures. Plain text, so they are tested without a display.
#pragma once

#include <string>

#include "core/Batch.h"
#include "core/TextureScan.h"

namespace kelvane {

/// "0.4 s", "12 s", "3 min 05 s".
std::string DurationText(double seconds);

/// The status line after a batch run: totals, time, and where the log is (`logPath`
/// empty when no log was asked for).
std::string BatchOutcomeText(const BatchSummary& summary, double seconds, const std::string& logPath);

/// Failed files in all (those whose saved bytes failed the check too).
inline size_t FailedFiles(const BatchSummary& s) {
    return s.loadFailed + s.convertFailed + s.saveFailed + s.verifyFailed;
}

/// The failure dialog's message and its second paragraph, for a run with failures.
std::string BatchFailureMessage(const BatchSummary& summary);
std::string BatchFailureDetail(const std::string& logPath);

/// The status line after a texture scan.
std::string ScanOutcomeText(const ScanResult& result, double seconds, const std::string& logPath);

}  // namespace kelvane
