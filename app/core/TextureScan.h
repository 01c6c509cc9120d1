// The texture scan: lists the DDS and TGA textures under a folder that the Special
// Edition is likely to reject. Reads DDS headers only and changes no file.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/Progress.h"

namespace kelvane {

struct DdsPixelFormat {
    uint32_t size = 0, flags = 0, fourCC = 0, rgbBitCount = 0;
    uint32_t rBitMask = 0, gBitMask = 0, bBitMask = 0, aBitMask = 0;
    friend bool operator==(const DdsPixelFormat&, const DdsPixelFormat&) = default;
};

/// The fields of a DDS file's start that the scan looks at (the 124-byte header after the
/// magic, and the DX10 extension when the pixel format announces one).
struct DdsHeader {
    uint32_t headerSize = 0, flags = 0, height = 0, width = 0, pitchOrLinearSize = 0, depth = 0, mipMapCount = 0;
    DdsPixelFormat pixelFormat;
    uint32_t caps = 0, caps2 = 0, caps3 = 0, caps4 = 0;
    bool hasDx10 = false;
    uint32_t dxgiFormat = 0, resourceDimension = 0, miscFlag = 0, arraySize = 0, miscFlags2 = 0;
};

/// Reads a DDS header from the first bytes of a file (148 are enough). Answers the issue
/// that stops the checks ("Not a DDS file.", "File is too short for a DDS header.") or an
/// empty text when `header` was filled.
std::string ReadDdsHeader(std::span<const uint8_t> bytes, DdsHeader& header);

/// The issues of one DDS header, in the order they are checked.
std::vector<std::string> CheckDdsHeader(const DdsHeader& header);

/// The issues of one texture file as the scan records them. `path` names a file with the
/// "dds" or "tga" extension (any case).
std::vector<std::string> CheckTextureFile(const std::string& path);

struct ScanConfig {
    /// The log's file name; relative names land in the working directory.
    std::string logPath = "Kelvane (Texture Scan).txt";
};

struct ScanResult {
    size_t filesFound = 0;
    size_t filesChecked = 0;
    bool cancelled = false;
    bool logFailed = false;
    /// Issue messages per path, paths in byte order.
    std::map<std::string, std::vector<std::string>> issues;
    /// What could not be checked (a folder that cannot be listed, an entry that cannot be
    /// examined, a link not followed, a special file): "PATH: reason", also in `issues`.
    std::vector<std::string> notChecked;
    /// The report as logged: each path, then "- message" lines. Empty when nothing was found.
    std::vector<std::string> report;
};

/// Runs the scan over `folder` and its sub-folders. The caller shows the report (or the
/// "No issues were detected." message) when the result comes back.
ScanResult ScanTextures(const std::string& folder, bool writeLog, RunObserver& observer, const ScanConfig& config = {});

}  // namespace kelvane
