/*
 * Carries out the 3x3 matrix arithmetic and, on top of it, the chaining and undoing of placements;
 * vectors are columns on the right, so the right-hand factor of a product acts first.
 */
#include "geometry/Math.h"

#include <cmath>

namespace kelvane {

Matrix3 Matrix3::operator*(const Matrix3& o) const {
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
    return r;
}

Vector3 Matrix3::operator*(const Vector3& v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
}

Matrix3 Matrix3::Transpose() const {
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = m[j][i];
    return r;
}

float Matrix3::Determinant() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

Matrix3 Matrix3::Inverse() const {
    const float det = Determinant();
    // Only an exactly zero, infinite or NaN determinant takes this way out; a nearly singular
    // matrix is still divided through.
    if (det == 0.0f || !std::isfinite(det)) return Identity();
    const float inv = 1.0f / det;
    Matrix3 r;
    // Cofactors with row and column already swapped; the order of the two products carries the
    // sign.
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
    return r;
}

TransformTRS TransformTRS::Compose(const TransformTRS& o) const {
    TransformTRS r;
    r.rotation = rotation * o.rotation;
    r.scale = scale * o.scale;
    // The other's offset is rotated and scaled too: with scale 2, offset 1, no rotation and an
    // other offset of 3, the result is 3 * 2 + 1 = 7.
    r.translation = rotation * o.translation * scale + translation;
    return r;
}

TransformTRS TransformTRS::Inverse() const {
    TransformTRS r;
    // The transpose undoes a matrix only if its rows are orthonormal, so `rotation` must hold no
    // scale or shear.
    r.rotation = rotation.Transpose();
    r.scale = scale != 0.0f ? 1.0f / scale : 1.0f;
    // Scale 2 with offset 6 and no rotation inverts to scale 0.5 with offset -3.
    r.translation = r.rotation * (-translation) * r.scale;
    return r;
}

}  // namespace kelvane
