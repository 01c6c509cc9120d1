// Skin partition rebuild over a generated skinned grid of growing size, 1,000 to 1,000,000
// triangles: the time per triangle should stay flat (within 1.5 of the 100,000-triangle
// row at a million). The linear search the hashed lookup replaced grows with the mesh.
//   - Hashed: the partitions list the shape's triangles in order, as exported meshes do;
//   - HashedScrambled: each partition lists its triangles backwards, so every one is
//     looked up in the table;
//   - LinearSearch: the plain rebuild, every triangle found by a scan (the baseline).
// The grid's bones run in bands across it and two partitions split it in halves (top and
// bottom) that need more bones than the limit (80), so the rebuild grows and splits them
// breadth-first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "geometry/PartitionPlan.h"

using namespace kelvane;

namespace {

struct Mesh {
    uint32_t numVertices = 0;
    std::vector<Triangle> triangles;
    std::vector<VertexInfluences> influences;
    std::vector<std::vector<Triangle>> seeds;
};

/// A grid of about `triangles` triangles. A shape indexes at most 65,536 vertices, so past
/// what the largest grid holds (about 130,000 triangles) coarser grids over the same
/// vertices follow (cells 2, 3, ... vertices a side) until the count is reached: a mesh
/// whose vertices each serve more triangles, as a dense skinned mesh's do. Two partitions,
/// the top and the bottom half, each listed in one run of the shape's triangles (as an
/// exporter writes them); `scrambled` lists each backwards.
Mesh MakeMesh(int64_t triangles, bool scrambled) {
    Mesh m;
    int w = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 2.0)) + 2;
    int h = std::min(w, 65535 / w);
    if (static_cast<int64_t>(w - 1) * (h - 1) * 2 < triangles) w = 256, h = 255;
    m.numVertices = static_cast<uint32_t>(w * h);
    m.seeds.resize(2);
    int64_t made = 0;
    for (int k = 1; k < h && made < triangles; ++k)
        for (int y = 0; y + k < h; ++y)
            for (int x = 0; x + k < w && (k == 1 || made < triangles); ++x, made += 2) {
                const auto a = static_cast<uint16_t>(y * w + x), b = static_cast<uint16_t>(a + k),
                           c = static_cast<uint16_t>(a + k * w), d = static_cast<uint16_t>(a + k * w + k);
                auto& half = m.seeds[y * 2 < h - 1 ? 0 : 1];
                half.push_back({a, c, b});
                half.push_back({b, c, d});
            }
    for (const auto& half : m.seeds) m.triangles.insert(m.triangles.end(), half.begin(), half.end());
    m.influences.resize(m.numVertices);
    for (uint32_t v = 0; v < m.numVertices; ++v)
        m.influences[v] = {{(v % w) * 60 / w, 0.6f}, {60 + (v / w) * 40 / h, 0.4f}};
    if (scrambled)
        for (auto& list : m.seeds) std::reverse(list.begin(), list.end());
    return m;
}

template <bool kHashed, bool kScrambled>
void BM_Rebuild(benchmark::State& state) {
    const Mesh m = MakeMesh(state.range(0), kScrambled);
    for (auto _ : state) {
        auto r = kHashed ? RebuildPartitionPlan(m.numVertices, m.triangles, m.influences, m.seeds, 80)
                         : RebuildPartitionPlanLinear(m.numVertices, m.triangles, m.influences, m.seeds, 80);
        benchmark::DoNotOptimize(r.partitions.data());
    }
    state.counters["ns_per_triangle"] =
        benchmark::Counter(static_cast<double>(m.triangles.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["triangles"] = static_cast<double>(m.triangles.size());
}

}  // namespace

BENCHMARK(BM_Rebuild<true, false>)
    ->Name("Hashed")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild<true, true>)
    ->Name("HashedScrambled")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild<false, false>)->Name("LinearSearch")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
