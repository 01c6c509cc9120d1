/*
 * Turns an entry's content into its packed form and back, choosing LZ4 frames for version 105 and
 * zlib for the rest. Packing reserves the library's worst-case size, runs in one call and trims
 * the buffer to what was written. Unpacking fills a buffer the caller has already sized to the
 * stated size, and succeeds only when the data yield exactly that many bytes and nothing follows
 * them. MostContent lets a caller refuse an impossible stated size before it takes memory for that
 * buffer. No state is kept between calls.
 */
#include "archive/Codec.h"

#include <lz4frame.h>
#include <zlib.h>

#include <climits>
#include <memory>

#include "archive/Archive.h"

namespace kelvane::archive {
namespace {

bool Zlib(std::span<const uint8_t> content, std::vector<uint8_t>& out) {
    if (content.size() > ULONG_MAX) return false;
    // compressBound is the worst case, so compress2 cannot run out of room. compress2 then
    // overwrites size with the length it really wrote, which the second resize trims to.
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    out.resize(size);
    if (compress2(out.data(), &size, content.data(), static_cast<uLong>(content.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    out.resize(size);
    return true;
}

LZ4F_preferences_t FramePreferences(size_t contentSize) {
    // The Special Edition's own archives: independent 64 KiB blocks, the content size in the
    // frame's header, no checksums.
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.blockSizeID = LZ4F_max64KB;
    prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    // LZ4 takes a content size of 0 as "not stated", so the frame of an empty file carries no
    // size. Unlz4 reads a 0 the same way.
    prefs.frameInfo.contentSize = contentSize;
    prefs.compressionLevel = 0;
    return prefs;
}

bool Lz4(std::span<const uint8_t> content, std::vector<uint8_t>& out) {
    const LZ4F_preferences_t prefs = FramePreferences(content.size());
    // The bound has to come from the same preferences as the call below, because block size and
    // frame settings change it.
    out.resize(LZ4F_compressFrameBound(content.size(), &prefs));
    const size_t n = LZ4F_compressFrame(out.data(), out.size(), content.data(), content.size(), &prefs);
    if (LZ4F_isError(n)) return false;
    out.resize(n);
    return true;
}

bool Unzlib(std::span<const uint8_t> data, std::span<uint8_t> out, std::string& error) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        error = "out of memory (zlib)";
        return false;
    }
    // Ends the inflate state on each return below; it is set up only after inflateInit has
    // succeeded.
    std::unique_ptr<z_stream, decltype(&inflateEnd)> end(&z, inflateEnd);
    // Both sizes are below 4 GiB (checked by the caller), within zlib's counters.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    // zlib takes no null buffer, which an empty vector may give.
    uint8_t none = 0;
    z.next_out = out.empty() ? &none : out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // All input and all room are given at once, so a good stream must reach its end in this single
    // call.
    const int r = inflate(&z, Z_FINISH);
    if (r == Z_STREAM_END) {
        // Room left after the end means too little content: with 100 bytes stated and 60 produced,
        // avail_out is 40.
        if (z.avail_out != 0) {
            error = "its zlib data hold " + std::to_string(z.total_out) + " bytes, not the " +
                    std::to_string(out.size()) + " it states";
            return false;
        }
        if (z.avail_in != 0) {
            error = std::to_string(z.avail_in) + " bytes follow the end of its zlib data";
            return false;
        }
        return true;
    }
    // Under Z_FINISH, Z_BUF_ERROR says the stream did not end within the given input and room. A
    // full buffer is reported here as too much content, and one with room left as data cut short
    // below.
    if (r == Z_BUF_ERROR && z.avail_out == 0) {
        error = "its zlib data hold more than the " + std::to_string(out.size()) + " bytes it states";
        return false;
    }
    if (r == Z_BUF_ERROR) {
        error = "its zlib data are cut short (" + std::to_string(z.total_out) + " of " + std::to_string(out.size()) +
                " bytes)";
        return false;
    }
    // zlib leaves msg null for some results, so the bare code stands in for it.
    error = std::string("its zlib data are damaged (") + (z.msg ? z.msg : "error " + std::to_string(r)) + ")";
    return false;
}

bool Unlz4(std::span<const uint8_t> data, std::span<uint8_t> out, std::string& error) {
    LZ4F_dctx* dctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION))) {
        error = "out of memory (LZ4)";
        return false;
    }
    std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> free(dctx, LZ4F_freeDecompressionContext);
    size_t inAt = 0, outAt = 0;
    // The frame's own statement of its size, when it has one, must agree too.
    LZ4F_frameInfo_t info{};
    size_t inSize = data.size();
    // Reads the frame header only. inSize comes back as the bytes used, so decoding goes on from
    // there, and a hint of 0 means a finished frame.
    size_t hint = LZ4F_getFrameInfo(dctx, &info, data.data(), &inSize);
    if (LZ4F_isError(hint)) {
        error = std::string("its LZ4 frame is damaged (") + LZ4F_getErrorName(hint) + ")";
        return false;
    }
    inAt = inSize;
    if (info.contentSize != 0 && info.contentSize != out.size()) {
        error = "its LZ4 frame holds " + std::to_string(info.contentSize) + " bytes, not the " +
                std::to_string(out.size()) + " it states";
        return false;
    }
    while (hint != 0) {
        // Once the stated size is reached, a frame that still gives a byte holds more.
        uint8_t spare = 0;
        // A frame of exactly 10 bytes still has its end mark to read when outAt reaches 10. The
        // loop then offers one spare byte and expects it to stay unwritten.
        const bool full = outAt == out.size();
        uint8_t* dst = full ? &spare : out.data() + outAt;
        size_t outChunk = full ? 1 : out.size() - outAt;
        size_t inChunk = data.size() - inAt;
        hint = LZ4F_decompress(dctx, dst, &outChunk, data.data() + inAt, &inChunk, nullptr);
        if (LZ4F_isError(hint)) {
            error = std::string("its LZ4 frame is damaged (") + LZ4F_getErrorName(hint) + ")";
            return false;
        }
        if (full && outChunk) {
            error = "its LZ4 frame holds more than the " + std::to_string(out.size()) + " bytes it states";
            return false;
        }
        if (!full) outAt += outChunk;
        inAt += inChunk;
        // The decoder wants more but took and gave nothing, so the input is used up. Without this
        // test a cut frame would loop for ever.
        if (hint != 0 && inChunk == 0 && outChunk == 0) {
            error = "its LZ4 frame is cut short (" + std::to_string(outAt) + " of " + std::to_string(out.size()) +
                    " bytes)";
            return false;
        }
    }
    if (outAt != out.size()) {
        error = "its LZ4 frame holds " + std::to_string(outAt) + " bytes, not the " + std::to_string(out.size()) +
                " it states";
        return false;
    }
    if (inAt != data.size()) {
        error = std::to_string(data.size() - inAt) + " bytes follow the end of its LZ4 frame";
        return false;
    }
    return true;
}

}  // namespace

// Any version but 105 takes the zlib path, so an unsupported one has to be turned away before this
// call.
bool Compress(uint32_t version, std::span<const uint8_t> content, std::vector<uint8_t>& out) {
    return version == kVersion105 ? Lz4(content, out) : Zlib(content, out);
}

bool Decompress(uint32_t version, std::span<const uint8_t> data, std::span<uint8_t> out, std::string& error) {
    return version == kVersion105 ? Unlz4(data, out, error) : Unzlib(data, out, error);
}

// For 100 compressed bytes this gives 25664 for LZ4 and 103264 for zlib. The 64-bit product cannot
// overflow for sizes that fit in 32 bits.
uint64_t MostContent(uint32_t version, uint64_t compressedSize) {
    // zlib's deflate gives at most 1032 bytes per byte; an LZ4 sequence at most 255.
    return version == kVersion105 ? compressedSize * 256 + 64 : compressedSize * 1032 + 64;
}

}  // namespace kelvane::archive
