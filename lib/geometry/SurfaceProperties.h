// What a surface's vertex data must satisfy when it was read with the right layout,
// whoever wrote it: unit normals and tangent frames, square to each other, the bitangent
// on the line of normal x tangent with one handedness per triangle, the tangent along the
// texture's V and the bitangent along its U, finite texture coordinates, triangle corners
// below the vertex count and few degenerate triangles. A reader that takes a byte from
// the wrong slot, or a component with the wrong sign, breaks these on files it did not
// write, so they hold against a reader and a writer that share a mistake.
#pragma once

#include <cstdint>
#include <span>

#include "geometry/Math.h"

namespace kelvane {

/// How many elements a property was checked on, and how many broke it.
struct PropertyCount {
    uint32_t checked = 0;
    uint32_t failed = 0;
    double FailedShare() const { return checked ? static_cast<double>(failed) / checked : 0.0; }
    void Add(bool ok) {
        ++checked;
        failed += ok ? 0u : 1u;
    }
    PropertyCount& operator+=(const PropertyCount& o) {
        checked += o.checked;
        failed += o.failed;
        return *this;
    }
};

/// The surface properties, in the order they are reported.
enum class SurfaceProperty : uint8_t {
    NormalLength,  ///< |N| = 1
    TangentLength,  ///< |T| = 1
    BitangentLength,  ///< |B| = 1
    NormalTangentSquare,  ///< N . T = 0
    NormalBitangentSquare,  ///< N . B = 0
    TangentBitangentSquare,  ///< T . B = 0
    BitangentOnCross,  ///< B = +-(N x T)
    OneHandedness,  ///< the sign of B . (N x T) is the same at a triangle's three corners
    TangentAlongV,  ///< the corners' tangents point along the triangle's dP/dv
    BitangentAlongU,  ///< the corners' bitangents point along the triangle's dP/du
    UVsFinite,
    CornersInRange,  ///< every triangle corner below the vertex count
    NotDegenerate,  ///< a triangle has three distinct corners and an area
    kCount,
};

inline constexpr size_t kSurfacePropertyCount = static_cast<size_t>(SurfaceProperty::kCount);

/// The property's name as checks report it ("bitangent on normal x tangent", ...).
const char* SurfacePropertyName(SurfaceProperty p);

/// How far a value may stray and still count as holding, from the precision the vectors
/// were stored with (and what the tools that made them allow).
struct SurfaceTolerances {
    /// Largest | |v| - 1 | of a normal, tangent or bitangent.
    double normalLength = 1e-3, tangentLength = 1e-3, bitangentLength = 1e-3;
    /// Largest |cos| between two vectors meant to be square (the sine of the angle off).
    double square = 0.05;
    /// Smallest |cos| between the bitangent and normal x tangent.
    double onCross = 0.9986;
};

/// One surface as flat arrays. `normals`, `tangents`, `bitangents` and `uvs` are either
/// empty (the surface has none) or one per position.
struct SurfaceView {
    std::span<const Vector3> positions, normals, tangents, bitangents;
    std::span<const Vector2> uvs;
    std::span<const Triangle> triangles;
};

struct SurfaceMeasure {
    PropertyCount counts[kSurfacePropertyCount];
    PropertyCount& operator[](SurfaceProperty p) { return counts[static_cast<size_t>(p)]; }
    const PropertyCount& operator[](SurfaceProperty p) const { return counts[static_cast<size_t>(p)]; }
    SurfaceMeasure& operator+=(const SurfaceMeasure& o) {
        for (size_t i = 0; i < kSurfacePropertyCount; ++i) counts[i] += o.counts[i];
        return *this;
    }
};

/// One pass over the vertices and one over the triangles. Vectors shorter than one half
/// (zero normals of unused vertices, say) count against their length only; the other
/// properties skip them, as they skip triangles whose texture coordinates or positions
/// give no direction.
SurfaceMeasure MeasureSurface(const SurfaceView& view, const SurfaceTolerances& tolerances);

}  // namespace kelvane
