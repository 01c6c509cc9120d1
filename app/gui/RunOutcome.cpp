/*
 * Turns the results of a folder run, a texture fix or a texture scan into a headline and detail
 * lines for the window. The two runs that write files first ask NothingStarted whether there is
 * anything to count; if not, the headline gives the reason and no details follow. Otherwise the
 * counts come from the run's totals, while the reasons for skipped and failed files are gathered
 * from the rows through GroupOf and WindowReason. The functions keep no state and touch no
 * controls.
 */
#include "gui/RunOutcome.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/LogFile.h"

namespace kelvane {
namespace {

const char* Plural(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

/// "20 read-only (...); 7 already ..." : the reasons of one outcome, most frequent first;
/// the list holds every file.
std::string GroupedReasons(const std::vector<FileRow>& rows, OutcomeGroup group) {
    // The map is ordered by text and the sort below is stable, so reasons with equal counts stay
    // in alphabetical order and the same rows give the same text.
    std::map<std::string, size_t> counts;
    for (const FileRow& row : rows)
        if (GroupOf(row.outcome) == group) ++counts[row.reason.empty() ? "no reason given" : WindowReason(row.reason)];
    std::vector<std::pair<std::string, size_t>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // With six different reasons, the four most frequent are spelled out and the text ends in "; 2
    // other reasons (see the list)". That 2 counts reasons, not files.
    constexpr size_t kShown = 4;
    std::string text;
    for (size_t i = 0; i < sorted.size() && i < kShown; ++i)
        text += (i ? "; " : "") + Format("%zu %s", sorted[i].second, sorted[i].first.c_str());
    if (sorted.size() > kShown)
        text += Format("; %zu other %s (see the list)", sorted.size() - kShown,
                       Plural(sorted.size() - kShown, "reason", "reasons"));
    return text;
}

}  // namespace

// Cuts off rather than rounds, so a time never reads longer than it was: 9.96 gives "9.9 s", where
// rounding would print "10.0 s" just below the limit for whole seconds. 59.9 gives "59 s", and
// 125.7 gives "2 min 05 s".
std::string DurationText(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, becomes 0 along with
    // negative values.
    if (!(seconds >= 0)) seconds = 0;
    if (seconds < 10) return Format("%.1f s", std::floor(seconds * 10) / 10);
    const auto whole = static_cast<long long>(seconds);
    if (whole < 60) return Format("%lld s", whole);
    return Format("%lld min %02lld s", whole / 60, whole % 60);
}

// Swaps the command line's flag for the label of the window's tick box and keeps the text on both
// sides; a reason without the flag comes back unchanged.
std::string WindowReason(const std::string& reason) {
    static const std::string flag = "(--force rewrites it)";
    const size_t at = reason.find(flag);
    if (at == std::string::npos) return reason;
    return reason.substr(0, at) + "(\"Rewrite read-only files\" rewrites it)" + reason.substr(at + flag.size());
}

// The switch has no default, so a compiler can warn when a new outcome is not listed; until it is,
// such a value counts as failed.
OutcomeGroup GroupOf(FileOutcome outcome) {
    switch (outcome) {
        case FileOutcome::Saved: return OutcomeGroup::Converted;
        case FileOutcome::Unchanged: return OutcomeGroup::Unchanged;
        case FileOutcome::Skipped: return OutcomeGroup::Skipped;
        case FileOutcome::LoadFailed:
        case FileOutcome::ConvertFailed:
        case FileOutcome::SaveFailed:
        case FileOutcome::VerifyFailed: break;
    }
    return OutcomeGroup::Failed;
}

// `textures` and `preview` change the wording of Saved only; the other outcomes read the same in
// each kind of run.
const char* OutcomeWord(FileOutcome outcome, bool preview, bool textures) {
    switch (outcome) {
        case FileOutcome::Saved:
            if (textures) return preview ? "would be fixed" : "fixed";
            return preview ? "would be converted" : "converted";
        case FileOutcome::Unchanged: return "unchanged";
        case FileOutcome::Skipped: return "skipped";
        case FileOutcome::LoadFailed: return "failed: not read";
        case FileOutcome::ConvertFailed: return "failed: not converted";
        case FileOutcome::SaveFailed: return "failed: not written";
        case FileOutcome::VerifyFailed: return "failed: verification";
    }
    return "failed";
}

namespace {

/// A run the window refused, or one whose options or set-up stopped it before any file:
/// said in `d`'s headline; false when the run went ahead.
bool NothingStarted(const std::string& refusal, const std::string& usageError, const std::string& setupError,
                    RunDescription& d) {
    // The refusal is used as it stands, while the errors below get a full stop added, so they have
    // to come without one.
    if (!refusal.empty()) {
        d.headline = "Nothing was done: " + refusal;
        return true;
    }
    // A usage error wins over a set-up error when both are set.
    const std::string& why = !usageError.empty() ? usageError : setupError;
    if (why.empty()) return false;
    d.headline = "Nothing was changed: " + why + ".";
    return true;
}

}  // namespace

RunDescription DescribeRun(const WindowRunPlan& plan, const RunResult& result, const std::vector<FileRow>& rows,
                           double seconds) {
    RunDescription d;
    const bool preview = plan.options.preview;
    const std::string folder = "'" + LogValue(plan.options.folder) + "'";
    // Returning here also leaves out the log, output and backup lines at the end, which would
    // speak of a run that never began.
    if (NothingStarted(plan.refusal, result.usageError, result.setupError, d)) return d;
    const RunTotals& t = result.totals;
    if (t.found == 0) {
        d.headline = "No meshes (*.nif, *.btr, *.bto) found in " + folder + "; nothing was changed.";
    } else {
        std::string head;
        // A cancelled preview loses the words "Preview of " but still says "would be converted"
        // and "Nothing was written."
        if (result.interrupted)
            head = Format("Cancelled after %zu of %zu files: ", result.filesDone, t.found);
        else
            head = Format("%s%zu %s: ", preview ? "Preview of " : "", t.found, Plural(t.found, "file", "files"));
        head += Format("%zu %s, %zu unchanged, %zu skipped, %zu failed, in %s.", t.converted,
                       preview ? "would be converted" : "converted", t.unchanged, t.skipped, t.failed,
                       DurationText(seconds).c_str());
        if (preview) head += " Nothing was written.";
        d.headline = head;
        // Serves as a heading for the reason lines that follow; a cancelled run gets none, since
        // files it did not reach might have been converted.
        if (t.converted == 0 && !result.interrupted)
            d.details.push_back(preview ? "No file would be converted:" : "Nothing was converted:");
        if (t.unchanged)
            d.details.push_back(Format("Unchanged: %zu (the new bytes equal the old ones, so %s not written).",
                                       t.unchanged, Plural(t.unchanged, "it was", "they were")));
        if (t.skipped) d.details.push_back(Format("Skipped: %s.", GroupedReasons(rows, OutcomeGroup::Skipped).c_str()));
        if (t.failed)
            d.details.push_back(Format("Failed, left as %s: %s.", Plural(t.failed, "it was", "they were"),
                                       GroupedReasons(rows, OutcomeGroup::Failed).c_str()));
    }
    for (const std::string& e : result.errors) {
        // The log's failure says where and why; the run's result stays on screen.
        const size_t end = e.rfind("': ");
        // Index 8 is the opening quote of the path. For "the log '/a/run.log': disk full", `end`
        // is 19, so 12 characters from 8 give the path with both quotes, and the text from 22 on
        // is the reason: "The log '/a/run.log' could not be written: disk full." Searching from
        // the back keeps a path whole even if it contains the same marks.
        if (e.rfind("the log '", 0) == 0 && end != std::string::npos && end >= 8)
            d.details.push_back("The log " + e.substr(8, end - 8 + 1) + " could not be written: " + e.substr(end + 3) +
                                ".");
        else
            d.details.push_back("Error: " + e + ".");
    }
    if (!result.reportError.empty()) d.details.push_back("Error: " + result.reportError + ".");
    if (!plan.logPath.empty() && !result.logFailed) d.details.push_back("Log: " + plan.logPath);
    if (!plan.settings.outputDir.empty() && !preview) d.details.push_back("Written into: " + plan.settings.outputDir);
    // Named only when something was converted, since originals are copied for files that are
    // rewritten.
    if (!plan.settings.backupDir.empty() && t.converted && !preview)
        d.details.push_back("Originals kept in: " + plan.settings.backupDir);
    return d;
}

RunDescription DescribeTextureFix(const WindowFixPlan& plan, const TextureRunResult& result,
                                  const std::vector<FileRow>& rows, double seconds) {
    RunDescription d;
    const bool preview = plan.preview;
    if (NothingStarted(plan.refusal, result.usageError, result.setupError, d)) return d;
    const RunTotals& t = result.totals;
    // The number of files is that of the rows, not a total found beforehand, so a cancelled fix
    // can say "after 12 files" but not out of how many.
    const size_t files = rows.size();
    // A run cancelled before its first file goes to the other branch, so it does not claim that
    // there was no texture to fix.
    if (files == 0 && !result.interrupted) {
        d.headline = "No texture to fix in '" + LogValue(plan.folder) + "'; nothing was changed.";
    } else {
        std::string head = result.interrupted ? Format("Cancelled after %zu files: ", files)
                                              : Format("%s%zu %s: ", preview ? "Preview of " : "", files,
                                                       Plural(files, "file", "files"));
        head += Format("%zu %s, %zu unchanged, %zu skipped, %zu failed, in %s.", t.converted,
                       preview ? "would be fixed" : "fixed", t.unchanged, t.skipped, t.failed,
                       DurationText(seconds).c_str());
        if (preview) head += " Nothing was written.";
        d.headline = head;
        if (t.skipped) d.details.push_back(Format("Skipped: %s.", GroupedReasons(rows, OutcomeGroup::Skipped).c_str()));
        if (t.failed)
            d.details.push_back(Format("Failed, left as %s: %s.", Plural(t.failed, "it was", "they were"),
                                       GroupedReasons(rows, OutcomeGroup::Failed).c_str()));
    }
    // These lines stand outside the branch above, so changes to meshes and removed TGA files are
    // told even when there are no rows.
    if (result.meshesPointedAtDds)
        d.details.push_back(Format("%zu %s %s at DDS.", result.meshesPointedAtDds,
                                   Plural(result.meshesPointedAtDds, "mesh", "meshes"),
                                   preview ? "would be pointed" : "pointed"));
    if (result.tgaRemoved)
        d.details.push_back(Format("%zu TGA %s.", result.tgaRemoved, preview ? "would be removed" : "removed"));
    for (const std::string& left : result.left) d.details.push_back("Left for a decision: " + left);
    for (const std::string& e : result.errors) d.details.push_back("Error: " + e + ".");
    if (!result.reportError.empty()) d.details.push_back("Error: " + result.reportError + ".");
    if (!plan.logPath.empty() && !result.logFailed) d.details.push_back("Log: " + plan.logPath);
    if (!plan.settings.outputDir.empty() && !preview) d.details.push_back("Written into: " + plan.settings.outputDir);
    if (!plan.settings.backupDir.empty() && t.converted && !preview)
        d.details.push_back("Originals kept in: " + plan.settings.backupDir);
    return d;
}

RunDescription DescribeScan(const std::string& folder, const ScanResult& r, double seconds,
                            const std::string& logPath) {
    RunDescription d;
    // The command line's totals: archived textures count, so a mod whose textures are all
    // inside archives does not read as having none.
    d.headline = ScanTotalsText(folder, r);
    // Put in front of the totals, which then cover only the part that was scanned.
    if (r.cancelled)
        d.headline = Format("Cancelled after %zu of %zu textures: ", r.filesChecked, r.filesFound) + d.headline;
    // True only for a finished scan that met no texture, no archive and nothing it had to pass
    // over. One archive without loose textures is enough to have the duration shown.
    const bool none = r.filesFound == 0 && r.archivesScanned == 0 && r.notChecked.empty() && !r.cancelled;
    d.headline += none ? std::string(".") : Format(", in %s.", DurationText(seconds).c_str());
    for (const auto& line : r.notChecked) d.details.push_back("Not checked: " + line);
    // A failed log is reported with its path in place of the "Log:" line, so the window does not
    // point to a log that was not fully written.
    if (r.logFailed)
        d.details.push_back("The log could not be written: '" + logPath + "'.");
    else if (!logPath.empty())
        d.details.push_back("Log: " + logPath);
    return d;
}

}  // namespace kelvane
