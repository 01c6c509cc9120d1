// The whole per-file road on real meshes (load, convert to the Special Edition, skin
// clean-up, stamp, save, with the window's default options), next to load + save alone
// (the baseline), over every old-edition file of the corpus; and the renaming of shapes
// that share a name, at 1,000 to 8,000 shapes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "nif/Document.h"
#include "nif/Nodes.h"
#include "nif/Shapes.h"
#include "optimize/ShapeNames.h"
#include "optimize/Road.h"
#include "CorpusBytes.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using bench::CorpusBytes;

namespace {

int64_t TotalBytes() {
    int64_t n = 0;
    for (const auto& f : CorpusBytes()) n += static_cast<int64_t>(f.size());
    return n;
}

void BM_LoadSave(benchmark::State& state) {
    std::vector<uint8_t> out;
    for (auto _ : state)
        for (const auto& bytes : CorpusBytes()) {
            NifDocument doc;
            doc.Load(bytes);
            doc.SaveToMemory(out);
            benchmark::DoNotOptimize(out.data());
        }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

void BM_Road(benchmark::State& state) {
    const OptimizerOptions options;
    const Road road(options);
    for (auto _ : state) {
        for (const auto& bytes : CorpusBytes()) {
            const RoadFile file = road.Run("bench.nif", bytes);
            benchmark::DoNotOptimize(file.output);
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

/// Renaming N shapes of one name under one node, next to building the same document (the
/// baseline of each row): the time per shape should stay flat as N grows, the work being
/// one lookup per name tried.
std::unique_ptr<NifDocument> ShapesOfOneName(int64_t n) {
    auto doc = std::make_unique<NifDocument>();
    auto* root = doc->GetBlock<NiNode>(doc->AddBlock(std::make_unique<NiNode>()));
    for (int64_t i = 0; i < n; ++i) {
        auto shape = std::make_unique<BSTriShape>();
        shape->name.text = "Body";
        root->childRefs.AddBlockRef(doc->AddBlock(std::move(shape)));
    }
    return doc;
}

void BM_DuplicateShapeNames(benchmark::State& state) {
    double build = 0, rename = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto doc = ShapesOfOneName(state.range(0));
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(MakeShapeNamesUnique(*doc));
        const auto t2 = std::chrono::steady_clock::now();
        build += std::chrono::duration<double>(t1 - t0).count();
        rename += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ns_per_shape"] =
        benchmark::Counter(rename * 1e9 / static_cast<double>(state.range(0)), benchmark::Counter::kAvgIterations);
    state.counters["rename_over_build"] = rename / build;
}

}  // namespace

BENCHMARK(BM_DuplicateShapeNames)->RangeMultiplier(2)->Range(1000, 8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Road)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
