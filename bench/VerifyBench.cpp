// What verifying a save costs next to making it: every old-edition corpus file down the
// road (load, convert to the Special Edition, skin clean-up, save) with verification off
// and on: each alone, and both passes over the corpus in turn in the same loop. The
// counter `verify_share` is the extra CPU time of the verified road over the CPU time of
// the plain one in that loop (this thread's, so other work on a shared machine counts
// little); it must stay at or below 0.2. VerifySteps times the check's steps one by one
// over the same files, each as a share of the plain road: `properties_share` is what the
// surface and skin properties add to the captures of the input and the new bytes.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>

#include "core/Batch.h"
#include "nif/Document.h"
#include "optimize/Road.h"
#include "optimize/ShapeProperties.h"
#include "CorpusBytes.h"
#include "support/NifBuilder.h"

using namespace kelvane;
using bench::CorpusBytes;

namespace {

// The allocator set up as the program's runs have it (KeepFreedMemoryForReuse: freed memory
// kept for the next file instead of given back and faulted in again), before any thread.
const bool kAllocatorAsTheProgramHasIt = (KeepFreedMemoryForReuse(), true);

/// CPU seconds of this thread so far.
double ThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double RunRoad(const OptimizerOptions& options, const std::vector<uint8_t>& bytes) {
    const double start = ThreadSeconds();
    const RoadFile file = Road(options).Run("file.nif", bytes);
    benchmark::DoNotOptimize(file.output);
    return ThreadSeconds() - start;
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

/// One file as the check sees it: the input, the bytes the road saved, what it intended.
struct Saved {
    const std::vector<uint8_t>* input = nullptr;
    std::vector<uint8_t> output;
    IntendedChanges intended;
};

const std::vector<Saved>& SavedCorpus() {
    static const std::vector<Saved> saved = [] {
        std::vector<Saved> out;
        OptimizerOptions options;
        options.verify = false;
        options.headParts = HeadPartsMode::Off;
        for (const auto& bytes : CorpusBytes()) {
            RoadFile file = Road(options).Run("file.nif", bytes);
            if (!file.output) continue;
            out.push_back({&bytes, std::move(*file.output), IntendedChangesOf(file.result, options)});
        }
        return out;
    }();
    return saved;
}

void BM_VerifySteps(benchmark::State& state) {
    OptimizerOptions plain;
    plain.verify = false;
    plain.headParts = HeadPartsMode::Off;
    enum { kRoad, kCapture, kCaptureMeasured, kReload, kCaptureOutput, kCaptureOutputMeasured, kWhole, kSteps };
    double t[kSteps] = {};
    const auto timed = [&](int step, auto&& fn) {
        const double start = ThreadSeconds();
        fn();
        t[step] += ThreadSeconds() - start;
    };
    std::vector<ShapeGeometry> shapes;
    std::vector<ShapeProperties> properties;
    for (auto _ : state) {
        for (const Saved& s : SavedCorpus()) {
            timed(kRoad, [&] { benchmark::DoNotOptimize(Road(plain).Run("file.nif", *s.input).output); });
            NifDocument in;
            in.Load(*s.input);
            timed(kCapture, [&] { CaptureShapes(in, shapes); });
            // As the snapshot captures: packed records from the bytes, their properties from
            // the same lists, a legacy surface only when the output needs it.
            CaptureOptions input;
            input.bytes = *s.input;
            input.properties = &properties;
            input.measure.surfaces = false;
            timed(kCaptureMeasured, [&] { CaptureShapes(in, shapes, input); });
            NifDocument out;
            timed(kReload, [&] { out.Load(s.output); });
            timed(kCaptureOutput, [&] { CaptureShapes(out, shapes); });
            CaptureOptions output;
            output.bytes = s.output;
            output.properties = &properties;
            output.measure.from = VectorForm::Floats;
            output.measure.surfaces = false;
            timed(kCaptureOutputMeasured, [&] { CaptureShapes(out, shapes, output); });
            // Taken as the road hands it over (moved, not copied).
            VerifySnapshot snapshot = CaptureForVerify(in, *s.input);
            timed(kWhole, [&] { benchmark::DoNotOptimize(VerifySave(std::move(snapshot), s.output, s.intended).ok); });
        }
    }
    const double road = t[kRoad] > 0 ? t[kRoad] : 1;
    state.counters["plain_ms"] = 1000.0 * t[kRoad] / static_cast<double>(state.iterations());
    state.counters["capture_input"] = t[kCapture] / road;
    state.counters["reload"] = t[kReload] / road;
    state.counters["capture_output"] = t[kCaptureOutput] / road;
    // VerifySave: the reload, the output's capture with its properties, the comparison.
    state.counters["verify_save"] = t[kWhole] / road;
    // What VerifySave spends beyond the reload and the output's measured capture: pairing,
    // comparing and judging the properties.
    state.counters["compare"] = (t[kWhole] - t[kReload] - t[kCaptureOutputMeasured]) / road;
    // What measuring the properties adds to the two captures.
    state.counters["properties_share"] =
        (t[kCaptureMeasured] - t[kCapture] + t[kCaptureOutputMeasured] - t[kCaptureOutput]) / road;
}

}  // namespace

BENCHMARK(BM_RoadWithoutVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadVerifiedAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoadWithVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySteps)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
