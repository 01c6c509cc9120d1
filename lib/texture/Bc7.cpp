// BC7 decoding: the eight modes of the format, with its partition and anchor tables.
#include <cstring>

#include "texture/Pixels.h"

namespace kelvane {
namespace {

/// Two-subset partitions: bit i is the subset of pixel i.
constexpr uint16_t kPartitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};
/// Three-subset partitions, pixel by pixel.
constexpr uint8_t kPartitions3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
};
/// The pixel whose index drops its top bit, for the second subset of two and the second
/// and third of three (the first subset's is always pixel 0).
constexpr uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15,
};
// Indexed by partition number. For partition 0 it names pixel 3, which kPartitions3 puts in subset
// 1. An entry out of step with the format would misalign the indices between the right pixel and
// the wrong one.
constexpr uint8_t kAnchor3Second[64] = {
    3, 3,  15, 15, 8, 3,  15, 15, 8,  8, 6,  6, 6,  5,  3,  3,  3, 3,  8, 15, 3, 3, 6, 10, 5, 8,  8, 6,  8,  5,  15, 15,
    8, 15, 3,  5,  6, 10, 8,  15, 15, 3, 15, 5, 15, 15, 15, 15, 3, 15, 5, 5,  5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3,  3,
};
// The same for subset 2: partition 0 names pixel 15, where kPartitions3 holds a 2.
constexpr uint8_t kAnchor3Third[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Shares of the second endpoint in 64ths. Each table runs from 0 to 64, so the lowest and highest
// index give the endpoints themselves.
constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// The bit widths of one mode's fields, 0 where the mode lacks the field. endpointPBits and
// sharedPBits are used as switches: one extra low bit for each endpoint, or one for both endpoints
// of a subset.
struct Mode {
    uint8_t subsets, partitionBits, rotationBits, indexSelectionBits, colourBits, alphaBits;
    uint8_t endpointPBits, sharedPBits, indexBits, secondIndexBits;
};
// The row number is the mode number. Each row must account for all 128 bits: mode 0 has 1 mode
// bit, 4 partition bits, 6 x 3 x 4 = 72 colour bits, 6 endpoint P bits and 3 x 16 - 3 = 45 index
// bits.
constexpr Mode kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

/// Reads the 128 bits of a block from the lowest bit up.
struct Bits {
    // Must point at 16 readable bytes; Take does not check the end and relies on the mode table's
    // widths adding up to 128.
    const uint8_t* data;
    unsigned at = 0;
    // The first bit read becomes the lowest bit of the result. Asking for 0 bits answers 0 and
    // moves nothing, so fields a mode lacks can be read without a test.
    uint32_t Take(unsigned n) {
        uint32_t v = 0;
        for (unsigned k = 0; k < n; ++k, ++at) v |= uint32_t(data[at >> 3] >> (at & 7) & 1) << k;
        return v;
    }
};

// The 32 is half of 64 and rounds to nearest. From 0 to 255 with weight 21: (21 x 255 + 32) >> 6 =
// 84. Weights 0 and 64 return e0 and e1 unchanged.
uint8_t Interpolate(uint8_t e0, uint8_t e1, unsigned weight) {
    return uint8_t(((64 - weight) * e0 + weight * e1 + 32) >> 6);
}

// The mode table uses index widths of 2, 3 and 4 only; whatever is not 2 or 3 is looked up as 4.
uint8_t Weight(unsigned bits, unsigned index) {
    return bits == 2 ? kWeights2[index] : bits == 3 ? kWeights3[index] : kWeights4[index];
}

}  // namespace

// Reads 16 bytes and writes 16 RGBA pixels, 64 bytes, pixel k at rgba + 4k. The fields have no
// offsets of their own: each Take starts where the last one ended, so the reads must stay in this
// order.
void DecodeBc7Block(const uint8_t* block, uint8_t* rgba) {
    Bits in{block};
    // The mode is the number of zero bits before the first 1: a first byte of 0x40 has six, so
    // mode 6. The 1 is consumed as well.
    unsigned mode = 0;
    while (mode < 8 && !in.Take(1)) ++mode;
    // Eight zero bits name no row of kModes, so this must return before the table is indexed. The
    // block becomes transparent black.
    if (mode == 8) {
        std::memset(rgba, 0, 64);  // the reserved mode
        return;
    }
    const Mode& m = kModes[mode];
    const unsigned partition = in.Take(m.partitionBits);
    const unsigned rotation = in.Take(m.rotationBits);
    const unsigned indexSelection = in.Take(m.indexSelectionBits);
    const unsigned endpoints = m.subsets * 2u;
    // Endpoints 2s and 2s + 1 belong to subset s; three subsets fill all six rows.
    uint8_t e[6][4] = {};
    // Stored channel by channel: all endpoints' reds, then the greens, then the blues. Swapping
    // the loops would mix the channels.
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned k = 0; k < endpoints; ++k) e[k][c] = uint8_t(in.Take(m.colourBits));
    // Modes without alpha get 255 at both ends, which the steps below leave alone and
    // interpolation keeps at 255.
    for (unsigned k = 0; k < endpoints; ++k) e[k][3] = m.alphaBits ? uint8_t(in.Take(m.alphaBits)) : 255;
    unsigned colourBits = m.colourBits, alphaBits = m.alphaBits;
    if (m.endpointPBits || m.sharedPBits) {
        uint8_t p[6];
        if (m.endpointPBits) {
            for (unsigned k = 0; k < endpoints; ++k) p[k] = uint8_t(in.Take(1));
        } else {
            // One bit serves both endpoints of a subset, so it is copied to the pair.
            for (unsigned s = 0; s < m.subsets; ++s) p[2 * s] = p[2 * s + 1] = uint8_t(in.Take(1));
        }
        // The P bit becomes a new lowest bit of every stored channel: 0x3F with a P bit of 0
        // becomes 0x7E.
        for (unsigned k = 0; k < endpoints; ++k) {
            for (unsigned c = 0; c < 3; ++c) e[k][c] = uint8_t(e[k][c] << 1 | p[k]);
            if (m.alphaBits) e[k][3] = uint8_t(e[k][3] << 1 | p[k]);
        }
        // The widths grow with the values, since the widening below shifts by them. Alpha stays at
        // 0 where the mode has none.
        ++colourBits;
        if (alphaBits) ++alphaBits;
    }
    // Endpoints widened to 8 bits by repeating their top bits.
    for (unsigned k = 0; k < endpoints; ++k) {
        // Widths here are 5 to 8, so no shift is negative. The 5-bit 0x16 becomes 0xB0 | 0x05 =
        // 0xB5; an 8-bit value is unchanged.
        for (unsigned c = 0; c < 3; ++c)
            e[k][c] = uint8_t(e[k][c] << (8 - colourBits) | e[k][c] >> (2 * colourBits - 8));
        if (alphaBits) e[k][3] = uint8_t(e[k][3] << (8 - alphaBits) | e[k][3] >> (2 * alphaBits - 8));
    }
    // Which endpoint pair a pixel uses; always 0 in modes with a single subset.
    auto subsetOf = [&](unsigned pixel) -> unsigned {
        if (m.subsets == 2) return kPartitions2[partition] >> pixel & 1;
        if (m.subsets == 3) return kPartitions3[partition][pixel];
        return 0;
    };
    // An anchor's index is stored one bit short because its top bit is known to be 0, so the
    // shorter read is already the full value.
    auto isAnchor = [&](unsigned pixel) {
        if (pixel == 0) return true;
        if (m.subsets == 2) return pixel == kAnchor2[partition];
        if (m.subsets == 3) return pixel == kAnchor3Second[partition] || pixel == kAnchor3Third[partition];
        return false;
    };
    unsigned index[16], secondIndex[16] = {};
    // Anchors have to be known while reading: one bit too many here would shift every later index.
    for (unsigned k = 0; k < 16; ++k) index[k] = in.Take(m.indexBits - (isAnchor(k) ? 1 : 0));
    // The modes with a second set have one subset, so pixel 0 is its only anchor.
    if (m.secondIndexBits)
        for (unsigned k = 0; k < 16; ++k) secondIndex[k] = in.Take(m.secondIndexBits - (k == 0 ? 1 : 0));
    for (unsigned k = 0; k < 16; ++k) {
        const unsigned s = subsetOf(k);
        const uint8_t* a = e[2 * s];
        const uint8_t* b = e[2 * s + 1];
        uint8_t* out = rgba + k * 4;
        if (m.secondIndexBits) {
            // Colour and alpha have index sets of their own; the selection bit swaps them.
            unsigned ci = index[k], ai = secondIndex[k], cb = m.indexBits, ab = m.secondIndexBits;
            // The widths must swap with the indices, or Weight would look in the wrong table. In
            // mode 4 the selection bit gives colour the 3-bit indices and alpha the 2-bit ones.
            if (indexSelection) std::swap(ci, ai), std::swap(cb, ab);
            for (unsigned c = 0; c < 3; ++c) out[c] = Interpolate(a[c], b[c], Weight(cb, ci));
            out[3] = Interpolate(a[3], b[3], Weight(ab, ai));
        } else {
            for (unsigned c = 0; c < 4; ++c) out[c] = Interpolate(a[c], b[c], Weight(m.indexBits, index[k]));
        }
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It comes after interpolation
        // because the endpoints and indices describe the channels as stored.
        if (rotation) std::swap(out[3], out[rotation - 1]);
    }
}

}  // namespace kelvane
