// The texture paths a mesh names, and rewriting a mesh with some of them replaced while
// every other byte stays as it was read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nif/Document.h"

namespace kelvane {

/// Every texture path the document's blocks hold, as stored: shader texture sets, effect
/// and sky shaders, and the older shaders that name one file.
std::vector<std::string*> TexturePathsOf(NifDocument& doc);

struct RetargetResult {
    bool changed = false;
    std::vector<uint8_t> bytes;  ///< the new file, when changed
    std::vector<std::pair<std::string, std::string>> replaced;  ///< old and new path, in block order
    std::string error;  ///< why the mesh cannot be rewritten; empty when it was or need not be
};

/// Replaces each texture path of the mesh for which `newPath` answers a path. The mesh is
/// loaded as read and must be written back byte for byte before anything is changed, so
/// the new file differs from the old one only in the paths replaced; the new bytes are read
/// again and must name exactly the expected paths.
RetargetResult RetargetTexturePaths(std::span<const uint8_t> bytes, bool terrainFile,
                                    const std::function<std::optional<std::string>(const std::string&)>& newPath);

}  // namespace kelvane
