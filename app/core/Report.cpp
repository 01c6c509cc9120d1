/*
 * Turns the collected results of a run into text: a JSON document and a one-line summary.
 * ReportJson appends to a single string from top to bottom, so the order of its statements is the
 * order of the keys. Text values pass through JsonString, which runs them through LogValue before
 * escaping; where that alters a path, EscapedName supplies a second, reversible form.
 * RunTotals::Add counts verdicts, and both outputs print the totals they are handed without
 * recounting. No state is kept between calls.
 */
#include "core/Report.h"

#include "core/LogFile.h"

namespace kelvane {
namespace {

const char* Bool(bool b) { return b ? "true" : "false"; }

// An empty string stands for no value and becomes a bare null, while the text "null" still comes
// out in quotes.
std::string OrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// A negative time counts as zero: -0.2 gives 0.000, and 1.5 gives 1.500.
std::string Seconds(double s) { return Format("%.3f", s < 0 ? 0.0 : s); }

std::string StringArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
    return out + "]";
}

}  // namespace

const char* VerdictName(FileVerdict verdict) {
    switch (verdict) {
        case FileVerdict::Converted: return "converted";
        case FileVerdict::Unchanged: return "unchanged";
        case FileVerdict::Skipped: return "skipped";
        case FileVerdict::Failed: return "failed";
    }
    // Reached only when the value matches no enumerator, so callers never get a null pointer.
    return "failed";
}

// Raises one counter per call and leaves found alone, so found has to be set separately.
void RunTotals::Add(FileVerdict verdict) {
    switch (verdict) {
        case FileVerdict::Converted: ++converted; break;
        case FileVerdict::Unchanged: ++unchanged; break;
        case FileVerdict::Skipped: ++skipped; break;
        case FileVerdict::Failed: ++failed; break;
    }
}

std::string ConvertFailedReason(const std::string& shape) { return "shape '" + shape + "' could not be converted"; }

std::string VerifyFailedReason(const std::string& what) { return "Verification failed: " + what + ". File not saved."; }

std::string JsonString(const std::string& text) {
    const std::string safe = LogValue(text);  // valid UTF-8; control characters are gone already
    std::string out = "\"";
    for (char c : safe) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
            out += Format("\\u%04x", static_cast<unsigned>(c));
        else
            out += c;
    }
    return out + "\"";
}

std::string EscapedName(const std::string& text) {
    // Every byte that is not part of a valid UTF-8 character other than a control
    // character, and '%' itself, as %XX: the name comes back byte for byte.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14,
        // so three. A stray continuation byte such as 0x80 gives 0 and falls through to the escape
        // below.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len > 1 && i + len <= text.size()) {
            const std::string one = text.substr(i, len);
            // LogValue doubles as the validity test: a sequence is copied whole only if it comes
            // back unchanged.
            if (LogValue(one) == one) {
                out += one;
                i += len;
                continue;
            }
        }
        if (c >= 0x20 && c != 0x7F && c != '%' && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += Format("%%%02X", c);
        }
        // Moves on by one byte even after a failed longer sequence, so the next byte is tried as a
        // lead byte itself. The bytes 'a', 0xFF, '%' become a%FF%25.
        ++i;
    }
    return out;
}

std::string ReportJson(const RunReport& run, const std::vector<FileReport>& files) {
    std::string out = "{\n  \"kelvane\": " + JsonString(run.version) + ",\n  \"format\": 1,\n  \"run\": {\n";
    out += "    \"folders\": " + StringArray(run.folders) + ",\n    \"options\": {";
    for (size_t i = 0; i < run.options.size(); ++i)
        out += (i ? ", " : "") + JsonString(run.options[i].first) + ": " + JsonString(run.options[i].second);
    out += "},\n";
    // The std::string is needed because Bool returns a plain pointer, and two C strings cannot be
    // joined with +.
    out += std::string("    \"dryRun\": ") + Bool(run.dryRun) + ",\n";
    out += "    \"output\": " + OrNull(run.output) + ",\n";
    out += "    \"backup\": " + OrNull(run.backup) + ",\n";
    out += "    \"logs\": " + StringArray(run.logs) + ",\n";
    out += std::string("    \"interrupted\": ") + Bool(run.interrupted) + ",\n";
    out += "    \"seconds\": " + Seconds(run.seconds) + ",\n";
    const RunTotals& t = run.totals;
    out += Format(
        "    \"totals\": {\"found\": %zu, \"converted\": %zu, \"unchanged\": %zu, \"skipped\": %zu, "
        "\"failed\": %zu}\n  },\n",
        t.found, t.converted, t.unchanged, t.skipped, t.failed);
    out += "  \"files\": [";
    for (size_t i = 0; i < files.size(); ++i) {
        const FileReport& f = files[i];
        // Each entry brings its own leading separator, so no comma follows the last one.
        out += i ? ",\n    {" : "\n    {";
        out += "\"path\": " + JsonString(f.path);
        // A name the text above cannot give exactly (invalid UTF-8, control characters)
        // also comes escaped, byte for byte.
        if (LogValue(f.path) != f.path) out += ", \"pathBytes\": " + JsonString(EscapedName(f.path));
        out += ", \"load\": " + JsonString(f.load);
        out += ", \"editionBefore\": " + OrNull(f.editionBefore);
        out += ", \"editionAfter\": " + OrNull(f.editionAfter);
        out += ", \"outcome\": " + JsonString(VerdictName(f.verdict));
        out += ", \"done\": {";
        for (size_t k = 0; k < f.done.size(); ++k)
            out += (k ? ", " : "") + JsonString(f.done[k].first) + ": " + StringArray(f.done[k].second);
        out += "}, \"notes\": " + StringArray(f.notes);
        out += ", \"warnings\": " + StringArray(f.warnings);
        out += ", \"reason\": " + OrNull(f.reason);
        // The casts make the arguments match %llu on platforms where uint64_t is a different type,
        // such as unsigned long.
        out += Format(", \"bytesBefore\": %llu, \"bytesAfter\": %llu", static_cast<unsigned long long>(f.bytesBefore),
                      static_cast<unsigned long long>(f.bytesAfter));
        out += std::string(", \"written\": ") + Bool(f.written);
        out += ", \"seconds\": " + Seconds(f.seconds) + "}";
    }
    // With no files the bracket closes on the same line, giving "files": [].
    out += files.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string TotalsText(const RunTotals& t, double seconds, bool dryRun, bool interrupted, size_t filesDone) {
    std::string text = Format("%zu %s, %zu unchanged, %zu skipped, %zu failed", t.converted,
                              dryRun ? "would be converted" : "converted", t.unchanged, t.skipped, t.failed);
    text += Format(" in %.1f s", seconds < 0 ? 0.0 : seconds);
    // With 5 files done of 20 found this adds "; interrupted after 5 of 20 files".
    if (interrupted) text += Format("; interrupted after %zu of %zu files", filesDone, t.found);
    return text;
}

}  // namespace kelvane
