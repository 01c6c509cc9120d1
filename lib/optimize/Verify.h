// Verification of a save: the new bytes are loaded again and compared with the input as
// it was read, on everything the conversion and the clean-up promise to keep, before the
// bytes may replace a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nif/Document.h"
#include "optimize/Compare.h"
#include "optimize/Convert.h"
#include "optimize/ShapeProperties.h"

namespace kelvane {

/// The input's shapes, taken right after the load and before any pass.
struct VerifySnapshot {
    std::vector<ShapeGeometry> shapes;
    /// Each shape's name as the conversion makes duplicate names unique.
    std::vector<std::string> uniqueNames;
    /// Each shape's surface and skin properties as the input shows them (the packed
    /// shapes' from the bytes' own view when the bytes were given).
    std::vector<ShapeProperties> properties;
    bool terrainFile = false;
};

/// Captures `doc` as loaded (from `bytes`, when given: its packed records are then also
/// measured as the bytes hold them). The document is left as it was (the names a
/// conversion would give are worked out on it and put back).
VerifySnapshot CaptureForVerify(NifDocument& doc, std::span<const uint8_t> bytes = {});

/// What the passes did on purpose, as they reported it.
struct IntendedChanges {
    bool converted = false;  ///< the conversion rebuilt the shapes (it did not refuse the versions)
    bool forward = false;  ///< to the Special Edition
    bool headParts = false;  ///< converted shapes were built dynamic
    /// A Special Edition head part with plain shapes went to the old form and back with
    /// dynamic ones; the first leg's reports are not kept, so colours and normals it may
    /// have dropped are judged as a user comparing the files would.
    bool rebuiltAsHeadPart = false;
    bool namesMadeUnique = false;
    bool normalsRecomputed = false;  ///< normals were smoothed
    std::vector<std::string> normalsDropped, colorsDropped, tangentsAdded;
};

/// The intended changes of a file's road under `options` (with the head-part choice made
/// for the file): the conversion's, as reported in `result`, then the normals pass when
/// the options smooth normals.
IntendedChanges IntendedChangesOf(const OptimizeResult& result, const OptimizerOptions& options);

struct VerifyResult {
    bool ok = false;
    /// "shape 'X' positions", "the new bytes do not load", ...: what disagreed first.
    std::string failure;
    Comparison comparison;
};

/// Loads `newBytes` and compares their shapes with `before`, allowing what `intended`
/// says the passes changed; then measures the new shapes' surface and skin properties
/// (packed records as the bytes hold them, not as the block reader decodes them) and
/// refuses a shape that breaks one more often than the input did ("shape 'X' bitangent
/// on normal x tangent"): a layout fault the reader and the writer share shows there.
VerifyResult VerifySave(const VerifySnapshot& before, std::span<const uint8_t> newBytes,
                        const IntendedChanges& intended);
/// The same, taking the snapshot's shapes instead of copying them (the road's check is
/// the snapshot's last use).
VerifyResult VerifySave(VerifySnapshot&& before, std::span<const uint8_t> newBytes, const IntendedChanges& intended);

}  // namespace kelvane
