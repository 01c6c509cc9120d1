#include "gui/RunOutcome.h"

#include <cmath>

#include "core/LogFile.h"

namespace kelvane {
namespace {

const char* Plural(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

/// " Log: PATH", or the log's failure, or nothing when no log was asked for.
std::string LogPart(bool logFailed, const std::string& logPath) {
    if (logFailed) return std::string(" ") + kLogFailedMessage;
    if (logPath.empty()) return {};
    return " Log: " + logPath;
}

}  // namespace

std::string DurationText(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
    if (seconds < 10) return Format("%.1f s", std::floor(seconds * 10) / 10);
    const auto whole = static_cast<long long>(seconds);
    if (whole < 60) return Format("%lld s", whole);
    return Format("%lld min %02lld s", whole / 60, whole % 60);
}

std::string BatchOutcomeText(const BatchSummary& s, double seconds, const std::string& logPath) {
    if (s.filesFound == 0) return "No meshes (*.nif, *.btr, *.bto) found." + LogPart(s.logFailed, logPath);
    std::string text;
    if (s.cancelled)
        text = Format("Cancelled after %zu of %zu files: ", s.filesDone, s.filesFound);
    else
        text = Format("Done, %zu %s: ", s.filesFound, Plural(s.filesFound, "file", "files"));
    text += Format("%zu saved, %zu failed, in %s.", s.saved, FailedFiles(s), DurationText(seconds).c_str());
    return text + LogPart(s.logFailed, logPath);
}

std::string BatchFailureMessage(const BatchSummary& s) {
    std::string text = Format("%zu of %zu %s could not be optimized:", FailedFiles(s), s.filesDone,
                              Plural(s.filesDone, "file", "files"));
    std::string sep = " ";
    const auto part = [&](size_t n, const char* what) {
        if (!n) return;
        text += sep + Format("%zu %s", n, what);
        sep = ", ";
    };
    part(s.loadFailed, "could not be read");
    part(s.convertFailed, "could not be converted");
    part(s.saveFailed, "could not be written back");
    part(s.verifyFailed, "failed verification");
    return text + ". Those files were left as they were.";
}

std::string BatchFailureDetail(const std::string& logPath) {
    if (logPath.empty())
        return "Tick \"Write Log\" and run again to have every file and the reason written to the log.";
    return "The log names every file and the reason:\n" + logPath;
}

std::string ScanOutcomeText(const ScanResult& r, double seconds, const std::string& logPath) {
    std::string text;
    if (r.cancelled)
        text = Format("Cancelled after %zu of %zu files: ", r.filesChecked, r.filesFound);
    else
        text = Format("Scanned %zu %s: ", r.filesFound, Plural(r.filesFound, "texture", "textures"));
    if (r.issues.empty())
        text += "no issues";
    else
        text += Format("%zu %s with issues", r.issues.size(), Plural(r.issues.size(), "texture", "textures"));
    text += Format(", in %s.", DurationText(seconds).c_str());
    return text + LogPart(r.logFailed, logPath);
}

}  // namespace kelvane
