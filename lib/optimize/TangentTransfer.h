// The tangent space a shape already carries, taken over when it is rebuilt in the other
// edition's form, so that normal maps baked against it keep lighting as they were made.
#pragma once

#include <vector>

#include "nif/Geometry.h"
#include "nif/Shapes.h"

namespace kelvane {

/// One frame per vertex, in the roles both editions give them: `tangents` run along the
/// texture's V direction (dP/dv) and `bitangents` along U (dP/du). The legacy data's
/// tangent and bitangent lists and the packed vertex's tangent bytes and bitangent
/// (x float, y and z bytes) hold the same vectors.
struct TangentFrames {
    std::vector<Vector3> tangents;
    std::vector<Vector3> bitangents;

    bool Empty() const { return tangents.empty(); }
};

/// The frames stored in a legacy data block; empty unless it has normals, a tangent flag
/// and tangent, bitangent and vertex lists of one length.
TangentFrames StoredTangents(const NiGeometryData& data);
/// The frames stored in a packed shape's vertex records; empty unless the shape has
/// normals and tangents and a record for every vertex.
TangentFrames StoredTangents(const BSTriShape& shape);

/// Writes `frames` into a rebuilt shape that has normals and exactly as many vertices as
/// there are frames, and switches its tangents on; answers whether it did. Anything else
/// leaves the shape as it is (with whatever tangents it computed).
bool PutTangents(BSTriShape& shape, const TangentFrames& frames);
/// Whether PutTangents takes `frames` for a packed shape of `numVertices` records with or
/// without normals (so a shape about to take them need not compute its own).
bool TangentsFit(const TangentFrames& frames, size_t numVertices, bool hasNormals);
bool PutTangents(NiGeometryData& data, const TangentFrames& frames);

}  // namespace kelvane
