// Whether a loaded file is written back byte for byte: the document is saved in the
// faithful mode and the bytes compared, header, block by block, and footer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nif/Document.h"

namespace kelvane {

struct RoundTripResult {
    enum class Where { None, Header, Block, Footer };
    bool identical = false;
    Where where = Where::None;  ///< the first part that differs
    uint32_t block = 0;  ///< for Where::Block
    std::string blockType;  ///< for Where::Block
    size_t offset = 0;  ///< of the first differing byte, from the start of that part
    size_t readSize = 0, writtenSize = 0;  ///< of that part
    FaithfulSaveNotes notes;  ///< what a normal save would change besides
    /// Blocks a normal load changes (texture paths normalised, triangles past the vertex
    /// count dropped); filled by the check that loads the bytes itself.
    std::vector<uint32_t> blocksNormalisedOnLoad;
    size_t trailingBytes = 0;  ///< left after the footer, not written back
    LoadResult loadResult = kLoadOk;  ///< of the load the check made itself
};

/// Saves `doc`, freshly loaded from `bytes` (with `asRead` for a file whose texture paths
/// or triangles a normal load would change), in the faithful mode and compares. The
/// header's block-size table is compared block by block, so a block written with another
/// size is named as that block, not as the header.
RoundTripResult CheckRoundTrip(NifDocument& doc, std::span<const uint8_t> bytes);

/// Loads `bytes` as read and checks them as above; when they come back identical, also
/// names the blocks that a normal load would change. `loadResult` says whether the bytes
/// loaded at all.
RoundTripResult CheckRoundTrip(std::span<const uint8_t> bytes, LoadOptions options);

}  // namespace kelvane
