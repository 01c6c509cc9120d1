// Fuzz target over the conversion: every file that loads is converted to each edition,
// saved, and loaded again. A conversion may refuse a file (version mismatch, a shape it
// cannot rebuild) but must never crash, and a converted file it lets through must load
// again and save back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "BlockMutator.h"
#include "RoundTrip.h"
#include "optimize/Convert.h"

using namespace kelvane;

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    return fuzz::MutateOneBlock(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    // The options come from the file's last byte, the top of the footer's root index, which
    // the loader skips: real files (root 0) convert with the defaults, and the fuzzer
    // reaches every option by flipping bits that change nothing else.
    const uint8_t flags = size ? data[size - 1] : 0;
    for (const uint32_t stream : {100u, 83u}) {
        NifDocument doc;
        const LoadOptions options;
        if (doc.Load(bytes, options) != kLoadOk) return 0;
        OptimizeOptions opt;
        opt.targetVersion = SkyrimVersion(stream);
        opt.headParts = flags & 1;
        opt.removeParallax = flags & 2;
        opt.calcBounds = flags & 4;
        OptimizeResult result;
        ConvertForTarget(doc, result, opt);
        // A file the conversion refused or could not finish is never saved.
        if (result.versionMismatch || result.Failed()) continue;
        const std::string msg = fuzz::CheckRoundTrip(doc, options);
        if (!msg.empty()) fuzz::Abort(stream == 100 ? "convert to stream 100" : "convert to stream 83", msg);
    }
    return 0;
}
