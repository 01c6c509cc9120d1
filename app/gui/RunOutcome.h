// The words the window uses for a run: the list's outcomes and reasons, and the outcome
// shown when a run ends. Plain text, so they are tested without a display.
#pragma once

#include <string>
#include <vector>

#include "core/TextureScan.h"
#include "gui/RunPlan.h"

namespace kelvane {

/// "0.4 s", "12 s", "3 min 05 s".
std::string DurationText(double seconds);

/// A reason as the window words it: the command line's flags become the window's options.
std::string WindowReason(const std::string& reason);

/// The outcome of a file as the list names it ("would be converted" in a preview).
/// A texture fix's rows read "fixed" and "would be fixed" instead.
const char* OutcomeWord(FileOutcome outcome, bool preview, bool textures = false);

/// The four outcomes the totals count.
enum class OutcomeGroup { Converted, Unchanged, Skipped, Failed };
OutcomeGroup GroupOf(FileOutcome outcome);

/// How a finished run reads in the window: a headline and the lines under it.
struct RunDescription {
    std::string headline;
    std::vector<std::string> details;
};
/// `rows` are the files as reported, `seconds` the time the run took.
RunDescription DescribeRun(const WindowRunPlan& plan, const RunResult& result, const std::vector<FileRow>& rows,
                           double seconds);

/// The texture fix's outcome: a headline and its lines.
RunDescription DescribeTextureFix(const WindowFixPlan& plan, const TextureRunResult& result,
                                  const std::vector<FileRow>& rows, double seconds);

/// The texture scan's outcome: a headline and its lines.
RunDescription DescribeScan(const std::string& folder, const ScanResult& result, double seconds,
                            const std::string& logPath);

}  // namespace kelvane
