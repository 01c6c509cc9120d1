// The geometry of a document's shapes in one form for both shape families, as the game sees it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "geometry/Math.h"
#include "nif/Document.h"
#include "optimize/ShapeProperties.h"

namespace kelvane {

/// One shape as the game sees it.
struct ShapeGeometry {
    std::string name;
    std::string type;
    uint32_t numVertices = 0;
    /// How the file stores them: half floats (positions, UVs, weights) and bytes (normals,
    /// tangents) allow rounding; full floats allow none.
    bool halfPositions = false, halfUVs = false, halfWeights = false, byteVectors = false;
    std::vector<Vector3> positions, normals, tangents, bitangents;
    std::vector<Vector2> uvs;
    std::vector<Color4> colors;
    /// The shader takes its normals from a model-space map: vertex normals and tangents
    /// then mean nothing, and a side without them loses nothing.
    bool modelSpaceNormals = false;
    /// Whether the shape has tangent frames (kept even when the vectors are not captured).
    bool hasTangents = false;
    /// The triangles, each as the number CornersKey gives (corners as stored), in the
    /// shape's order; they are compared as a set of triangles (whichever corner each
    /// list starts a triangle with).
    std::vector<uint64_t> triangles;
    bool skinned = false;
    /// Bone node names, sorted.
    std::vector<std::string> bones;
    /// Per vertex, the heaviest four usable influences (index into `bones`, weight) scaled
    /// to sum to one, in bone order.
    struct Influence {
        uint16_t bone = 0;
        float weight = 0.0f;
    };
    struct VertexWeights {
        std::array<Influence, 4> list{};
        uint8_t count = 0;
    };
    std::vector<VertexWeights> weights;
    /// Every partition triangle (shape indices, corners as stored) with its partition's
    /// body part (0xFFFF without body parts) as one key, in partition order; compared as
    /// a set like `triangles`.
    std::vector<uint64_t> partitionTriangles;
    /// The distinct body parts the skin instance lists, sorted.
    std::vector<int32_t> bodyParts;
};

/// A triangle's corners as one number, 16 bits each, in their order.
inline uint64_t CornersKey(const Triangle& t) { return (uint64_t{t.p1} << 32) | (uint64_t{t.p2} << 16) | t.p3; }

/// A triangle as one number: corners rotated so the smallest comes first, 16 bits each
/// (two keys are equal when the triangles are, whichever corner each starts with).
inline uint64_t TriangleKey(const Triangle& t) { return CornersKey(t.Turned()); }

struct CaptureOptions {
    /// Tangent and bitangent vectors; without, only `hasTangents` is set.
    bool tangents = true;
    /// The bytes `doc` was loaded from, when given: packed shapes' vertex attributes
    /// (positions, UVs, normals, tangent frames, skin weights and bones; not colours) are
    /// taken from them as they hold them (ReadRecordsFromBytes), not as the block reader
    /// decoded them.
    std::span<const uint8_t> bytes;
    /// When given, receives each shape's properties (ShapeProperties.h), measured from the
    /// same lists.
    std::vector<ShapeProperties>* properties = nullptr;
    MeasureOptions measure;
};

/// Every shape of `doc`, in block order.
std::vector<ShapeGeometry> CaptureShapes(NifDocument& doc, const CaptureOptions& options = {});
/// The same into `out`, whose shapes' lists are reused (a caller capturing file after
/// file keeps one such list).
void CaptureShapes(NifDocument& doc, std::vector<ShapeGeometry>& out, const CaptureOptions& options = {});

}  // namespace kelvane
