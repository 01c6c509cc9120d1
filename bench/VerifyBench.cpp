// What verifying a save costs next to making it: the whole per-file work on every
// old-edition corpus file (load, convert to the Special Edition, skin clean-up, save),
// without and with the verification (input captured after the load, new bytes loaded and
// compared). The counter `verify_share` is verification time over processing time,
// measured file by file in the same loop; it must stay below 1/3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "nif/Document.h"
#include "optimize/Convert.h"
#include "optimize/SkinModel.h"
#include "optimize/Verify.h"
#include "support/NifBuilder.h"

using namespace kelvane;

namespace {

const std::vector<std::vector<uint8_t>>& CorpusBytes() {
    static const std::vector<std::vector<uint8_t>> files = [] {
        std::vector<std::vector<uint8_t>> out;
        const std::filesystem::path dir = std::filesystem::path(KELVANE_CORPUS_DIR) / "le";
        if (std::filesystem::exists(dir))
            for (const auto& e : std::filesystem::directory_iterator(dir))
                if (e.path().extension() == ".nif") out.push_back(test::ReadFileBytes(e.path().string()));
        return out;
    }();
    return files;
}

OptimizeOptions Options() {
    OptimizeOptions o;
    o.targetVersion = SkyrimVersion(100);
    o.removeParallax = o.calcBounds = true;
    return o;
}

/// The per-file work; with `verify` the snapshot and the check are made too, and their
/// time is added to `verifySeconds` (the rest to `processSeconds`).
void ProcessFile(const std::vector<uint8_t>& bytes, bool verify, double& processSeconds, double& verifySeconds) {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    NifDocument doc;
    doc.Load(bytes);
    auto t1 = Clock::now();
    VerifySnapshot snap;
    if (verify) snap = CaptureForVerify(doc);
    auto t2 = Clock::now();
    OptimizeResult result;
    const OptimizeOptions options = Options();
    ConvertForTarget(doc, result, options);
    SkinModel skin;
    skin.LoadFromDocument(doc);
    skin.WriteToDocument(doc, {});
    std::vector<uint8_t> out;
    doc.SaveToMemory(out);
    auto t3 = Clock::now();
    if (verify) {
        const VerifyResult r = VerifySave(snap, out, IntendedChangesOf(result, options, false));
        benchmark::DoNotOptimize(r.ok);
    }
    auto t4 = Clock::now();
    const auto s = [](auto d) { return std::chrono::duration<double>(d).count(); };
    processSeconds += s(t1 - t0) + s(t3 - t2);
    verifySeconds += s(t2 - t1) + s(t4 - t3);
    benchmark::DoNotOptimize(out.data());
}

void BM_Process(benchmark::State& state) {
    double process = 0, verify = 0;
    for (auto _ : state)
        for (const auto& bytes : CorpusBytes()) ProcessFile(bytes, false, process, verify);
}

void BM_ProcessAndVerify(benchmark::State& state) {
    double process = 0, verify = 0;
    for (auto _ : state)
        for (const auto& bytes : CorpusBytes()) ProcessFile(bytes, true, process, verify);
    state.counters["verify_share"] = process > 0 ? verify / process : 0.0;
}

}  // namespace

BENCHMARK(BM_Process)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessAndVerify)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
