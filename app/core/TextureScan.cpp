#include "core/TextureScan.h"

#include <cerrno>
#include <cstring>

#include "core/FileList.h"
#include "core/LogFile.h"
#include "core/Platform.h"
#include "optimize/Options.h"

namespace kelvane {
namespace {

constexpr size_t kMagicSize = 4, kHeaderSize = 124, kDx10Size = 20;
constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
constexpr uint32_t kFourCC = 0x4, kRgb = 0x40, kRgbAlpha = 0x41, kLuminance = 0x20000, kBumpDuDv = 0x80000;
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr DdsPixelFormat kDx10Format{32, kFourCC, MakeFourCC('D', 'X', '1', '0'), 0, 0, 0, 0, 0};

struct LegacyFormat {
    DdsPixelFormat format;
    const char* message;
};
constexpr LegacyFormat kLegacyFormats[] = {
    {{32, kRgb, 0, 32, 0x0000FFFF, 0xFFFF0000, 0, 0}, "Use a compressed format (currently G16R16)."},
    {{32, kRgb, 0, 16, 0xF800, 0x07E0, 0x001F, 0},
     "Use a compressed format such as DXT1/BC1 or BC7 (currently R5G6B5)."},
    {{32, kRgbAlpha, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
     "Use a compressed format such as DXT5/BC3 or BC7 (currently A1R5G5B5)."},
    {{32, kRgbAlpha, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
     "Use a compressed format such as DXT5/BC3 or BC7 (currently A4R4G4B4)."},
    {{32, kLuminance, 0, 8, 0xFF, 0, 0, 0}, "Use a compressed format or R8 (currently L8)."},
    {{32, kLuminance, 0, 16, 0xFFFF, 0, 0, 0}, "Use a compressed format (currently L16)."},
    {{32, kBumpDuDv, 0, 32, 0x0000FFFF, 0xFFFF0000, 0, 0}, "Use a compressed format (currently V16U16)."},
};

constexpr const char* kNotOpened = "File could not be opened.";
constexpr const char* kNotDds = "Not a DDS file.";
constexpr const char* kTooShort = "File is too short for a DDS header.";

uint32_t Word(std::span<const uint8_t> bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;  // DDS is little-endian, as is every platform the program builds for
}

/// Face tints, face-gen and LOD-gen textures are TGA by design.
bool IsExemptTgaPath(const std::string& lowerPath) {
    for (const char* exempt : {"facetint", "facegen", "lodgen"})
        if (lowerPath.find(exempt) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string ReadDdsHeader(std::span<const uint8_t> bytes, DdsHeader& h) {
    if (bytes.size() < kMagicSize) return kTooShort;
    if (Word(bytes, 0) != kDdsMagic) return kNotDds;
    if (bytes.size() < kMagicSize + kHeaderSize) return kTooShort;
    uint32_t* fields[] = {&h.headerSize, &h.flags, &h.height, &h.width, &h.pitchOrLinearSize, &h.depth, &h.mipMapCount};
    size_t at = 4;
    for (uint32_t* f : fields) {
        *f = Word(bytes, at);
        at += 4;
    }
    at += 11 * 4;  // reserved
    DdsPixelFormat& pf = h.pixelFormat;
    for (uint32_t* f :
         {&pf.size, &pf.flags, &pf.fourCC, &pf.rgbBitCount, &pf.rBitMask, &pf.gBitMask, &pf.bBitMask, &pf.aBitMask}) {
        *f = Word(bytes, at);
        at += 4;
    }
    for (uint32_t* f : {&h.caps, &h.caps2, &h.caps3, &h.caps4}) {
        *f = Word(bytes, at);
        at += 4;
    }
    h.hasDx10 = pf == kDx10Format;
    if (h.hasDx10) {
        if (bytes.size() < kMagicSize + kHeaderSize + kDx10Size) return kTooShort;
        at = kMagicSize + kHeaderSize;
        for (uint32_t* f : {&h.dxgiFormat, &h.resourceDimension, &h.miscFlag, &h.arraySize, &h.miscFlags2}) {
            *f = Word(bytes, at);
            at += 4;
        }
    }
    return {};
}

std::vector<std::string> CheckDdsHeader(const DdsHeader& h) {
    std::vector<std::string> issues;
    if (h.width > 4 && h.height > 4 && (h.width % 4 != 0 || h.height % 4 != 0))
        issues.push_back(Format("Dimensions must be divisible by 4 (currently %ux%u).", h.width, h.height));
    if ((h.caps2 & 0x200) && h.pixelFormat.fourCC == 0 && h.pixelFormat.rgbBitCount != 32)
        issues.emplace_back("Uncompressed cubemaps require an alpha channel, use ARGB8 or DXT1/BC1.");
    for (const auto& legacy : kLegacyFormats) {
        if (h.pixelFormat == legacy.format) {
            issues.emplace_back(legacy.message);
            break;
        }
    }
    return issues;
}

std::vector<std::string> CheckTextureFile(const std::string& path) {
    const std::string ext = LowerExtensionOf(path);
    if (ext == "tga") {
        if (IsExemptTgaPath(AsciiLower(path))) return {};
        return {"TGA texture files are not supported."};
    }
    uint8_t head[kMagicSize + kHeaderSize + kDx10Size];
    const long got = ReadFileStart(path, head, sizeof head);
    if (got < 0) return {kNotOpened};
    DdsHeader header;
    const std::string stop = ReadDdsHeader({head, static_cast<size_t>(got)}, header);
    if (!stop.empty()) return {stop};
    return CheckDdsHeader(header);
}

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

    const float step = n ? 100.0f / static_cast<float>(n) : 100.0f;
    float percent = 0;
    for (size_t k = 0; k < n; ++k) {
        const std::string& path = files[k];
        percent += step;
        observer.FileStarted(k, n, path);
        observer.UpdateProgress(percent, Format("'%s'...", LogValue(FileNameOf(path)).c_str()));
        std::vector<std::string> issues = CheckTextureFile(path);
        ++result.filesChecked;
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
    log.WriteLogLine(logline::ScanFinished());

    for (const auto& [path, messages] : result.issues) {
        result.report.push_back(LogValue(path));
        for (const auto& message : messages) result.report.push_back("- " + message);
    }
    for (const auto& line : result.report) log.WriteLogLine(line);
    if (result.report.empty()) log.WriteLogLine(logline::ScanFoundNothing());
    log.Close();
    result.logFailed = writeLog && log.Failed();
    observer.EndProgress(result.logFailed ? kLogFailedMessage : "");
    return result;
}

}  // namespace kelvane
