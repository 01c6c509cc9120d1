// Fuzz target over the road a mesh takes through a batch run (the library's Road: load,
// conversion to each edition, the skin clean-up, recomputed normals and tangents, the
// export stamp, save). A conversion may refuse a file (a shape it cannot rebuild) but
// nothing may crash, and a file the road saves must load again and save back to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BlockMutator.h"
#include "RoundTrip.h"
#include "optimize/Road.h"

using namespace kelvane;

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    return fuzz::MutateOneBlock(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    // The options come from the file's last byte, the top of the footer's root index, which
    // the loader skips: real files (root 0) take the default road, and the fuzzer reaches
    // every option by flipping bits that change nothing else.
    const uint8_t flags = size ? data[size - 1] : 0;
    const int32_t angles[] = {60, 0, 30, 180};
    OptimizerOptions options;
    options.headParts = (flags & 1) ? HeadPartsMode::On : HeadPartsMode::Auto;
    options.removeParallax = flags & 2;
    options.calcBounds = flags & 4;
    options.cleanSkinning = !(flags & 8);
    options.smoothNormals = flags & 16;
    options.smoothSeamNormals = !(flags & 32);
    options.smoothAngle = angles[(flags >> 6) & 3];
    for (const TargetGame target : {TargetGame::SSE, TargetGame::LE}) {
        options.targetGame = target;
        const RoadFile file = Road(options).Run("fuzz.nif", bytes);
        if (file.outcome == FileOutcome::LoadFailed) return 0;
        // A file the conversion could not finish is never saved; one of another version
        // is saved as it is, as a batch run does.
        if (file.outcome == FileOutcome::ConvertFailed) continue;
        // Verification runs on every input (it must never crash); a damaged file the
        // conversion cannot carry over faithfully is refused, which is a result.
        if (file.outcome == FileOutcome::VerifyFailed) continue;
        const char* what = target == TargetGame::SSE ? "convert to stream 100" : "convert to stream 83";
        if (!file.output) fuzz::Abort(what, "the road saved nothing");
        const std::string msg = fuzz::CheckSavedBytes(*file.output, LoadOptions{});
        if (!msg.empty()) fuzz::Abort(what, msg);
    }
    return 0;
}
