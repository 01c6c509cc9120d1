// Fixes for what the texture scan finds, as pure functions from a file's bytes to new
// bytes. Each fix loses nothing unless asked to: legacy formats become the lossless form
// that holds every source value, TGA images become uncompressed DDS with a mip chain, and
// only `compress` and `resize` allow a lossy result. Every result is read back and compared
// with the source before it is handed out.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "texture/Dds.h"

namespace kelvane {

struct TextureFixOptions {
    /// BC1 (opaque) or BC3 (with alpha) for colour formats, BC4 for one channel, BC5 for two.
    bool compress = false;
    /// Sides not divisible by 4 go to the nearest multiple of 4, resampled.
    bool resize = false;
    /// The pixels hold colours (sRGB), so filtering works in linear light; false for data
    /// such as normal maps, filtered as stored.
    bool colourData = true;
};

/// What the scan rules find in a DDS header.
struct DdsFindings {
    bool dimensions = false;  ///< both sides above 4 and one not a multiple of 4
    bool cubemapWithoutAlpha = false;  ///< an uncompressed cubemap of other than 32 bits
    LegacyFormat legacy = LegacyFormat::NotLegacy;
    bool Any() const { return dimensions || cubemapWithoutAlpha || legacy != LegacyFormat::NotLegacy; }
};
DdsFindings FindDdsIssues(const DdsHeader& header);

struct TextureFix {
    /// `bytes` hold a new DDS file that differs from the input.
    bool changed = false;
    std::vector<uint8_t> bytes;
    /// What was done, in the log's words ("L8 -> R8, lossless", "resized 250x250 -> 252x252").
    std::vector<std::string> done;
    /// What the scan would still report and why it was left ("dimensions 250x250 are not
    /// divisible by 4: --resize-textures resizes them").
    std::vector<std::string> left;
    /// Why nothing can be written: the file could not be read, or the new bytes did not
    /// decode to the source pixels. `changed` is false then.
    std::string error;
    bool lossless = true;
    /// For a compressed result: the peak signal-to-noise ratio of every compressed surface
    /// against the pixels it was made from, in dB (infinite when they are equal). NaN when
    /// nothing was compressed, as for a resize kept uncompressed (a new image, not an
    /// approximation of the source's pixels).
    double psnr = std::numeric_limits<double>::quiet_NaN();
    uint64_t pixelsDone = 0;  ///< pixels of the source converted (for throughput figures)
};

/// Fixes what the scan finds in a DDS file. A file without findings, or whose findings
/// need a decision not taken (`resize`), is unchanged.
TextureFix FixDdsTexture(std::span<const uint8_t> bytes, const TextureFixOptions& options);

/// A TGA image as a DDS texture: B8G8R8A8 with a full mip chain, or BC1/BC3 with
/// `compress`.
TextureFix ConvertTgaTexture(std::span<const uint8_t> bytes, const TextureFixOptions& options);

/// Whether a texture file's name says it holds colours rather than vectors: normal maps
/// ("_n", "_msn") are filtered as stored.
bool IsColourTextureName(const std::string& fileName);

/// Nearest multiple of 4 (at least 4).
uint32_t NearestMultipleOf4(uint32_t side);

}  // namespace kelvane
