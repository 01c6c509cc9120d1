// The window's run next to the command line's, in the same process of measuring: the same
// replicated old-edition corpus on tmpfs, rewritten in place with a backup and a log, both
// with their default jobs (the logical processors). The window's side is what "Optimize"
// starts (PlanWindowRun, then OptimizeFolders on a BackgroundRun), with a second thread
// taking its news as the window's thread does; the command line's is `kelvane-cli
// optimize` as a process. Each iteration runs both over fresh copies (the copies are not
// timed); "windowOverCli" is the median of the window's time over the command line's (the
// aim: 1.2 or less). The time shown is the window's. Needs kelvane-cli beside this program;
// KELVANE_BENCH_COPIES copies of the corpus (default 128, about 2,000 files).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/BackgroundRun.h"
#include "gui/RunPlan.h"
#include "support/Corpus.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

struct Corpus {
    fs::path base, pristine;
    size_t files = 0;
    ~Corpus() {
        std::error_code ec;
        if (!base.empty()) fs::remove_all(base, ec);
    }
};

const Corpus* ReplicatedOnTmpfs() {
    static Corpus corpus;
    static bool made = false;
    if (made) return corpus.files ? &corpus : nullptr;
    made = true;
    std::error_code ec;
    if (!test::HaveCorpus() || !fs::is_directory("/dev/shm", ec)) return nullptr;
    std::string base = "/dev/shm/kelvane-window-bench-XXXXXX";
    if (!::mkdtemp(base.data())) return nullptr;
    corpus.base = base;
    corpus.pristine = corpus.base / "pristine";
    const char* env = std::getenv("KELVANE_BENCH_COPIES");
    const int copies = env && std::atoi(env) > 0 ? std::atoi(env) : 128;
    for (int c = 0; c < copies; ++c) {
        const fs::path dir = corpus.pristine / ("copy" + std::to_string(c));
        fs::create_directories(dir);
        for (const auto& f : test::CorpusFiles("le")) {
            fs::copy_file(f, dir / f.filename());
            fs::permissions(dir / f.filename(), fs::perms::owner_write, fs::perm_options::add);
            ++corpus.files;
        }
    }
    return corpus.files ? &corpus : nullptr;
}

/// A fresh copy of the corpus as `side`/Mod, with nothing beside it.
std::string FreshMod(const Corpus& corpus, const std::string& side) {
    const fs::path dir = corpus.base / side;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(corpus.pristine, dir / "Mod", fs::copy_options::recursive);
    return (dir / "Mod").string();
}

/// The window's run over `folder`, its news taken on another thread as the window does;
/// the wall time from the click to the last news.
double WindowRun(const std::string& folder) {
    WindowRunRequest request;
    request.options.folder = folder;
    const auto start = std::chrono::steady_clock::now();
    const WindowRunPlan plan = PlanWindowRun(request);
    std::mutex mutex;
    std::condition_variable cv;
    bool news = false;
    BackgroundRun run([&] {
        std::lock_guard lock(mutex);
        news = true;
        cv.notify_one();
    });
    RunResult result;
    run.Start([&](RunObserver& observer) { result = OptimizeFolders(plan.options, plan.settings, observer); });
    std::vector<FileRow> rows;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return news; });
            news = false;
        }
        BackgroundRun::News taken = run.Take();
        rows.insert(rows.end(), taken.rows.begin(), taken.rows.end());
        if (taken.finished) break;
    }
    run.Join();
    benchmark::DoNotOptimize(rows.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// `kelvane-cli optimize` over `folder` with the same backup and log as the window's run.
double CliRun(const std::string& cli, const std::string& folder) {
    std::vector<std::string> args = {
        cli, "optimize", "--quiet", "--backup", BackupFolderFor(folder), "--log", WindowLogPath(folder, false), folder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = -1;
    if (::posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), environ) == 0) ::waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&quiet);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string CliBesideThis() {
    std::error_code ec;
    const fs::path cli = fs::read_symlink("/proc/self/exe", ec).parent_path() / "kelvane-cli";
    return !ec && fs::exists(cli, ec) ? cli.string() : std::string();
}

void BM_WindowRunOverCliTmpfs(benchmark::State& state) {
    const Corpus* corpus = ReplicatedOnTmpfs();
    const std::string cli = CliBesideThis();
    if (!corpus || cli.empty()) {
        state.SkipWithError(corpus ? "no kelvane-cli beside this program" : "no corpus (set KELVANE_CORPUS)");
        return;
    }
    std::vector<double> ratios;
    double windowTotal = 0, cliTotal = 0;
    for (auto _ : state) {
        // Turn about, so neither side always follows the other.
        const bool windowFirst = ratios.size() % 2 == 0;
        double window = 0, line = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == windowFirst)
                window = WindowRun(FreshMod(*corpus, "window"));
            else
                line = CliRun(cli, FreshMod(*corpus, "cli"));
        }
        if (line <= 0) {
            state.SkipWithError("kelvane-cli optimize failed");
            return;
        }
        state.SetIterationTime(window);
        windowTotal += window;
        cliTotal += line;
        ratios.push_back(window / line);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t m = ratios.size();
    state.counters["windowOverCli"] = m == 0 ? 0 : m % 2 ? ratios[m / 2] : (ratios[m / 2 - 1] + ratios[m / 2]) / 2;
    state.counters["windowSeconds"] = windowTotal / std::max<size_t>(m, 1);
    state.counters["cliSeconds"] = cliTotal / std::max<size_t>(m, 1);
    state.counters["files"] = static_cast<double>(corpus->files);
}

}  // namespace

BENCHMARK(BM_WindowRunOverCliTmpfs)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
