// The geometry of a document's shapes in one form for both shape families, and the
// comparison of two such snapshots field by field with the tolerances the file forms
// allow (exact full floats, half a step for half floats, byte rounding for unit vectors).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/Math.h"
#include "nif/Document.h"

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
    /// The triangles, each as the key TriangleKey gives (smallest corner first, winding
    /// kept), in the shape's order; they are compared as a set.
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
    /// Every partition triangle (shape indices) with its partition's body part (0xFFFF
    /// without body parts) as one key, in partition order; compared as a set.
    std::vector<uint64_t> partitionTriangles;
    /// The distinct body parts the skin instance lists, sorted.
    std::vector<int32_t> bodyParts;
};

/// A triangle as one number: corners rotated so the smallest comes first, 16 bits each.
inline uint64_t TriangleKey(const Triangle& t) {
    const Triangle r = t.Turned();
    return (uint64_t{r.p1} << 32) | (uint64_t{r.p2} << 16) | r.p3;
}

struct CaptureOptions {
    /// Tangent and bitangent vectors; without, only `hasTangents` is set.
    bool tangents = true;
};

/// Every shape of `doc`, in block order.
std::vector<ShapeGeometry> CaptureShapes(NifDocument& doc, const CaptureOptions& options = {});
/// The same into `out`, whose shapes' lists are reused (a caller capturing file after
/// file keeps one such list).
void CaptureShapes(NifDocument& doc, std::vector<ShapeGeometry>& out, const CaptureOptions& options = {});

/// The largest difference found in one field, against what the file forms allow (the
/// tolerance may depend on the value, as a half float's step does: `tolerance` is the
/// largest one used, `beyond` counts the values past their own).
struct FieldDifference {
    std::string field;
    double largest = 0.0;
    double tolerance = 0.0;
    size_t beyond = 0;
    /// False for a field shown only for information.
    bool judged = true;
    bool Within() const { return !judged || beyond == 0; }
};

struct ShapeComparison {
    std::string name;
    std::vector<FieldDifference> fields;
    bool Within() const;
    /// The first field beyond its tolerance, or null.
    const FieldDifference* FirstBeyond() const;
};

/// How two shapes are judged.
struct CompareRules {
    /// As a user compares two files: colours that are all white count the same as none
    /// (white is what a shape without colours shows), and a shape whose shader takes its
    /// normals from a model-space map may lack vertex normals on either side.
    bool lenient = true;
    /// Tangent frames are judged like normals; a pass that computed them afresh (smoothing,
    /// tangents added) leaves them shown only. A second side that has normals but lost
    /// the first side's tangents is always a difference.
    bool judgeTangents = true;
    /// What the passes reported doing to this shape on purpose (verification): the second
    /// side must show exactly that.
    bool normalsDropped = false;  ///< model-space map: no normals, no tangents
    bool normalsRecomputed = false;  ///< smoothing: normals present where they were, not compared
    bool colorsDropped = false;  ///< all-white colours dropped
    bool tangentsAdded = false;  ///< tangents computed where there were none
    /// The types the second side may have; empty: the type is not compared.
    std::vector<std::string> types;
};

struct Comparison {
    std::vector<std::string> missing;  ///< shapes of the first side the second lacks
    std::vector<std::string> extra;  ///< shapes only the second side has
    std::vector<ShapeComparison> shapes;
    bool Within() const;
    /// "shape 'X' positions" for the first disagreement, empty when everything agrees.
    std::string FirstFailure() const;
};

/// Compares one shape field by field.
ShapeComparison CompareShape(const ShapeGeometry& a, const ShapeGeometry& b, const CompareRules& rules = {});

/// For each shape of `a`, the index of its partner in `b` (`b.size()` for none): same
/// name, the k-th of a name with the k-th, preferring one with the same vertex and
/// triangle counts (shapes of one name may change order).
std::vector<size_t> PairShapes(const std::vector<ShapeGeometry>& a, const std::vector<ShapeGeometry>& b);

/// Pairs the shapes by name (the k-th of a name with the k-th) and compares each pair.
/// `a` is the original: fields the second side gained (UVs, tangents) are no difference.
Comparison CompareShapes(const std::vector<ShapeGeometry>& a, const std::vector<ShapeGeometry>& b,
                         const CompareRules& rules = {});

/// Angle in degrees below which two unit vectors stored as bytes count as equal: a byte
/// holds a component to within 1/255, a tilt of at most about 0.4 degrees each way. A
/// vector much shorter than one is allowed the wider tilt its rounding gives it.
inline constexpr double kByteVectorDegrees = 0.8;
/// Weights stored as full floats.
inline constexpr double kFloatWeightTolerance = 1.0 / 65535.0;

}  // namespace kelvane
