// Whether a mesh is a head part (a head, its hair, eyes, brows, ears or mouth), which the
// Special Edition wants as dynamic shapes, decided from what the file and its path show.
#pragma once

#include <string>
#include <string_view>

#include "nif/Document.h"

namespace kelvane {

/// A head part found, and why; `reason` is empty when the file is not one.
struct HeadPartVerdict {
    bool headPart = false;
    std::string reason;  ///< e.g. "face tint shader on shape 'MaleHead'"
};

/// Looks at the file's path (a face-generation geometry folder) and then at its shapes: a
/// face or hair tint shader, an eye shader, or skin partitions for the head-part body slots
/// (head, hair, long hair, ears, decapitated head, neck). Bodies, hands, feet, circlets,
/// helmets, creatures and statics show none of these. `path` may be empty.
HeadPartVerdict DetectHeadPart(const NifDocument& doc, std::string_view path);

/// True when the path runs through a face-generation geometry folder
/// ("facegendata/facegeom", either slash, any case).
bool IsFaceGenGeometryPath(std::string_view path);

}  // namespace kelvane
