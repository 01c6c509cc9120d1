// Decoding and encoding the pixels of one surface: the channels as stored, 8-bit RGBA,
// and floating-point RGBA for filtering.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "texture/Dds.h"

namespace kelvane {

/// Bits of each channel (red, green, blue, alpha) of an uncompressed format; 0 for a
/// channel it does not store. A luminance format stores only "red".
void ChannelBits(const TextureFormat& format, uint32_t bits[4]);

/// The channels of every pixel of an uncompressed surface as stored (four values per
/// pixel, each below 2^bits; signed channels as their two's complement bits), for exact
/// comparisons. Absent channels are 0.
std::vector<uint16_t> StoredChannels(const TextureFormat& format, std::span<const uint8_t> surface, uint32_t width,
                                     uint32_t height);

/// A surface as red, green, blue, alpha bytes per pixel. Channels of fewer bits are widened
/// by repeating their bits, wider ones rounded; grey levels fill red, green and blue;
/// absent colour channels are 0, absent alpha 255. Signed channels map -1..1 to 0..255.
/// False for a surface too short for its size.
bool DecodeRgba8(const TextureFormat& format, std::span<const uint8_t> surface, uint32_t width, uint32_t height,
                 std::vector<uint8_t>& rgba);

/// A surface as red, green, blue, alpha floats (0..1; signed channels -1..1), with the
/// same channel rules as DecodeRgba8.
bool DecodeFloat(const TextureFormat& format, std::span<const uint8_t> surface, uint32_t width, uint32_t height,
                 std::vector<float>& rgba);

/// Stores float RGBA pixels in an uncompressed format, each channel rounded to its bits
/// (clamped to the channel's range). `surface` must hold width x height pixels.
void EncodeFloat(const TextureFormat& format, std::span<const float> rgba, uint32_t width, uint32_t height,
                 std::span<uint8_t> surface);

/// One 4x4 block of a block-compressed format to 16 RGBA pixels (64 bytes), rows first.
void DecodeBlock(TextureCodec codec, const uint8_t* block, uint8_t* rgba);
/// BC7 (all eight modes; the reserved mode decodes to transparent black, as decoders must).
void DecodeBc7Block(const uint8_t* block, uint8_t* rgba);

/// Whether this build can write block-compressed textures (it has the encoder).
bool CanCompress();
/// Compresses RGBA bytes into BC1, BC3, BC4 (red) or BC5 (red and green); `blocks` must
/// hold SurfaceBytes of the size. False when this build has no encoder.
bool CompressSurface(TextureCodec codec, std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                     std::span<uint8_t> blocks);

}  // namespace kelvane
