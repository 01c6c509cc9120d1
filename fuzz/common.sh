# Shared by scripts/fuzz.sh and scripts/fuzz-ci.sh: makes sure clang and its libFuzzer
# runtime are there, then configures and builds the fuzz targets and the seed corpus.
# Expects $root (the repository) and $build (the build directory) to be set.

fuzz_toolchain() {
    local rt
    rt=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)
    if command -v clang++ >/dev/null && [ -f "$rt" ]; then return 0; fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "fuzzing needs clang and libFuzzer: apt-get install clang libclang-rt-14-dev" >&2
        return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    apt-get install -y -q clang libclang-rt-14-dev cmake make >/dev/null
}

fuzz_build() {
    local jobs=$1
    fuzz_toolchain || return 1
    mkdir -p "$build"
    # KELVANE_WERROR=ON (scripts/test.sh sets it) fails the build on a warning; the setting is
    # given on every run, so an existing build folder follows it too. Configuring again also
    # lists the sources again, so a target added since the folder was made is known.
    if [ -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" "-DKELVANE_WERROR=${KELVANE_WERROR:-OFF}" >"$build/configure.log" 2>&1 ||
            { cat "$build/configure.log" >&2; return 1; }
    else
        # -O1 with line tables: the usual fuzzing build, and half the compile time of -O2 -g.
        CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKELVANE_FUZZ=ON -DKELVANE_SANITIZE=ON \
            -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" \
            -DKELVANE_TESTS=OFF -DKELVANE_BENCH=OFF -DKELVANE_GUI=OFF "-DKELVANE_WERROR=${KELVANE_WERROR:-OFF}" \
            >"$build/configure.log" 2>&1 ||
            { cat "$build/configure.log" >&2; return 1; }
    fi
    cmake --build "$build" -j "$jobs" --target FuzzLoad FuzzConvert FuzzArchive FuzzTexture kelvane_fuzz_seeds kelvane_archive_seeds >"$build/build.log" 2>&1 ||
        { tail -50 "$build/build.log" >&2; return 1; }
    "$root/fuzz/make-seeds.sh" "$build"
}
