// Load + save of a generated file of many blocks, next to copying the same bytes, so the
// ratio between the two shows what parsing and writing cost over touching the memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include <filesystem>
#include <string>

#include "core/SafeSave.h"
#include "nif/Document.h"
#include "nif/Nodes.h"
#include "nif/RoundTrip.h"
#include "optimize/Road.h"
#include "support/Corpus.h"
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

/// Every mesh of the corpus's le/ and sse/ folders, sorted.
std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const char* sub : {"le", "sse"})
        for (const auto& e : std::filesystem::directory_iterator(test::CorpusDir() + "/" + sub, ec))
            if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

/// Reading each corpus file into memory: the floor `check` is measured against.
void BM_ReadCorpus(benchmark::State& state) {
    const auto files = CorpusFiles();
    if (files.empty()) return state.SkipWithError("no corpus (set KELVANE_CORPUS)");
    std::vector<uint8_t> bytes;
    int64_t total = 0;
    for (auto _ : state) {
        for (const auto& f : files) {
            ReadMeshFile(f, bytes, nullptr, true, UINT64_MAX);
            benchmark::DoNotOptimize(bytes.data());
            total += static_cast<int64_t>(bytes.size());
        }
    }
    state.SetBytesProcessed(total);
}

/// What `check` does per file: read, load, write to memory and compare.
void BM_CheckCorpus(benchmark::State& state) {
    const auto files = CorpusFiles();
    if (files.empty()) return state.SkipWithError("no corpus (set KELVANE_CORPUS)");
    std::vector<uint8_t> bytes;
    int64_t total = 0;
    for (auto _ : state) {
        for (const auto& f : files) {
            ReadMeshFile(f, bytes, nullptr, true, UINT64_MAX);
            LoadOptions options;
            options.terrainFile = IsTerrainFile(f);
            const RoundTripResult r = CheckRoundTrip(bytes, options);
            benchmark::DoNotOptimize(r.identical);
            total += static_cast<int64_t>(bytes.size());
        }
    }
    state.SetBytesProcessed(total);
}

}  // namespace

BENCHMARK(BM_ReadCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBytes)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LoadSave)->Arg(1000)->Arg(10000);
BENCHMARK_MAIN();
