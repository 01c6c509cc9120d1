// The texture scan: lists the DDS and TGA textures under a folder that the Special
// Edition is likely to reject. Reads DDS headers only and changes no file.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "texture/Dds.h"

namespace kelvane {

/// Face tints, face-generation and LOD-generation textures are TGA by design: a path with
/// "facetint", "facegen" or "lodgen" anywhere in it (any case).
bool IsExemptTgaPath(const std::string& path);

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
    /// Archives (*.bsa) under the folder whose textures were checked, and those textures.
    /// An archived texture is named "ARCHIVE-PATH: textures\\x.dds" in `issues`.
    size_t archivesScanned = 0;
    size_t archivedTexturesChecked = 0;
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

/// The line of totals that ends a scan of `folder` (without the time): "N textures scanned,
/// K with issues", the archived ones counted too and named ("(M inside archives)"), or that
/// no texture was found, loose or archived.
std::string ScanTotalsText(const std::string& folder, const ScanResult& result);

}  // namespace kelvane
