/*
 * Turns the bytes of a TGA file into blue, green, red, alpha pixels with the top row first, or
 * gives a text saying why it can't. ReadTga checks the header, expands the colour map if the
 * pixels use one, then decodes plain or run-length data into a buffer in the file's own order.
 * Only then are rows and columns turned the right way into image.bgra, so a refused file leaves
 * bgra empty although the sizes may already be set. Colour does the widening for both pixels and
 * map entries.
 */
#include "texture/Tga.h"

#include <cstring>

namespace kelvane {
namespace {

// The descriptor at byte 17 is the last header field read, so one check against this size covers
// all the header reads.
constexpr size_t kHeaderSize = 18;
/// The most pixels read (16384 x 16384): the colour bytes take 1 GiB.
constexpr uint64_t kMaxPixels = 1ull << 28;

// Low byte first: 0x00 0x04 gives 1024. The caller must have checked that at + 1 is inside the
// span.
uint16_t Half(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

/// One stored colour to blue, green, red, alpha. `alphaBit` says whether 16-bit colours
/// carry alpha in their top bit.
void Colour(const uint8_t* p, uint32_t bytes, bool grey, bool alphaBit, uint8_t* out) {
    switch (bytes) {
        case 1: out[0] = out[1] = out[2] = p[0], out[3] = 255; break;
        case 2:
            if (grey) {
                out[0] = out[1] = out[2] = p[0], out[3] = p[1];
            } else {
                const uint32_t v = uint32_t(p[0] | p[1] << 8);
                const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                // Repeating the top bits at the bottom reaches both ends of the range: 31 becomes
                // 248 | 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0.
                out[0] = uint8_t(b << 3 | b >> 2), out[1] = uint8_t(g << 3 | g >> 2), out[2] = uint8_t(r << 3 | r >> 2);
                out[3] = alphaBit ? (v & 0x8000 ? 255 : 0) : 255;
            }
            break;
        case 3: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255; break;
        default: std::memcpy(out, p, 4); break;
    }
}

}  // namespace

std::string ReadTga(std::span<const uint8_t> bytes, TgaImage& image) {
    image = TgaImage{};
    if (bytes.size() < kHeaderSize) return "the file is too short for a TGA header";
    const uint32_t idLength = bytes[0], mapType = bytes[1], type = bytes[2];
    const uint32_t mapFirst = Half(bytes, 3), mapLength = Half(bytes, 5), mapEntryBits = bytes[7];
    const uint32_t width = Half(bytes, 12), height = Half(bytes, 14), depth = bytes[16], descriptor = bytes[17];
    // Bit 3 marks run-length data, so types 2 and 10 share base 2.
    const uint32_t base = type & ~8u;
    if (type == 0) return "the TGA file holds no image";
    // Type 8 passes the range test but has base 0, hence the second condition.
    if ((type & 8 ? type > 11 : type > 3) || base == 0)
        return "TGA image type " + std::to_string(type) + " is not supported";
    if (mapType > 1) return "TGA colour map type " + std::to_string(mapType) + " is not supported";
    if (base == 1 && mapType != 1) return "a colour-mapped TGA image has no colour map";
    if (width == 0 || height == 0)
        return "the image has a side of 0 (" + std::to_string(width) + "x" + std::to_string(height) + ")";
    // The limit is on the area, not the sides: 65535 x 4096 is 268431360 pixels and still passes.
    if (uint64_t(width) * height > kMaxPixels)
        return "the image's " + std::to_string(width) + "x" + std::to_string(height) + " pixels are too many";
    const uint32_t alphaBits = descriptor & 15;
    const bool grey = base == 3;
    uint32_t pixelBytes = 0;
    if (base == 1) {
        if (depth != 8 && depth != 16)
            return "colour map indices of " + std::to_string(depth) + " bits are not supported";
    } else if (grey) {
        if (depth != 8 && depth != 16) return "grey pixels of " + std::to_string(depth) + " bits are not supported";
    } else if (depth != 15 && depth != 16 && depth != 24 && depth != 32) {
        return "pixels of " + std::to_string(depth) + " bits are not supported";
    }
    // Rounds up to whole bytes, so 15 bits take 2.
    pixelBytes = (depth + 7) / 8;

    // This may already lie past the end of a short file; it is checked before anything is read
    // there.
    size_t at = kHeaderSize + idLength;
    // The colour map, decoded once (entries of 15, 16, 24 or 32 bits).
    std::vector<uint8_t> map;
    uint32_t colourBytes = pixelBytes;
    if (mapType == 1) {
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
            return "colour map entries of " + std::to_string(mapEntryBits) + " bits are not supported";
        const uint32_t entryBytes = (mapEntryBits + 7) / 8;
        const uint64_t mapBytes = uint64_t(mapLength) * entryBytes;
        // Comparing `at` first keeps the subtraction from wrapping below zero.
        if (at > bytes.size() || mapBytes > bytes.size() - at) return "the colour map runs past the end of the file";
        if (base == 1) {
            map.resize(size_t(mapLength) * 4);
            for (uint32_t k = 0; k < mapLength; ++k)
                Colour(bytes.data() + at + size_t(k) * entryBytes, entryBytes, false, mapEntryBits == 16 && alphaBits,
                       map.data() + size_t(k) * 4);
            // From here alpha is judged by the width of the map entries, not by the width of the
            // indices.
            colourBytes = entryBytes;
        }
        at += static_cast<size_t>(mapBytes);  // a map beside a true-colour image is skipped
    }
    // Needed when there is no map to check `at`; the later bytes.size() - at subtractions rely on
    // it.
    if (at > bytes.size()) return "the image ID runs past the end of the file";
    image.width = width;
    image.height = height;
    image.bitsPerPixel = base == 1 ? mapEntryBits : depth;
    image.runLength = type & 8;
    image.bottomUp = !(descriptor & 0x20);
    image.hasAlpha = colourBytes == 4 || (colourBytes == 2 && (grey || alphaBits > 0));
    const bool alphaBit = !grey && alphaBits > 0;
    const uint64_t pixels = uint64_t(width) * height;

    // Pixels in file order first; rows are put right-side up after.
    std::vector<uint8_t> stored(static_cast<size_t>(pixels) * 4);
    auto decode = [&](const uint8_t* p, uint8_t* out) -> bool {
        if (base != 1) {
            Colour(p, pixelBytes, grey, alphaBit, out);
            return true;
        }
        const uint32_t index = pixelBytes == 1 ? p[0] : uint32_t(p[0] | p[1] << 8);
        // The first test keeps index - mapFirst from wrapping. With mapFirst 16 and mapLength 4,
        // indices 16 to 19 pass and 20 is refused.
        if (index < mapFirst || index - mapFirst >= mapLength) return false;
        std::memcpy(out, map.data() + size_t(index - mapFirst) * 4, 4);
        return true;
    };
    constexpr const char* kBadIndex = "a pixel's colour map index is past the colour map";
    if (!image.runLength) {
        // Bytes left over after the pixels are ignored.
        if (pixels * pixelBytes > bytes.size() - at)
            return "the pixels need " + std::to_string(pixels * pixelBytes) + " bytes, the file has " +
                   std::to_string(bytes.size() - at);
        for (uint64_t k = 0; k < pixels; ++k)
            if (!decode(bytes.data() + at + k * pixelBytes, stored.data() + k * 4)) return kBadIndex;
    } else {
        uint64_t k = 0;
        while (k < pixels) {
            if (at >= bytes.size()) return "the run-length data ends before the image does";
            const uint8_t packet = bytes[at++];
            // The low seven bits hold the count less one and the top bit marks a run: 0x83 is one
            // colour repeated 4 times, 0x03 is 4 separate pixels.
            const uint32_t count = (packet & 0x7F) + 1u;
            // Packets may cross the end of a row, since k counts pixels of the whole image, but
            // not the end of the image.
            if (k + count > pixels) return "the run-length data runs past the image";
            const bool run = packet & 0x80;
            const size_t need = run ? pixelBytes : size_t(count) * pixelBytes;
            if (need > bytes.size() - at) return "the run-length data ends before the image does";
            if (run) {
                uint8_t colour[4];
                if (!decode(bytes.data() + at, colour)) return kBadIndex;
                for (uint32_t j = 0; j < count; ++j) std::memcpy(stored.data() + (k + j) * 4, colour, 4);
            } else {
                for (uint32_t j = 0; j < count; ++j)
                    if (!decode(bytes.data() + at + size_t(j) * pixelBytes, stored.data() + (k + j) * 4))
                        return kBadIndex;
            }
            at += need;
            k += count;
        }
    }
    // A 32-bit image that says it has no alpha bits and leaves the fourth byte 0 throughout
    // is an opaque image written without alpha; any other fourth byte is kept as alpha.
    if (colourBytes == 4 && alphaBits == 0) {
        // One fourth byte other than 0 ends the scan and keeps them all as alpha.
        bool allZero = true;
        for (uint64_t k = 0; k < pixels && allZero; ++k) allZero = stored[k * 4 + 3] == 0;
        if (allZero) {
            for (uint64_t k = 0; k < pixels; ++k) stored[k * 4 + 3] = 255;
            image.hasAlpha = false;
        }
    }
    const bool rightToLeft = descriptor & 0x10;
    image.bgra.resize(stored.size());
    const size_t rowBytes = size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        // For 3 rows stored from the bottom, output row 0 comes from stored row 2.
        const uint8_t* src = stored.data() + size_t(image.bottomUp ? height - 1 - y : y) * rowBytes;
        uint8_t* dst = image.bgra.data() + size_t(y) * rowBytes;
        if (!rightToLeft) {
            std::memcpy(dst, src, rowBytes);
        } else {
            for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + size_t(x) * 4, src + size_t(width - 1 - x) * 4, 4);
        }
    }
    return {};
}

}  // namespace kelvane
