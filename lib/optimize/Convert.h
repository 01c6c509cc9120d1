// Conversion of a loaded document between the old Skyrim edition (stream 83) and the
// Special Edition (stream 100), with the clean-up decisions taken on the way.
#pragma once

#include <string>
#include <vector>

#include "nif/Document.h"

namespace kelvane {

struct OptimizeOptions {
    /// File version 0x14020007, user 12, stream 100 (Special Edition) or 83 (old edition).
    /// Without a chosen target the file version stays 0xFFFFFFFF.
    NiFileVersion targetVersion;
    bool headParts = false;       ///< build BSDynamicTriShape instead of BSTriShape
    bool removeParallax = false;  ///< turn parallax lighting shaders into default ones
    bool calcBounds = false;      ///< skinned shapes keep the sphere computed from their vertices
};

struct OptimizeResult {
    bool versionMismatch = false;
    bool dupesMadeUnique = false;
    std::vector<std::string> shapesVColorsRemoved;
    std::vector<std::string> shapesNormalsRemoved;
    std::vector<std::string> shapesPartitionsTriangulated;
    std::vector<std::string> shapesTangentsAdded;
    std::vector<std::string> shapesParallaxRemoved;
    /// Shapes that could not be converted; when not empty the file must not be saved.
    std::vector<std::string> shapesFailed;

    void Clear() { *this = OptimizeResult(); }
    bool Failed() const { return !shapesFailed.empty(); }
};

/// Rewrites `doc` in place for `options.targetVersion` and reports what it did.
void ConvertForTarget(NifDocument& doc, OptimizeResult& result, const OptimizeOptions& options);

}  // namespace kelvane
