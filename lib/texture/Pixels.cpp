/*
 * Turns the stored bytes of a texture surface into RGBA bytes, RGBA floats or raw channel values,
 * and writes pixels back as uncompressed data or compressed blocks. For uncompressed formats,
 * LayoutOf derives each channel's shift and width from its mask, and PixelValue loads one pixel
 * for the masks to split. Compressed surfaces go through DecodeBlocks, which expands one 4x4 block
 * at a time with DecodeBlock and drops the pixels beyond the edge. Nothing is kept between calls.
 * The surface decoders check the input's length first, while EncodeFloat leaves buffer sizes to
 * its caller.
 */
#include "texture/Pixels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#ifdef KELVANE_HAVE_SQUISH
#include <squish.h>
#endif

namespace kelvane {
namespace {

uint32_t PixelValue(const uint8_t* p, uint32_t bytes) {
    // Little-endian pixels on a little-endian machine; a fixed size per case keeps the
    // copy a single load.
    switch (bytes) {
        case 1: return p[0];
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        // Built byte by byte because a four-byte load would read past the end of the surface at
        // its last pixel.
        case 3: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

struct ChannelLayout {
    uint32_t shift[4], bits[4];
};

// The number of set bits is the width and the trailing zeros are the shift, so a mask of 0xFF00
// gives 8 bits at shift 8. This holds only for masks whose bits are contiguous.
ChannelLayout LayoutOf(const TextureFormat& f) {
    ChannelLayout l{};
    for (int c = 0; c < 4; ++c) {
        l.bits[c] = static_cast<uint32_t>(std::popcount(f.masks[c]));
        // A zero mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined, so an
        // absent channel gets shift 0.
        l.shift[c] = f.masks[c] ? static_cast<uint32_t>(std::countr_zero(f.masks[c])) : 0;
    }
    return l;
}

/// A stored value of `bits` bits as a byte: fewer bits repeat, more are rounded.
uint8_t ToByte(uint32_t v, uint32_t bits) {
    if (bits == 8) return uint8_t(v);
    // Scales to 255 and rounds to nearest by adding half the divisor: 512 of 10 bits gives (130560
    // + 511) / 1023 = 128. The 64-bit product keeps wide channels from overflowing.
    if (bits > 8) return uint8_t((uint64_t(v) * 255 + ((1ull << bits) - 1) / 2) / ((1ull << bits) - 1));
    uint32_t out = 0;
    // Each pass places another copy of the bits below the last, and the final copy is cut to fit.
    // The 5-bit value 22 gives 22 << 3 = 176, then 22 >> 2 = 5, together 181. A width of 0 would
    // never end the loop, so callers skip absent channels.
    for (int filled = 0; filled < 8; filled += static_cast<int>(bits))
        out |= filled + bits <= 8 ? v << (8 - filled - bits) : v >> (filled + bits - 8);
    return uint8_t(out);
}

// Moves the sign bit to the top and shifts back arithmetically to extend it. With 8 bits, 0x81 is
// -127 / 127 = -1, and 0x80 is -128, which lands just below -1 and is clamped. The width must be
// at least 2, or the divisor is 0.
float SignedValue(uint32_t v, uint32_t bits) {
    const int32_t s = static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
    const float max = static_cast<float>((1u << (bits - 1)) - 1);
    return std::max(-1.0f, static_cast<float>(s) / max);
}

/// RGB 565 to bytes.
void Colour565(uint32_t c, uint8_t* out) {
    out[0] = ToByte(c >> 11 & 31, 5);
    out[1] = ToByte(c >> 5 & 63, 6);
    out[2] = ToByte(c & 31, 5);
    out[3] = 255;
}

/// The colour part of BC1-BC3 (8 bytes). `threeColour` follows the endpoints' order, as
/// BC1 does; BC2 and BC3 always use four colours.
void DecodeColourBlock(const uint8_t* b, uint8_t* rgba, bool bc1) {
    const uint32_t c0 = uint32_t(b[0] | b[1] << 8), c1 = uint32_t(b[2] | b[3] << 8);
    uint8_t palette[4][4];
    Colour565(c0, palette[0]);
    Colour565(c1, palette[1]);
    // The order of the endpoints selects the BC1 mode. With channel values 255 and 0, four colours
    // add 170 and 85, while the other mode adds the midpoint 127 and a transparent black.
    const bool four = !bc1 || c0 > c1;
    for (int c = 0; c < 3; ++c) {
        const int a = palette[0][c], z = palette[1][c];
        if (four) {
            palette[2][c] = uint8_t((2 * a + z) / 3);
            palette[3][c] = uint8_t((a + 2 * z) / 3);
        } else {
            palette[2][c] = uint8_t((a + z) / 2);
            palette[3][c] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = four ? 255 : 0;
    const uint32_t indices = PixelValue(b + 4, 4);
    // Two index bits per pixel, lowest bits first, row by row. All four bytes are written, alpha
    // included.
    for (int k = 0; k < 16; ++k) std::memcpy(rgba + k * 4, palette[indices >> (2 * k) & 3], 4);
}

/// A BC4 channel block (8 bytes) into every fourth byte of `out`.
void DecodeChannelBlock(const uint8_t* b, uint8_t* out) {
    const int a0 = b[0], a1 = b[1];
    int v[8] = {a0, a1};
    // A larger first endpoint means six steps between the two: 240 and 100 give v[2] = (6 * 240 +
    // 100) / 7 = 220. Otherwise there are four steps, plus fixed 0 and 255: 100 and 200 give v[2]
    // = (4 * 100 + 200) / 5 = 120.
    if (a0 > a1) {
        for (int k = 1; k < 7; ++k) v[k + 1] = ((7 - k) * a0 + k * a1) / 7;
    } else {
        for (int k = 1; k < 5; ++k) v[k + 1] = ((5 - k) * a0 + k * a1) / 5;
        v[6] = 0, v[7] = 255;
    }
    // The 16 three-bit indices fill 48 bits and straddle byte borders, so they are gathered into
    // one integer first.
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= uint64_t(b[2 + k]) << (8 * k);
    for (int k = 0; k < 16; ++k) out[k * 4] = uint8_t(v[bits >> (3 * k) & 7]);
}

// Calls `put` with the index of a pixel in the surface and its four RGBA bytes. Sides round up to
// whole blocks, so 5x5 pixels take 2x2 blocks, and the last block of a row then yields only its
// first column.
template <class Pixel>
bool DecodeBlocks(TextureCodec codec, std::span<const uint8_t> surface, uint32_t w, uint32_t h, Pixel put) {
    const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    const uint32_t blockBytes = codec == TextureCodec::BC1 || codec == TextureCodec::BC4 ? 8 : 16;
    if (surface.size() < uint64_t(bw) * bh * blockBytes) return false;
    uint8_t block[64];
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            DecodeBlock(codec, surface.data() + (size_t(by) * bw + bx) * blockBytes, block);
            for (uint32_t y = 0; y < 4 && by * 4 + y < h; ++y)
                for (uint32_t x = 0; x < 4 && bx * 4 + x < w; ++x)
                    put(size_t(by * 4 + y) * w + bx * 4 + x, block + (y * 4 + x) * 4);
        }
    return true;
}

}  // namespace

void ChannelBits(const TextureFormat& f, uint32_t bits[4]) {
    const ChannelLayout l = LayoutOf(f);
    for (int c = 0; c < 4; ++c) bits[c] = l.bits[c];
}

// Values stay at their stored width so that HoldsExactly can compare them without rounding. An
// absent channel reads as 0, alpha too, unlike in DecodeRgba8. An empty result means the surface
// is too short or has no pixels.
std::vector<uint16_t> StoredChannels(const TextureFormat& f, std::span<const uint8_t> surface, uint32_t w, uint32_t h) {
    const ChannelLayout l = LayoutOf(f);
    const uint32_t bytes = f.bitCount / 8;
    const size_t n = size_t(w) * h;
    std::vector<uint16_t> out(n * 4);
    if (surface.size() < n * bytes) return {};
    for (size_t k = 0; k < n; ++k) {
        const uint32_t v = PixelValue(surface.data() + k * bytes, bytes);
        for (int c = 0; c < 4; ++c) out[k * 4 + c] = uint16_t((v & f.masks[c]) >> l.shift[c]);
    }
    return out;
}

bool DecodeRgba8(const TextureFormat& f, std::span<const uint8_t> surface, uint32_t w, uint32_t h,
                 std::vector<uint8_t>& rgba) {
    const size_t n = size_t(w) * h;
    // Cleared first because channels the format lacks are skipped below and must read as 0. A
    // surface that is too short therefore leaves zeroed pixels along with the false result.
    rgba.assign(n * 4, 0);
    if (f.Compressed())
        return DecodeBlocks(f.codec, surface, w, h,
                            [&](size_t at, const uint8_t* px) { std::memcpy(rgba.data() + at * 4, px, 4); });
    const ChannelLayout l = LayoutOf(f);
    const uint32_t bytes = f.bitCount / 8;
    if (surface.size() < n * bytes) return false;
    // Byte-aligned blue, green, red (and alpha) pixels, the commonest kind, are reordered.
    if ((f.bitCount == 32 || f.bitCount == 24) && f.masks[0] == 0xFF0000 && f.masks[1] == 0xFF00 &&
        f.masks[2] == 0xFF && (f.masks[3] == 0xFF000000 || f.masks[3] == 0) && !f.isSigned && !f.luminance) {
        const uint8_t* p = surface.data();
        const bool alpha = f.masks[3] != 0;
        for (size_t k = 0; k < n; ++k, p += bytes) {
            uint8_t* out = rgba.data() + k * 4;
            out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = alpha ? p[3] : 255;
        }
        return true;
    }
    // Channels of up to 8 bits go through a table of their values.
    uint8_t table[4][256];
    bool tabled[4];
    for (int c = 0; c < 4; ++c) {
        // Signed channels stay out of the table, since ToByte treats its input as unsigned.
        tabled[c] = l.bits[c] && l.bits[c] <= 8 && !f.isSigned;
        if (tabled[c])
            for (uint32_t x = 0; x < (1u << l.bits[c]); ++x) table[c][x] = ToByte(x, l.bits[c]);
    }
    for (size_t k = 0; k < n; ++k) {
        const uint32_t v = PixelValue(surface.data() + k * bytes, bytes);
        uint8_t* out = rgba.data() + k * 4;
        for (int c = 0; c < 4; ++c) {
            if (!l.bits[c]) continue;
            const uint32_t x = (v & f.masks[c]) >> l.shift[c];
            // Signed values map from -1..1 to 0..255, so 0 becomes 127.5 and rounds to 128.
            out[c] = tabled[c]    ? table[c][x]
                     : f.isSigned ? uint8_t(std::lround((SignedValue(x, l.bits[c]) + 1.0f) * 127.5f))
                                  : ToByte(x, l.bits[c]);
        }
        if (f.luminance) out[1] = out[2] = out[0];
        if (!l.bits[3]) out[3] = 255;
    }
    return true;
}

// Unsigned channels come out in 0..1 and signed ones in -1..1. Compressed surfaces pass through
// bytes, so they carry 8-bit precision. On failure an uncompressed surface leaves `rgba` zeroed, a
// compressed one leaves it untouched.
bool DecodeFloat(const TextureFormat& f, std::span<const uint8_t> surface, uint32_t w, uint32_t h,
                 std::vector<float>& rgba) {
    const size_t n = size_t(w) * h;
    if (f.Compressed()) {
        std::vector<uint8_t> bytes;
        if (!DecodeRgba8(f, surface, w, h, bytes)) return false;
        rgba.resize(n * 4);
        for (size_t k = 0; k < n * 4; ++k) rgba[k] = bytes[k] / 255.0f;
        return true;
    }
    rgba.assign(n * 4, 0.0f);
    const ChannelLayout l = LayoutOf(f);
    const uint32_t bytes = f.bitCount / 8;
    if (surface.size() < n * bytes) return false;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t v = PixelValue(surface.data() + k * bytes, bytes);
        float* out = rgba.data() + k * 4;
        for (int c = 0; c < 4; ++c) {
            if (!l.bits[c]) continue;
            const uint32_t x = (v & f.masks[c]) >> l.shift[c];
            out[c] = f.isSigned ? SignedValue(x, l.bits[c])
                                : static_cast<float>(x) / static_cast<float>((1ull << l.bits[c]) - 1);
        }
        if (f.luminance) out[1] = out[2] = out[0];
        if (!l.bits[3]) out[3] = 1.0f;
    }
    return true;
}

// Inverse of DecodeFloat for uncompressed formats. `rgba` must hold four floats per pixel and
// `surface` the full pixel data. Clamping matters because a Lanczos filter can overshoot the valid
// range, and an unclamped value would wrap.
void EncodeFloat(const TextureFormat& f, std::span<const float> rgba, uint32_t w, uint32_t h,
                 std::span<uint8_t> surface) {
    const ChannelLayout l = LayoutOf(f);
    const uint32_t bytes = f.bitCount / 8;
    const size_t n = size_t(w) * h;
    for (size_t k = 0; k < n; ++k) {
        uint32_t v = 0;
        for (int c = 0; c < 4; ++c) {
            if (!l.bits[c]) continue;
            const float x = rgba[k * 4 + c];
            uint32_t q;
            if (f.isSigned) {
                const float max = static_cast<float>((1u << (l.bits[c] - 1)) - 1);
                q = static_cast<uint32_t>(static_cast<int32_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * max)));
            } else {
                // Double holds the maximum of a 32-bit channel exactly, which float would round
                // up.
                const double max = static_cast<double>((1ull << l.bits[c]) - 1);
                q = static_cast<uint32_t>(std::llround(std::clamp(static_cast<double>(x), 0.0, 1.0) * max));
            }
            // The mask cuts off the extended sign bits of negative values, which would otherwise
            // spill into higher channels: -1 in 8 bits is 0xFFFFFF81 and keeps only 0x81.
            v |= (q << l.shift[c]) & f.masks[c];
        }
        std::memcpy(surface.data() + k * bytes, &v, bytes);
    }
}

// Reads 8 bytes for BC1 and BC4, 16 for the other compressed codecs, and always fills 64 bytes of
// RGBA.
void DecodeBlock(TextureCodec codec, const uint8_t* b, uint8_t* rgba) {
    switch (codec) {
        case TextureCodec::BC1: DecodeColourBlock(b, rgba, true); break;
        case TextureCodec::BC2:
            DecodeColourBlock(b + 8, rgba, false);
            // Alpha comes after the colours, which set it to 255. Each byte holds two pixels, low
            // half first, and a 4-bit 8 widens to 136.
            for (int k = 0; k < 16; ++k) rgba[k * 4 + 3] = ToByte(b[k / 2] >> (4 * (k & 1)) & 15, 4);
            break;
        case TextureCodec::BC3:
            DecodeColourBlock(b + 8, rgba, false);
            DecodeChannelBlock(b, rgba + 3);
            break;
        case TextureCodec::BC4:
            DecodeChannelBlock(b, rgba);
            for (int k = 0; k < 16; ++k) rgba[k * 4 + 1] = rgba[k * 4 + 2] = rgba[k * 4], rgba[k * 4 + 3] = 255;
            break;
        case TextureCodec::BC5:
            DecodeChannelBlock(b, rgba);
            DecodeChannelBlock(b + 8, rgba + 1);
            for (int k = 0; k < 16; ++k) rgba[k * 4 + 2] = 0, rgba[k * 4 + 3] = 255;
            break;
        case TextureCodec::BC7: DecodeBc7Block(b, rgba); break;
        case TextureCodec::Uncompressed: std::memset(rgba, 0, 64); break;
    }
}

// FixDdsTexture and ConvertTgaTexture ask this before picking a compressed target, and otherwise
// fall back to a lossless format.
bool CanCompress() {
#ifdef KELVANE_HAVE_SQUISH
    return true;
#else
    return false;
#endif
}

// Returns false without touching `blocks` when the codec has no encoder here, a buffer is too
// small or the build lacks squish.
bool CompressSurface(TextureCodec codec, std::span<const uint8_t> rgba, uint32_t w, uint32_t h,
                     std::span<uint8_t> blocks) {
#ifdef KELVANE_HAVE_SQUISH
    int flags = 0;
    switch (codec) {
        case TextureCodec::BC1: flags = squish::kDxt1; break;
        case TextureCodec::BC3: flags = squish::kDxt5; break;
        case TextureCodec::BC4: flags = squish::kBc4; break;
        case TextureCodec::BC5: flags = squish::kBc5; break;
        default: return false;
    }
    if (blocks.size() < SurfaceBytes(formats::Compressed(codec), w, h) || rgba.size() < size_t(w) * h * 4) return false;
    squish::CompressImage(rgba.data(), static_cast<int>(w), static_cast<int>(h), blocks.data(),
                          flags | squish::kColourClusterFit);
    return true;
#else
    (void)codec, (void)rgba, (void)w, (void)h, (void)blocks;
    return false;
#endif
}

}  // namespace kelvane
