#include "nif/RoundTrip.h"

#include "nif/Fixups.h"

#include <algorithm>
#include <cstring>

namespace kelvane {
namespace {

/// First index at which the two ranges differ, or the shorter length when one is a
/// prefix of the other; `a.size()` when they are equal.
size_t FirstDifference(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const size_t n = std::min(a.size(), b.size());
    // Equal is the common answer, and one memcmp gives it; the byte walk only finds where
    // they part.
    if (n == 0 || std::memcmp(a.data(), b.data(), n) == 0) return n;
    const auto m = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
    return static_cast<size_t>(m.first - a.begin());
}

/// The blocks of `doc` (loaded from `bytes`) whose faithful save differs from what was read.
std::vector<uint32_t> BlocksWrittenOtherwise(NifDocument& doc, std::span<const uint8_t> bytes) {
    const std::vector<size_t> readOffsets = doc.loadedBlockOffsets;
    const std::vector<uint32_t> readSizes = doc.header.blockSizes;
    std::vector<uint8_t> saved;
    std::vector<size_t> savedOffsets;
    SaveOptions options;
    options.faithful = true;
    doc.SaveToMemory(saved, options, &savedOffsets);
    std::vector<uint32_t> blocks;
    const size_t n = std::min({readOffsets.size(), savedOffsets.size(), readSizes.size()});
    for (size_t i = 0; i < n; ++i) {
        const size_t end = i + 1 < savedOffsets.size() ? savedOffsets[i + 1] : saved.size() - 8;
        const size_t at = std::min(readOffsets[i], bytes.size());
        const auto read = bytes.subspan(at, std::min<size_t>(readSizes[i], bytes.size() - at));
        const auto written = std::span<const uint8_t>(saved).subspan(savedOffsets[i], end - savedOffsets[i]);
        if (!std::equal(read.begin(), read.end(), written.begin(), written.end()))
            blocks.push_back(static_cast<uint32_t>(i));
    }
    return blocks;
}

}  // namespace

RoundTripResult CheckRoundTrip(std::span<const uint8_t> bytes, LoadOptions options) {
    NifDocument doc;
    options.asRead = true;
    RoundTripResult r;
    r.loadResult = doc.Load(bytes, options);
    if (r.loadResult != kLoadOk) return r;
    r = CheckRoundTrip(doc, bytes);
    // The document now holds what a normal load would, but for the load's rewrites; made
    // here, they name the blocks a normal load changes. When they change nothing, the
    // faithful save just compared is what a normal load would save, block for block.
    if (r.identical && fixups::NormaliseAsLoaded(doc)) r.blocksNormalisedOnLoad = BlocksWrittenOtherwise(doc, bytes);
    return r;
}

RoundTripResult CheckRoundTrip(NifDocument& doc, std::span<const uint8_t> bytes) {
    RoundTripResult r;
    r.trailingBytes = doc.trailingBytes;
    const std::vector<size_t> readOffsets = doc.loadedBlockOffsets;
    const std::vector<uint32_t> readSizes = doc.header.blockSizes;  // as loaded
    std::vector<uint8_t> saved;
    std::vector<size_t> savedOffsets;
    SaveOptions options;
    options.faithful = true;
    options.notes = &r.notes;
    doc.SaveToMemory(saved, options, &savedOffsets);
    const size_t readEnd = bytes.size() - std::min(bytes.size(), r.trailingBytes);
    const std::span<const uint8_t> in = bytes.first(readEnd), out(saved);
    const size_t n = std::min({readOffsets.size(), savedOffsets.size(), readSizes.size()});

    auto differs = [&](RoundTripResult::Where where, size_t offset, size_t readSize, size_t writtenSize) {
        r.where = where;
        r.offset = offset;
        r.readSize = readSize;
        r.writtenSize = writtenSize;
        return r;
    };

    // Header, with the block-size table left out: a block whose size changed is named below.
    const size_t readHeader = n ? readOffsets[0] : readEnd - std::min<size_t>(readEnd, 8);
    const size_t writtenHeader = n ? savedOffsets[0] : out.size() - 8;
    std::vector<uint8_t> a(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(readHeader, in.size())));
    std::vector<uint8_t> b(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(writtenHeader));
    const size_t table = r.notes.blockSizeTableAt;
    if (table && a.size() == b.size() && table + 4 * n <= a.size())
        std::copy_n(a.begin() + static_cast<std::ptrdiff_t>(table), 4 * n,
                    b.begin() + static_cast<std::ptrdiff_t>(table));
    if (const size_t at = FirstDifference(a, b); at != a.size() || a.size() != b.size())
        return differs(RoundTripResult::Where::Header, at, a.size(), b.size());

    for (size_t i = 0; i < n; ++i) {
        const size_t writtenEnd = i + 1 < savedOffsets.size() ? savedOffsets[i + 1] : out.size() - 8;
        const auto read = in.subspan(std::min(readOffsets[i], in.size()),
                                     std::min<size_t>(readSizes[i], in.size() - std::min(readOffsets[i], in.size())));
        const auto written = out.subspan(savedOffsets[i], writtenEnd - savedOffsets[i]);
        const size_t at = FirstDifference(read, written);
        if (at != read.size() || read.size() != written.size()) {
            r.block = static_cast<uint32_t>(i);
            r.blockType = doc.header.GetBlockTypeName(static_cast<int64_t>(i));
            return differs(RoundTripResult::Where::Block, at, read.size(), written.size());
        }
    }

    const size_t readFooter = n ? std::min(readOffsets[n - 1] + readSizes[n - 1], in.size()) : readHeader;
    const auto footerIn = in.subspan(readFooter), footerOut = out.subspan(out.size() - 8);
    if (const size_t at = FirstDifference(footerIn, footerOut); at != footerIn.size() || footerIn.size() != 8)
        return differs(RoundTripResult::Where::Footer, at, footerIn.size(), footerOut.size());
    r.identical = true;
    return r;
}

}  // namespace kelvane
