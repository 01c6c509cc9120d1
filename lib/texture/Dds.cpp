/*
 * Turns the bytes of a DDS file into a DdsTexture and back, and names pixel formats for display.
 * ReadDds has ReadDdsHeader split the header into fields, resolves the format from a DX10 code or
 * from the classic pixel format, then checks sides, layers and mip count before it copies the
 * pixels. TextureFormat is what the parts share: channel masks or a block codec, plus a DX10 code
 * that is 0 for classic formats and decides which header WriteDds produces. Failed reads answer a
 * message, successful ones an empty string, and WriteDds answers no bytes for an array it cannot
 * describe.
 */
#include "texture/Dds.h"

#include <bit>
#include <cstring>

namespace kelvane {
namespace {

constexpr const char* kTooShort = "File is too short for a DDS header.";

// DDS header flags and caps.
constexpr uint32_t kDdsdCaps = 0x1, kDdsdHeight = 0x2, kDdsdWidth = 0x4, kDdsdPitch = 0x8, kDdsdPixelFormat = 0x1000,
                   kDdsdMipMapCount = 0x20000, kDdsdLinearSize = 0x80000;
constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;
constexpr uint32_t kDimensionTexture1D = 2, kDimensionTexture2D = 3, kDimensionTexture3D = 4;
constexpr uint32_t kMiscTextureCube = 0x4;

// Copies instead of casting the pointer, so `at` needs no alignment. The caller must have checked
// that four bytes are there.
uint32_t Word(std::span<const uint8_t> bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;  // DDS is little-endian, as is every platform the program builds for
}

// Writes the low byte first by shifting, so the output does not depend on the machine's byte
// order.
void PutWord(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.insert(out.end(), b, b + 4);
}

// A mask of 0 means the channel is absent. A `dxgi` of 0 marks a classic format, which WriteDds
// writes without the extended header unless the texture is an array.
TextureFormat Masked(uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t dxgi = 0) {
    TextureFormat f;
    f.bitCount = bits;
    f.masks[0] = r, f.masks[1] = g, f.masks[2] = b, f.masks[3] = a;
    f.dxgiFormat = dxgi;
    return f;
}

// Block formats carry no masks; the codec alone fixes their layout.
TextureFormat Block(TextureCodec codec, uint32_t dxgi = 0, bool srgb = false) {
    TextureFormat f;
    f.codec = codec;
    f.dxgiFormat = dxgi;
    f.srgb = srgb;
    return f;
}

/// The DX10 formats read, as masks or block codecs.
bool FromDxgi(uint32_t dxgi, TextureFormat& f) {
    // The code is stored in the format so that WriteDds can write the same one back. Codes 88 and
    // 93 leave the alpha mask at 0 although a pixel has 32 bits, so the unused byte is not taken
    // for a channel. An unknown code leaves `f` untouched.
    switch (dxgi) {
        case 28: f = Masked(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28); return true;
        case 29: f = Masked(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 29), f.srgb = true; return true;
        case 35: f = Masked(32, 0xFFFF, 0xFFFF0000, 0, 0, 35); return true;
        case 37: f = Masked(32, 0xFFFF, 0xFFFF0000, 0, 0, 37), f.isSigned = true; return true;
        case 49: f = Masked(16, 0xFF, 0xFF00, 0, 0, 49); return true;
        case 56: f = Masked(16, 0xFFFF, 0, 0, 0, 56); return true;
        case 61: f = Masked(8, 0xFF, 0, 0, 0, 61); return true;
        case 65: f = Masked(8, 0, 0, 0, 0xFF, 65); return true;
        case 85: f = Masked(16, 0xF800, 0x07E0, 0x001F, 0, 85); return true;
        case 86: f = Masked(16, 0x7C00, 0x03E0, 0x001F, 0x8000, 86); return true;
        case 87: f = Masked(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87); return true;
        case 88: f = Masked(32, 0xFF0000, 0xFF00, 0xFF, 0, 88); return true;
        case 91: f = Masked(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 91), f.srgb = true; return true;
        case 93: f = Masked(32, 0xFF0000, 0xFF00, 0xFF, 0, 93), f.srgb = true; return true;
        case 115: f = Masked(16, 0x0F00, 0x00F0, 0x000F, 0xF000, 115); return true;
        case 71: f = Block(TextureCodec::BC1, 71); return true;
        case 72: f = Block(TextureCodec::BC1, 72, true); return true;
        case 74: f = Block(TextureCodec::BC2, 74); return true;
        case 75: f = Block(TextureCodec::BC2, 75, true); return true;
        case 77: f = Block(TextureCodec::BC3, 77); return true;
        case 78: f = Block(TextureCodec::BC3, 78, true); return true;
        case 80: f = Block(TextureCodec::BC4, 80); return true;
        case 83: f = Block(TextureCodec::BC5, 83); return true;
        case 98: f = Block(TextureCodec::BC7, 98); return true;
        case 99: f = Block(TextureCodec::BC7, 99, true); return true;
        default: return false;
    }
}

/// The classic pixel format: a four-character code or masks. Answers why not when the
/// format is not one this program reads.
std::string FromPixelFormat(const DdsPixelFormat& pf, TextureFormat& f) {
    // The four-character code wins over any masks, which are not looked at when this flag is set.
    if (pf.flags & kDdpfFourCC) {
        switch (pf.fourCC) {
            case MakeFourCC('D', 'X', 'T', '1'): f = Block(TextureCodec::BC1); return {};
            // DXT2 and DXT4 share the block layout of DXT3 and DXT5 and differ in premultiplied
            // alpha. That difference is not kept: WriteDds writes them as DXT3 and DXT5.
            case MakeFourCC('D', 'X', 'T', '2'):
            case MakeFourCC('D', 'X', 'T', '3'): f = Block(TextureCodec::BC2); return {};
            case MakeFourCC('D', 'X', 'T', '4'):
            case MakeFourCC('D', 'X', 'T', '5'): f = Block(TextureCodec::BC3); return {};
            case MakeFourCC('A', 'T', 'I', '1'):
            case MakeFourCC('B', 'C', '4', 'U'): f = Block(TextureCodec::BC4); return {};
            case MakeFourCC('A', 'T', 'I', '2'):
            case MakeFourCC('B', 'C', '5', 'U'): f = Block(TextureCodec::BC5); return {};
            default: break;
        }
        // Unpacks the code low byte first, as it stands in the file, with a 0 to end the text.
        // Unprintable bytes become '?', so a damaged header still gives a readable message; a zero
        // byte inside the code cuts it short.
        char code[5] = {char(pf.fourCC), char(pf.fourCC >> 8), char(pf.fourCC >> 16), char(pf.fourCC >> 24), 0};
        for (char& c : code)
            if (c && (c < 32 || c > 126)) c = '?';
        return std::string("pixel format '") + code + "' is not supported";
    }
    if (!(pf.flags & (kDdpfRgb | kDdpfLuminance | kDdpfAlpha | kDdpfBumpDuDv)))
        return "the pixel format has neither a four-character code nor channel masks";
    const uint32_t bits = pf.rgbBitCount;
    // These sizes are whole bytes, which UnitBytes relies on when it divides by 8.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "uncompressed pixels of " + std::to_string(bits) + " bits are not supported";
    const bool lum = pf.flags & kDdpfLuminance;
    // A mask counts only if the flags announce its channel. Leftover green and blue values in a
    // luminance format are dropped here and cannot fail the overlap check below.
    uint32_t masks[4] = {pf.rBitMask, pf.flags & (kDdpfRgb | kDdpfBumpDuDv) ? pf.gBitMask : 0,
                         pf.flags & (kDdpfRgb | kDdpfBumpDuDv) ? pf.bBitMask : 0,
                         pf.flags & (kDdpfAlphaPixels | kDdpfAlpha) ? pf.aBitMask : 0};
    // Red was taken unconditionally above; an alpha-only format must not keep it.
    if (!(pf.flags & (kDdpfRgb | kDdpfLuminance | kDdpfBumpDuDv))) masks[0] = 0;  // alpha only
    // The largest value a pixel can hold, 0xFFFF for 16 bits; a mask above it would reach into the
    // next pixel.
    const uint64_t limit = bits == 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
    uint32_t seen = 0;
    // Example for the run test: 0x07E0 has 6 bits set, 21 zeros above and 5 below, and 32 - 21 - 5
    // = 6, so it passes. 0x0505 has 4 bits set over a span of 11 and is refused.
    for (uint32_t m : masks) {
        if (m > limit || (seen & m)) return "the pixel format's channel masks overlap or exceed its pixel size";
        // Each channel is one run of bits, so it reads as a number.
        if (m && std::popcount(m) != 32 - std::countl_zero(m) - std::countr_zero(m))
            return "a channel mask of the pixel format is not one run of bits";
        seen |= m;
    }
    // The flags may announce channels whose masks are all 0; such a format would have nothing to
    // read.
    if (!seen) return "the pixel format has no channels";
    f = Masked(bits, masks[0], masks[1], masks[2], masks[3]);
    f.luminance = lum;
    f.isSigned = pf.flags & kDdpfBumpDuDv;
    return {};
}

std::string Sides(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

// Bytes in the smallest stored unit: one pixel when uncompressed, one block of 4x4 pixels
// otherwise. The 16-byte default covers BC2, BC3, BC5 and BC7.
uint32_t TextureFormat::UnitBytes() const {
    switch (codec) {
        case TextureCodec::Uncompressed: return bitCount / 8;
        case TextureCodec::BC1:
        case TextureCodec::BC4: return 8;
        default: return 16;
    }
}

// Block codecs have fixed names. Mask formats get one built from each channel's letter and bit
// count, in an order that depends on whether a DX10 code is present: masks 0xF800, 0x07E0 and
// 0x001F without a code read "R5G6B5".
std::string FormatName(const TextureFormat& f) {
    switch (f.codec) {
        case TextureCodec::BC1: return f.srgb ? "BC1 sRGB" : "BC1";
        case TextureCodec::BC2: return f.srgb ? "BC2 sRGB" : "BC2";
        case TextureCodec::BC3: return f.srgb ? "BC3 sRGB" : "BC3";
        case TextureCodec::BC4: return "BC4";
        case TextureCodec::BC5: return "BC5";
        case TextureCodec::BC7: return f.srgb ? "BC7 sRGB" : "BC7";
        case TextureCodec::Uncompressed: break;
    }
    // Channels from the highest bits down, as the classic names read.
    struct Channel {
        uint32_t mask;
        char letter;
    };
    // Red's slot is L for luminance and U for signed pixels, green's is V for signed ones.
    Channel ch[4] = {{f.masks[0], f.luminance  ? 'L'
                                  : f.isSigned ? 'U'
                                               : 'R'},
                     {f.masks[1], f.isSigned ? 'V' : 'G'},
                     {f.masks[2], 'B'},
                     {f.masks[3], 'A'}};
    // The signed DX10 format keeps R and G; its sign is shown by the suffix added below.
    if (f.dxgiFormat == 37) ch[0].letter = 'R', ch[1].letter = 'G';
    std::string name;
    // Blue, green, red, alpha bytes: the name the DX10 format gives them, whichever header.
    if (f.bitCount == 32 && f.masks[0] == 0xFF0000 && f.masks[1] == 0xFF00 && f.masks[2] == 0xFF &&
        f.masks[3] == 0xFF000000 && !f.isSigned && !f.luminance)
        return f.srgb ? "B8G8R8A8 sRGB" : "B8G8R8A8";
    // The unused byte has no mask, so a name built from the masks would lose the X8; these are
    // named by hand.
    if (f.dxgiFormat == 88 || f.dxgiFormat == 93 ||
        (f.dxgiFormat == 0 && f.bitCount == 32 && !f.masks[3] && f.masks[0] == 0xFF0000 && f.masks[2] == 0xFF))
        return "B8G8R8X8";
    if (f.dxgiFormat) {
        // DX10 names list channels from the lowest bits up.
        for (int k = 0; k < 4; ++k)
            for (int j = k + 1; j < 4; ++j)
                if (ch[j].mask && (!ch[k].mask || std::countr_zero(ch[j].mask) < std::countr_zero(ch[k].mask)))
                    std::swap(ch[k], ch[j]);
    } else {
        // Masks do not overlap, so the larger mask holds the higher bits. Absent channels have
        // mask 0, sink to the end and are skipped when the name is put together.
        for (int k = 0; k < 4; ++k)
            for (int j = k + 1; j < 4; ++j)
                if (ch[j].mask > ch[k].mask) std::swap(ch[k], ch[j]);
    }
    for (const auto& c : ch)
        if (c.mask) name += c.letter + std::to_string(std::popcount(c.mask));
    if (f.dxgiFormat == 37) name += "_SNORM";
    if (f.srgb) name += " sRGB";
    return name;
}

namespace formats {
// Has no DX10 code, so a single texture of it is written with the classic header; the four formats
// below carry one and get the extended header.
TextureFormat B8G8R8A8() { return Masked(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000); }
TextureFormat R8() { return Masked(8, 0xFF, 0, 0, 0, 61); }
TextureFormat R16() { return Masked(16, 0xFFFF, 0, 0, 0, 56); }
TextureFormat R16G16() { return Masked(32, 0xFFFF, 0xFFFF0000, 0, 0, 35); }
TextureFormat R16G16Snorm() {
    TextureFormat f = Masked(32, 0xFFFF, 0xFFFF0000, 0, 0, 37);
    f.isSigned = true;
    return f;
}
// BC7 has no classic four-character code in WriteDds, so it must carry a DX10 code.
TextureFormat Compressed(TextureCodec codec) { return Block(codec, codec == TextureCodec::BC7 ? 98 : 0); }
}  // namespace formats

// Looks the whole pixel format up in a table, flags included: G16R16 and V16U16 have the same size
// and masks and differ only in their flag.
LegacyFormat LegacyFormatOf(const DdsPixelFormat& pf) {
    struct Row {
        DdsPixelFormat format;
        LegacyFormat legacy;
    };
    static constexpr Row kRows[] = {
        {{32, kDdpfRgb, 0, 32, 0x0000FFFF, 0xFFFF0000, 0, 0}, LegacyFormat::G16R16},
        {{32, kDdpfRgb, 0, 16, 0xF800, 0x07E0, 0x001F, 0}, LegacyFormat::R5G6B5},
        {{32, kDdpfRgb | kDdpfAlphaPixels, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000}, LegacyFormat::A1R5G5B5},
        {{32, kDdpfRgb | kDdpfAlphaPixels, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000}, LegacyFormat::A4R4G4B4},
        {{32, kDdpfLuminance, 0, 8, 0xFF, 0, 0, 0}, LegacyFormat::L8},
        {{32, kDdpfLuminance, 0, 16, 0xFFFF, 0, 0, 0}, LegacyFormat::L16},
        {{32, kDdpfBumpDuDv, 0, 32, 0x0000FFFF, 0xFFFF0000, 0, 0}, LegacyFormat::V16U16},
    };
    for (const auto& row : kRows)
        if (row.format == pf) return row.legacy;
    return LegacyFormat::NotLegacy;
}

const char* LegacyFormatName(LegacyFormat f) {
    switch (f) {
        case LegacyFormat::G16R16: return "G16R16";
        case LegacyFormat::R5G6B5: return "R5G6B5";
        case LegacyFormat::A1R5G5B5: return "A1R5G5B5";
        case LegacyFormat::A4R4G4B4: return "A4R4G4B4";
        case LegacyFormat::L8: return "L8";
        case LegacyFormat::L16: return "L16";
        case LegacyFormat::V16U16: return "V16U16";
        case LegacyFormat::NotLegacy: break;
    }
    return "";
}

// Splits the header into fields and checks only the magic number and the length; whether the
// values make sense is left to ReadDds. On an error `h` may be partly filled.
std::string ReadDdsHeader(std::span<const uint8_t> bytes, DdsHeader& h) {
    if (bytes.size() < kDdsMagicSize) return kTooShort;
    // Tested before the full length, so a short file of another kind is reported as not DDS, not
    // as cut off.
    if (Word(bytes, 0) != kDdsMagic) return "Not a DDS file.";
    if (bytes.size() < kDdsMagicSize + kDdsHeaderSize) return kTooShort;
    size_t at = 4;
    // The list follows the order of the words in the file and must not be rearranged. These seven
    // words end at byte 32, the reserved ones at 76.
    for (uint32_t* f : {&h.headerSize, &h.flags, &h.height, &h.width, &h.pitchOrLinearSize, &h.depth, &h.mipMapCount}) {
        *f = Word(bytes, at);
        at += 4;
    }
    at += 11 * 4;  // reserved
    DdsPixelFormat& pf = h.pixelFormat;
    for (uint32_t* f :
         {&pf.size, &pf.flags, &pf.fourCC, &pf.rgbBitCount, &pf.rBitMask, &pf.gBitMask, &pf.bBitMask, &pf.aBitMask}) {
        *f = Word(bytes, at);
        at += 4;
    }
    // The pixel format ended at byte 108, so these end at 124. One reserved word follows, which is
    // why the extended header sets its position afresh.
    for (uint32_t* f : {&h.caps, &h.caps2, &h.caps3, &h.caps4}) {
        *f = Word(bytes, at);
        at += 4;
    }
    h.hasDx10 = pf == kDx10PixelFormat;
    if (h.hasDx10) {
        if (bytes.size() < kDdsMagicSize + kDdsHeaderSize + kDdsDx10Size) return kTooShort;
        at = kDdsMagicSize + kDdsHeaderSize;
        for (uint32_t* f : {&h.dxgiFormat, &h.resourceDimension, &h.miscFlag, &h.arraySize, &h.miscFlags2}) {
            *f = Word(bytes, at);
            at += 4;
        }
    }
    return {};
}

// Sides round up to whole blocks: 5x5 pixels in BC1 take 2 x 2 blocks of 8 bytes, 32 in all, and a
// 1x1 mip still takes one block. The `ull` constants make the sums 64-bit.
uint64_t SurfaceBytes(const TextureFormat& f, uint32_t w, uint32_t h) {
    if (f.Compressed()) return ((w + 3ull) / 4) * ((h + 3ull) / 4) * f.UnitBytes();
    return uint64_t(w) * h * f.UnitBytes();  // sides below 2^16 each keep this far inside 64 bits
}

// The number of halvings of the longer side down to 1, plus one, which is its bit length: 256
// gives 9, and so does 300. A side of 0 answers 1.
uint32_t FullMipCount(uint32_t w, uint32_t h) {
    const uint32_t side = w > h ? w : h;
    return side ? 32 - std::countl_zero(side) : 1;
}

size_t DdsTexture::SurfaceSize(uint32_t mip) const {
    return static_cast<size_t>(SurfaceBytes(format, MipWidth(mip), MipHeight(mip)));
}

// All mips of one layer. Layers are the same size, which lets SurfaceOffset multiply.
size_t DdsTexture::LayerSize() const {
    size_t size = 0;
    for (uint32_t m = 0; m < mipCount; ++m) size += SurfaceSize(m);
    return size;
}

// Layers follow one another, each with its complete mip chain from the largest down. For layer 1,
// mip 2 this is one whole layer plus mips 0 and 1.
size_t DdsTexture::SurfaceOffset(uint32_t layer, uint32_t mip) const {
    size_t at = LayerSize() * layer;
    for (uint32_t m = 0; m < mip; ++m) at += SurfaceSize(m);
    return at;
}

// Resets `t` first, so nothing of an earlier texture survives. When a message comes back `t` may
// be half filled and must not be used. The checks run in order: each relies on values the earlier
// ones have bounded.
std::string ReadDds(std::span<const uint8_t> bytes, DdsTexture& t) {
    t = DdsTexture{};
    DdsHeader& h = t.header;
    std::string why = ReadDdsHeader(bytes, h);
    if (!why.empty()) return why;
    if (h.headerSize != kDdsHeaderSize)
        return "the header's size field is " + std::to_string(h.headerSize) + ", not 124";
    if (h.pixelFormat.size != 32)
        return "the pixel format's size field is " + std::to_string(h.pixelFormat.size) + ", not 32";
    if (h.width == 0 || h.height == 0) return "the texture has a side of 0 (" + Sides(h.width, h.height) + ")";
    // Bounding the sides here keeps the size sums further down from overflowing.
    if (h.width > kMaxTextureSide || h.height > kMaxTextureSide)
        return "the sides " + Sides(h.width, h.height) + " exceed " + std::to_string(kMaxTextureSide);
    t.width = h.width;
    t.height = h.height;
    size_t dataStart = kDdsMagicSize + kDdsHeaderSize;
    uint32_t arraySize = 1;
    if (h.hasDx10) {
        dataStart += kDdsDx10Size;
        if (!FromDxgi(h.dxgiFormat, t.format))
            return "DX10 format " + std::to_string(h.dxgiFormat) + " is not supported";
        if (h.resourceDimension == kDimensionTexture3D) return "volume textures are not supported";
        if (h.resourceDimension != kDimensionTexture2D && h.resourceDimension != kDimensionTexture1D)
            return "the extended header's resource dimension " + std::to_string(h.resourceDimension) +
                   " is not a texture";
        t.cubemap = h.miscFlag & kMiscTextureCube;
        // The limit is checked before the multiplication by 6 below.
        arraySize = h.arraySize ? h.arraySize : 1;  // some writers leave it 0 for a single texture
        if (arraySize > kMaxTextureLayers)
            return "the array size " + std::to_string(arraySize) + " exceeds " + std::to_string(kMaxTextureLayers);
        // The extended header counts whole cubes, so an array of 2 cubes is 12 layers. WriteDds
        // divides by 6 again.
        t.layers = t.cubemap ? arraySize * 6 : arraySize;
    } else {
        why = FromPixelFormat(h.pixelFormat, t.format);
        if (!why.empty()) return why;
        // A volume flag with a depth of 0 or 1 is read as an ordinary flat texture.
        if ((h.caps2 & kDdsCaps2Volume) && h.depth > 1) return "volume textures are not supported";
        t.cubemap = h.caps2 & kDdsCaps2Cubemap;
        if (t.cubemap) {
            // A cube lists the faces it holds; a cube that lists none is taken to hold all six.
            const int faces = std::popcount(h.caps2 & kDdsCaps2AllFaces);
            if (faces != 0 && faces != 6)
                return "a cubemap with " + std::to_string(faces) + " of its 6 faces is not supported";
            t.layers = 6;
        }
    }
    if (t.cubemap && t.width != t.height) return "a cubemap's faces are not square (" + Sides(t.width, t.height) + ")";
    // The mip count comes from the file and bounds the loop below, so it is held to what the sides
    // allow: 256x64 allows 9. A count of 0 means just the one surface.
    const uint32_t full = FullMipCount(t.width, t.height);
    t.mipCount = h.mipMapCount ? h.mipMapCount : 1;
    if (t.mipCount > full)
        return "the mip count " + std::to_string(t.mipCount) + " is more than " + Sides(t.width, t.height) +
               " allows (" + std::to_string(full) + ")";
    uint64_t layer = 0;
    for (uint32_t m = 0; m < t.mipCount; ++m) layer += SurfaceBytes(t.format, t.MipWidth(m), t.MipHeight(m));
    // 2^30 pixels by 16 bytes by 2048 layers stays far inside 64 bits: no overflow here.
    const uint64_t need = layer * t.layers;
    // Unsigned, so this would wrap if the file ended before dataStart; the next test asks that
    // first, and the message then prints 0.
    const uint64_t have = bytes.size() - dataStart;
    if (bytes.size() < dataStart || need > have)
        return "the " + std::string(t.mipCount > 1 ? "mip chain" : "surface") +
               (t.layers > 1 ? "s of " + std::to_string(t.layers) + " layers need " : " needs ") +
               std::to_string(need) + " bytes, the file has " + std::to_string(bytes.size() < dataStart ? 0 : have);
    // Only the bytes the sizes call for are copied. Anything after them is counted in
    // trailingBytes and does not make the read fail.
    t.data.assign(bytes.begin() + dataStart, bytes.begin() + static_cast<ptrdiff_t>(dataStart + need));
    t.trailingBytes = static_cast<size_t>(have - need);
    return {};
}

DdsTexture MakeTexture(const TextureFormat& format, uint32_t width, uint32_t height, uint32_t mipCount, uint32_t layers,
                       bool cubemap) {
    DdsTexture t;
    t.format = format;
    t.width = width;
    t.height = height;
    t.mipCount = mipCount;
    t.layers = layers;
    t.cubemap = cubemap;
    // LayerSize reads the format, sides and mip count, so those must be set before this line. The
    // pixels start as zeros.
    t.data.assign(t.LayerSize() * layers, 0);
    return t;
}

// The counterpart of FromPixelFormat for uncompressed formats. Luminance is tested first, then
// signed, and a format without a red mask counts as alpha only. The alpha-pixels flag is added
// beside colour or luminance, since the reader ignores the alpha mask without it.
DdsPixelFormat ClassicPixelFormat(const TextureFormat& f) {
    uint32_t flags = f.luminance ? kDdpfLuminance : f.isSigned ? kDdpfBumpDuDv : (f.masks[0] ? kDdpfRgb : kDdpfAlpha);
    if (f.masks[3] && (flags & (kDdpfRgb | kDdpfLuminance))) flags |= kDdpfAlphaPixels;
    return {32, flags, 0, f.bitCount, f.masks[0], f.masks[1], f.masks[2], f.masks[3]};
}

// Picks the extended header when the format has a DX10 code or the layers need one, the classic
// header otherwise. The words must be written in exactly the order ReadDdsHeader takes them.
std::vector<uint8_t> WriteDds(const DdsTexture& t) {
    const TextureFormat& f = t.format;
    uint32_t dxgi = f.dxgiFormat;
    // A single cube of six faces is left out because the classic header can describe it through
    // its caps.
    if (!dxgi && t.layers > 1 && !(t.cubemap && t.layers == 6)) {
        // Arrays need the extended header: the classic formats that have a DX10 code get it.
        if (f.codec == TextureCodec::BC1) dxgi = 71;
        if (f.codec == TextureCodec::BC2) dxgi = 74;
        if (f.codec == TextureCodec::BC3) dxgi = 77;
        if (f.codec == TextureCodec::BC4) dxgi = 80;
        if (f.codec == TextureCodec::BC5) dxgi = 83;
        if (f == formats::B8G8R8A8()) dxgi = 87;
        // Without a DX10 code the layer count cannot be stored, so the answer is empty and the
        // caller has to check for that.
        if (!dxgi) return {};
    }
    std::vector<uint8_t> out;
    out.reserve(kDdsMagicSize + kDdsHeaderSize + kDdsDx10Size + t.data.size());
    PutWord(out, kDdsMagic);
    PutWord(out, kDdsHeaderSize);
    uint32_t flags = kDdsdCaps | kDdsdHeight | kDdsdWidth | kDdsdPixelFormat;
    flags |= f.Compressed() ? kDdsdLinearSize : kDdsdPitch;
    if (t.mipCount > 1) flags |= kDdsdMipMapCount;
    PutWord(out, flags);
    PutWord(out, t.height);
    PutWord(out, t.width);
    // For block formats the size of the largest mip alone, otherwise the bytes in one row rounded
    // up: 3 pixels of 24 bits give (72 + 7) / 8 = 9.
    PutWord(out, f.Compressed() ? static_cast<uint32_t>(SurfaceBytes(f, t.width, t.height))
                                : (t.width * f.bitCount + 7) / 8);
    PutWord(out, 0);  // depth
    // A lone surface is written as 0, which ReadDds turns back into 1.
    PutWord(out, t.mipCount > 1 ? t.mipCount : 0);
    for (int k = 0; k < 11; ++k) PutWord(out, 0);
    // The pixel format.
    PutWord(out, 32);
    // The size, this flag, the code and five zeros are the pixel format that announces the
    // extended header.
    if (dxgi) {
        PutWord(out, kDdpfFourCC);
        PutWord(out, kDx10PixelFormat.fourCC);
        for (int k = 0; k < 5; ++k) PutWord(out, 0);
    } else if (f.Compressed()) {
        // Indexed by the codec's number, so the order must follow TextureCodec, with uncompressed
        // first. There is no entry for BC7, which has to arrive with a DX10 code and take the
        // branch above.
        static constexpr uint32_t kCodes[] = {0,
                                              MakeFourCC('D', 'X', 'T', '1'),
                                              MakeFourCC('D', 'X', 'T', '3'),
                                              MakeFourCC('D', 'X', 'T', '5'),
                                              MakeFourCC('A', 'T', 'I', '1'),
                                              MakeFourCC('A', 'T', 'I', '2')};
        PutWord(out, kDdpfFourCC);
        PutWord(out, kCodes[static_cast<int>(f.codec)]);
        for (int k = 0; k < 5; ++k) PutWord(out, 0);
    } else {
        const DdsPixelFormat pf = ClassicPixelFormat(f);
        PutWord(out, pf.flags);
        PutWord(out, 0);
        PutWord(out, pf.rgbBitCount);
        for (uint32_t m : {pf.rBitMask, pf.gBitMask, pf.bBitMask, pf.aBitMask}) PutWord(out, m);
    }
    uint32_t caps = kCapsTexture;
    if (t.mipCount > 1) caps |= kCapsComplex | kCapsMipMap;
    if (t.cubemap) caps |= kCapsComplex;
    PutWord(out, caps);
    // All six faces are named, since ReadDds refuses a cube that lists only some.
    PutWord(out, t.cubemap ? kDdsCaps2Cubemap | kDdsCaps2AllFaces : 0);
    for (int k = 0; k < 3; ++k) PutWord(out, 0);  // caps3, caps4, reserved
    if (dxgi) {
        // The five words of the extended header, in the reader's order. The dimension is always
        // 2D, also for a texture that was read as 1D.
        PutWord(out, dxgi);
        PutWord(out, kDimensionTexture2D);
        PutWord(out, t.cubemap ? kMiscTextureCube : 0);
        PutWord(out, t.cubemap ? t.layers / 6 : t.layers);
        PutWord(out, 0);
    }
    // The data is already in file order, layer by layer with the mips inside, so it is appended
    // whole.
    out.insert(out.end(), t.data.begin(), t.data.end());
    return out;
}

}  // namespace kelvane
