// The batch run over a folder of the real old-edition meshes, one file at a time (the
// baseline, Arg 1) and with several in flight: files per second should grow with the
// workers up to the cores free, every stage of every file running side by side.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    for (int i = 0; i < kFiles; ++i) WriteFileAtomically(base + "/m" + std::to_string(i) + ".nif", bytes);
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

// ---------------------------------------------------------------------------------------
// Scaling over a folder large enough to take a second or more with one job: the old-edition
// corpus copied KELVANE_BENCH_COPIES times (128 by default, about 2,200 files), once on
// tmpfs (/dev/shm) and once on disk (beside this program, in the build folder). Arg is the
// job count. Each iteration is a pair of passes, one job then Arg jobs, one right after the
// other, so both see the same machine (on a shared machine others slow a pass down for
// seconds at a time, and a one-job baseline taken minutes earlier is another machine's):
// "speedup" is the median over the pairs of the one-job time over this one, "perCore" that
// over the jobs (the aim is 0.8 or more up to the cores available, the "cores" counter). At
// Arg 1 both passes are the same run and the speed-up shows the noise. The time shown is
// the Arg-jobs pass. Every pass starts from the same originals (the copy is not timed, and
// is flushed to the disk before the clock starts, as a mod's files are).
//
// On the disk each pass runs over a copy of its own in a new folder, as a run over a mod
// does, and the copies go when the row ends: ext4 without a journal scans, for every new
// file, the inodes its block group freed in the last minutes (each a look-up in the inode
// table) and takes none of them, so a pass in a folder emptied just before would mostly
// measure that scan (the kernel's recently_deleted, 20-40% of the samples). The parent
// folder is marked a top of hierarchies (chattr +T), so each pass's folder goes to a block
// group of its own. BM_ScalingDiskReused keeps the old way: the one folder removed and
// copied again before each pass, what a second run over a folder restored moments ago
// meets.

/// The replicated folder under `root`, made on first use and removed at exit.
struct Replicated {
    fs::path base, pristine, work;
    size_t files = 0;
    uint64_t bytes = 0;
    ~Replicated() {
        std::error_code ec;
        if (!base.empty()) fs::remove_all(base, ec);
    }
};

const Replicated* ReplicatedCorpus(const fs::path& root) {
    static std::map<std::string, std::unique_ptr<Replicated>> made;
    auto& slot = made[root.string()];
    if (slot) return slot->files ? slot.get() : nullptr;
    slot = std::make_unique<Replicated>();
    std::error_code ec;
    if (!test::HaveCorpus() || !fs::is_directory(root, ec)) return nullptr;
    std::string base = (root / "kelvane-scaling-XXXXXX").string();
    if (!::mkdtemp(base.data())) return nullptr;
    slot->base = base;
    slot->pristine = slot->base / "pristine";
    slot->work = slot->base / "meshes";
    const char* env = std::getenv("KELVANE_BENCH_COPIES");
    const int copies = env && std::atoi(env) > 0 ? std::atoi(env) : 128;
    for (int c = 0; c < copies; ++c) {
        const fs::path dir = slot->pristine / ("copy" + std::to_string(c));
        fs::create_directories(dir);
        for (const auto& f : test::CorpusFiles("le")) {
            const fs::path to = dir / f.filename();
            fs::copy_file(f, to);
            fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
            ++slot->files;
            slot->bytes += fs::file_size(to);
        }
    }
    return slot->files ? slot.get() : nullptr;
}

unsigned CoresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1u;
}

void RunScaling(benchmark::State& state, const fs::path& root, bool freshFolders = false) {
    const Replicated* corpus = ReplicatedCorpus(root);
    if (!corpus) {
        state.SkipWithError(test::HaveCorpus() ? "no folder to replicate the corpus in"
                                               : "no corpus (set KELVANE_CORPUS)");
        return;
    }
    OptimizerOptions options;
    options.folder = corpus->work.string();
    options.writeLog = false;
    const unsigned jobs = static_cast<unsigned>(state.range(0));
    Quiet observer;
    size_t files = 0;
    double cpu = 0;
    std::vector<double> speedups;
    const auto cpuNow = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    std::vector<fs::path> used;
    if (freshFolders) {
        // Each new folder under it is spread to a block group of its own (best effort).
        if (const int fd = ::open(corpus->base.c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_TOPDIR_FL;
                (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd);
        }
    }
    // One pass over fresh originals with `n` jobs: its wall time; adds its CPU time to `cpuSum`.
    const auto pass = [&](unsigned n, double* cpuSum) {
        if (freshFolders) {
            used.push_back(corpus->base / ("pass" + std::to_string(used.size())));
            options.folder = used.back().string();
        } else {
            fs::remove_all(corpus->work);
        }
        fs::copy(corpus->pristine, options.folder, fs::copy_options::recursive);
        if (const int fd = ::open(options.folder.c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        BatchConfig config;
        config.jobs = n;
        config.keepFileReports = false;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuNow();
        files += OptimizeFolder(options, observer, config).filesDone;
        if (cpuSum) *cpuSum += cpuNow() - cpuStart;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        const double one = pass(1, nullptr);
        const double many = pass(jobs, &cpu);
        state.SetIterationTime(many);
        speedups.push_back(one / many);
    }
    for (const auto& dir : used) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::sort(speedups.begin(), speedups.end());
    const size_t m = speedups.size();
    const double speedup = m % 2 ? speedups[m / 2] : (speedups[m / 2 - 1] + speedups[m / 2]) / 2;
    // CPU time of all threads per pass: growing with the jobs means the workers slow each
    // other down (locks, allocator, memory); flat means the cores were not there to use.
    state.counters["cpuSeconds"] = cpu / static_cast<double>(state.iterations());
    state.counters["speedup"] = speedup;
    state.counters["perCore"] = speedup / jobs;
    state.counters["cores"] = CoresAvailable();
    state.counters["files"] = static_cast<double>(corpus->files);
    state.SetItemsProcessed(static_cast<int64_t>(files / 2));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus->bytes));
}

void BM_ScalingTmpfs(benchmark::State& state) { RunScaling(state, "/dev/shm"); }

/// Programs run side by side, their output thrown away: the wall time until the last ends,
/// and the largest peak memory among them.
struct ProcessesRun {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;  ///< every one started and exited with status 0
};

ProcessesRun RunProcesses(std::vector<std::vector<std::string>> commands) {
    ProcessesRun run;
    run.ok = true;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (auto& args : commands) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        if (::posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), environ) == 0)
            children.push_back(child);
        else
            run.ok = false;
    }
    for (const pid_t child : children) {
        int status = 0;
        rusage usage{};
        run.ok = ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.ok;
        run.peakKb = std::max(run.peakKb, usage.ru_maxrss);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&quiet);
    return run;
}

/// kelvane-cli beside this program, or empty.
std::string CliBesideThis() {
    std::error_code ec;
    const fs::path cli = fs::read_symlink("/proc/self/exe", ec).parent_path() / "kelvane-cli";
    return !ec && fs::exists(cli, ec) ? cli.string() : std::string();
}

/// The replicated corpus on tmpfs for benchmarks that run `cli`; null, with the benchmark
/// skipped and why, when either is missing.
const Replicated* CorpusForProcesses(benchmark::State& state, const std::string& cli) {
    const Replicated* corpus = ReplicatedCorpus("/dev/shm");
    if (!corpus || cli.empty())
        state.SkipWithError(corpus ? "no kelvane-cli beside this program" : "no corpus (set KELVANE_CORPUS)");
    return corpus && !cli.empty() ? corpus : nullptr;
}

/// The median of some ratios.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t m = values.size();
    return m == 0 ? 0 : m % 2 ? values[m / 2] : (values[m / 2 - 1] + values[m / 2]) / 2;
}

// What the machine gives this work when nothing at all is shared: each iteration one
// `kelvane-cli optimize --jobs 1` process over the whole folder, then Arg such processes at
// once, each over its own part (the copies dealt out in turn), both on fresh originals.
// "perCore" is the median over the pairs of the one-process time over the Arg-process time,
// over Arg: the most these cores give this work with no memory, lock or thread in common.
// Where BM_ScalingTmpfs reaches it, what is left short of 1 is the machine's (caches and
// memory shared among the cores, and with other machines on the host; the kernel's page
// cache), not the run's. Needs kelvane-cli beside this program.
void BM_SeparateProcessesTmpfs(benchmark::State& state) {
    const std::string cli = CliBesideThis();
    const Replicated* corpus = CorpusForProcesses(state, cli);
    if (!corpus) return;
    const size_t parts = static_cast<size_t>(state.range(0));
    // Fresh originals in `count` part folders, and a one-job optimize of each.
    const auto deal = [&](size_t count) {
        fs::remove_all(corpus->work);
        std::vector<std::vector<std::string>> runs;
        for (size_t p = 0; p < count; ++p) {
            const std::string folder = (corpus->work / ("part" + std::to_string(p))).string();
            runs.push_back({cli, "optimize", folder, "--jobs", "1", "--no-log", "--quiet"});
        }
        size_t c = 0;
        for (const auto& copy : fs::directory_iterator(corpus->pristine)) {
            const fs::path to = fs::path(runs[c++ % count][2]) / copy.path().filename();
            fs::create_directories(to.parent_path());
            fs::copy(copy.path(), to, fs::copy_options::recursive);
        }
        return runs;
    };
    std::vector<double> speedups;
    for (auto _ : state) {
        const ProcessesRun one = RunProcesses(deal(1));
        const ProcessesRun many = RunProcesses(deal(parts));
        if (!one.ok || !many.ok) {
            state.SkipWithError("a kelvane-cli run failed");
            return;
        }
        state.SetIterationTime(many.seconds);
        speedups.push_back(one.seconds / many.seconds);
    }
    const double speedup = Median(speedups);
    state.counters["speedup"] = speedup;
    state.counters["perCore"] = speedup / static_cast<double>(parts);
    state.counters["files"] = static_cast<double>(corpus->files);
}

// `kelvane-cli check` (read, load, write to memory, compare) over every file of the
// replicated corpus on tmpfs, next to `cat` of the same files, one after the other in each
// iteration, both writing to /dev/null: "overCat" is the median of check's time over cat's
// (the aim is 2 or less). The time shown is check's.
void BM_CheckOverCatTmpfs(benchmark::State& state) {
    const std::string cli = CliBesideThis();
    const Replicated* corpus = CorpusForProcesses(state, cli);
    if (!corpus) return;
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(corpus->pristine))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> check = {cli, "check"}, cat = {"/bin/cat"};
    check.insert(check.end(), files.begin(), files.end());
    cat.insert(cat.end(), files.begin(), files.end());
    std::vector<double> ratios;
    for (auto _ : state) {
        const ProcessesRun c = RunProcesses({check}), k = RunProcesses({cat});
        if (!c.ok || !k.ok) {
            state.SkipWithError("check or cat failed");
            return;
        }
        state.SetIterationTime(c.seconds);
        ratios.push_back(c.seconds / k.seconds);
    }
    state.counters["overCat"] = Median(ratios);
    state.counters["files"] = static_cast<double>(files.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus->bytes));
}

// Peak memory of `kelvane-cli optimize` (default jobs, no log) over Arg files on tmpfs: the
// old-edition corpus dealt out in turn, 100 files to a sub-folder. It should not grow with
// the number of files ("peakMB").
void BM_OptimizePeakMemoryTmpfs(benchmark::State& state) {
    const std::string cli = CliBesideThis();
    const auto sources = test::CorpusFiles("le");
    if (cli.empty() || sources.empty()) {
        state.SkipWithError(cli.empty() ? "no kelvane-cli beside this program" : "no corpus (set KELVANE_CORPUS)");
        return;
    }
    std::string base = "/dev/shm/kelvane-memory-XXXXXX";
    if (!::mkdtemp(base.data())) {
        state.SkipWithError("no folder on /dev/shm");
        return;
    }
    const size_t count = static_cast<size_t>(state.range(0));
    long peakKb = 0;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(fs::path(base) / "meshes");
        for (size_t i = 0; i < count; ++i) {
            const fs::path dir = fs::path(base) / "meshes" / ("d" + std::to_string(i / 100));
            if (i % 100 == 0) fs::create_directories(dir);
            const fs::path to = dir / (std::to_string(i) + "_" + sources[i % sources.size()].filename().string());
            fs::copy_file(sources[i % sources.size()], to);
            fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
        }
        state.ResumeTiming();
        const ProcessesRun run =
            RunProcesses({{cli, "optimize", (fs::path(base) / "meshes").string(), "--no-log", "--quiet"}});
        ok = ok && run.ok;
        peakKb = std::max(peakKb, run.peakKb);
        state.SetIterationTime(run.seconds);
    }
    fs::remove_all(base);
    if (!ok) {
        state.SkipWithError("the run failed");
        return;
    }
    state.counters["peakMB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["files"] = static_cast<double>(count);
}

fs::path DiskFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

void BM_ScalingDisk(benchmark::State& state) { RunScaling(state, DiskFolder(), true); }
void BM_ScalingDiskReused(benchmark::State& state) { RunScaling(state, DiskFolder()); }

// What the disk itself allows: the replicated corpus's files written as new files, each
// flushed (fsync) before it is closed, by Arg threads at once, with no work on them and no
// rename, in a new folder of its own as BM_ScalingDisk's passes are. BM_ScalingDisk/8's time
// over this one is what the run adds to the flushes it cannot do without.
void BM_FlushOnlyDisk(benchmark::State& state) {
    const Replicated* corpus = ReplicatedCorpus(DiskFolder());
    if (!corpus) {
        state.SkipWithError("no folder to replicate the corpus in");
        return;
    }
    std::vector<std::pair<fs::path, std::vector<uint8_t>>> files;
    for (const auto& e : fs::recursive_directory_iterator(corpus->pristine)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        files.emplace_back(fs::relative(e.path(), corpus->pristine),
                           std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
    const unsigned threads = static_cast<unsigned>(state.range(0));
    std::vector<fs::path> used;
    bool failed = false;
    for (auto _ : state) {
        const fs::path dir = corpus->base / ("flush" + std::to_string(used.size()));
        used.push_back(dir);
        for (const auto& f : files) fs::create_directories(dir / f.first.parent_path());
        std::atomic<size_t> next{0};
        std::atomic<bool> bad{false};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> crew;
        for (unsigned t = 0; t < threads; ++t)
            crew.emplace_back([&] {
                for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                    const int fd =
                        ::open((dir / files[i].first).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    const auto& bytes = files[i].second;
                    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                        ::fsync(fd) != 0)
                        bad = true;
                    if (fd >= 0) ::close(fd);
                }
            });
        for (auto& t : crew) t.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        failed = failed || bad;
    }
    for (const auto& dir : used) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    if (failed) state.SkipWithError("a write or a flush failed");
    state.counters["files"] = static_cast<double>(files.size());
}

// A whole game's meshes on the disk: KELVANE_BENCH_WHOLE_GAME files (100,000 by default)
// cycled from the old-edition corpus, 100 to a sub-folder, each a copy of its own (no hard
// links: a run rewrites every name as its own file), made under the disk folder
// (KELVANE_BENCH_DISK, else the working folder) and flushed before the clock starts, then
// one `kelvane-cli optimize --jobs Arg` over them (default options, no log): its wall time
// ("seconds", the aim is 30 or less at 8 jobs) and its peak memory ("peakMB", 200 or less).
// The folder takes about 14 GB; the row is skipped when the disk has less than twice that
// free. Needs kelvane-cli beside this program.
void BM_WholeGameDisk(benchmark::State& state) {
    const std::string cli = CliBesideThis();
    const auto sources = test::CorpusFiles("le");
    if (cli.empty() || sources.empty()) {
        state.SkipWithError(cli.empty() ? "no kelvane-cli beside this program" : "no corpus (set KELVANE_CORPUS)");
        return;
    }
    const char* diskEnv = std::getenv("KELVANE_BENCH_DISK");
    const fs::path diskParent = diskEnv && *diskEnv ? fs::path(diskEnv) : fs::current_path();
    const char* countEnv = std::getenv("KELVANE_BENCH_WHOLE_GAME");
    const size_t count = countEnv && std::atol(countEnv) > 0 ? static_cast<size_t>(std::atol(countEnv)) : 100000;
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += fs::file_size(sources[i % sources.size()]);
    struct statfs onDisk {};
    std::error_code ec;
    if (::statfs(diskParent.c_str(), &onDisk) != 0 || onDisk.f_type == 0x01021994 /* tmpfs */) {
        state.SkipWithError("the disk folder is on tmpfs or missing (set KELVANE_BENCH_DISK)");
        return;
    }
    if (fs::space(diskParent, ec).available < 2 * bytes) {
        state.SkipWithError("not enough free space on the disk for the whole game's copies");
        return;
    }
    std::string base = (diskParent / "kelvane-whole-game-XXXXXX").string();
    if (!::mkdtemp(base.data())) {
        state.SkipWithError("no folder on the disk");
        return;
    }
    const fs::path meshes = fs::path(base) / "meshes";
    long peakKb = 0;
    bool ok = true;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(meshes);
        for (size_t i = 0; i < count; ++i) {
            char folder[32];  // room for any size_t
            std::snprintf(folder, sizeof folder, "d%04zu", i / 100);
            const fs::path dir = meshes / folder;
            if (i % 100 == 0) fs::create_directories(dir);
            const fs::path to = dir / (std::to_string(i) + "_" + sources[i % sources.size()].filename().string());
            fs::copy_file(sources[i % sources.size()], to);
            fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
        }
        if (const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        state.ResumeTiming();
        const ProcessesRun run = RunProcesses(
            {{cli, "optimize", meshes.string(), "--jobs", std::to_string(state.range(0)), "--no-log", "--quiet"}});
        ok = ok && run.ok;
        peakKb = std::max(peakKb, run.peakKb);
        seconds += run.seconds;
        state.SetIterationTime(run.seconds);
    }
    fs::remove_all(base, ec);
    if (!ok) {
        state.SkipWithError("the run failed");
        return;
    }
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    state.counters["peakMB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["files"] = static_cast<double>(count);
    state.counters["inputMB"] = static_cast<double>(bytes) / 1e6;
}

/// A folder of `copies` sub-folders, each holding every old-edition mesh of the corpus,
/// under a new temporary folder in `parent`; the root, or empty when it cannot be made.
std::string ReplicatedCorpusFolder(const fs::path& parent, int copies) {
    std::string base = (parent / "kelvane-bench-XXXXXX").string();
    if (!::mkdtemp(base.data())) return {};
    for (int c = 0; c < copies; ++c) {
        const fs::path sub = fs::path(base) / "master" / ("f" + std::to_string(100 + c));
        fs::create_directories(sub);
        for (const auto& mesh : test::CorpusFiles("le")) {
            fs::copy_file(mesh, sub / mesh.filename());
            fs::permissions(sub / mesh.filename(), fs::perms::owner_write, fs::perm_options::add);
        }
    }
    return base;
}

/// One run of the folder run over a fresh copy of `base`/master; its wall time in seconds.
/// The copy is flushed before the clock starts, so a run's flushes only wait for its own
/// files, as they do over a user's meshes.
double TimedRun(const std::string& base, const BatchConfig& config) {
    const fs::path work = fs::path(base) / "work";
    fs::remove_all(work);
    fs::copy(fs::path(base) / "master", work, fs::copy_options::recursive);
    if (const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    OptimizerOptions options;
    options.folder = work.string();
    options.writeLog = false;
    Quiet observer;
    const auto start = std::chrono::steady_clock::now();
    OptimizeFolder(options, observer, config);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The folder run over the same 24 copies of the corpus (408 meshes, 55 MB) on tmpfs
/// (/dev/shm) and on the disk (the working folder, or $KELVANE_BENCH_DISK), one after the
/// other in each iteration: what the disk's flushes add to the wall time. Arg 0 saves each
/// new file on its own, flushed before its rename, as it is made (saveGroupFiles 0, the
/// baseline: how runs saved before groups); 1 flushes a group of files at once (what a run
/// does); 2 flushes nothing (--no-sync). Second arg: jobs; third: files per group. The time
/// shown is the disk's; counters give both and disk/tmpfs, which should stay under 1.5
/// with grouped saves. The disk is shared with whatever else runs: repeat
/// (--benchmark_repetitions) and read the medians.
void BM_SavesDiskOverTmpfs(benchmark::State& state) {
    if (!test::HaveCorpus()) {
        state.SkipWithError("no corpus (set KELVANE_CORPUS)");
        return;
    }
    const char* diskEnv = std::getenv("KELVANE_BENCH_DISK");
    const fs::path diskParent = diskEnv && *diskEnv ? fs::path(diskEnv) : fs::current_path();
    struct statfs onDisk {};
    if (::statfs(diskParent.c_str(), &onDisk) != 0 || onDisk.f_type == 0x01021994 /* tmpfs */) {
        state.SkipWithError("the disk folder is on tmpfs or missing (set KELVANE_BENCH_DISK)");
        return;
    }
    const std::string shm = ReplicatedCorpusFolder("/dev/shm", 24);
    const std::string disk = ReplicatedCorpusFolder(diskParent, 24);
    if (shm.empty() || disk.empty()) {
        state.SkipWithError("no folder on /dev/shm or on the disk");
        return;
    }
    BatchConfig config;
    config.jobs = static_cast<unsigned>(state.range(1));
    config.sync = state.range(0) != 2;
    config.saveGroupFiles = static_cast<size_t>(state.range(2));
    double tmpfsSeconds = 0, diskSeconds = 0;
    for (auto _ : state) {
        const double t = TimedRun(shm, config);
        const double d = TimedRun(disk, config);
        tmpfsSeconds += t;
        diskSeconds += d;
        state.SetIterationTime(d);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tmpfs_s"] = tmpfsSeconds / n;
    state.counters["disk_s"] = diskSeconds / n;
    state.counters["disk/tmpfs"] = diskSeconds / tmpfsSeconds;
    state.SetLabel(state.range(0) == 0 ? "flush per file" : state.range(0) == 1 ? "grouped flush" : "no sync");
    fs::remove_all(shm);
    fs::remove_all(disk);
}

}  // namespace

BENCHMARK(BM_SavesDiskOverTmpfs)
    ->Args({0, 1, 0})
    ->Args({1, 1, 64})
    ->Args({2, 1, 64})
    ->Args({0, 4, 0})
    ->Args({1, 4, 64})
    ->Args({2, 4, 64})
    ->Args({1, 4, 16})
    ->Args({1, 4, 256})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptimizeFolder)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenamesAndFolderSync)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScalingTmpfs)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SeparateProcessesTmpfs)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_CheckOverCatTmpfs)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_OptimizePeakMemoryTmpfs)
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_ScalingDisk)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_FlushOnlyDisk)->Arg(8)->Arg(64)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ScalingDiskReused)->Arg(1)->Arg(8)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WholeGameDisk)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_MAIN();
