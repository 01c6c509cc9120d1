// What fixing textures costs next to copying their bytes: a replicated set of textures with
// the scan's findings (the seven legacy formats, an uncompressed cubemap without alpha, TGA
// images of 24 and 32 bits, the corpus TGA files), fixed losslessly and with compression,
// on one core, timed in processor time. Each row times a plain copy of the same bytes in the same loop: `MB_per_s` is
// the fix's rate over the input bytes, `copy_MB_per_s` the copy's, `vs_copy` how many times
// slower the fix is.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <filesystem>

#include "support/Corpus.h"
#include "support/NifBuilder.h"
#include "texture/Fix.h"
#include "texture/Pixels.h"

using namespace kelvane;

namespace {

struct Texture {
    std::vector<uint8_t> bytes;
    bool tga = false;
};

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (size_t k = 0; k < n; ++k) {
        // Smooth rows with a little noise, as real textures are (pure noise would be the
        // compressor's worst case, not its usual one).
        x = x * 1664525u + 1013904223u;
        out[k] = uint8_t((k / 7) % 251 + (x >> 29));
    }
    return out;
}

std::vector<uint8_t> Dds(uint32_t side, uint32_t mips, const DdsPixelFormat& pf, bool cube) {
    test::Bytes b;
    b.U32(0x20534444).U32(124).U32(0x21007).U32(side).U32(side).U32(0).U32(0).U32(mips).Zeros(44);
    b.U32(pf.size).U32(pf.flags).U32(pf.fourCC).U32(pf.rgbBitCount);
    b.U32(pf.rBitMask).U32(pf.gBitMask).U32(pf.bBitMask).U32(pf.aBitMask);
    b.U32(0x401008).U32(cube ? 0xFE00 : 0).U32(0).U32(0).U32(0);
    std::vector<uint8_t> out = b;
    size_t bytes = 0;
    for (uint32_t m = 0; m < mips; ++m) bytes += size_t(side >> m) * (side >> m) * (pf.rgbBitCount / 8);
    const auto data = Noise(bytes * (cube ? 6 : 1), side + pf.rgbBitCount);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> Tga(uint16_t side, uint8_t depth) {
    test::Bytes b;
    b.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(0).U16(side).U16(side).U8(depth).U8(depth == 32 ? 8 : 0);
    std::vector<uint8_t> out = b;
    const auto data = Noise(size_t(side) * side * depth / 8, depth);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

/// The set, replicated to `copies` of each texture.
const std::vector<Texture>& Set() {
    static const std::vector<Texture> set = [] {
        const DdsPixelFormat legacy[] = {
            {32, 0x40, 0, 32, 0x0000FFFF, 0xFFFF0000, 0, 0},
            {32, 0x40, 0, 16, 0xF800, 0x07E0, 0x001F, 0},
            {32, 0x41, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
            {32, 0x41, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
            {32, 0x20000, 0, 8, 0xFF, 0, 0, 0},
            {32, 0x20000, 0, 16, 0xFFFF, 0, 0, 0},
            {32, 0x80000, 0, 32, 0x0000FFFF, 0xFFFF0000, 0, 0},
        };
        std::vector<Texture> one;
        for (const auto& pf : legacy) one.push_back({Dds(256, 9, pf, false), false});
        one.push_back({Dds(128, 8, {32, 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, true), false});
        one.push_back({Tga(256, 24), true});
        one.push_back({Tga(256, 32), true});
        const auto dir = std::filesystem::path(test::CorpusDir()) / "textures";
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().extension() == ".tga") one.push_back({test::ReadFileBytes(e.path().string()), true});
        std::vector<Texture> out;
        for (int copy = 0; copy < 4; ++copy) out.insert(out.end(), one.begin(), one.end());
        return out;
    }();
    return set;
}

/// This thread's processor time: the rate per core, whatever else the machine runs.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void RunFixes(benchmark::State& state, const TextureFixOptions& options) {
    size_t bytes = 0;
    for (const auto& t : Set()) bytes += t.bytes.size();
    double fixing = 0, copying = 0;
    std::vector<uint8_t> copy;
    for (auto _ : state) {
        double start = CpuSeconds();
        for (const auto& t : Set()) {
            const TextureFix fix = t.tga ? ConvertTgaTexture(t.bytes, options) : FixDdsTexture(t.bytes, options);
            if (!fix.error.empty()) state.SkipWithError(fix.error.c_str());
            benchmark::DoNotOptimize(fix.bytes.data());
        }
        fixing += CpuSeconds() - start;
        start = CpuSeconds();
        for (const auto& t : Set()) {
            copy.assign(t.bytes.begin(), t.bytes.end());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        copying += CpuSeconds() - start;
    }
    const double mb = double(bytes) * double(state.iterations()) / 1e6;
    state.counters["MB_per_s"] = fixing > 0 ? mb / fixing : 0;
    state.counters["copy_MB_per_s"] = copying > 0 ? mb / copying : 0;
    state.counters["vs_copy"] = copying > 0 ? fixing / copying : 0;
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

void BM_LosslessFixes(benchmark::State& state) { RunFixes(state, {}); }

void BM_CompressedFixes(benchmark::State& state) {
    if (!CanCompress()) {
        state.SkipWithError("this build has no block compressor");
        return;
    }
    TextureFixOptions options;
    options.compress = true;
    RunFixes(state, options);
}

}  // namespace

BENCHMARK(BM_LosslessFixes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompressedFixes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
