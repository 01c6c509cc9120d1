// A mutator that knows the file's block layout. A plain byte mutation that changes how
// many bytes a block's fields take (a longer count, an inserted element) makes the block
// disagree with the header's size table, and the loader refuses the file before anything
// interesting happens. So most of the time this mutator picks one block, mutates only its
// bytes, and writes the header back with that block's new size: counts and arrays inside
// blocks then grow and shrink freely while the file stays well-formed around them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "nif/Header.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace kelvane::fuzz {

/// KELVANE_FUZZ_PLAIN=1 in the environment turns it into libFuzzer's own byte mutator,
/// to compare how far each gets.
inline size_t MutateOneBlock(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    static const bool plain = std::getenv("KELVANE_FUZZ_PLAIN") != nullptr;
    if (plain) return LLVMFuzzerMutate(data, size, maxSize);
    std::minstd_rand rng(seed);
    // Now and then a whole-file mutation, for the header, the type table and the footer.
    if (rng() % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);

    NiHeader header;
    NiInStream in(data, size, &header.version);
    header.Get(in);
    const uint32_t n = header.numBlocks;
    if (!header.valid || n == 0 || header.blockSizes.size() != n) return LLVMFuzzerMutate(data, size, maxSize);
    std::vector<size_t> offsets(n);
    size_t pos = in.Position();
    for (uint32_t i = 0; i < n; ++i) {
        offsets[i] = pos;
        if (header.blockSizes[i] > size - pos) return LLVMFuzzerMutate(data, size, maxSize);
        pos += header.blockSizes[i];
    }

    const uint32_t k = static_cast<uint32_t>(rng() % n);
    const size_t oldSize = header.blockSizes[k];
    const size_t room = maxSize > size ? maxSize - size : 0;
    // An empty block gets one byte to start from: the byte mutator needs something.
    std::vector<uint8_t> body(oldSize + room + 1);
    size_t bodySize = oldSize;
    if (oldSize) {
        std::memcpy(body.data(), data + offsets[k], oldSize);
    } else {
        body[0] = static_cast<uint8_t>(rng());
        bodySize = 1;
    }
    body.resize(LLVMFuzzerMutate(body.data(), bodySize, std::max(bodySize, oldSize + room)));
    header.blockSizes[k] = static_cast<uint32_t>(body.size());

    std::vector<uint8_t> out;
    NiOutStream os(out, &header.version);
    header.Put(os);
    const size_t blocksStart = in.Position();
    out.insert(out.end(), data + blocksStart, data + offsets[k]);
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), data + offsets[k] + oldSize, data + size);
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

}  // namespace kelvane::fuzz
