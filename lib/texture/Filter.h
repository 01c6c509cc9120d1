// Filtering images in floating point: sRGB to linear light and back, resampling to a new
// size (box for halving, windowed sinc for resizing) and whole mip chains.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvane {

/// Red, green, blue, alpha floats per pixel, rows from the top.
struct FloatImage {
    uint32_t width = 0, height = 0;
    std::vector<float> rgba;
};

enum class ResampleFilter : uint8_t {
    Box,  ///< the average of the source area each output pixel covers
    Lanczos3,  ///< windowed sinc over three lobes, widened by the scale when shrinking
};

/// `image` at `width` x `height` (each at least 1). Alpha is filtered like the colours;
/// the caller decides whether the colours are linear light.
FloatImage Resample(const FloatImage& image, uint32_t width, uint32_t height, ResampleFilter filter);

/// The colour channels from sRGB to linear light, and back. Alpha stays as it is.
void SrgbToLinear(FloatImage& image);
void LinearToSrgb(FloatImage& image);

/// Levels 1..count-1 below `top` (each half the size of the one above, at least 1),
/// filtered with a box over the level above. With `srgb` the colours are averaged in
/// linear light and stored as sRGB again. `top` is taken, so its memory serves the chain.
std::vector<FloatImage> MipChain(FloatImage top, uint32_t count, bool srgb);

}  // namespace kelvane
