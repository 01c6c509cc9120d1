// The two compressions archives use: zlib streams (103, 104) and LZ4 frames (105).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvane::archive {

/// Compresses `content` in the archive version's form into `out` (replaced). False only
/// when the library fails (out of memory).
bool Compress(uint32_t version, std::span<const uint8_t> content, std::vector<uint8_t>& out);
/// Decompresses `data` into exactly `out.size()` bytes (the size the entry states). False,
/// with the reason, when the data are damaged or hold more or fewer bytes than that.
bool Decompress(uint32_t version, std::span<const uint8_t> data, std::span<uint8_t> out, std::string& error);
/// The largest content `compressedSize` bytes of this version's form can hold.
uint64_t MostContent(uint32_t version, uint64_t compressedSize);

}  // namespace kelvane::archive
