// Packing and unpacking an archive of the corpus replicated to about 500 MB
// (KELVANE_BENCH_ARCHIVE_MB), next to the compression libraries' own speed over the same
// entries in the same run:
//   BM_Pack/V/J     the archive written (version V, J jobs), read back and compared, into a
//                   file on tmpfs; MB/s of content per core (process CPU time), and
//                   `vs_codec`: that rate over the library's own compression rate of the
//                   same entries, measured in the same loop (1.0 = no cost beyond the codec)
//   BM_Unpack/V/J   every entry read and decompressed; `vs_codec` against the library's own
//                   decompression of the same data
//   BM_PeakMemory/V pack and unpack in a child process: its peak resident memory, the
//                   largest entry, and their ratio (it must stay a small multiple of the
//                   largest entry, whatever the archive's size)
#include <benchmark/benchmark.h>
#include <lz4frame.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "archive/Archive.h"
#include "archive/Writer.h"
#include "core/ArchiveFiles.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

/// The corpus's files (meshes of both editions, textures), read once.
const std::vector<std::vector<uint8_t>>& Originals() {
    static const std::vector<std::vector<uint8_t>> files = [] {
        std::vector<std::vector<uint8_t>> out;
        for (const char* folder : {"le", "sse", "textures"}) {
            const fs::path dir = fs::path(KELVANE_CORPUS_DIR) / folder;
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) continue;
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
                if (!e.is_regular_file()) continue;
                std::ifstream in(e.path(), std::ios::binary);
                out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        return out;
    }();
    return files;
}

/// Entry i is original i % k, replicated until the archive holds about the size asked for.
size_t EntryCount() {
    const char* mb = std::getenv("KELVANE_BENCH_ARCHIVE_MB");
    const uint64_t want = (mb ? std::strtoull(mb, nullptr, 10) : 500) << 20;
    uint64_t all = 0;
    for (const auto& f : Originals()) all += f.size();
    return all ? static_cast<size_t>(want / all + 1) * Originals().size() : 0;
}

uint64_t ContentBytes() {
    uint64_t total = 0;
    for (size_t i = 0; i < EntryCount(); ++i) total += Originals()[i % Originals().size()].size();
    return total;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string ArchivePath(uint32_t version) {
    const fs::path dir = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return (dir / ("kelvane-archive-bench-" + std::to_string(::getpid()) + "-" + std::to_string(version) + ".bsa"))
        .string();
}

archive::PackPlan Plan(uint32_t version, unsigned jobs) {
    std::vector<archive::PackItem> items;
    const size_t k = Originals().size();
    for (size_t i = 0; i < EntryCount(); ++i)
        items.push_back({"meshes\\copy" + std::to_string(i / k) + "\\file" + std::to_string(i % k) + ".nif", true,
                         Originals()[i % k].size()});
    archive::PackPlan plan;
    std::string why;
    if (!archive::PlanArchive(items, {version, 0x7, archive::kContentMeshes, jobs, 0}, plan, why)) std::abort();
    return plan;
}

bool Pack(uint32_t version, unsigned jobs, const std::string& path) {
    const archive::PackPlan plan = Plan(version, jobs);
    const size_t k = Originals().size();
    // The entry's index is in its name; the content is the original it copies.
    const archive::ContentSource content = [&](size_t item, std::vector<uint8_t>& out, std::string&) {
        out = Originals()[item % k];
        return true;
    };
    std::string why;
    ArchiveSaveOptions options;
    options.sync = false;
    return SaveArchive(path, plan, content, why, options);
}

bool Unpack(const std::string& path, unsigned jobs, uint64_t& bytes) {
    ArchiveFile file;
    archive::Archive a;
    std::string why;
    if (!file.Open(path, why) || !a.Open(file, why)) return false;
    std::vector<size_t> all(a.Entries().size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    bytes = 0;
    return archive::ReadEach(a, all, jobs, [&](size_t, std::vector<uint8_t>& content, const std::string& error) {
        bytes += content.size();
        return error.empty();
    });
}

/// The library's own compression of every entry (the same frame settings as the archive's).
double CodecCompressSeconds(uint32_t version, std::vector<std::vector<uint8_t>>* packed = nullptr) {
    const double start = CpuSeconds();
    std::vector<uint8_t> out;
    for (size_t i = 0; i < EntryCount(); ++i) {
        const auto& in = Originals()[i % Originals().size()];
        if (version == archive::kVersion105) {
            LZ4F_preferences_t prefs{};
            prefs.frameInfo.blockSizeID = LZ4F_max64KB;
            prefs.frameInfo.blockMode = LZ4F_blockIndependent;
            prefs.frameInfo.contentSize = in.size();
            out.resize(LZ4F_compressFrameBound(in.size(), &prefs));
            out.resize(LZ4F_compressFrame(out.data(), out.size(), in.data(), in.size(), &prefs));
        } else {
            uLongf size = compressBound(static_cast<uLong>(in.size()));
            out.resize(size);
            compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION);
            out.resize(size);
        }
        if (packed && i < Originals().size()) packed->push_back(out);
        benchmark::DoNotOptimize(out.data());
    }
    return CpuSeconds() - start;
}

/// The library's own decompression of every entry.
double CodecDecompressSeconds(uint32_t version) {
    std::vector<std::vector<uint8_t>> packed;
    CodecCompressSeconds(version, &packed);
    const double start = CpuSeconds();
    std::vector<uint8_t> out;
    for (size_t i = 0; i < EntryCount(); ++i) {
        const size_t k = i % Originals().size();
        out.resize(Originals()[k].size());
        if (version == archive::kVersion105) {
            LZ4F_dctx* dctx = nullptr;
            LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION);
            size_t outSize = out.size(), inSize = packed[k].size();
            LZ4F_decompress(dctx, out.data(), &outSize, packed[k].data(), &inSize, nullptr);
            LZ4F_freeDecompressionContext(dctx);
        } else {
            uLongf size = static_cast<uLongf>(out.size());
            uncompress(out.data(), &size, packed[k].data(), static_cast<uLong>(packed[k].size()));
        }
        benchmark::DoNotOptimize(out.data());
    }
    return CpuSeconds() - start;
}

void BM_Pack(benchmark::State& state) {
    const auto version = static_cast<uint32_t>(state.range(0));
    const auto jobs = static_cast<unsigned>(state.range(1));
    const std::string path = ArchivePath(version);
    double ours = 0, codec = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        if (!Pack(version, jobs, path)) state.SkipWithError("the archive could not be packed");
        ours += CpuSeconds() - start;
        state.PauseTiming();
        codec += CodecCompressSeconds(version);
        state.ResumeTiming();
    }
    fs::remove(path);
    const double mb = static_cast<double>(ContentBytes()) / (1 << 20) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(ContentBytes()) * state.iterations());
    state.counters["MB_per_core_s"] = mb / ours;
    state.counters["codec_MB_per_s"] = mb / codec;
    state.counters["vs_codec"] = codec / ours;
}

void BM_Unpack(benchmark::State& state) {
    const auto version = static_cast<uint32_t>(state.range(0));
    const auto jobs = static_cast<unsigned>(state.range(1));
    const std::string path = ArchivePath(version);
    if (!Pack(version, 4, path)) {
        state.SkipWithError("the archive could not be packed");
        return;
    }
    double ours = 0, codec = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        if (!Unpack(path, jobs, bytes)) state.SkipWithError("the archive could not be read");
        ours += CpuSeconds() - start;
        state.PauseTiming();
        codec += CodecDecompressSeconds(version);
        state.ResumeTiming();
    }
    fs::remove(path);
    const double mb = static_cast<double>(bytes) / (1 << 20) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["MB_per_core_s"] = mb / ours;
    state.counters["codec_MB_per_s"] = mb / codec;
    state.counters["vs_codec"] = codec / ours;
}

/// Peak resident memory of a child that loads the corpus and then runs `work`, in bytes.
uint64_t ChildPeak(bool work, uint32_t version, unsigned jobs) {
    const pid_t pid = fork();
    if (pid == 0) {
        (void)Originals();
        bool ok = true;
        if (work) {
            const std::string path = ArchivePath(version) + ".child";
            uint64_t bytes = 0;
            ok = Pack(version, jobs, path) && Unpack(path, jobs, bytes);
            fs::remove(path);
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

void BM_PeakMemory(benchmark::State& state) {
    const auto version = static_cast<uint32_t>(state.range(0));
    const unsigned jobs = 4;
    uint64_t base = 0, peak = 0;
    for (auto _ : state) {
        base = ChildPeak(false, version, jobs);
        peak = ChildPeak(true, version, jobs);
        if (!base || !peak) state.SkipWithError("the child failed");
    }
    size_t largest = 0;
    for (const auto& f : Originals()) largest = std::max(largest, f.size());
    state.counters["archive_MB"] = static_cast<double>(ContentBytes()) / (1 << 20);
    state.counters["largest_entry_MB"] = static_cast<double>(largest) / (1 << 20);
    state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["corpus_loaded_MB"] = static_cast<double>(base) / (1 << 20);
    // What packing and unpacking add over the loaded corpus, per largest entry.
    state.counters["peak_over_largest_entry"] =
        static_cast<double>(peak > base ? peak - base : 0) / static_cast<double>(std::max<size_t>(largest, 1));
}

}  // namespace

BENCHMARK(BM_Pack)
    ->Args({105, 1})
    ->Args({105, 4})
    ->Args({104, 1})
    ->Args({104, 4})
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack)
    ->Args({105, 1})
    ->Args({105, 4})
    ->Args({104, 1})
    ->Args({104, 4})
    ->Iterations(2)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Arg(105)->Arg(104)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
