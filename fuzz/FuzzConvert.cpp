// Fuzz target over the road a mesh takes through a batch run: load, conversion to each
// edition, the skin clean-up, recomputed normals and tangents, the export stamp, save, and
// load again. A conversion may refuse a file (a shape it cannot rebuild) but nothing may
// crash, and a file the run would save must load again and save back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "BlockMutator.h"
#include "RoundTrip.h"
#include "nif/Scene.h"
#include "optimize/Convert.h"
#include "optimize/Normals.h"
#include "optimize/SkinModel.h"

using namespace kelvane;

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    return fuzz::MutateOneBlock(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    // The options come from the file's last byte, the top of the footer's root index, which
    // the loader skips: real files (root 0) take the default road, and the fuzzer reaches
    // every option by flipping bits that change nothing else.
    const uint8_t flags = size ? data[size - 1] : 0;
    const float angles[] = {60.0f, 0.0f, 30.0f, 180.0f};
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
        // A file the conversion could not finish is never saved; one of another version
        // is saved as it is, as a batch run does.
        if (result.Failed()) continue;
        // Each input is a run of its own: the bone registry outlives files only within a run.
        BoneRegistry::Instance().Reset();
        if (!(flags & 8)) {
            SkinModel skin;
            skin.LoadFromDocument(doc);
            skin.WriteToDocument(doc, {});
        }
        if (flags & 16) {
            for (NiShape* shape : GetShapes(doc)) {
                CalcShapeNormals(doc, *shape, angles[(flags >> 6) & 3], !(flags & 32));
                CalcShapeTangents(doc, *shape);
            }
        }
        doc.header.SetExportText("Optimized with Kelvane v0.0.0.");
        const std::string msg = fuzz::CheckRoundTrip(doc, options);
        if (!msg.empty()) fuzz::Abort(stream == 100 ? "convert to stream 100" : "convert to stream 83", msg);
    }
    return 0;
}
