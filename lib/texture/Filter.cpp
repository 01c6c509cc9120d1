/*
 * Resizes float RGBA images one axis at a time and builds mip levels on top of that. For each axis
 * MakeTaps works out which source pixels feed each output pixel and with what normalised weights,
 * and Resample applies those lists to rows, then columns. MipChain halves the image repeatedly
 * through Resample, each level made from the one before. Resample averages whatever numbers it is
 * given, so the sRGB conversions must happen around it, as MipChain does when asked.
 */
#include "texture/Filter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvane {
namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double x) {
    // At zero the quotient below would be 0/0; the limit there is 1.
    if (std::abs(x) < 1e-8) return 1.0;
    return std::sin(kPi * x) / (kPi * x);
}

/// For each output position along one axis: the first source index and the weights.
struct Taps {
    // Output i reads source pixels first[i] to first[i] + count[i] - 1, its weights begin at
    // weights[start[i]], and they sum to 1.
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;  ///< `count[i]` per output, back to back
    std::vector<size_t> start;
};

// Both lengths must be at least 1: the scale divides by `to`, and the clamping needs a last source
// pixel.
Taps MakeTaps(uint32_t from, uint32_t to, ResampleFilter filter) {
    Taps taps;
    taps.first.resize(to);
    taps.count.resize(to);
    taps.start.resize(to);
    const double scale = static_cast<double>(from) / to;
    for (uint32_t i = 0; i < to; ++i) {
        std::vector<std::pair<uint32_t, double>> w;
        if (filter == ResampleFilter::Box) {
            // The share of each source pixel inside [i * scale, (i + 1) * scale).
            const double lo = i * scale, hi = (i + 1) * scale;
            // Going from 5 to 2 the scale is 2.5: output 0 overlaps pixels 0, 1 and 2 by 1, 1 and
            // 0.5, giving weights 0.4, 0.4 and 0.2.
            for (uint32_t s = static_cast<uint32_t>(std::floor(lo)); s < from && s < hi; ++s) {
                const double overlap = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
                if (overlap > 0) w.emplace_back(s, overlap);
            }
        } else {
            const double support = 3.0 * std::max(1.0, scale);
            const double stretch = std::max(1.0, scale);
            // Pixel centres lie at half positions: from 4 to 2, output 0 is centred on 0.5, midway
            // between source pixels 0 and 1.
            const double centre = (i + 0.5) * scale - 0.5;
            const int lo = static_cast<int>(std::floor(centre - support)),
                      hi = static_cast<int>(std::ceil(centre + support));
            const int last = static_cast<int>(from) - 1;
            const int first = std::clamp(lo, 0, last);
            std::vector<double> acc(static_cast<size_t>(std::clamp(hi, 0, last) - first + 1), 0.0);
            for (int s = lo; s <= hi; ++s) {
                const double x = (s - centre) / stretch;
                if (std::abs(x) >= 3.0) continue;
                // Edges repeat the outermost pixel.
                acc[static_cast<size_t>(std::clamp(s, 0, last) - first)] += Sinc(x) * Sinc(x / 3.0);
            }
            // Indices go in ascending order, because the range below is taken from the front and
            // back entries.
            for (size_t k = 0; k < acc.size(); ++k)
                if (acc[k] != 0.0) w.emplace_back(static_cast<uint32_t>(first + static_cast<int>(k)), acc[k]);
        }
        // With no contributing pixel, the one under the output's start is taken whole, so front()
        // and the division by the sum stay valid.
        if (w.empty()) w.emplace_back(std::min(from - 1, static_cast<uint32_t>(i * scale)), 1.0);
        double sum = 0;
        for (const auto& p : w) sum += p.second;
        taps.first[i] = w.front().first;
        taps.count[i] = static_cast<uint32_t>(w.back().first - w.front().first + 1);
        taps.start[i] = taps.weights.size();
        // The zero fill covers pixels inside the range that were dropped for having no weight.
        taps.weights.resize(taps.weights.size() + taps.count[i], 0.0f);
        for (const auto& p : w)
            taps.weights[taps.start[i] + (p.first - w.front().first)] = static_cast<float>(p.second / sum);
    }
    return taps;
}

float ToLinear(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Clamping first cuts off overshoot, which the negative lobes of the windowed sinc can produce.
float ToSrgb(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

FloatImage Resample(const FloatImage& image, uint32_t width, uint32_t height, ResampleFilter filter) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    // Rows first into an intermediate image, then columns.
    const Taps across = MakeTaps(image.width, width, filter);
    // The intermediate image already has the new width but still the old height.
    FloatImage mid{width, image.height, std::vector<float>(size_t(width) * image.height * 4, 0.0f)};
    for (uint32_t y = 0; y < image.height; ++y) {
        const float* row = image.rgba.data() + size_t(y) * image.width * 4;
        float* out = mid.rgba.data() + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = across.weights.data() + across.start[x];
            for (uint32_t k = 0; k < across.count[x]; ++k) {
                const float* p = row + size_t(across.first[x] + k) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
            }
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
        }
    }
    const Taps down = MakeTaps(image.height, height, filter);
    FloatImage out{width, height, std::vector<float>(size_t(width) * height * 4, 0.0f)};
    for (uint32_t y = 0; y < height; ++y) {
        float* dst = out.rgba.data() + size_t(y) * width * 4;
        const float* w = down.weights.data() + down.start[y];
        for (uint32_t k = 0; k < down.count[y]; ++k) {
            const float* src = mid.rgba.data() + size_t(down.first[y] + k) * width * 4;
            // Whole rows are added up, so the output has to start at zero.
            for (size_t i = 0; i < size_t(width) * 4; ++i) dst[i] += w[k] * src[i];
        }
    }
    return out;
}

void SrgbToLinear(FloatImage& image) {
    // Most colours come from 8-bit values, exactly k / 255: those take a table.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int k = 0; k < 256; ++k) t[k] = ToLinear(static_cast<float>(k) / 255.0f);
        return t;
    }();
    for (size_t k = 0; k < image.rgba.size(); k += 4)
        for (int c = 0; c < 3; ++c) {
            float& v = image.rgba[k + c];
            const float scaled = v * 255.0f;
            const int level = static_cast<int>(std::lround(std::clamp(scaled, 0.0f, 255.0f)));
            // The tolerance absorbs float rounding: 0.5 scales to 127.5, is no 8-bit level and is
            // computed. Values outside 0 to 1 miss the table too, and ToLinear clamps them.
            v = std::abs(scaled - static_cast<float>(level)) < 1e-3f ? table[level] : ToLinear(v);
        }
}

void LinearToSrgb(FloatImage& image) {
    for (size_t k = 0; k < image.rgba.size(); k += 4)
        for (int c = 0; c < 3; ++c) image.rgba[k + c] = ToSrgb(image.rgba[k + c]);
}

// The result leaves out the top level, so element 0 is mip 1: a 5x3 top with count 3 gives 2x1 and
// 1x1.
std::vector<FloatImage> MipChain(FloatImage top, uint32_t count, bool srgb) {
    std::vector<FloatImage> levels;
    if (count <= 1) return levels;
    FloatImage current = std::move(top);
    if (srgb) SrgbToLinear(current);
    for (uint32_t m = 1; m < count; ++m) {
        FloatImage next =
            Resample(current, std::max(1u, current.width / 2), std::max(1u, current.height / 2), ResampleFilter::Box);
        // Only this copy goes back to sRGB; the next level is filtered from the linear one,
        // without a round trip per level.
        FloatImage stored = next;
        if (srgb) LinearToSrgb(stored);
        levels.push_back(std::move(stored));
        current = std::move(next);
    }
    return levels;
}

}  // namespace kelvane
