// Normal smoothing with the seam merge over a growing grid (rows in order, as terrain
// and many exported meshes list them). The coincident-vertex hash grid keeps the time
// per vertex flat, in a steady ratio to the face-normal pass alone; a 3-d tree built by
// plain insertion and searched along one path only (the "path walk") degrades on such a
// grid, because vertices arrive sorted and the tree grows into long chains.
#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

#include "geometry/CoincidentVertices.h"
#include "geometry/SmoothNormals.h"

using namespace kelvane;

namespace {

struct Mesh {
    std::vector<Vector3> positions;
    std::vector<Triangle> triangles;
};

/// A wavy grid of about `triangles` triangles with a UV seam down its middle column (that
/// column's vertices exist twice, one copy per side).
Mesh MakeGrid(int64_t triangles) {
    Mesh m;
    const int w = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 2.0)) + 2;
    const int h = w;
    const int seam = w / 2;
    // Column index -> vertex index per row: the seam column gets a second copy.
    const int perRow = w + 1;
    for (int y = 0; y < h; ++y)
        for (int c = 0; c < perRow; ++c) {
            const int x = c <= seam ? c : c - 1;
            m.positions.push_back({float(x), float(y), 0.3f * std::sin(0.4f * float(x)) * std::cos(0.3f * float(y))});
        }
    auto at = [&](int x, int y, bool right) {
        const int c = (x < seam || (x == seam && !right)) ? x : x + 1;
        return static_cast<uint16_t>(y * perRow + c);
    };
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const bool right = x >= seam;
            const uint16_t a = at(x, y, right), b = at(x + 1, y, right), c = at(x, y + 1, right),
                           d = at(x + 1, y + 1, right);
            m.triangles.push_back({a, b, c});
            m.triangles.push_back({b, d, c});
        }
    return m;
}

/// The pairs a 3-d tree finds when it is built by plain insertion and compares only the
/// nodes on the path one vertex walks down.
std::vector<std::pair<uint32_t, uint32_t>> PathWalkPairs(const std::vector<Vector3>& p) {
    struct Node {
        uint32_t vertex;
        int32_t child[2] = {-1, -1};
    };
    std::vector<Node> nodes;
    nodes.reserve(p.size());
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t i = 0; i < p.size(); ++i) {
        if (nodes.empty()) {
            nodes.push_back({i});
            continue;
        }
        int32_t n = 0;
        for (int depth = 0;; ++depth) {
            const Vector3& q = p[nodes[n].vertex];
            if (std::fabs(q.x - p[i].x) < kCoincidentTolerance && std::fabs(q.y - p[i].y) < kCoincidentTolerance &&
                std::fabs(q.z - p[i].z) < kCoincidentTolerance) {
                pairs.emplace_back(i, nodes[n].vertex);
                break;
            }
            const int axis = depth % 3;
            const float d = axis == 0 ? q.x - p[i].x : axis == 1 ? q.y - p[i].y : q.z - p[i].z;
            const int side = d > 0 ? 1 : 0;
            if (nodes[n].child[side] < 0) {
                nodes[n].child[side] = static_cast<int32_t>(nodes.size());
                nodes.push_back({i});
                break;
            }
            n = nodes[n].child[side];
        }
    }
    return pairs;
}

void Counters(benchmark::State& state, const Mesh& m) {
    state.counters["ns_per_vertex"] =
        benchmark::Counter(static_cast<double>(m.positions.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["vertices"] = static_cast<double>(m.positions.size());
}

void BM_SmoothNormals(benchmark::State& state) {
    const Mesh m = MakeGrid(state.range(0));
    std::vector<Vector3> normals;
    for (auto _ : state) {
        CalcSmoothNormals(m.positions, m.triangles, normals, 60.0f, true);
        benchmark::DoNotOptimize(normals.data());
    }
    Counters(state, m);
}

void BM_FaceNormalsOnly(benchmark::State& state) {
    const Mesh m = MakeGrid(state.range(0));
    std::vector<Vector3> normals;
    for (auto _ : state) {
        CalcFaceNormals(m.positions, m.triangles, normals);
        benchmark::DoNotOptimize(normals.data());
    }
    Counters(state, m);
}

void BM_SeamPairsHashGrid(benchmark::State& state) {
    const Mesh m = MakeGrid(state.range(0));
    for (auto _ : state) {
        auto pairs = FindCoincidentVertices(m.positions);
        benchmark::DoNotOptimize(pairs.data());
    }
    Counters(state, m);
}

void BM_SeamPairsPathWalk(benchmark::State& state) {
    const Mesh m = MakeGrid(state.range(0));
    for (auto _ : state) {
        auto pairs = PathWalkPairs(m.positions);
        benchmark::DoNotOptimize(pairs.data());
    }
    Counters(state, m);
}

}  // namespace

BENCHMARK(BM_SmoothNormals)
    ->Name("SmoothNormalsWithSeams")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FaceNormalsOnly)
    ->Name("FaceNormalsOnly")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeamPairsHashGrid)
    ->Name("SeamPairsHashGrid")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeamPairsPathWalk)
    ->Name("SeamPairsPathWalk")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
