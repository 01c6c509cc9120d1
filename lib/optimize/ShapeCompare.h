// Comparing two captures of shapes field by field, with the tolerances the file forms allow
// (exact full floats, half a step for half floats, byte rounding for unit vectors).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "optimize/ShapeCapture.h"

namespace kelvane {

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
