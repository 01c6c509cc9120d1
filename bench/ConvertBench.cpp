// The whole per-file road on real meshes (load, convert to the Special Edition, skin
// clean-up, stamp, save, with the window's default options), next to load + save alone
// (the baseline), over every old-edition file of the corpus.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "nif/Document.h"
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

}  // namespace

BENCHMARK(BM_LoadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Road)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
