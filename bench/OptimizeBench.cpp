// The optimize road per core, in MB of input per second of CPU time, over meshes held in
// memory, with load + save of the same bytes as the baseline of the same run.
//
// The meshes are every *.nif under $KELVANE_BENCH_CORPUS when that is set (the replicated
// corpus of scripts/replicate-corpus.sh: 2,000 old-edition files), else the corpus's own
// old-edition files. Each iteration runs every file once, one after the other on this
// thread, as `optimize --jobs 1` does once the bytes are read:
//   - LoadSave: load and save (the baseline);
//   - Road: load, convert to the Special Edition, skin clean-up, stamp, save, and the
//     check that loads the saved bytes again (the window's and the command's defaults);
//   - RoadNoVerify: the same without the check (`--no-verify`).
// MB_per_s is decimal megabytes of input per CPU second, over all iterations; best_MB_per_s
// the same over the iteration that took the least CPU time (on a shared machine others
// only ever slow an iteration down: the best one is the code's own speed).
//
// RoadThreads runs the Road row on 1 to 8 threads at once, each over its own copy of the
// work, timed by the wall clock. Google Benchmark reports a threaded run's time divided by
// the iterations of all its threads, so the Time column is the wall time of one pass over
// the threads: it halves as the threads double while the cores do not slow each other
// down. pass_ms is the wall time of one pass on one thread (flat as the threads grow, in
// that case); MB_per_s is the input of all threads over the wall time (their sum), and
// MB_per_s_per_thread and best_MB_per_s are per thread (best_MB_per_s in CPU time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>

#include "core/Batch.h"
#include "nif/Document.h"
#include "optimize/Road.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"

using namespace kelvane;

namespace {

// The allocator set up as the program's runs have it (KeepFreedMemoryForReuse: freed memory
// kept for the next file instead of given back and faulted in again), before any thread.
const bool kAllocatorAsTheProgramHasIt = (KeepFreedMemoryForReuse(), true);

struct Meshes {
    std::vector<std::vector<uint8_t>> files;
    int64_t bytes = 0;
};

const Meshes& Corpus() {
    static const Meshes meshes = [] {
        Meshes m;
        std::vector<std::filesystem::path> paths;
        const char* dir = std::getenv("KELVANE_BENCH_CORPUS");
        std::error_code ec;
        if (dir && *dir && std::filesystem::is_directory(dir, ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
                if (e.is_regular_file() && e.path().extension() == ".nif") paths.push_back(e.path());
            std::sort(paths.begin(), paths.end());
        } else {
            paths = test::CorpusFiles("le");
        }
        for (const auto& path : paths) {
            m.files.push_back(test::ReadFileBytes(path.string()));
            m.bytes += static_cast<int64_t>(m.files.back().size());
        }
        return m;
    }();
    return meshes;
}

/// CPU seconds of this thread so far.
double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// Wall seconds on a steady clock.
double WallSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// The least CPU time of the passes it was shown, and the wall time of all of them.
struct BestPass {
    double best = 0;
    double start = 0, wallStart = 0, wall = 0;
    void Start() {
        start = ThreadCpuSeconds();
        wallStart = WallSeconds();
    }
    void Stop() {
        const double pass = ThreadCpuSeconds() - start;
        best = best == 0 ? pass : std::min(best, pass);
        wall += WallSeconds() - wallStart;
    }
};

/// The counters of one thread's passes. Google Benchmark sums a counter over the threads
/// and divides a rate by the run's time (CPU time, or for RoadThreads the wall time each
/// thread took): the megabytes this thread ran, as a rate, sum to all threads' input over
/// that time. (The input of one pass, marked as invariant over the iterations, would be
/// multiplied by the iterations of every thread and then summed over the threads again:
/// eight threads would report 64 times one thread's work.)
void Rate(benchmark::State& state, const BestPass& pass) {
    const Meshes& m = Corpus();
    const double megabytes = static_cast<double>(m.bytes) / 1e6 * static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = benchmark::Counter(megabytes, benchmark::Counter::kIsRate);
    if (state.threads() > 1) {
        state.counters["MB_per_s_per_thread"] =
            benchmark::Counter(megabytes, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
        state.counters["pass_ms"] = benchmark::Counter(
            pass.wall * 1e3 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)),
            benchmark::Counter::kAvgThreads);
    }
    if (pass.best > 0)
        state.counters["best_MB_per_s"] =
            benchmark::Counter(static_cast<double>(m.bytes) / 1e6 / pass.best, benchmark::Counter::kAvgThreads);
    state.counters["files"] = benchmark::Counter(static_cast<double>(m.files.size()), benchmark::Counter::kAvgThreads);
}

void BM_LoadSave(benchmark::State& state) {
    const Meshes& m = Corpus();
    if (m.files.empty()) {
        state.SkipWithError("no meshes (set KELVANE_BENCH_CORPUS or provide the corpus)");
        return;
    }
    std::vector<uint8_t> out;
    SaveOptions save;
    save.pruneOnSave = false;
    save.sortOnSave = false;
    BestPass pass;
    for (auto _ : state) {
        pass.Start();
        for (const auto& bytes : m.files) {
            NifDocument doc;
            doc.Load(bytes);
            doc.SaveToMemory(out, save);
            benchmark::DoNotOptimize(out.data());
        }
        pass.Stop();
    }
    Rate(state, pass);
}

void BM_Road(benchmark::State& state, bool verify) {
    const Meshes& m = Corpus();
    if (m.files.empty()) {
        state.SkipWithError("no meshes (set KELVANE_BENCH_CORPUS or provide the corpus)");
        return;
    }
    OptimizerOptions options;
    options.verify = verify;
    const Road road(options);
    BestPass pass;
    for (auto _ : state) {
        pass.Start();
        for (const auto& bytes : m.files) {
            const RoadFile file = road.Run("bench.nif", bytes);
            benchmark::DoNotOptimize(file.output);
        }
        pass.Stop();
    }
    Rate(state, pass);
}

}  // namespace

// Two seconds each, so that the best pass is one the machine left alone.
BENCHMARK(BM_LoadSave)->Name("LoadSave")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Road, verify, true)->Name("Road")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Road, noVerify, false)->Name("RoadNoVerify")->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The same road on several threads at once, each over its own copy of the work: pass_ms
// flat (and Time halving) as the threads double means the cores do not slow each other down.
BENCHMARK_CAPTURE(BM_Road, verify, true)
    ->Name("RoadThreads")
    ->Unit(benchmark::kMillisecond)
    ->Arg(0)
    ->ThreadRange(1, 8)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_MAIN();
