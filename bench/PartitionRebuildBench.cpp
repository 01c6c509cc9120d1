// Skin partition rebuild over a generated skinned grid of growing size: the hashed
// triangle lookup keeps the time per triangle flat; the linear search it replaced grows
// with the mesh.
#include <benchmark/benchmark.h>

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

/// A grid of about `triangles` triangles, bones in bands across it, two seed partitions.
Mesh MakeMesh(int64_t triangles) {
    Mesh m;
    const int w = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 2.0)) + 2;
    const int h = std::min(w, 65535 / w);
    m.numVertices = static_cast<uint32_t>(w * h);
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const auto a = static_cast<uint16_t>(y * w + x), b = static_cast<uint16_t>(a + 1),
                       c = static_cast<uint16_t>(a + w), d = static_cast<uint16_t>(a + w + 1);
            m.triangles.push_back({a, c, b});
            m.triangles.push_back({b, c, d});
        }
    m.influences.resize(m.numVertices);
    for (uint32_t v = 0; v < m.numVertices; ++v)
        m.influences[v] = {{(v % w) * 60 / w, 0.6f}, {60 + (v / w) * 40 / h, 0.4f}};
    m.seeds.resize(2);
    for (size_t i = 0; i < m.triangles.size(); ++i) m.seeds[i * 2 / m.triangles.size()].push_back(m.triangles[i]);
    return m;
}

template <bool kHashed>
void BM_Rebuild(benchmark::State& state) {
    const Mesh m = MakeMesh(state.range(0));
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

BENCHMARK(BM_Rebuild<true>)->Name("Hashed")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild<false>)->Name("LinearSearch")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
