// Texture reading and the fixes for the scan's findings. Sources are built here byte by
// byte and every result is read with the decoder of this file (header fields at their
// offsets, channels by their masks, BC1/BC3 blocks by the format's rules), not with the
// library's own tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <array>

#include "support/Corpus.h"
#include "support/NifBuilder.h"
#include "texture/Dds.h"
#include "texture/Fix.h"
#include "texture/Pixels.h"
#include "texture/Tga.h"

using namespace kelvane;
using kelvane::test::Bytes;

namespace {

constexpr uint32_t kRgbFlag = 0x40, kAlphaPixels = 0x1, kLum = 0x20000, kBump = 0x80000;

/// A classic DDS file: header, then `data` (every surface).
std::vector<uint8_t> ClassicDds(uint32_t w, uint32_t h, uint32_t mips, const DdsPixelFormat& pf,
                                const std::vector<uint8_t>& data, bool cube = false) {
    Bytes b;
    b.U32(0x20534444).U32(124).U32(0x1007 | (mips > 1 ? 0x20000 : 0)).U32(h).U32(w).U32(0).U32(0).U32(mips);
    b.Zeros(44);
    b.U32(pf.size).U32(pf.flags).U32(pf.fourCC).U32(pf.rgbBitCount);
    b.U32(pf.rBitMask).U32(pf.gBitMask).U32(pf.bBitMask).U32(pf.aBitMask);
    b.U32(0x1000).U32(cube ? 0xFE00 : 0).U32(0).U32(0).U32(0);
    std::vector<uint8_t> out = b;
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

/// A DDS file as this test reads it.
struct Read {
    uint32_t width = 0, height = 0, mips = 1, bits = 0, fourCC = 0, dxgi = 0, caps2 = 0, arraySize = 1;
    uint32_t masks[4] = {};
    size_t dataAt = 128;
};

Read ReadHeader(const std::vector<uint8_t>& b) {
    Read r;
    EXPECT_GE(b.size(), 128u);
    EXPECT_EQ(Word(b, 0), 0x20534444u);
    EXPECT_EQ(Word(b, 4), 124u);
    r.height = Word(b, 12), r.width = Word(b, 16);
    r.mips = std::max(1u, Word(b, 28));
    r.fourCC = Word(b, 84), r.bits = Word(b, 88);
    for (int c = 0; c < 4; ++c) r.masks[c] = Word(b, 92 + 4 * c);
    r.caps2 = Word(b, 112);
    if (r.fourCC == 0x30315844) {  // "DX10"
        r.dxgi = Word(b, 128);
        r.arraySize = Word(b, 140);
        r.dataAt = 148;
    }
    return r;
}

/// One channel of a little-endian pixel by its mask.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
    if (!mask) return 0;
    uint32_t shift = 0;
    while (!(mask >> shift & 1)) ++shift;
    return (pixel & mask) >> shift;
}

uint32_t Pixel(const uint8_t* p, uint32_t bytes) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < bytes; ++k) v |= uint32_t(p[k]) << (8 * k);
    return v;
}

/// Deterministic pixel values that cover a format's values.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return out;
}

/// Bytes of a B8G8R8A8 surface, read by this test: blue, green, red, alpha per pixel.
struct Bgra {
    uint8_t b, g, r, a;
};
std::vector<Bgra> ReadBgra8(const std::vector<uint8_t>& file, const Read& r, size_t at, uint32_t w, uint32_t h) {
    EXPECT_EQ(r.bits, 32u);
    EXPECT_EQ(r.masks[0], 0xFF0000u);
    EXPECT_EQ(r.masks[1], 0xFF00u);
    EXPECT_EQ(r.masks[2], 0xFFu);
    EXPECT_EQ(r.masks[3], 0xFF000000u);
    std::vector<Bgra> out(size_t(w) * h);
    EXPECT_LE(at + out.size() * 4, file.size());
    if (at + out.size() * 4 <= file.size()) std::memcpy(out.data(), file.data() + at, out.size() * 4);
    return out;
}

/// 565 colours and BC1/BC3 blocks, as the format describes them.
void Expand565(uint16_t c, int rgb[3]) {
    rgb[0] = (c >> 11) * 255 / 31, rgb[1] = ((c >> 5) & 63) * 255 / 63, rgb[2] = (c & 31) * 255 / 31;
}
void DecodeColourBlockHere(const uint8_t* b, bool bc1, uint8_t out[16][4]) {
    const uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
    int p[4][4];
    Expand565(c0, p[0]);
    Expand565(c1, p[1]);
    p[0][3] = p[1][3] = p[2][3] = p[3][3] = 255;
    for (int c = 0; c < 3; ++c) {
        if (!bc1 || c0 > c1) {
            p[2][c] = (2 * p[0][c] + p[1][c] + 1) / 3, p[3][c] = (p[0][c] + 2 * p[1][c] + 1) / 3;
        } else {
            p[2][c] = (p[0][c] + p[1][c]) / 2, p[3][c] = 0;
        }
    }
    if (bc1 && c0 <= c1) p[3][3] = 0;
    for (int k = 0; k < 16; ++k)
        for (int c = 0; c < 4; ++c) out[k][c] = uint8_t(p[(b[4 + k / 4] >> (2 * (k % 4))) & 3][c]);
}
void DecodeAlphaBlockHere(const uint8_t* b, uint8_t out[16][4]) {
    int a[8] = {b[0], b[1]};
    if (a[0] > a[1])
        for (int k = 1; k < 7; ++k) a[k + 1] = ((7 - k) * a[0] + k * a[1]) / 7;
    else {
        for (int k = 1; k < 5; ++k) a[k + 1] = ((5 - k) * a[0] + k * a[1]) / 5;
        a[6] = 0, a[7] = 255;
    }
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= uint64_t(b[2 + k]) << (8 * k);
    for (int k = 0; k < 16; ++k) out[k][3] = uint8_t(a[(bits >> (3 * k)) & 7]);
}
/// RGBA pixels of a BC1 or BC3 surface.
std::vector<std::array<uint8_t, 4>> ReadBc(const std::vector<uint8_t>& file, size_t at, uint32_t w, uint32_t h,
                                           bool bc3) {
    std::vector<std::array<uint8_t, 4>> out(size_t(w) * h);
    const size_t blockBytes = bc3 ? 16 : 8;
    for (uint32_t by = 0; by < (h + 3) / 4; ++by)
        for (uint32_t bx = 0; bx < (w + 3) / 4; ++bx) {
            const uint8_t* b = file.data() + at + (size_t(by) * ((w + 3) / 4) + bx) * blockBytes;
            uint8_t px[16][4];
            DecodeColourBlockHere(bc3 ? b + 8 : b, !bc3, px);
            if (bc3) DecodeAlphaBlockHere(b, px);
            for (int k = 0; k < 16; ++k) {
                const uint32_t x = bx * 4 + k % 4, y = by * 4 + k / 4;
                if (x < w && y < h) std::memcpy(out[size_t(y) * w + x].data(), px[k], 4);
            }
        }
    return out;
}

double PsnrOf(const std::vector<std::array<uint8_t, 4>>& got, const std::vector<Bgra>& want, int channels) {
    double se = 0;
    for (size_t k = 0; k < got.size(); ++k) {
        const int w[4] = {want[k].r, want[k].g, want[k].b, want[k].a};
        for (int c = 0; c < channels; ++c) se += double(got[k][c] - w[c]) * (got[k][c] - w[c]);
    }
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255 / (se / double(got.size() * channels)));
}

size_t MipChainBytes(uint32_t w, uint32_t h, uint32_t mips, uint32_t bytesPerPixel) {
    size_t n = 0;
    for (uint32_t m = 0; m < mips; ++m) n += size_t(std::max(1u, w >> m)) * std::max(1u, h >> m) * bytesPerPixel;
    return n;
}

}  // namespace

// Each legacy format: a source with two mip levels whose pixels cover the format's values,
// fixed losslessly, then read back by masks. Every stored value must come back exactly: in
// the top bits of a wider channel (and no two source values may share an output value), or
// bit for bit in a channel of the same size.
TEST(TextureFix, LegacyFormatsBecomeTheirLosslessForms) {
    struct Row {
        const char* name;
        DdsPixelFormat pf;
        uint32_t dxgi;  ///< the DX10 format of the result; 0: B8G8R8A8 in the classic header
    };
    const Row rows[] = {
        {"G16R16", {32, kRgbFlag, 0, 32, 0x0000FFFF, 0xFFFF0000, 0, 0}, 35},
        {"R5G6B5", {32, kRgbFlag, 0, 16, 0xF800, 0x07E0, 0x001F, 0}, 0},
        {"A1R5G5B5", {32, kRgbFlag | kAlphaPixels, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000}, 0},
        {"A4R4G4B4", {32, kRgbFlag | kAlphaPixels, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000}, 0},
        {"L8", {32, kLum, 0, 8, 0xFF, 0, 0, 0}, 61},
        {"L16", {32, kLum, 0, 16, 0xFFFF, 0, 0, 0}, 56},
        {"V16U16", {32, kBump, 0, 32, 0x0000FFFF, 0xFFFF0000, 0, 0}, 37},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t w = 16, h = 16, bpp = row.pf.rgbBitCount / 8;
        std::vector<uint8_t> data = Noise(MipChainBytes(w, h, 2, bpp), bpp);
        // Every 16-bit value appears at least once in the top level of the 16-bit formats.
        if (bpp == 2)
            for (uint32_t k = 0; k < 256; ++k) data[k * 2] = uint8_t(k), data[k * 2 + 1] = uint8_t(k * 7);
        const std::vector<uint8_t> file = ClassicDds(w, h, 2, row.pf, data);

        const TextureFix fix = FixDdsTexture(file, {});
        ASSERT_TRUE(fix.error.empty()) << fix.error;
        ASSERT_TRUE(fix.changed);
        EXPECT_TRUE(fix.lossless);
        ASSERT_EQ(fix.done.size(), 1u);
        EXPECT_EQ(fix.done[0].rfind(std::string(row.name) + " -> ", 0), 0u) << fix.done[0];
        const Read r = ReadHeader(fix.bytes);
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        EXPECT_EQ(r.mips, 2u);
        EXPECT_EQ(r.dxgi, row.dxgi);
        size_t at = r.dataAt, from = 0;
        for (uint32_t m = 0; m < 2; ++m) {
            const uint32_t n = (w >> m) * (h >> m);
            if (row.dxgi) {
                // The same bits under the DX10 name: R first in memory, as the masks put it.
                ASSERT_LE(at + n * bpp, fix.bytes.size());
                EXPECT_TRUE(std::equal(data.begin() + from, data.begin() + from + n * bpp, fix.bytes.begin() + at));
                at += n * bpp;
            } else {
                const std::vector<Bgra> out = ReadBgra8(fix.bytes, r, at, w >> m, h >> m);
                std::map<uint32_t, uint32_t> seen;  // output pixel -> source pixel
                for (uint32_t k = 0; k < n; ++k) {
                    const uint32_t src = Pixel(data.data() + from + k * bpp, bpp);
                    const uint32_t masks[4] = {row.pf.rBitMask, row.pf.gBitMask, row.pf.bBitMask, row.pf.aBitMask};
                    const uint8_t got[4] = {out[k].r, out[k].g, out[k].b, out[k].a};
                    for (int c = 0; c < 4; ++c) {
                        int bits = 0;
                        for (uint32_t m2 = masks[c]; m2; m2 &= m2 - 1) ++bits;
                        if (!bits) {
                            EXPECT_EQ(got[c], 255);
                            continue;
                        }
                        const uint32_t value = Channel(src, masks[c]);
                        const double exact = value * 255.0 / ((1u << bits) - 1);
                        ASSERT_EQ(uint32_t(got[c] >> (8 - bits)), value) << "pixel " << k << " channel " << c;
                        EXPECT_LT(std::abs(got[c] - exact), 1.0);
                    }
                    uint32_t packed;
                    std::memcpy(&packed, &out[k], 4);
                    const auto [it, added] = seen.emplace(packed, src);
                    EXPECT_EQ(it->second, src) << "two source values share one output value";
                }
                at += size_t(n) * 4;
            }
            from += size_t(n) * bpp;
        }
        EXPECT_EQ(at, fix.bytes.size());
        // Fixed once is fixed: the second run finds nothing to do.
        const TextureFix again = FixDdsTexture(fix.bytes, {});
        EXPECT_FALSE(again.changed);
        EXPECT_TRUE(again.error.empty());
    }
}

// An uncompressed cubemap of 24 bits: the same six faces with their mips, as B8G8R8A8 with
// full alpha.
TEST(TextureFix, CubemapWithoutAlphaGetsFullAlpha) {
    const uint32_t side = 8, mips = 4;
    const DdsPixelFormat rgb24{32, kRgbFlag, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0};
    const size_t faceBytes = MipChainBytes(side, side, mips, 3);
    const std::vector<uint8_t> data = Noise(faceBytes * 6, 24);
    const TextureFix fix = FixDdsTexture(ClassicDds(side, side, mips, rgb24, data, true), {});
    ASSERT_TRUE(fix.error.empty()) << fix.error;
    ASSERT_TRUE(fix.changed);
    const Read r = ReadHeader(fix.bytes);
    EXPECT_EQ(r.caps2 & 0xFE00u, 0xFE00u);
    EXPECT_EQ(r.mips, mips);
    size_t at = r.dataAt, from = 0;
    for (int face = 0; face < 6; ++face)
        for (uint32_t m = 0; m < mips; ++m) {
            const uint32_t s = side >> m;
            const std::vector<Bgra> out = ReadBgra8(fix.bytes, r, at, s, s);
            for (uint32_t k = 0; k < s * s; ++k) {
                const uint8_t* src = data.data() + from + k * 3;  // blue, green, red in memory
                ASSERT_EQ(out[k].b, src[0]);
                ASSERT_EQ(out[k].g, src[1]);
                ASSERT_EQ(out[k].r, src[2]);
                ASSERT_EQ(out[k].a, 255);
            }
            at += size_t(s) * s * 4;
            from += size_t(s) * s * 3;
        }
    EXPECT_EQ(at, fix.bytes.size());
    EXPECT_FALSE(FixDdsTexture(fix.bytes, {}).changed);
}

namespace {

/// A TGA file of `type` (2 colour, 3 grey, 1 colour-mapped, +8 run-length) and `depth`,
/// from its pixels (in file order and file encoding, `bpp` bytes each).
std::vector<uint8_t> Tga(uint8_t type, uint8_t depth, uint16_t w, uint16_t h, bool topDown,
                         const std::vector<uint8_t>& pixels, uint32_t bpp, const std::vector<uint8_t>& map = {},
                         uint8_t alphaBits = 0) {
    Bytes b;
    b.U8(0).U8(map.empty() ? 0 : 1).U8(type);
    b.U16(0).U16(uint16_t(map.size() / 3)).U8(map.empty() ? 0 : 24);
    b.U16(0).U16(0).U16(w).U16(h).U8(depth).U8(uint8_t(alphaBits | (topDown ? 0x20 : 0)));
    std::vector<uint8_t> out = b;
    out.insert(out.end(), map.begin(), map.end());
    if (!(type & 8)) {
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
    // Run-length: runs of two where two pixels repeat, raw packets of up to 3 otherwise.
    const size_t n = pixels.size() / bpp;
    for (size_t k = 0; k < n;) {
        if (k + 1 < n &&
            std::equal(pixels.begin() + k * bpp, pixels.begin() + (k + 1) * bpp, pixels.begin() + (k + 1) * bpp)) {
            out.push_back(0x81);
            out.insert(out.end(), pixels.begin() + k * bpp, pixels.begin() + (k + 1) * bpp);
            k += 2;
        } else {
            const size_t count = std::min<size_t>(3, n - k);
            out.push_back(uint8_t(count - 1));
            out.insert(out.end(), pixels.begin() + k * bpp, pixels.begin() + (k + count) * bpp);
            k += count;
        }
    }
    return out;
}

}  // namespace

// TGA at every depth and both origins, uncompressed and run-length: the DDS's top level is
// the image, pixel for pixel, the right way up, with a full mip chain below it.
TEST(TextureFix, TgaBecomesDdsWithTheSamePixels) {
    const uint16_t w = 8, h = 4;
    for (const uint8_t depth : {8, 16, 24, 32})
        for (const bool topDown : {false, true})
            for (const bool rle : {false, true})
                for (const bool mapped : {false, true}) {
                    if (mapped && depth != 8) continue;
                    SCOPED_TRACE(testing::Message()
                                 << int(depth) << " bits, " << (topDown ? "top" : "bottom") << " origin"
                                 << (rle ? ", run-length" : "") << (mapped ? ", colour-mapped" : ""));
                    const uint32_t bpp = depth / 8;
                    std::vector<uint8_t> pixels = Noise(size_t(w) * h * bpp, depth);
                    // Repeats, so the run-length packets include runs.
                    std::copy_n(pixels.begin(), bpp, pixels.begin() + bpp);
                    std::vector<uint8_t> map;
                    if (mapped) map = Noise(256 * 3, 7);
                    const uint8_t type = uint8_t((mapped ? 1 : depth == 8 ? 3 : 2) | (rle ? 8 : 0));
                    const uint8_t alphaBits = depth == 32 ? 8 : depth == 16 ? 1 : 0;
                    const auto file = Tga(type, depth, w, h, topDown, pixels, bpp, map, alphaBits);
                    const TextureFix fix = ConvertTgaTexture(file, {});
                    ASSERT_TRUE(fix.error.empty()) << fix.error;
                    const Read r = ReadHeader(fix.bytes);
                    EXPECT_EQ(r.width, w);
                    EXPECT_EQ(r.height, h);
                    EXPECT_EQ(r.mips, 4u);  // 8x4, 4x2, 2x1, 1x1
                    EXPECT_EQ(fix.bytes.size(), 128 + MipChainBytes(w, h, 4, 4));
                    const std::vector<Bgra> out = ReadBgra8(fix.bytes, r, r.dataAt, w, h);
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < w; ++x) {
                            const uint32_t fileRow = topDown ? y : h - 1 - y;
                            const uint8_t* p = pixels.data() + (size_t(fileRow) * w + x) * bpp;
                            int want[4];  // b, g, r, a
                            if (mapped) {
                                const uint8_t* e = map.data() + size_t(p[0]) * 3;
                                want[0] = e[0], want[1] = e[1], want[2] = e[2], want[3] = 255;
                            } else if (depth == 8) {
                                want[0] = want[1] = want[2] = p[0], want[3] = 255;
                            } else if (depth == 16) {
                                const uint32_t v = uint32_t(p[0] | p[1] << 8);
                                const uint32_t c5[3] = {v & 31, (v >> 5) & 31, (v >> 10) & 31};
                                for (int c = 0; c < 3; ++c) want[c] = int(c5[c] << 3 | c5[c] >> 2);
                                want[3] = v & 0x8000 ? 255 : 0;
                            } else {
                                want[0] = p[0], want[1] = p[1], want[2] = p[2], want[3] = depth == 32 ? p[3] : 255;
                            }
                            const Bgra& got = out[size_t(y) * w + x];
                            ASSERT_EQ(got.b, want[0]) << x << "," << y;
                            ASSERT_EQ(got.g, want[1]) << x << "," << y;
                            ASSERT_EQ(got.r, want[2]) << x << "," << y;
                            ASSERT_EQ(got.a, want[3]) << x << "," << y;
                        }
                    // The DDS it became has nothing left to fix.
                    EXPECT_FALSE(FixDdsTexture(fix.bytes, {}).changed);
                }
}

// Mips are averaged in linear light: a black and white checkerboard is mid-grey in light,
// which is 188 in sRGB, not 128; alpha is averaged as it is.
TEST(TextureFix, MipsAreAveragedInLinearLight) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t v = (x + y) % 2 ? 255 : 0;
            pixels.insert(pixels.end(), {v, v, v, v});
        }
    const TextureFix fix = ConvertTgaTexture(Tga(2, 32, 4, 4, true, pixels, 4, {}, 8), {});
    ASSERT_TRUE(fix.error.empty()) << fix.error;
    const Read r = ReadHeader(fix.bytes);
    ASSERT_EQ(r.mips, 3u);
    const std::vector<Bgra> last = ReadBgra8(fix.bytes, r, fix.bytes.size() - 4, 1, 1);
    EXPECT_NEAR(last[0].r, 188, 1);
    EXPECT_NEAR(last[0].a, 128, 1);
    // Normal maps hold vectors: averaged as stored.
    TextureFixOptions data;
    data.colourData = false;
    const TextureFix normals = ConvertTgaTexture(Tga(2, 32, 4, 4, true, pixels, 4, {}, 8), data);
    EXPECT_NEAR(ReadBgra8(normals.bytes, r, normals.bytes.size() - 4, 1, 1)[0].r, 128, 1);
}

// With --compress-textures: BC1 for an opaque image, BC3 when some alpha is below 255; the
// blocks decode (by this file's decoder) close to the source.
TEST(TextureFix, CompressionPicksBc1OrBc3) {
    if (!CanCompress()) GTEST_SKIP() << "this build has no block compressor";
    const uint16_t w = 16, h = 8;
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        std::vector<uint8_t> pixels;  // smooth gradients, as textures are
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int t = x * 12 + y * 6;
                pixels.insert(pixels.end(),
                              {uint8_t(t), uint8_t(64 + t / 2), uint8_t(255 - t), uint8_t(alpha ? 255 - x * 10 : 255)});
            }
        TextureFixOptions options;
        options.compress = true;
        const TextureFix fix = ConvertTgaTexture(Tga(2, 32, w, h, true, pixels, 4, {}, 8), options);
        ASSERT_TRUE(fix.error.empty()) << fix.error;
        EXPECT_FALSE(fix.lossless);
        EXPECT_GT(fix.psnr, 30.0);
        const Read r = ReadHeader(fix.bytes);
        EXPECT_EQ(r.fourCC, alpha ? 0x35545844u : 0x31545844u);  // "DXT5", "DXT1"
        const auto got = ReadBc(fix.bytes, r.dataAt, w, h, alpha);
        std::vector<Bgra> want(size_t(w) * h);
        std::memcpy(want.data(), pixels.data(), pixels.size());
        EXPECT_GT(PsnrOf(got, want, alpha ? 4 : 3), 30.0);
        EXPECT_EQ(fix.bytes.size(), 128 + size_t(alpha ? 16 : 8) * (4 * 2 + 2 * 1 + 1 + 1 + 1));
    }
}

// Sides not divisible by 4 are a decision: left (and said so) unless resizing is asked for,
// then each goes to the nearest multiple of 4 and the mips are rebuilt.
TEST(TextureFix, ResizeOnlyWhenAsked) {
    const DdsPixelFormat argb{32, kRgbFlag | kAlphaPixels, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const uint32_t w = 10, h = 6, mips = 4;
    std::vector<uint8_t> data;
    for (size_t k = 0; k < MipChainBytes(w, h, mips, 4) / 4; ++k) data.insert(data.end(), {40, 90, 200, 255});
    const auto file = ClassicDds(w, h, mips, argb, data);
    const TextureFix left = FixDdsTexture(file, {});
    EXPECT_FALSE(left.changed);
    ASSERT_EQ(left.left.size(), 1u);
    EXPECT_NE(left.left[0].find("10x6"), std::string::npos);

    TextureFixOptions resize;
    resize.resize = true;
    const TextureFix fix = FixDdsTexture(file, resize);
    ASSERT_TRUE(fix.error.empty()) << fix.error;
    const Read r = ReadHeader(fix.bytes);
    EXPECT_EQ(r.width, 12u);
    EXPECT_EQ(r.height, 8u);
    EXPECT_EQ(r.mips, 4u);
    // Kept uncompressed, the resized image has no error against the source to give.
    EXPECT_TRUE(std::isnan(fix.psnr)) << fix.psnr;
    // A flat colour stays that colour through the filter.
    for (const Bgra& p : ReadBgra8(fix.bytes, r, r.dataAt, 12, 8)) {
        ASSERT_EQ(p.b, 40);
        ASSERT_EQ(p.g, 90);
        ASSERT_EQ(p.r, 200);
        ASSERT_EQ(p.a, 255);
    }
    EXPECT_FALSE(FixDdsTexture(fix.bytes, resize).changed);
    EXPECT_EQ(NearestMultipleOf4(1), 4u);
    EXPECT_EQ(NearestMultipleOf4(250), 252u);
    EXPECT_EQ(NearestMultipleOf4(249), 248u);
}

// Damaged and hostile headers are refused with the reason, never read past their end.
TEST(TextureFix, DamagedFilesAreRefusedWithTheReason) {
    const DdsPixelFormat l8{32, kLum, 0, 8, 0xFF, 0, 0, 0};
    const auto good = ClassicDds(8, 8, 4, l8, std::vector<uint8_t>(64 + 16 + 4 + 1, 7));
    DdsTexture t;
    ASSERT_EQ(ReadDds(good, t), "");
    struct Row {
        std::vector<uint8_t> file;
        const char* reason;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    auto withWord = [&](size_t at, uint32_t v) {
        auto b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const Row rows[] = {
        {cut(good.size() - 1), "the mip chain needs 85 bytes, the file has 84"},
        {cut(100), "File is too short for a DDS header."},
        {withWord(16, 0), "side of 0"},
        {withWord(16, 1u << 30), "exceed"},
        {withWord(28, 5), "the mip count 5 is more than 8x8 allows (4)"},
        {withWord(4, 0), "not 124"},
        {withWord(88, 12), "12 bits"},
    };
    for (const Row& row : rows) {
        const std::string why = ReadDds(row.file, t);
        EXPECT_NE(why.find(row.reason), std::string::npos) << why;
        // The fixer refuses it too, and hands out nothing.
        const TextureFix fix = FixDdsTexture(row.file, {});
        EXPECT_FALSE(fix.changed);
    }
    // Every prefix of a DDS and of a run-length TGA is refused without reading past it.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_NE(ReadDds(cut(n), t), "") << n;
    const auto tga = Tga(10, 24, 4, 4, false, Noise(48, 3), 3);
    TgaImage image;
    ASSERT_EQ(ReadTga(tga, image), "");
    for (size_t n = 0; n < tga.size(); ++n)
        EXPECT_NE(ReadTga(std::vector<uint8_t>(tga.begin(), tga.begin() + n), image), "") << n;
    // A run that would write past the image, and a colour index past the map.
    auto overrun = Tga(10, 24, 2, 2, false, Noise(12, 4), 3);
    overrun[18] = 0x80 | 5;  // the first packet: a run of 6 pixels into an image of 4
    EXPECT_EQ(ReadTga(overrun, image), "the run-length data runs past the image");
    auto index = Tga(1, 8, 2, 1, false, {0, 9}, 1, Noise(3 * 4, 5));
    EXPECT_EQ(ReadTga(index, image), "a pixel's colour map index is past the colour map");
    EXPECT_NE(ReadTga(Tga(2, 24, 0, 4, false, {}, 3), image).find("side of 0"), std::string::npos);
}

// The real textures: every DDS reads and decodes, none has anything to fix (they are in
// forms the Special Edition loads), and the TGA images convert to their own pixels.
TEST(TextureFix, CorpusTextures) {
    KELVANE_NEED_CORPUS();
    const std::filesystem::path dir = std::filesystem::path(test::CorpusDir()) / "textures";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no textures in the corpus";
    size_t seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::string ext = e.path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        SCOPED_TRACE(e.path().filename().string());
        if (ext == ".dds") {
            DdsTexture t;
            ASSERT_EQ(ReadDds(bytes, t), "");
            EXPECT_EQ(t.trailingBytes, 0u);
            std::vector<uint8_t> rgba;
            for (uint32_t m = 0; m < t.mipCount; ++m)
                ASSERT_TRUE(DecodeRgba8(t.format, t.Surface(0, m), t.MipWidth(m), t.MipHeight(m), rgba));
            const TextureFix fix = FixDdsTexture(bytes, {});
            EXPECT_FALSE(fix.changed);
            EXPECT_TRUE(fix.error.empty());
            ++seen;
        } else if (ext == ".tga") {
            TgaImage image;
            ASSERT_EQ(ReadTga(bytes, image), "");
            const TextureFix fix = ConvertTgaTexture(bytes, {});
            ASSERT_TRUE(fix.error.empty()) << fix.error;
            const Read r = ReadHeader(fix.bytes);
            const std::vector<Bgra> out = ReadBgra8(fix.bytes, r, r.dataAt, image.width, image.height);
            EXPECT_EQ(std::memcmp(out.data(), image.bgra.data(), image.bgra.size()), 0);
            ++seen;
        }
    }
    EXPECT_GE(seen, 10u);
}

// The BC7 file of the corpus decodes to a normal map: unit-length vectors pointing out of
// the surface, not noise (a wrong partition or anchor table breaks this at once).
TEST(TextureFix, Bc7DecodesToUnitNormals) {
    KELVANE_NEED_CORPUS();
    std::ifstream in(std::filesystem::path(test::CorpusDir()) / "textures" / "p1_msn.dds", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) GTEST_SKIP() << "no p1_msn.dds in the corpus";
    DdsTexture t;
    ASSERT_EQ(ReadDds(bytes, t), "");
    ASSERT_EQ(t.format.codec, TextureCodec::BC7);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DecodeRgba8(t.format, t.Surface(0, 0), t.width, t.height, rgba));
    size_t unit = 0, pixels = 0;
    double jump = 0;
    for (size_t k = 0; k < rgba.size() / 4; ++k) {
        const double x = rgba[k * 4] / 127.5 - 1, y = rgba[k * 4 + 1] / 127.5 - 1, z = rgba[k * 4 + 2] / 127.5 - 1;
        const double len = std::sqrt(x * x + y * y + z * z);
        if (len > 0.9 && len < 1.1) ++unit;
        ++pixels;
        if (k % t.width) jump += std::abs(int(rgba[k * 4]) - int(rgba[k * 4 - 4]));
    }
    EXPECT_GT(double(unit) / double(pixels), 0.6);
    EXPECT_LT(jump / double(pixels), 8.0);  // neighbours are alike
}
