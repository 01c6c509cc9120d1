/*
 * Looks for texture problems in a folder, first in its loose .dds and .tga files and then inside
 * its .bsa archives, and turns them into report lines. ScanTextures drives both passes; loose and
 * archived DDS content ends in the same CheckDdsHeader, so both are judged by one set of rules.
 * The passes share one ScanResult, whose issues are keyed by path and are flattened into the
 * report after the passes end. The archive pass starts only if the loose pass was not cancelled.
 */
#include "core/TextureScan.h"

#include <cerrno>
#include <cstring>

#include "archive/Archive.h"
#include "core/ArchiveFiles.h"
#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/Platform.h"
#include "optimize/Options.h"
#include "texture/Fix.h"

namespace kelvane {
namespace {

// The switch has no default; NotLegacy falls out to the empty string. CheckDdsHeader filters
// NotLegacy out first, since an empty message would still count as an issue.
const char* LegacyMessage(LegacyFormat format) {
    switch (format) {
        case LegacyFormat::G16R16: return "Use a compressed format (currently G16R16).";
        case LegacyFormat::R5G6B5: return "Use a compressed format such as DXT1/BC1 or BC7 (currently R5G6B5).";
        case LegacyFormat::A1R5G5B5: return "Use a compressed format such as DXT5/BC3 or BC7 (currently A1R5G5B5).";
        case LegacyFormat::A4R4G4B4: return "Use a compressed format such as DXT5/BC3 or BC7 (currently A4R4G4B4).";
        case LegacyFormat::L8: return "Use a compressed format or R8 (currently L8).";
        case LegacyFormat::L16: return "Use a compressed format (currently L16).";
        case LegacyFormat::V16U16: return "Use a compressed format (currently V16U16).";
        case LegacyFormat::NotLegacy: break;
    }
    return "";
}

constexpr const char* kNotOpened = "File could not be opened.";
}  // namespace

// Matches anywhere in the path, ignoring ASCII case, so a folder name exempts what lies below it:
// "Textures/FaceGenData/a.tga" contains "facegen" and is exempt.
bool IsExemptTgaPath(const std::string& path) {
    const std::string lowerPath = AsciiLower(path);
    for (const char* exempt : {"facetint", "facegen", "lodgen"})
        if (lowerPath.find(exempt) != std::string::npos) return true;
    return false;
}

// One header can give up to three issues, in this order: dimensions, cubemap, legacy format. An
// empty list means that nothing was found.
std::vector<std::string> CheckDdsHeader(const DdsHeader& h) {
    std::vector<std::string> issues;
    const DdsFindings found = FindDdsIssues(h);
    if (found.dimensions)
        issues.push_back(Format("Dimensions must be divisible by 4 (currently %ux%u).", h.width, h.height));
    if (found.cubemapWithoutAlpha)
        issues.emplace_back("Uncompressed cubemaps require an alpha channel, use ARGB8 or DXT1/BC1.");
    if (found.legacy != LegacyFormat::NotLegacy) issues.emplace_back(LegacyMessage(found.legacy));
    return issues;
}

// The extension alone settles a TGA, which is not opened; any other file is read as a DDS.
std::vector<std::string> CheckTextureFile(const std::string& path) {
    const std::string ext = LowerExtensionOf(path);
    if (ext == "tga") {
        if (IsExemptTgaPath(path)) return {};
        return {"TGA texture files are not supported."};
    }
    // Room for the magic, the header and the DX10 extension, so the pixel data is not read into
    // memory.
    uint8_t head[kDdsMagicSize + kDdsHeaderSize + kDdsDx10Size];
    const long got = ReadFileStart(path, head, sizeof head);
    // Must come before the cast below, where a negative count would become a huge size. A file of
    // 0 bytes passes on to ReadDdsHeader, which gets just the bytes read and not the unfilled rest
    // of the buffer.
    if (got < 0) return {kNotOpened};
    DdsHeader header;
    const std::string stop = ReadDdsHeader({head, static_cast<size_t>(got)}, header);
    if (!stop.empty()) return {stop};
    return CheckDdsHeader(header);
}

// The archive counterpart of CheckTextureFile. The exemption looks at the entry's path inside the
// archive, not at where the archive lies, and a TGA is answered before any content is read.
static std::vector<std::string> CheckArchivedTexture(const archive::Archive& bsa, size_t index) {
    const archive::Entry& entry = bsa.Entries()[index];
    const std::string ext = LowerExtensionOf(entry.name);
    if (ext == "tga") {
        if (IsExemptTgaPath(entry.Path())) return {};
        return {"TGA texture files are not supported."};
    }
    std::vector<uint8_t> content;
    std::string why;
    if (!bsa.Read(index, content, why)) return {"Not checked: " + why + "."};
    DdsHeader header;
    const std::string stop = ReadDdsHeader(content, header);
    if (!stop.empty()) return {stop};
    return CheckDdsHeader(header);
}

// An archive that cannot be opened is recorded in both issues and notChecked, and the scan moves
// on. Cancel is looked at after an archive's last texture, so an archive once begun is finished.
static void ScanArchives(const std::string& folder, LogFile& log, RunObserver& observer, ScanResult& result) {
    for (auto& listed : ListFilesWithPolicies(folder, {"*.bsa"}, true)) {
        const std::string& skip = !listed.failure.empty() ? listed.failure : listed.skipReason;
        if (!skip.empty()) continue;  // named by the loose listing's rules already, or not an archive to open
        ArchiveFile file;
        archive::Archive bsa;
        std::string why;
        // The archive is opened only once its file is, so `why` tells of the step that failed.
        // `file` is declared before `bsa` and therefore outlives it.
        if (!file.Open(listed.path, why, false) || !bsa.Open(file, why)) {
            result.issues[listed.path].push_back("Not checked: " + why + ".");
            result.notChecked.push_back(LogValue(listed.path) + ": " + why);
            continue;
        }
        // Holds indices into Entries(), which Read needs; collecting them first gives the log its
        // count before any check.
        std::vector<size_t> textures;
        for (size_t i = 0; i < bsa.Entries().size(); ++i) {
            const std::string ext = LowerExtensionOf(bsa.Entries()[i].name);
            if (ext == "dds" || ext == "tga") textures.push_back(i);
        }
        ++result.archivesScanned;
        log.WriteLogLine(logline::ScanArchive(listed.path, textures.size()));
        const std::string shownArchive = FileNameOf(listed.path);
        for (size_t k = 0; k < textures.size(); ++k) {
            const archive::Entry& entry = bsa.Entries()[textures[k]];
            // The percentage stays at 100 through this pass; only the text changes.
            observer.UpdateProgress(100.0f, Format("'%s: %s'...", LogValue(shownArchive).c_str(),
                                                   archive::DisplayPath(entry.Path()).c_str()));
            std::vector<std::string> issues = CheckArchivedTexture(bsa, textures[k]);
            ++result.archivedTexturesChecked;
            if (!issues.empty()) {
                // Archive and entry path together form the key, which keeps an entry's issues
                // apart from those of the archive itself.
                auto& list = result.issues[listed.path + ": " + entry.Path()];
                list.insert(list.end(), issues.begin(), issues.end());
            }
        }
        observer.Yield();
        if (!observer.NotCancelled()) {
            result.cancelled = true;
            return;
        }
    }
}

// A cancelled scan still builds, logs and returns the report for what was checked until then.
ScanResult ScanTextures(const std::string& folder, bool writeLog, RunObserver& observer, const ScanConfig& config) {
    ScanResult result;
    observer.StartProgress({});
    LogFile log;
    if (writeLog) log.Open(config.logPath);
    log.WriteLogLine(logline::ScanBanner());
    log.WriteLogLine(Format("[INFO] Folder: '%s'", LogValue(folder).c_str()));

    // What the walk could not list or examine, and the links it does not follow, are
    // reported as issues of their own: the scan cannot vouch for them.
    std::vector<std::string> files;
    for (auto& entry : ListFilesWithPolicies(folder, {"*.dds", "*.tga"}, true)) {
        const std::string& why = !entry.failure.empty() ? entry.failure : entry.skipReason;
        if (why.empty()) {
            files.push_back(std::move(entry.path));
            continue;
        }
        result.issues[entry.path].push_back("Not checked: " + why + ".");
        result.notChecked.push_back(LogValue(entry.path) + ": " + why);
    }
    const size_t n = files.size();
    result.filesFound = n;
    log.WriteLogLine(logline::ScanCount(n));

    // Guards against division by zero. The step is added before a file is checked: with 8 files it
    // is 12.5, and the third shows 37.5.
    const float step = n ? 100.0f / static_cast<float>(n) : 100.0f;
    float percent = 0;
    for (size_t k = 0; k < n; ++k) {
        const std::string& path = files[k];
        percent += step;
        observer.FileStarted(k, n, path);
        observer.UpdateProgress(percent, Format("'%s'...", LogValue(FileNameOf(path)).c_str()));
        std::vector<std::string> issues = CheckTextureFile(path);
        ++result.filesChecked;
        // False for an exempt TGA, which has no issues and so reaches the yield and cancel check
        // as a DDS does.
        const bool reportedTga = LowerExtensionOf(path) == "tga" && !issues.empty();
        if (!issues.empty()) {
            auto& list = result.issues[path];
            list.insert(list.end(), issues.begin(), issues.end());
        }
        // A TGA that was reported goes on to the next file without a yield or a cancel check.
        if (reportedTga) continue;
        observer.Yield();
        if (!observer.NotCancelled()) {
            result.cancelled = true;
            break;
        }
    }
    if (!result.cancelled) ScanArchives(folder, log, observer, result);
    log.WriteLogLine(logline::ScanFinished());

    for (const auto& [path, messages] : result.issues) {
        result.report.push_back(LogValue(path));
        for (const auto& message : messages) result.report.push_back("- " + message);
    }
    for (const auto& line : result.report) log.WriteLogLine(line);
    if (result.report.empty()) log.WriteLogLine(logline::ScanFoundNothing());
    log.Close();
    // Without writeLog the log was not opened, so its state must not count as a failure.
    result.logFailed = writeLog && log.Failed();
    observer.EndProgress(result.logFailed ? kLogFailedMessage : "");
    return result;
}

// The issue count is of paths, not messages, and includes what could not be checked, so it can
// exceed the textures scanned. With 12 loose and 30 archived textures the text begins "42 textures
// scanned (30 inside archives)".
std::string ScanTotalsText(const std::string& folder, const ScanResult& result) {
    const size_t scanned = result.filesChecked + result.archivedTexturesChecked;
    if (result.filesFound == 0 && result.archivesScanned == 0 && result.notChecked.empty())
        return "No texture files (*.dds, *.tga) found in '" + LogValue(folder) + "'";
    std::string text = Format("%zu %s scanned", scanned, scanned == 1 ? "texture" : "textures");
    if (result.archivedTexturesChecked) text += Format(" (%zu inside archives)", result.archivedTexturesChecked);
    return text + Format(", %zu with issues", result.issues.size());
}

}  // namespace kelvane
