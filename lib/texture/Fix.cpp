#include "texture/Fix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "texture/Filter.h"
#include "texture/Pixels.h"
#include "texture/Tga.h"

namespace kelvane {
namespace {

std::string Sides(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string DimensionsLeft(uint32_t w, uint32_t h, const std::string& why) {
    return "dimensions " + Sides(w, h) + " are not divisible by 4: " + why;
}

/// How a surface of the result is checked once the file is read back.
enum class Check : uint8_t {
    Exact,  ///< holds every stored value of the source surface
    AsMade,  ///< holds the bytes this fix made (mips and resized levels, uncompressed)
    Lossy,  ///< compressed: within the encoder's error of `reference`
};

struct Planned {
    Check check = Check::Exact;
    std::vector<uint8_t> reference;  ///< Lossy: RGBA bytes compressed; AsMade: the surface
    uint32_t sourceLayer = 0, sourceMip = 0;  ///< Exact: the source surface
};

/// What each fix needs from the source: its format and its surfaces.
struct Source {
    TextureFormat format;
    const DdsTexture* dds = nullptr;  ///< null for a TGA image
    const TgaImage* tga = nullptr;
    std::span<const uint8_t> Surface(uint32_t layer, uint32_t mip) const {
        if (dds) return dds->Surface(layer, mip);
        return tga->bgra;
    }
};

/// Whether every stored value of `from` is held, exactly, by `to`: channels of the same
/// bits are equal, wider ones hold the narrower value in their top bits (bits repeated
/// below), a grey level is held in red (and in green and blue when `to` has them), and a
/// missing alpha is full in `to`.
bool HoldsExactly(const TextureFormat& from, std::span<const uint8_t> a, const TextureFormat& to,
                  std::span<const uint8_t> b, uint32_t w, uint32_t h, std::string& why) {
    // Quick answers for the two kinds of lossless fix; anything else, or a surface that
    // fails them, takes the channel-by-channel comparison below (which says where).
    if (from.bitCount == to.bitCount && from.isSigned == to.isSigned && from.luminance == to.luminance &&
        std::equal(std::begin(from.masks), std::end(from.masks), std::begin(to.masks))) {
        // The same bits under another name: equal bytes hold every value.
        const size_t n = size_t(w) * h * (from.bitCount / 8);
        if (a.size() >= n && b.size() >= n && std::memcmp(a.data(), b.data(), n) == 0) return true;
    } else if (!from.luminance && !from.isSigned && !to.isSigned && to.bitCount == 32) {
        // Into four 8-bit channels: each holds the source's value widened by repeating its bits.
        uint32_t fb[4], tb[4];
        ChannelBits(from, fb);
        ChannelBits(to, tb);
        if (tb[0] == 8 && tb[1] == 8 && tb[2] == 8 && tb[3] == 8 && fb[0] <= 8 && fb[1] <= 8 && fb[2] <= 8 &&
            fb[3] <= 8) {
            std::vector<uint8_t> wide, made;
            if (DecodeRgba8(from, a, w, h, wide) && DecodeRgba8(to, b, w, h, made) && wide == made) return true;
        }
    }
    const std::vector<uint16_t> src = StoredChannels(from, a, w, h), dst = StoredChannels(to, b, w, h);
    if (src.empty() || dst.empty()) {
        why = "a surface is shorter than its size";
        return false;
    }
    uint32_t fb[4], tb[4];
    ChannelBits(from, fb);
    ChannelBits(to, tb);
    const size_t n = size_t(w) * h;
    for (size_t k = 0; k < n; ++k) {
        const uint16_t* s = &src[k * 4];
        const uint16_t* d = &dst[k * 4];
        for (int c = 0; c < 4; ++c) {
            bool ok;
            if (fb[c]) {
                ok = tb[c] && tb[c] >= fb[c] && uint32_t(d[c] >> (tb[c] - fb[c])) == s[c];
            } else if (c == 3) {
                ok = !tb[3] || d[3] == (1u << tb[3]) - 1;
            } else if (from.luminance) {
                ok = !tb[c] || (tb[c] == tb[0] && d[c] == d[0]);
            } else {
                ok = true;  // a colour the source does not store
            }
            if (!ok) {
                char text[160];
                std::snprintf(text, sizeof text, "pixel (%zu, %zu) channel %d reads back as %u, the source has %u",
                              k % w, k / w, c, unsigned(d[c]), unsigned(s[c]));
                why = text;
                return false;
            }
        }
    }
    return true;
}

/// Channels a compressed codec stores, for the error measure.
int StoredChannelCount(TextureCodec codec) {
    switch (codec) {
        case TextureCodec::BC4: return 1;
        case TextureCodec::BC5: return 2;
        case TextureCodec::BC1: return 3;
        default: return 4;
    }
}

/// Compares decoded compressed pixels with what was compressed: no pixel of a 4x4 block
/// may be further from its source than the block's own range of that channel and the
/// endpoints' rounding (the encoder picks colours between two endpoints inside the
/// block's range). Adds to the squared error for the PSNR.
bool WithinEncoderError(TextureCodec codec, std::span<const uint8_t> ref, std::span<const uint8_t> out, uint32_t w,
                        uint32_t h, double& squaredError, uint64_t& samples, std::string& why) {
    const int channels = StoredChannelCount(codec);
    for (uint32_t by = 0; by < h; by += 4)
        for (uint32_t bx = 0; bx < w; bx += 4)
            for (int c = 0; c < channels; ++c) {
                int lo = 255, hi = 0, worst = 0;
                for (uint32_t y = by; y < std::min(h, by + 4); ++y)
                    for (uint32_t x = bx; x < std::min(w, bx + 4); ++x) {
                        const size_t at = (size_t(y) * w + x) * 4 + c;
                        lo = std::min<int>(lo, ref[at]);
                        hi = std::max<int>(hi, ref[at]);
                        const int e = std::abs(int(ref[at]) - int(out[at]));
                        worst = std::max(worst, e);
                        squaredError += double(e) * e;
                        ++samples;
                    }
                // Colour endpoints have 5 or 6 bits; alpha and BC4/BC5 channels 8.
                const int rounding = (c < 3 && codec != TextureCodec::BC4 && codec != TextureCodec::BC5) ? 16 : 4;
                if (worst > hi - lo + rounding) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "the block at (%u, %u) reads back %d away from its source in channel %d, more than "
                                  "the encoder allows",
                                  bx, by, worst, c);
                    why = text;
                    return false;
                }
            }
    return true;
}

double Psnr(double squaredError, uint64_t samples) {
    if (samples == 0 || squaredError == 0) return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 / (squaredError / double(samples)));
}

/// Reads the new file back and checks every surface against the plan.
std::string VerifyResult(std::span<const uint8_t> bytes, const DdsTexture& made, const std::vector<Planned>& plan,
                         const Source& source, double& psnr) {
    DdsTexture back;
    const std::string why = ReadDds(bytes, back);
    if (!why.empty()) return "the new file does not read back: " + why;
    if (!(back.format == made.format) || back.width != made.width || back.height != made.height ||
        back.mipCount != made.mipCount || back.layers != made.layers || back.cubemap != made.cubemap)
        return "the new file reads back with another format or layout";
    double squared = 0;
    uint64_t samples = 0;
    bool lossy = false;
    std::vector<uint8_t> decoded;
    for (uint32_t layer = 0; layer < back.layers; ++layer)
        for (uint32_t mip = 0; mip < back.mipCount; ++mip) {
            const Planned& p = plan[size_t(layer) * back.mipCount + mip];
            const auto out = back.Surface(layer, mip);
            const uint32_t w = back.MipWidth(mip), h = back.MipHeight(mip);
            std::string detail;
            switch (p.check) {
                case Check::Exact:
                    if (!HoldsExactly(source.format, source.Surface(p.sourceLayer, p.sourceMip), back.format, out, w, h,
                                      detail))
                        return "layer " + std::to_string(layer) + " mip " + std::to_string(mip) +
                               " does not hold the source's pixels: " + detail;
                    break;
                case Check::AsMade:
                    if (!std::equal(out.begin(), out.end(), p.reference.begin(), p.reference.end()))
                        return "layer " + std::to_string(layer) + " mip " + std::to_string(mip) +
                               " does not read back as written";
                    break;
                case Check::Lossy:
                    lossy = true;
                    if (!DecodeRgba8(back.format, out, w, h, decoded)) return "a compressed surface does not decode";
                    if (!WithinEncoderError(back.format.codec, p.reference, decoded, w, h, squared, samples, detail))
                        return "layer " + std::to_string(layer) + " mip " + std::to_string(mip) + ": " + detail;
                    break;
            }
        }
    psnr = lossy ? Psnr(squared, samples) : std::numeric_limits<double>::quiet_NaN();
    return {};
}

/// Float pixels of a surface, for filtering.
FloatImage ToFloat(const TextureFormat& f, std::span<const uint8_t> surface, uint32_t w, uint32_t h) {
    FloatImage image{w, h, {}};
    DecodeFloat(f, surface, w, h, image.rgba);
    return image;
}

std::vector<uint8_t> ToRgba8(const FloatImage& image) {
    std::vector<uint8_t> out(image.rgba.size());
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = uint8_t(std::lround(std::clamp(image.rgba[k], 0.0f, 1.0f) * 255.0f));
    return out;
}

/// Channels of up to 8 bits into a four-channel format of 8-bit channels, each value
/// widened by repeating its bits (as DecodeRgba8 does), so every value maps to one value
/// and back.
void WidenToBgra8(const TextureFormat& from, std::span<const uint8_t> surface, uint32_t w, uint32_t h,
                  const TextureFormat& to, std::span<uint8_t> out) {
    std::vector<uint8_t> rgba;
    DecodeRgba8(from, surface, w, h, rgba);
    uint32_t shift[4];
    for (int c = 0; c < 4; ++c) shift[c] = static_cast<uint32_t>(std::countr_zero(to.masks[c]));
    for (size_t k = 0; k < size_t(w) * h; ++k) {
        uint32_t v = 0;
        for (int c = 0; c < 4; ++c) v |= uint32_t(rgba[k * 4 + c]) << shift[c];
        std::memcpy(out.data() + k * 4, &v, 4);
    }
}

/// Stores one derived level (a mip made here or a resized surface) in `target`.
void StoreDerived(const FloatImage& image, DdsTexture& out, uint32_t layer, uint32_t mip, Planned& p) {
    const auto surface = out.Surface(layer, mip);
    if (out.format.Compressed()) {
        std::vector<uint8_t> rgba = ToRgba8(image);
        CompressSurface(out.format.codec, rgba, image.width, image.height, surface);
        p.check = Check::Lossy;
        p.reference = std::move(rgba);
    } else {
        EncodeFloat(out.format, image.rgba, image.width, image.height, surface);
        p.check = Check::AsMade;
        p.reference.assign(surface.begin(), surface.end());
    }
}

bool AllOpaque(const Source& s, uint32_t layers, uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgba;
    for (uint32_t layer = 0; layer < layers; ++layer) {
        if (!DecodeRgba8(s.format, s.Surface(layer, 0), w, h, rgba)) return false;
        for (size_t k = 3; k < rgba.size(); k += 4)
            if (rgba[k] != 255) return false;
    }
    return true;
}

/// The new texture from `source`: `target` format, `width` x `height` (a resize when they
/// differ from the source's), `mips` levels. Surfaces the source has at the same size are
/// converted (exactly, or compressed); the others are filtered from the top level.
TextureFix Build(const Source& source, uint32_t srcW, uint32_t srcH, uint32_t srcMips, uint32_t layers, bool cubemap,
                 const TextureFormat& target, uint32_t width, uint32_t height, uint32_t mips,
                 const TextureFixOptions& options) {
    TextureFix fix;
    DdsTexture out = MakeTexture(target, width, height, mips, layers, cubemap);
    std::vector<Planned> plan(size_t(layers) * mips);
    const bool resized = width != srcW || height != srcH;
    const bool srgb = options.colourData && !target.isSigned && !source.format.isSigned;
    std::vector<uint8_t> rgba;
    for (uint32_t layer = 0; layer < layers; ++layer) {
        FloatImage top;
        if (resized || mips > srcMips) {
            top = ToFloat(source.format, source.Surface(layer, 0), srcW, srcH);
            if (resized) {
                if (srgb) SrgbToLinear(top);
                top = Resample(top, width, height, ResampleFilter::Lanczos3);
                if (srgb) LinearToSrgb(top);
            }
        }
        std::vector<FloatImage> chain;
        for (uint32_t mip = 0; mip < mips; ++mip) {
            Planned& p = plan[size_t(layer) * mips + mip];
            const uint32_t w = out.MipWidth(mip), h = out.MipHeight(mip);
            if (!resized && mip < srcMips) {
                // The source has this level: converted as it is.
                const auto from = source.Surface(layer, mip);
                const auto to = out.Surface(layer, mip);
                if (target.Compressed()) {
                    DecodeRgba8(source.format, from, w, h, rgba);
                    CompressSurface(target.codec, rgba, w, h, to);
                    p.check = Check::Lossy;
                    p.reference = rgba;
                } else {
                    if (target.bitCount == source.format.bitCount &&
                        std::equal(std::begin(target.masks), std::end(target.masks), std::begin(source.format.masks)))
                        std::memcpy(to.data(), from.data(), to.size());  // the same bits under another name
                    else
                        WidenToBgra8(source.format, from, w, h, target, to);
                    p.check = Check::Exact;
                    p.sourceLayer = layer, p.sourceMip = mip;
                }
                continue;
            }
            if (mip == 0) {
                StoreDerived(top, out, layer, 0, p);
                continue;
            }
            if (chain.empty()) chain = MipChain(std::move(top), mips, srgb);  // the top level is stored
            StoreDerived(chain[mip - 1], out, layer, mip, p);
        }
    }
    fix.bytes = WriteDds(out);
    if (fix.bytes.empty()) {
        fix.error = "the new texture cannot be written in " + FormatName(target);
        return fix;
    }
    fix.error = VerifyResult(fix.bytes, out, plan, source, fix.psnr);
    if (!fix.error.empty()) {
        fix.error = "the new bytes failed their check (" + fix.error + "); nothing was written";
        fix.bytes.clear();
        return fix;
    }
    fix.lossless = !target.Compressed() && !resized;
    fix.changed = true;
    fix.pixelsDone = uint64_t(srcW) * srcH * layers;
    return fix;
}

}  // namespace

DdsFindings FindDdsIssues(const DdsHeader& h) {
    DdsFindings f;
    f.dimensions = h.width > 4 && h.height > 4 && (h.width % 4 != 0 || h.height % 4 != 0);
    f.cubemapWithoutAlpha =
        (h.caps2 & kDdsCaps2Cubemap) && h.pixelFormat.fourCC == 0 && h.pixelFormat.rgbBitCount != 32;
    f.legacy = LegacyFormatOf(h.pixelFormat);
    return f;
}

uint32_t NearestMultipleOf4(uint32_t side) { return std::max(4u, (side + 2) / 4 * 4); }

bool IsColourTextureName(const std::string& fileName) {
    std::string stem = fileName.substr(0, fileName.rfind('.'));
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto endsWith = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return stem.size() >= n && stem.compare(stem.size() - n, n, suffix) == 0;
    };
    return !endsWith("_n") && !endsWith("_msn");
}

TextureFix FixDdsTexture(std::span<const uint8_t> bytes, const TextureFixOptions& options) {
    TextureFix fix;
    DdsHeader header;
    if (!ReadDdsHeader(bytes, header).empty()) return fix;  // the scan finds nothing in it either
    const DdsFindings found = FindDdsIssues(header);
    if (!found.Any()) return fix;
    DdsTexture src;
    const std::string why = ReadDds(bytes, src);
    if (!why.empty()) {
        fix.error = "cannot be read: " + why;
        return fix;
    }
    Source source{src.format, &src, nullptr};
    uint32_t bits[4];
    ChannelBits(src.format, bits);
    const bool wide = std::max({bits[0], bits[1], bits[2], bits[3]}) > 8;

    // A format that is written anyway (to resize it) and whose header, as this program
    // writes it, would be one of the legacy ones is given that one's lossless form too.
    LegacyFormat legacy = found.legacy;
    if (legacy == LegacyFormat::NotLegacy && found.dimensions && options.resize && !src.format.Compressed() &&
        !src.format.dxgiFormat)
        legacy = LegacyFormatOf(ClassicPixelFormat(src.format));
    TextureFormat target = src.format;
    if (legacy != LegacyFormat::NotLegacy && wide) {
        switch (legacy) {
            case LegacyFormat::L16: target = formats::R16(); break;
            case LegacyFormat::G16R16: target = formats::R16G16(); break;
            default: target = formats::R16G16Snorm(); break;
        }
    } else if (found.cubemapWithoutAlpha || legacy != LegacyFormat::NotLegacy) {
        // L8 becomes R8, unless it is a cube: cubes take four channels.
        target = legacy == LegacyFormat::L8 && !found.cubemapWithoutAlpha ? formats::R8() : formats::B8G8R8A8();
    }
    if (options.compress && !(target == src.format)) {
        if (!CanCompress()) {
            fix.left.push_back("this build cannot compress textures: written lossless as " + FormatName(target));
        } else if (target.isSigned) {
            fix.left.push_back("signed V16U16 has no compressed form the encoder writes: written lossless as " +
                               FormatName(target));
        } else if (target == formats::B8G8R8A8()) {
            target = formats::Compressed(AllOpaque(source, src.layers, src.width, src.height) ? TextureCodec::BC1
                                                                                              : TextureCodec::BC3);
        } else {
            target = formats::Compressed(target.masks[1] ? TextureCodec::BC5 : TextureCodec::BC4);
        }
    }
    uint32_t width = src.width, height = src.height, mips = src.mipCount;
    if (found.dimensions) {
        if (!options.resize) {
            fix.left.push_back(DimensionsLeft(src.width, src.height, "--resize-textures resizes them"));
        } else if (target.codec == TextureCodec::BC7 || target.codec == TextureCodec::BC2 ||
                   (target.Compressed() && !CanCompress())) {
            fix.left.push_back(
                DimensionsLeft(src.width, src.height, FormatName(target) + " cannot be written again by this build"));
        } else {
            width = NearestMultipleOf4(src.width);
            height = NearestMultipleOf4(src.height);
            if (src.cubemap) height = width;
            if (mips > 1) mips = FullMipCount(width, height);
        }
    }
    if (target == src.format && width == src.width && height == src.height) return fix;
    TextureFix built = Build(source, src.width, src.height, src.mipCount, src.layers, src.cubemap, target, width,
                             height, mips, options);
    built.left.insert(built.left.begin(), fix.left.begin(), fix.left.end());
    if (!built.error.empty()) return built;
    if (!(target == src.format)) {
        const std::string what =
            legacy != LegacyFormat::NotLegacy ? LegacyFormatName(legacy) : FormatName(src.format) + " cubemap";
        built.done.push_back(what + " -> " + FormatName(target) + (target.Compressed() ? "" : ", every value kept"));
    }
    if (width != src.width || height != src.height)
        built.done.push_back("resized " + Sides(src.width, src.height) + " -> " + Sides(width, height) +
                             (mips > 1 ? ", mips rebuilt" : ""));
    return built;
}

TextureFix ConvertTgaTexture(std::span<const uint8_t> bytes, const TextureFixOptions& options) {
    TextureFix fix;
    TgaImage tga;
    const std::string why = ReadTga(bytes, tga);
    if (!why.empty()) {
        fix.error = "cannot be read: " + why;
        return fix;
    }
    Source source{formats::B8G8R8A8(), nullptr, &tga};
    TextureFormat target = formats::B8G8R8A8();
    if (options.compress) {
        if (CanCompress())
            target = formats::Compressed(AllOpaque(source, 1, tga.width, tga.height) ? TextureCodec::BC1
                                                                                     : TextureCodec::BC3);
        else
            fix.left.push_back("this build cannot compress textures: written lossless as B8G8R8A8");
    }
    uint32_t width = tga.width, height = tga.height;
    const bool badSides = width > 4 && height > 4 && (width % 4 || height % 4);
    if (badSides && !options.resize)
        fix.left.push_back(DimensionsLeft(width, height, "--resize-textures resizes them"));
    if (badSides && options.resize) width = NearestMultipleOf4(width), height = NearestMultipleOf4(height);
    const uint32_t mips = FullMipCount(width, height);
    TextureFix built = Build(source, tga.width, tga.height, 1, 1, false, target, width, height, mips, options);
    built.left.insert(built.left.begin(), fix.left.begin(), fix.left.end());
    if (!built.error.empty()) return built;
    built.done.push_back("TGA " + std::to_string(tga.bitsPerPixel) + "-bit" + (tga.runLength ? " run-length" : "") +
                         " -> " + FormatName(target) + " DDS with " + std::to_string(mips) + " mips" +
                         (target.Compressed() ? "" : ", every pixel kept"));
    if (width != tga.width || height != tga.height)
        built.done.push_back("resized " + Sides(tga.width, tga.height) + " -> " + Sides(width, height));
    return built;
}

}  // namespace kelvane
