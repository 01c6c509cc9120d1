// Smallest enclosing sphere of a point set (Gärtner's move-to-front Miniball with pivoting).
#pragma once

#include <span>

#include "geometry/Math.h"

namespace kelvane {

/// The smallest sphere that contains every point. An empty set gives centre 0, radius 0.
/// Non-finite points are ignored: they cannot be enclosed and would poison the result.
BoundingSphere BoundingSphereFromPoints(std::span<const Vector3> points);

}  // namespace kelvane
