// Plain value types: vectors, colours, a 3x3 matrix, a placement, a triangle of 16-bit
// corners and a sphere. The geometry algorithms take flat arrays of them, and the NIF
// blocks are made of them: every type is a trivially copyable value without padding,
// so an array of them is one contiguous run of floats or integers (the NIF layer copies
// them raw as their little-endian file form).
#pragma once

#include <cmath>
#include <cstdint>

namespace kelvane {

struct Vector2 {
    float x = 0.0f, y = 0.0f;
    friend bool operator==(const Vector2&, const Vector2&) = default;
    Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
    Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
    Vector2 operator*(float s) const { return {x * s, y * s}; }
};

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    friend bool operator==(const Vector3&, const Vector3&) = default;
    Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator-() const { return {-x, -y, -z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vector3& operator+=(const Vector3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vector3& operator-=(const Vector3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Vector3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    float Dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vector3 Cross(const Vector3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float LengthSquared() const { return Dot(*this); }
    float Length() const { return std::sqrt(LengthSquared()); }
    /// Scales to unit length; a zero or non-finite vector is left unchanged.
    Vector3& Normalize() {
        const float len = Length();
        if (len > 0.0f && std::isfinite(len)) {
            x /= len;
            y /= len;
            z /= len;
        }
        return *this;
    }
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

struct Vector4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    friend bool operator==(const Vector4&, const Vector4&) = default;
};

struct Color3 {
    float r = 0.0f, g = 0.0f, b = 0.0f;
    friend bool operator==(const Color3&, const Color3&) = default;
};

struct Color4 {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
    friend bool operator==(const Color4&, const Color4&) = default;
};

struct ByteColor4 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const ByteColor4&, const ByteColor4&) = default;
};

/// Row-major 3x3 matrix: m[row][column], stored row by row in files.
struct Matrix3 {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    friend bool operator==(const Matrix3&, const Matrix3&) = default;
    static Matrix3 Identity() { return {}; }
    Matrix3 operator*(const Matrix3& o) const;
    Vector3 operator*(const Vector3& v) const;
    Matrix3 Transpose() const;
    float Determinant() const;
    /// Inverse; a singular matrix yields the identity.
    Matrix3 Inverse() const;
    bool IsIdentity() const { return *this == Identity(); }
};

/// Translation, rotation, uniform scale: the form of a scene object's placement.
struct TransformTRS {
    Vector3 translation;
    Matrix3 rotation;
    float scale = 1.0f;
    friend bool operator==(const TransformTRS&, const TransformTRS&) = default;
    /// this * other: applies `other` first, then this.
    TransformTRS Compose(const TransformTRS& other) const;
    TransformTRS Inverse() const;
    Vector3 Apply(const Vector3& v) const { return rotation * v * scale + translation; }
};

struct Triangle {
    uint16_t p1 = 0, p2 = 0, p3 = 0;
    friend bool operator==(const Triangle&, const Triangle&) = default;
    /// Rotates the corners so the smallest index comes first, keeping the winding.
    /// (When p2 is smallest: p2 first; else when p3 is below p1: p3 first.) Without
    /// branches: which corner is smallest is as good as random, so a branch would miss.
    Triangle Turned() const {
        const int second = (p2 < p1) & (p2 < p3);
        const int third = (second ^ 1) & (p3 < p1);
        const uint16_t c[5] = {p1, p2, p3, p1, p2};
        const int r = second + 2 * third;
        return {c[r], c[r + 1], c[r + 2]};
    }
};

struct BoundingSphere {
    Vector3 center;
    float radius = 0.0f;
    friend bool operator==(const BoundingSphere&, const BoundingSphere&) = default;
};

static_assert(sizeof(Vector2) == 8 && sizeof(Vector3) == 12 && sizeof(Vector4) == 16);
static_assert(sizeof(Color3) == 12 && sizeof(Color4) == 16 && sizeof(ByteColor4) == 4);
static_assert(sizeof(Matrix3) == 36 && sizeof(TransformTRS) == 52);
static_assert(sizeof(Triangle) == 6 && sizeof(BoundingSphere) == 16);

}  // namespace kelvane
