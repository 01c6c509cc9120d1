// Recomputed normals (angle limit, seam smoothing) and the tangent frames that follow.
#pragma once

#include "nif/Document.h"
#include "nif/Shape.h"

namespace kelvane {

/// Recomputes the shape's normals, smoothing across edges up to `maxAngleDegrees` and,
/// with `smoothSeams`, across vertices that share a position on a UV seam.
void CalcShapeNormals(NifDocument& doc, NiShape& shape, float maxAngleDegrees, bool smoothSeams);
/// Recomputes the shape's tangents and bitangents from its normals and UVs.
void CalcShapeTangents(NifDocument& doc, NiShape& shape);

}  // namespace kelvane
