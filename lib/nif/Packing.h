// The scalar packings of the packed-vertex format: half floats, and unit values stored
// in one byte.
#pragma once

#include <cstdint>

namespace kelvane {

/// Exact widening of an IEEE binary16 value (through the processor's conversion where it
/// has one; the same bits as HalfToFloatPortable for every input).
float HalfToFloat(uint16_t h);
/// The widening in plain code.
float HalfToFloatPortable(uint16_t h);
/// Narrowing to binary16, rounding to nearest with ties away from zero (through the
/// processor's conversion where it has one and the value is no tie; the same bits as
/// FloatToHalfPortable for every input).
uint16_t FloatToHalf(float f);
/// The narrowing in plain code, on the bit pattern.
uint16_t FloatToHalfPortable(float f);
/// Four halves stored at `in` (little-endian, any alignment) widened into `out`, with
/// the bits of HalfToFloat.
void HalvesToFloats4(const uint8_t* in, float* out);
/// Four floats narrowed into four halves stored at `out`, with the bits of FloatToHalf.
void FloatsToHalves4(const float* in, uint8_t* out);
/// Maps 0..255 onto -1..1.
inline float ByteToUnit(uint8_t b) { return static_cast<float>(b / 255.0 * 2.0 - 1.0); }
/// Maps -1..1 onto 0..255. Out-of-range values clamp (infinities to the nearest end); NaN
/// gives 128, the packed 0, as every packing of a float into a byte gives NaN the value 0.
/// Inline: the vertex encoders call it for every normal and tangent component.
inline uint8_t UnitToByte(float v) {
    if (v != v) return 128;  // NaN
    if (v < -1.0f) v = -1.0f;
    if (v > 1.0f) v = 1.0f;
    // x is at least 0 and a float-derived multiple of 2^-25, so x + 0.5 is exact and its
    // truncation is round-half-away-from-zero, without a call into the maths library.
    const double x = (static_cast<double>(v) + 1.0) * 0.5 * 255.0;
    return static_cast<uint8_t>(static_cast<int>(x + 0.5));
}

}  // namespace kelvane
