// Load + save of a generated file of many blocks, next to copying the same bytes, so the
// ratio between the two shows what parsing and writing cost over touching the memory.
#include <benchmark/benchmark.h>

#include <cstring>

#include "nif/Document.h"
#include "nif/Nodes.h"
#include "support/NifBuilder.h"

using namespace kelvane;

namespace {

std::vector<uint8_t> ManyBlocks(int count) {
    test::NifBuilder b(100);
    for (int i = 0; i < count; ++i) {
        NiNode n;
        n.name.index = b.Str("Node" + std::to_string(i % 500));
        if (i + 1 < count) n.childRefs.SetIndices({i + 1});
        if (i % 2) {
            b.Add(n);
        } else {
            b.Add("UnknownPayload", std::vector<uint8_t>(96, static_cast<uint8_t>(i)));
        }
    }
    return b.Build();
}

void BM_LoadSave(benchmark::State& state) {
    const auto bytes = ManyBlocks(static_cast<int>(state.range(0)));
    NifDocument doc;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        doc.Load(bytes);
        doc.SaveToMemory(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_CopyBytes(benchmark::State& state) {
    const auto bytes = ManyBlocks(static_cast<int>(state.range(0)));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out.assign(bytes.begin(), bytes.end());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(BM_CopyBytes)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LoadSave)->Arg(1000)->Arg(10000);
BENCHMARK_MAIN();
