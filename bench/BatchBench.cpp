// The batch run over a folder of the real old-edition meshes, one file at a time (the
// baseline, Arg 1) and with several in flight: files per second should grow with the
// workers up to the cores free, every stage of every file running side by side.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "core/Batch.h"
#include "core/SafeSave.h"
#include "support/Corpus.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

struct Quiet : RunObserver {
    void StartProgress(const std::string&) override {}
    void UpdateProgress(float, const std::string&) override {}
    void EndProgress(const std::string&) override {}
};

void BM_OptimizeFolder(benchmark::State& state) {
    if (!test::HaveCorpus()) {
        state.SkipWithError("no corpus (set KELVANE_CORPUS)");
        return;
    }
    std::string base = (fs::temp_directory_path() / "kelvane-bench-XXXXXX").string();
    if (!::mkdtemp(base.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path meshes = fs::path(base) / "meshes";
    OptimizerOptions options;
    options.folder = meshes.string();
    options.writeLog = false;
    BatchConfig config;
    config.jobs = static_cast<unsigned>(state.range(0));
    Quiet observer;
    size_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every pass starts from the old-edition originals (a run rewrites them in place).
        fs::remove_all(meshes);
        fs::copy(fs::path(test::CorpusDir()) / "le", meshes, fs::copy_options::recursive);
        for (const auto& e : fs::directory_iterator(meshes))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
        state.ResumeTiming();
        files += OptimizeFolder(options, observer, config).filesDone;
    }
    state.SetItemsProcessed(static_cast<int64_t>(files));
    fs::remove_all(base);
}

/// The save path a run takes for each rewritten file (temporary, flush, rename) over 64
/// files of one folder, with the folder synced after every rename (Arg 0, the baseline)
/// and once for all of them (Arg 1, what a run does).
void BM_RenamesAndFolderSync(benchmark::State& state) {
    std::string base = (fs::temp_directory_path() / "kelvane-bench-XXXXXX").string();
    if (!::mkdtemp(base.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    constexpr int kFiles = 64;
    const std::vector<uint8_t> bytes(64 << 10, 0x5A);
    for (int i = 0; i < kFiles; ++i)
        WriteFileAtomically(base + "/m" + std::to_string(i) + ".nif", bytes);
    const bool once = state.range(0) != 0;
    for (auto _ : state) {
        FolderSyncs syncs;
        for (int i = 0; i < kFiles; ++i)
            ReplaceFileContents(base + "/m" + std::to_string(i) + ".nif", bytes, {}, nullptr, once ? &syncs : nullptr);
        syncs.SyncAll();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
    fs::remove_all(base);
}

}  // namespace

BENCHMARK(BM_OptimizeFolder)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenamesAndFolderSync)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
