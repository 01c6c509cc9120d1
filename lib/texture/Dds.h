// DDS textures: the header and the DX10 extended header, the pixel formats this program
// reads and writes, and the layout of the surfaces (array layers or cube faces, each with
// its mip chain) checked against the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

struct DdsPixelFormat {
    uint32_t size = 0, flags = 0, fourCC = 0, rgbBitCount = 0;
    uint32_t rBitMask = 0, gBitMask = 0, bBitMask = 0, aBitMask = 0;
    friend bool operator==(const DdsPixelFormat&, const DdsPixelFormat&) = default;
};

/// The fields of a DDS file's start (the 124-byte header after the magic, and the DX10
/// extension when the pixel format announces one), as stored.
struct DdsHeader {
    uint32_t headerSize = 0, flags = 0, height = 0, width = 0, pitchOrLinearSize = 0, depth = 0, mipMapCount = 0;
    DdsPixelFormat pixelFormat;
    uint32_t caps = 0, caps2 = 0, caps3 = 0, caps4 = 0;
    bool hasDx10 = false;
    uint32_t dxgiFormat = 0, resourceDimension = 0, miscFlag = 0, arraySize = 0, miscFlags2 = 0;
};

inline constexpr uint32_t kDdsMagic = 0x20534444;  // "DDS "
inline constexpr size_t kDdsMagicSize = 4, kDdsHeaderSize = 124, kDdsDx10Size = 20;
/// Pixel format flags.
inline constexpr uint32_t kDdpfAlphaPixels = 0x1, kDdpfAlpha = 0x2, kDdpfFourCC = 0x4, kDdpfRgb = 0x40,
                          kDdpfLuminance = 0x20000, kDdpfBumpDuDv = 0x80000;
inline constexpr uint32_t kDdsCaps2Cubemap = 0x200, kDdsCaps2AllFaces = 0xFC00, kDdsCaps2Volume = 0x200000;

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
inline constexpr DdsPixelFormat kDx10PixelFormat{32, kDdpfFourCC, MakeFourCC('D', 'X', '1', '0'), 0, 0, 0, 0, 0};

/// Reads the header from the first bytes of a file (148 are enough). Answers why it could
/// not ("Not a DDS file.", "File is too short for a DDS header.") or an empty text when
/// `header` was filled. Checks nothing else: the texture scan looks at headers as they are.
std::string ReadDdsHeader(std::span<const uint8_t> bytes, DdsHeader& header);

/// How the pixels of a format are stored.
enum class TextureCodec : uint8_t { Uncompressed, BC1, BC2, BC3, BC4, BC5, BC7 };

/// A pixel format this program knows. Uncompressed pixels of 8, 16, 24 or 32 bits are
/// described by the four channel masks (red, green, blue, alpha) over the little-endian
/// pixel, as the classic header states them; the DX10 formats are given the same masks.
struct TextureFormat {
    TextureCodec codec = TextureCodec::Uncompressed;
    uint32_t bitCount = 0;  ///< uncompressed: bits per pixel
    uint32_t masks[4] = {0, 0, 0, 0};
    bool luminance = false;  ///< the red mask is a grey level shown in red, green and blue
    bool isSigned = false;  ///< channels are two's complement (bump du/dv, SNORM)
    bool srgb = false;  ///< a DX10 sRGB format
    uint32_t dxgiFormat = 0;  ///< the DX10 format it is written as; 0: the classic header

    bool Compressed() const { return codec != TextureCodec::Uncompressed; }
    /// Bytes of one 4x4 block (compressed) or one pixel (uncompressed).
    uint32_t UnitBytes() const;
    friend bool operator==(const TextureFormat&, const TextureFormat&) = default;
};

/// Names as the log shows them: "B8G8R8A8", "L8", "R16G16_SNORM", "BC1", "R5G6B5", ...
std::string FormatName(const TextureFormat& format);

namespace formats {
TextureFormat B8G8R8A8();  ///< classic 32-bit ARGB header
TextureFormat R8();  ///< DX10
TextureFormat R16();  ///< DX10
TextureFormat R16G16();  ///< DX10
TextureFormat R16G16Snorm();  ///< DX10
TextureFormat Compressed(TextureCodec codec);  ///< BC1-BC3 with four-character codes, BC4/BC5/BC7 in DX10
}  // namespace formats

/// The legacy uncompressed formats the texture scan reports, by their whole pixel format.
enum class LegacyFormat : uint8_t { NotLegacy, G16R16, R5G6B5, A1R5G5B5, A4R4G4B4, L8, L16, V16U16 };
LegacyFormat LegacyFormatOf(const DdsPixelFormat& pixelFormat);
const char* LegacyFormatName(LegacyFormat format);

/// The largest side and array size read: a header that asks for more is refused before
/// anything is sized from it.
inline constexpr uint32_t kMaxTextureSide = 32768, kMaxTextureLayers = 2048;

/// A whole DDS texture: its format, its surfaces and where each starts.
struct DdsTexture {
    DdsHeader header;  ///< as read (WriteDds makes a fresh one from the fields below)
    TextureFormat format;
    uint32_t width = 0, height = 0;
    uint32_t mipCount = 1;
    uint32_t layers = 1;  ///< surfaces of the top size: array slices, or 6 per cube
    bool cubemap = false;
    /// Every surface, layer by layer, each layer's mips from the largest down.
    std::vector<uint8_t> data;
    size_t trailingBytes = 0;  ///< bytes after the last surface in the file (not kept)

    uint32_t MipWidth(uint32_t mip) const { return width >> mip ? width >> mip : 1; }
    uint32_t MipHeight(uint32_t mip) const { return height >> mip ? height >> mip : 1; }
    size_t SurfaceSize(uint32_t mip) const;
    size_t LayerSize() const;
    size_t SurfaceOffset(uint32_t layer, uint32_t mip) const;
    std::span<const uint8_t> Surface(uint32_t layer, uint32_t mip) const {
        return {data.data() + SurfaceOffset(layer, mip), SurfaceSize(mip)};
    }
    std::span<uint8_t> Surface(uint32_t layer, uint32_t mip) {
        return {data.data() + SurfaceOffset(layer, mip), SurfaceSize(mip)};
    }
};

/// Bytes of a `width` x `height` surface of `format`, or 0 when it would not fit in 64 bits.
uint64_t SurfaceBytes(const TextureFormat& format, uint32_t width, uint32_t height);
/// Mip levels of a full chain down to 1x1.
uint32_t FullMipCount(uint32_t width, uint32_t height);

/// Reads a whole texture. Answers an empty text, or why the file is refused: not a DDS
/// file, a header cut short, a format not known, zero or too large sides, a mip count
/// beyond the sides, a volume texture, or surfaces that need more bytes than the file has
/// ("the mip chain needs N bytes, the file has M").
std::string ReadDds(std::span<const uint8_t> bytes, DdsTexture& texture);

/// The classic pixel format WriteDds gives an uncompressed format without a DX10 code.
DdsPixelFormat ClassicPixelFormat(const TextureFormat& format);

/// The file for `texture`: a header made from its fields (the classic header, with the
/// extended one when the format has a DX10 code), then its surfaces.
std::vector<uint8_t> WriteDds(const DdsTexture& texture);

/// A texture of `format` with room for its surfaces, zero-filled.
DdsTexture MakeTexture(const TextureFormat& format, uint32_t width, uint32_t height, uint32_t mipCount, uint32_t layers,
                       bool cubemap);

}  // namespace kelvane
