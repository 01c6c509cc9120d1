// TGA images: uncompressed and run-length, grey, colour-mapped and true-colour, 8, 15/16,
// 24 and 32 bits per pixel, either origin. Read only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane {

struct TgaImage {
    uint32_t width = 0, height = 0;
    /// Blue, green, red, alpha bytes per pixel, rows from the top. 15- and 16-bit colours
    /// are widened by repeating their bits, so each source value gives one output value.
    std::vector<uint8_t> bgra;
    uint32_t bitsPerPixel = 0;  ///< as stored (for colour-mapped images: the map entries')
    bool runLength = false;
    bool bottomUp = false;  ///< the file's rows run from the bottom (the usual origin)
    /// The file stores alpha: 32 bits, or 16 bits with an alpha bit. A 32-bit image whose
    /// descriptor gives no alpha bits and whose fourth bytes are all 0 is taken as opaque.
    bool hasAlpha = false;
};

/// The largest side read.
inline constexpr uint32_t kMaxTgaSide = 32768;

/// Reads an image. Answers an empty text, or why it is refused: cut short, an image type
/// or depth not supported, a colour map index past the map, run-length data that runs past
/// the image, or data that ends before the image does.
std::string ReadTga(std::span<const uint8_t> bytes, TgaImage& image);

}  // namespace kelvane
