// Conversion of a loaded document between the old Skyrim edition (stream 83) and the
// Special Edition (stream 100), with the clean-up passes run on every shape on the way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nif/Document.h"
#include "optimize/Options.h"

namespace kelvane {

/// The shapes one clean-up pass (or build step) changed, by the pass's id.
struct PassShapes {
    std::string pass;
    std::vector<std::string> shapes;
};

struct OptimizeResult {
    bool versionMismatch = false;
    /// With versionMismatch: the edition the run converts from, as the log names it.
    std::string_view expectedSource;
    /// A block of a type Kelvane cannot read ("block 3 (BSFooData)"): its layout may differ
    /// between the editions, so the file is not converted.
    std::string unreadableBlock;
    bool dupesMadeUnique = false;
    /// A Special Edition file taken for a head part had plain shapes and was rebuilt with
    /// dynamic ones.
    bool rebuiltAsHeadPart = false;
    /// In the order the passes first reported; each shape once per pass.
    std::vector<PassShapes> passes;
    /// Shapes that could not be converted; when not empty the file must not be saved.
    std::vector<std::string> shapesFailed;

    void Clear() { *this = OptimizeResult(); }
    bool Failed() const { return !shapesFailed.empty() || !unreadableBlock.empty(); }
    /// Lists `shape` under `pass` unless it is there already.
    void Report(std::string_view pass, const std::string& shape);
    /// The shapes listed under `pass`; empty when it reported none.
    const std::vector<std::string>& Shapes(std::string_view pass) const;
};

/// Rewrites `doc` in place for `options.TargetVersion()` and reports what it did. Of the
/// options, the target, the head-part choice (automatic: from the content alone; the road
/// decides with the file's path too) and those the clean-up passes name are used.
void ConvertForTarget(NifDocument& doc, OptimizeResult& result, const OptimizerOptions& options);

}  // namespace kelvane
