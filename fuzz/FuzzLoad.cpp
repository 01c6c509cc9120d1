// Fuzz target over the whole load path: bytes -> Load, and for every file that loads,
// save -> load -> save must reproduce the first save exactly. Each input is tried as an
// ordinary mesh and as a terrain LOD mesh (the flag changes the texture-path fix-up), and
// once more saved with pruning and sorting, which must still give a file that loads.
#include <cstddef>
#include <cstdint>
#include <span>

#include "BlockMutator.h"
#include "RoundTrip.h"

using namespace kelvane;

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    return fuzz::MutateOneBlock(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    for (const bool terrain : {false, true}) {
        NifDocument doc;
        LoadOptions options;
        options.terrainFile = terrain;
        const LoadResult r = doc.Load(bytes, options);
        if (r != kLoadOk) {
            // The terrain flag only steers a fix-up after the blocks are read: it cannot
            // turn a refused file into a loadable one or the other way round.
            if (terrain)
                fuzz::Abort("terrain load",
                            "refused a file that loads as an ordinary mesh: " + std::string(LoadResultText(r)));
            return 0;
        }
        const std::string msg = fuzz::CheckRoundTrip(doc, options);
        if (!msg.empty()) fuzz::Abort(terrain ? "round trip (terrain)" : "round trip", msg);
        if (terrain) continue;
        // The optional save steps rearrange the graph (pruning, depth-first sort) of
        // whatever the file held; what they write must still load.
        SaveOptions rearrange;
        rearrange.pruneOnSave = true;
        rearrange.sortOnSave = true;
        std::vector<uint8_t> saved;
        if (doc.SaveToMemory(saved, rearrange) != kSaveOk) fuzz::Abort("pruned and sorted save", "save failed");
        NifDocument again;
        const LoadResult r2 = again.Load(saved, options);
        if (r2 != kLoadOk)
            fuzz::Abort("pruned and sorted save", std::string("saved bytes are refused: ") + LoadResultText(r2));
    }
    return 0;
}
