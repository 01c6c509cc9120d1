// What verifying a save costs next to making it: every old-edition corpus file down the
// road (load, convert to the Special Edition, skin clean-up, save) with verification off
// and on: each alone, and both passes over the corpus in turn in the same loop. The
// counter `verify_share` is the extra time of the verified road over the time of the
// plain one in that loop; it must stay below 1/3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "optimize/Road.h"
#include "CorpusBytes.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using bench::CorpusBytes;

namespace {

double RunRoad(const OptimizerOptions& options, const std::vector<uint8_t>& bytes) {
    const auto start = std::chrono::steady_clock::now();
    const RoadFile file = Road(options).Run("file.nif", bytes);
    benchmark::DoNotOptimize(file.output);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RoadWithoutVerify(benchmark::State& state) {
    OptimizerOptions options;
    options.verify = false;
    for (auto _ : state)
        for (const auto& bytes : CorpusBytes()) RunRoad(options, bytes);
}

void BM_RoadVerifiedAlone(benchmark::State& state) {
    OptimizerOptions options;
    options.verify = true;
    for (auto _ : state)
        for (const auto& bytes : CorpusBytes()) RunRoad(options, bytes);
}

void BM_RoadWithVerify(benchmark::State& state) {
    OptimizerOptions plain, verified;
    plain.verify = false;
    verified.verify = true;
    double without = 0, with = 0;
    for (auto _ : state) {
        state.PauseTiming();  // the plain road runs beside it only for the share
        for (const auto& bytes : CorpusBytes()) without += RunRoad(plain, bytes);
        state.ResumeTiming();
        for (const auto& bytes : CorpusBytes()) with += RunRoad(verified, bytes);
    }
    state.counters["verify_share"] = without > 0 ? (with - without) / without : 0.0;
    state.counters["plain_ms"] = 1000.0 * without / static_cast<double>(state.iterations());
    state.counters["verified_ms"] = 1000.0 * with / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_RoadWithoutVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadVerifiedAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadWithVerify)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
