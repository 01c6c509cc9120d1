// The per-shape clean-up decisions the conversion takes while it rebuilds a shape:
// vertex colours, model-space normals, parallax, the eye-data flag, the keep marker, and
// strips inside skin partitions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "geometry/Math.h"
#include "nif/Document.h"
#include "optimize/Convert.h"

namespace kelvane {

class NiShape;
class BSTriShape;

/// Appends `name` to `list` unless it is there already.
void AddOnce(std::vector<std::string>& list, const std::string& name);

/// Decides whether the rebuilt shape keeps `colors`. All-white (or none) colours go unless
/// the shader forces them (bit 29 of shader flags 2 on a lighting or effect shader); going
/// clears the shader's vertex-colour and vertex-alpha bits and lists the shape.
bool KeepVertexColors(NifDocument& doc, const NiShape& shape, std::span<const Color4> colors,
                      OptimizeResult& result, const std::string& name);

/// One colour component as a packed byte: clamped to 0..1, 255 for 1, else floor(c * 256).
uint8_t ColorComponentToByte(float c);

/// True when the shape's lighting shader uses model-space normals: the rebuilt shape then
/// gets no normals (listed when the source had some).
bool DropModelSpaceNormals(NifDocument& doc, const NiShape& shape, bool sourceHasNormals, OptimizeResult& result,
                           const std::string& name);

/// With `removeParallax`: a parallax lighting shader becomes a default one.
void RemoveParallax(NifDocument& doc, const NiShape& shape, OptimizeResult& result, const std::string& name);

/// Bit 17 of shader flags 1 on the shape's lighting or effect shader.
bool ShaderWantsEyeData(NifDocument& doc, const NiShape& shape);

/// For each keep marker among the new shape's extra data, fills its particle data from the
/// source geometry (positions, normals when they match, triangles).
void ApplyOptimizeKeep(NifDocument& doc, BSTriShape& shape, std::span<const Vector3> positions,
                       const std::vector<Vector3>* normals, std::span<const Triangle> triangles);

/// Turns the strips of the shape's skin partitions into triangle lists. Answers whether
/// any partition changed.
bool TriangulatePartitions(NifDocument& doc, const NiShape& shape);

}  // namespace kelvane
