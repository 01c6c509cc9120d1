// Recomputed normals (angle limit, seam smoothing) and the tangent frames that follow.
#pragma once

#include "nif/Document.h"
#include "nif/Shape.h"

namespace kelvane {

/// Recomputes the shape's normals from its triangles (area weighted) and, with
/// `smoothSeams`, merges the normals of vertices that share a position (a UV seam) when
/// they are less than `maxAngleDegrees` apart. A legacy triangle or strip shape passes the
/// call to its data block (data without normals is left alone), a packed shape computes
/// its own. A shape with a model-space normal map in a Skyrim file is left unchanged.
void CalcShapeNormals(NifDocument& doc, NiShape& shape, float maxAngleDegrees, bool smoothSeams);
/// Recomputes the shape's tangents and bitangents from its normals and UVs (nothing
/// without both), dispatched the same way.
void CalcShapeTangents(NifDocument& doc, NiShape& shape);

}  // namespace kelvane
