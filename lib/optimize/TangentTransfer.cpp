/*
 * Carries per-vertex tangent frames between the two geometry forms. The StoredTangents overloads
 * read a legacy data block or a packed shape into a TangentFrames, and the PutTangents overloads
 * write one into either form. A reader whose checks fail answers empty frames, which the writers
 * then refuse. Both writers finish their checks before the first change, so a refused target is
 * untouched.
 */
#include "optimize/TangentTransfer.h"

namespace kelvane {

TangentFrames StoredTangents(const NiGeometryData& data) {
    TangentFrames f;
    const size_t n = data.numVertices;
    if (n == 0 || !data.hasNormals || !(data.vectorFlags & VectorFlags::kTangentMask)) return f;
    if (data.vertices.size() != n || data.normals.size() != n || data.tangents.size() != n ||
        data.bitangents.size() != n)
        return f;
    f.tangents = data.tangents;
    f.bitangents = data.bitangents;
    return f;
}

TangentFrames StoredTangents(const BSTriShape& shape) {
    TangentFrames f;
    const size_t n = shape.GetNumVertices();
    if (n == 0 || !shape.HasNormals() || !shape.HasTangents() || shape.vertexData.size() != n) return f;
    f.tangents.reserve(n);
    f.bitangents.reserve(n);
    for (const PackedVertex& v : shape.vertexData) {
        // The record keeps the bitangent's x as a float and the other five components as bytes, so
        // only that x skips the byte conversion.
        f.tangents.push_back({ByteToUnit(v.tangent[0]), ByteToUnit(v.tangent[1]), ByteToUnit(v.tangent[2])});
        f.bitangents.push_back({v.bitangentX, ByteToUnit(v.bitangentY), ByteToUnit(v.bitangentZ)});
    }
    return f;
}

bool TangentsFit(const TangentFrames& frames, size_t numVertices, bool hasNormals) {
    return !frames.Empty() && hasNormals && frames.tangents.size() == numVertices &&
           frames.bitangents.size() == numVertices;
}

bool PutTangents(BSTriShape& shape, const TangentFrames& frames) {
    const size_t n = shape.GetNumVertices();
    // TangentsFit compares the frames with the vertex count alone; the record count is checked
    // here because the loop indexes vertexData up to n.
    if (shape.vertexData.size() != n || !TangentsFit(frames, n, shape.HasNormals())) return false;
    shape.SetTangents(true);
    for (size_t i = 0; i < n; ++i) {
        PackedVertex& v = shape.vertexData[i];
        const Vector3& t = frames.tangents[i];
        const Vector3& b = frames.bitangents[i];
        v.tangent = {UnitToByte(t.x), UnitToByte(t.y), UnitToByte(t.z)};
        v.bitangentX = b.x;
        v.bitangentY = UnitToByte(b.y);
        v.bitangentZ = UnitToByte(b.z);
    }
    // The unrounded floats are kept too, since the bytes above hold them only coarsely.
    shape.rawTangents = frames.tangents;
    shape.rawBitangents = frames.bitangents;
    return true;
}

bool PutTangents(NiGeometryData& data, const TangentFrames& frames) {
    const size_t n = data.numVertices;
    if (frames.Empty() || !data.hasNormals || data.normals.size() != n || frames.tangents.size() != n ||
        frames.bitangents.size() != n)
        return false;
    data.vectorFlags |= VectorFlags::kTangent;
    data.tangents = frames.tangents;
    data.bitangents = frames.bitangents;
    return true;
}

}  // namespace kelvane
