/*
 * Builds the text of the run log: the header with the options, the lines about single files, and
 * the list of what a conversion changed. Nothing is written out here; each builder returns a
 * string or a list of strings to its caller. File names, reasons and shape names pass through
 * LogValue, which turns bytes of uncertain encoding into printable UTF-8, and then mostly through
 * Format, a printf that returns a string. A bracketed word at the front of a line marks its level,
 * and IsError reads that mark back, so the prefix is part of the contract and not just decoration.
 */
#include "optimize/LogLines.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "optimize/Cleanup.h"

namespace kelvane {

namespace {

// Windows-1252 0x80..0x9F; 0 where the code page leaves the byte undefined.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Control characters become '?', both the ASCII ones and 0x80 to 0x9F. That is why a newline
// inside a file or shape name cannot split a log line, and why a 0 from the code page table prints
// as '?'.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
        out += '?';
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Example: 0x20AC gives 0xE0 | 2 = E2, then 0x80 | 0x02 = 82, then 0x80 | 0x2C = AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/// Length of the well-formed UTF-8 sequence at `s[i]` and its code point; 0 when the
/// bytes there are not one (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    size_t len;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The high bits of the first byte give the length, and the remaining bits start the code
    // point. `min` is the smallest value that needs this length. A stray continuation byte (0x80
    // to 0xBF) or anything from 0xF8 up matches no branch.
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else
        return 0;
    // A sequence cut off by the end of the text counts as malformed; this check also keeps the
    // loop below inside the view.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The bytes C0 80 decode to 0, which is below the two-byte minimum of 0x80, so they are
    // refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

// Decides sequence by sequence, not for the whole text, so UTF-8 and Windows-1252 may be mixed in
// one value. The result is itself well-formed UTF-8 without control characters, so running it
// through here again changes nothing.
std::string LogValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        // A length of 0 means the bytes are not UTF-8; then just one byte is consumed below and
        // decoding is tried again at the next.
        if (const size_t len = DecodeUtf8(text, i, cp)) {
            AppendUtf8(out, cp);
            i += len;
            continue;
        }
        const uint8_t c = static_cast<uint8_t>(text[i++]);
        // ASCII always decodes above, so c is at least 0x80 here and the table index stays within
        // 0 to 31. Byte 0x93 reads entry 19, 0x201C; byte 0xE9 is its own code point and comes out
        // as C3 A9.
        AppendUtf8(out, c < 0xA0 ? kCp1252High[c - 0x80] : c);  // undefined bytes land on '?'
    }
    return out;
}

// Arguments get no conversion on the way: a std::string must be passed as c_str(), and a size_t
// needs %zu. An empty result or a formatting error both return an empty string.
std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring call uses up its argument list, so it works on a copy and leaves `args` for
    // the call that writes.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // vsnprintf counts without the terminating zero but writes one, so the buffer is one
        // longer for the call and is trimmed afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

namespace logline {
namespace {

constexpr const char* kHyphens = "----------------------------------------------------------------------";

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

std::string Banner(const char* what) { return Format("==== Kelvane v%s%s by Darrowin ====", kKelvaneVersion, what); }

}  // namespace

// The order is fixed: banner, options, `runLines` directly below them as part of the same block, a
// blank line, `notes`, then the file count.
std::vector<std::string> RunHeader(const OptimizerOptions& options, size_t fileCount,
                                   const std::vector<std::string>& runLines, const std::vector<std::string>& notes) {
    std::vector<std::string> lines;
    lines.push_back(Banner(""));
    lines.push_back(kHyphens);
    lines.push_back("[INFO] Options:");
    lines.push_back(Format("- Folder: '%s'", LogValue(options.folder).c_str()));
    for (const OptionInfo& o : OptionTable()) {
        // An option with an empty label stays out of the log.
        if (!*o.logLabel) continue;
        // An option that depends on another is listed only while that other one is switched on.
        // For a choice, the value is used as an index into its `choices`, so the two must stay in
        // step.
        if (*o.under && !FindOption(o.under).Get(options)) continue;
        if (o.kind == OptionKind::Switch)
            lines.push_back(Format("- %s: %s", o.logLabel, YesNo(o.Get(options))));
        else if (o.kind == OptionKind::Choice)
            lines.push_back(Format("- %s: %s", o.logLabel, o.choices[static_cast<size_t>(o.Get(options))].logWord));
        else
            lines.push_back(Format("- %s: %d", o.logLabel, o.Get(options)));
    }
    lines.insert(lines.end(), runLines.begin(), runLines.end());
    lines.push_back("");
    lines.insert(lines.end(), notes.begin(), notes.end());
    lines.push_back(Format("[INFO] %zu file(s) were found.", fileCount));
    lines.push_back(kHyphens);
    return lines;
}

std::string RunFinished() { return "Program finished."; }
std::string Loading(std::string_view path) { return Format("Loading '%s'...", LogValue(path).c_str()); }
// The format supplies the closing period, so `reason` is passed without one; the same holds for
// the other builders that take a reason.
std::string LoadFailed(std::string_view path, std::string_view reason) {
    if (reason.empty()) return Format("[ERROR] Failed to load '%s'.", LogValue(path).c_str());
    return Format("[ERROR] Failed to load '%s': %s.", LogValue(path).c_str(), LogValue(reason).c_str());
}
std::string Totals(bool preview, size_t converted, size_t unchanged, size_t skipped, size_t failed) {
    return Format("[INFO] %s: %zu converted, %zu unchanged, %zu skipped, %zu failed.", preview ? "Preview" : "Totals",
                  converted, unchanged, skipped, failed);
}
std::string Interrupted(size_t done, size_t count) {
    return Format("[INFO] Interrupted after %zu of %zu files; the files not reached are as they were.", done, count);
}
std::string NotProcessed(std::string_view path, std::string_view reason) {
    return Format("[ERROR] '%s' was not processed: %s.", LogValue(path).c_str(), LogValue(reason).c_str());
}
std::string FolderNotSynced(std::string_view failure) {
    return Format("[ERROR] The renames in the folder %s may not survive a power cut; the folder could not be synced.",
                  LogValue(failure).c_str());
}
std::string Skipping(std::string_view path, std::string_view reason) {
    return Format("Skipping '%s': %s.", LogValue(path).c_str(), LogValue(reason).c_str());
}
std::string LeftAsItIs(std::string_view edition, std::string_view from, std::string_view to) {
    return Format("[INFO] Left as it is: the file is %s; this run converts %s to %s.", LogValue(edition).c_str(),
                  LogValue(from).c_str(), LogValue(to).c_str());
}
std::string Unchanged() { return "[INFO] Unchanged: the new bytes equal the old ones; file not written."; }
std::string UnchangedCopied() { return "[INFO] Unchanged: copied as it is to the output folder."; }
std::string WouldBeSaved(size_t newSize, size_t oldSize) {
    return Format("[INFO] Preview: the file would be saved (%zu bytes, now %zu).", newSize, oldSize);
}
std::string SavedTo(std::string_view path) { return Format("[SUCCESS] Saved file to '%s'.", LogValue(path).c_str()); }
std::string SaveFailed(std::string_view reason) {
    return Format("[ERROR] Failed to save file: %s.", LogValue(reason).c_str());
}
std::string CopiedAsItIs() { return "[INFO] Copied as it is to the output folder."; }
// Both formats must take exactly one string, since they share the argument.
std::string StaleTemporary(std::string_view path, bool removed) {
    return Format(removed ? "[INFO] Removed a temporary file left by an interrupted run: '%s'"
                          : "[INFO] A temporary file left by an interrupted run would be removed: '%s'",
                  LogValue(path).c_str());
}
std::string UnreadableBlock(std::string_view block) {
    return Format("[ERROR] %s. File not converted.", UnreadableBlockReason(block).c_str());
}
// Kept apart from the full log line so that the bare reason can also be put into another sentence;
// it therefore has no prefix and no period.
std::string UnreadableBlockReason(std::string_view block) {
    return Format("%s is of a type Kelvane cannot read, whose layout may differ between the editions",
                  LogValue(block).c_str());
}
std::string ShapeNotConverted(std::string_view shape) {
    return Format("[ERROR] Failed to convert shape '%s'. File not saved.", LogValue(shape).c_str());
}
std::string HeadPart(std::string_view reason) {
    return Format("[INFO] Treated as a head part (dynamic shapes): %s.", LogValue(reason).c_str());
}
std::string SkinCleaned() { return "[INFO] Skinned mesh: Cleaning up skin data and calculating bounds."; }
std::string Saved() { return "[SUCCESS] Saved file."; }
std::string SaveFailed() { return "[ERROR] Failed to save file."; }
std::string VerifyFailed(std::string_view what) {
    return Format("[ERROR] Verification failed: %s. File not saved.", LogValue(what).c_str());
}
std::string Separator() { return kHyphens; }
std::string ScanBanner() { return Banner(" (Texture Scan)"); }
std::string ScanArchive(std::string_view archivePath, size_t textureCount) {
    return Format("[INFO] Scanning %zu texture(s) in '%s'...", textureCount, LogValue(archivePath).c_str());
}
std::string FixTexturesBanner() { return Banner(" (Fix Textures)"); }
std::string FixTexturesCount(size_t fileCount) { return Format("[INFO] Fixing %zu texture file(s)...", fileCount); }
std::string ScanCount(size_t fileCount) { return Format("[INFO] Scanning %zu texture file(s)...", fileCount); }
std::string ScanFinished() { return "[INFO] Scan finished."; }
std::string ScanFoundNothing() { return "[SUCCESS] No issues were detected."; }
// Matches only at the very start of the line.
bool IsError(std::string_view line) { return line.starts_with("[ERROR]"); }
// This and the next two take the text as given, without LogValue, so names from files need
// cleaning before they are passed in.
std::string Error(std::string_view text) { return "[ERROR] " + std::string(text); }
std::string Info(std::string_view text) { return "[INFO] " + std::string(text); }
std::string Success(std::string_view text) { return "[SUCCESS] " + std::string(text); }
std::string CopiedOtherFiles(size_t count) {
    return Format("[INFO] Copied %zu other file(s) to the output folder as they are.", count);
}
std::string ExportStamp() { return std::string("Optimized with Kelvane v") + kKelvaneVersion + "."; }

}  // namespace logline

// Failed shapes and an unreadable block yield no line here; they have builders of their own above.
std::vector<std::string> ResultLogLines(const OptimizeResult& result) {
    std::vector<std::string> lines;
    // `expectedSource` stays empty when the target itself is not a Skyrim version, and the old
    // edition is named then.
    if (result.versionMismatch)
        lines.push_back("[INFO] NIF version doesn't match " +
                        std::string(result.expectedSource.empty() ? "old Skyrim" : result.expectedSource) +
                        ". Skipping conversion.");
    if (result.rebuiltAsHeadPart)
        lines.emplace_back("[INFO] Special Edition head part without dynamic shapes: rebuilt with dynamic shapes.");
    if (result.dupesMadeUnique) lines.emplace_back("[INFO] One or more duplicate shapes have been renamed.");
    // Follows the order of the pass table, not the order in which passes reported. Each pass with
    // shapes becomes one entry holding several lines, separated by CR LF and ending with one.
    for (const CleanupPass& pass : CleanupPasses()) {
        const std::vector<std::string>& names = result.Shapes(pass.id);
        if (names.empty()) continue;
        std::string text = logline::Info(std::string(pass.title) + ":") + "\r\n";
        for (const auto& name : names) text += "- " + LogValue(name) + "\r\n";
        lines.push_back(std::move(text));
    }
    return lines;
}

}  // namespace kelvane
