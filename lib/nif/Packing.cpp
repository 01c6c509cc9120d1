#include "nif/Packing.h"

#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KELVANE_F16C 1
#endif

namespace kelvane {

float HalfToFloatPortable(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1Fu;
    uint32_t mant = h & 0x3FFu;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise into the single-precision range
            exp = 127 - 15 + 1;
            while ((mant & 0x400u) == 0) {
                mant <<= 1;
                --exp;
            }
            mant &= 0x3FFu;
            bits = sign | (exp << 23) | (mant << 13);
        }
    } else if (exp == 31) {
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
// F16C is VEX-encoded: it needs the processor flag and the system saving the vector state.
bool DetectF16C() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool f16c = (c >> 29) & 1u, osxsave = (c >> 27) & 1u;
    if (!f16c || !osxsave) return false;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6u) == 6u;
}
const bool kHasF16C = DetectF16C();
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

#ifdef KELVANE_F16C
namespace {
__attribute__((target("f16c"))) uint16_t FloatToHalfF16C(float f) {
    return static_cast<uint16_t>(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}
}  // namespace
#endif

uint16_t FloatToHalf(float f) {
#ifdef KELVANE_F16C
    // The instruction rounds to nearest with ties to even. Off a tie both rules give the
    // one nearest half, so only values that land on a normal half (exponent field 113 to
    // 142) and are not exactly half-way (the 13 dropped bits are not 1 followed by zeros)
    // take it; ties, subnormals, zeros, overflow, infinities and NaNs take the plain path.
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t exp = (bits >> 23) & 0xFFu;
    if (kHasF16C && exp - 113u < 30u && (bits & 0x1FFFu) != 0x1000u) return FloatToHalfF16C(f);
#endif
    return FloatToHalfPortable(f);
}

uint16_t FloatToHalfPortable(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t e = bits >> 23;
    const uint32_t m = bits & 0x7FFFFFu;
    const uint32_t shift = kHalf.shift[e];
    uint32_t h = kHalf.base[e] + (m >> shift);
    const bool roundBit = shift > 0 && shift <= 23 && ((m >> (shift - 1)) & 1u);
    if ((roundBit || (e & 0xFF) == 102) && (h & 0x7C00u) != 0x7C00u) ++h;
    return static_cast<uint16_t>(h);
}

#ifdef KELVANE_F16C
namespace {
/// Four at once through the processor; false (nothing stored) when a half is a NaN or
/// infinity group member the scalar path must see (NaN payloads), or a float is not exact.
__attribute__((target("f16c"))) bool HalvesToFloats4F16C(const uint8_t* in, float* out) {
    const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    // A NaN keeps its payload only on the plain path: any exponent of all ones goes there.
    const __m128i exp = _mm_and_si128(h, _mm_set1_epi16(0x7C00));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(exp, _mm_set1_epi16(0x7C00))) & 0xFF) return false;
    _mm_storeu_ps(out, _mm_cvtph_ps(h));
    return true;
}
__attribute__((target("f16c"))) bool FloatsToHalves4F16C(const float* in, uint8_t* out) {
    const __m128 f = _mm_loadu_ps(in);
    const __m128i h = _mm_cvtps_ph(f, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // Exact only when widening gives every value back (a NaN never compares equal).
    if (_mm_movemask_ps(_mm_cmpeq_ps(_mm_cvtph_ps(h), f)) != 0xF) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), h);
    return true;
}
}  // namespace
#endif

void HalvesToFloats4(const uint8_t* in, float* out) {
#ifdef KELVANE_F16C
    if (kHasF16C && HalvesToFloats4F16C(in, out)) return;
#endif
    for (int i = 0; i < 4; ++i) {
        uint16_t h;
        std::memcpy(&h, in + 2 * i, 2);
        out[i] = HalfToFloatPortable(h);
    }
}

void FloatsToHalves4(const float* in, uint8_t* out) {
#ifdef KELVANE_F16C
    if (kHasF16C && FloatsToHalves4F16C(in, out)) return;
#endif
    for (int i = 0; i < 4; ++i) {
        const uint16_t h = FloatToHalf(in[i]);
        std::memcpy(out + 2 * i, &h, 2);
    }
}

}  // namespace kelvane
