/*
 * Multiplies and inverts 3x3 matrices and rotation-translation-scale transforms, and converts
 * floats to and from the small forms used in packed data: 16-bit halves and unit values in a byte.
 * Matrices act on column vectors, so in a product the right-hand operand applies first, and
 * `Compose` keeps the same order. Widening a half takes a processor instruction where there is one
 * and bit arithmetic otherwise; narrowing looks up tables built at compile time.
 */
#include "nif/utils/Math.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVANE_F16C 1
#endif

namespace kelvane {

Matrix3 Matrix3::operator*(const Matrix3& o) const {
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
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

// Divides the adjugate (the transposed cofactors) by the determinant. A singular or non-finite
// matrix yields the identity, which a caller can't tell from a real result without testing the
// determinant itself.
Matrix3 Matrix3::Inverse() const {
    const float det = Determinant();
    if (det == 0.0f || !std::isfinite(det)) return Identity();
    const float inv = 1.0f / det;
    Matrix3 r;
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

// The result applies `o` first, then this transform, so the translation of `o` is rotated and
// scaled here. With no rotation, scale 2 and translation (1,0,0), an `o` translation of (3,0,0)
// becomes (7,0,0).
TransformTRS TransformTRS::Compose(const TransformTRS& o) const {
    TransformTRS r;
    r.rotation = rotation * o.rotation;
    r.scale = scale * o.scale;
    r.translation = rotation * o.translation * scale + translation;
    return r;
}

// The transpose undoes the rotation only while the matrix is a pure rotation; scale must stay in
// its own field. A scale of 0 is inverted as 1 to avoid dividing by zero. Scale 2 with translation
// (4,0,0) and no rotation inverts to scale 0.5 and (-2,0,0).
TransformTRS TransformTRS::Inverse() const {
    TransformTRS r;
    r.rotation = rotation.Transpose();
    r.scale = scale != 0.0f ? 1.0f / scale : 1.0f;
    r.translation = r.rotation * (-translation) * r.scale;
    return r;
}

float HalfToFloatPortable(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1Fu;
    uint32_t mant = h & 0x3FFu;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise into the single-precision range
            // The exponent starts at 113 and drops by one for each shift that brings the leading
            // bit up to 0x400. Half 0x0001 takes ten shifts and ends at 103, which is 2^-24.
            exp = 127 - 15 + 1;
            while ((mant & 0x400u) == 0) { mant <<= 1; --exp; }
            mant &= 0x3FFu;
            bits = sign | (exp << 23) | (mant << 13);
        }
    } else if (exp == 31) {
        // A zero mantissa stays infinity here, and a non-zero one stays a NaN with its payload.
        bits = sign | 0x7F800000u | (mant << 13);
    } else {
        bits = sign | ((exp - 15 + 127) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

#ifdef KELVANE_F16C
namespace {
__attribute__((target("f16c"))) float HalfToFloatF16C(uint16_t h) { return _cvtsh_ss(h); }
// Until this is initialised it reads as false, so a call from an earlier static initialiser takes
// the portable path.
const bool kHasF16C = __builtin_cpu_supports("f16c");
}  // namespace
#endif

float HalfToFloat(uint16_t h) {
#ifdef KELVANE_F16C
    // The instruction widens exactly, as the rule does, except that it quiets a signalling
    // NaN: NaNs take the plain path so their payload bits are kept.
    if (kHasF16C && (h & 0x7C00u) != 0x7C00u) return HalfToFloatF16C(h);
#endif
    return HalfToFloatPortable(h);
}

namespace {
// Indexed by a float's top nine bits, sign and exponent. A half is `base` plus the mantissa
// shifted right by `shift`; a shift of 24 discards the whole 23-bit mantissa.
struct HalfTables {
    std::array<uint16_t, 512> base{};
    std::array<uint8_t, 512> shift{};
    constexpr HalfTables() {
        for (int e = 0; e < 512; ++e) {
            const uint16_t sign = (e & 0x100) ? 0x8000 : 0;
            const int exp = e & 0xFF;
            if (exp < 103) {  // below 2^-24: signed zero
                base[e] = sign;
                shift[e] = 24;
            } else if (exp < 113) {  // subnormal halves
                // The float's implicit leading one has to be stored explicitly in a subnormal
                // half. Exponent 112 (2^-15) gives base 0x0200 and shift 14.
                base[e] = static_cast<uint16_t>(sign | (0x0400 >> (113 - exp)));
                shift[e] = static_cast<uint8_t>(126 - exp);
            } else if (exp < 143) {  // normal halves
                base[e] = static_cast<uint16_t>(sign | ((exp - 112) << 10));
                shift[e] = 13;
            } else if (exp < 255) {  // too large: infinity
                base[e] = static_cast<uint16_t>(sign | 0x7C00);
                shift[e] = 24;
            } else {  // infinity and NaN keep their top mantissa bits
                base[e] = static_cast<uint16_t>(sign | 0x7C00);
                shift[e] = 13;
            }
        }
    }
};
constexpr HalfTables kHalf;
}  // namespace

uint16_t FloatToHalf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t e = bits >> 23;
    const uint32_t m = bits & 0x7FFFFFu;
    const uint32_t shift = kHalf.shift[e];
    uint32_t h = kHalf.base[e] + (m >> shift);
    const bool roundBit = shift > 0 && shift <= 23 && ((m >> (shift - 1)) & 1u);
    // Ties round away from zero. Exponent 102 covers 2^-25 up to 2^-24, whose shift of 24 hides
    // the round bit, so it is stepped up to the smallest subnormal explicitly. A carry may run
    // into the exponent: 65520 goes from 0x7BFF to 0x7C00, infinity. Infinities and NaNs are left
    // out, as a carry from 0x7FFF would flip the sign.
    if ((roundBit || (e & 0xFF) == 102) && (h & 0x7C00u) != 0x7C00u) ++h;
    return static_cast<uint16_t>(h);
}

uint8_t UnitToByte(float v) {
    // Tested first because a NaN passes both clamps and has no defined conversion to an integer.
    // It gets the same byte as 0; -1 maps to 0 and 1 to 255.
    if (std::isnan(v)) return 128;
    if (v < -1.0f) v = -1.0f;
    if (v > 1.0f) v = 1.0f;
    // x is at least 0 and a float-derived multiple of 2^-25, so x + 0.5 is exact and its
    // truncation is round-half-away-from-zero, without a call into the maths library.
    const double x = (static_cast<double>(v) + 1.0) * 0.5 * 255.0;
    return static_cast<uint8_t>(static_cast<int>(x + 0.5));
}

}  // namespace kelvane
