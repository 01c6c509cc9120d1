#!/usr/bin/env bash
# The whole test suite: set-up, a normal build and an ASan+UBSan build, each running every
# test, then the deterministic fuzz pass and the window test under Xvfb when present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

# Runs ctest in DIR and prints how many tests were skipped (those that need the real
# meshes of $KELVANE_CORPUS, by default ../shared/corpus, skip where there are none).
run_ctest() {
  local log
  log=$(mktemp)
  (cd "$1" && ctest --output-on-failure -j "$(nproc)") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local skipped
  skipped=$(grep -c '(Skipped)' "$log" || true)
  rm -f "$log"
  [ "$status" -eq 0 ] || exit "$status"
  if [ "$skipped" -gt 0 ]; then
    echo "-- $1: $skipped test(s) skipped (listed above); the corpus tests skip when" \
         "${KELVANE_CORPUS:-$root/../shared/corpus} is missing (set KELVANE_CORPUS)"
  else
    echo "-- $1: no test skipped"
  fi
}

# Code as .clang-format lays it out, before anything is built.
echo "== format check"
git ls-files -z -- 'lib/*.h' 'lib/*.cpp' 'app/*.h' 'app/*.cpp' 'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' \
  'fuzz/*.h' 'fuzz/*.cpp' | xargs -0 clang-format --dry-run -Werror ||
  { echo "Unformatted code (above): clang-format -i FILE... formats it." >&2; exit 1; }

# Every build of the suite fails on a compiler warning (KELVANE_WERROR; the fuzz build reads
# it from the environment).
export KELVANE_WERROR=ON

# Test builds optimise lightly and keep line tables only: the suite runs in seconds, and
# compiling is what takes the time on a small machine.
quick=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DKELVANE_WERROR=ON)

echo "== normal build"
bash scripts/build.sh build-test "${quick[@]}"
run_ctest build-test

# Windows: cross-built with MinGW-w64 and tested under Wine against the build above.
# KELVANE_WINDOWS=cli (the default) builds the library, kelvane-cli.exe and the suite, and
# compiles the window's sources for Windows (linked into kelvane.exe when the build folder
# keeps a wxWidgets build for Windows from before, else against its headers only); =full
# builds wxWidgets for Windows from source when missing (too long for CI's budget on two
# cores) and the window; =off skips Windows.
windows=${KELVANE_WINDOWS:-cli}
if [ "$windows" != off ]; then
  echo "== Windows build (MinGW-w64), tests under Wine"
  window_arg=--window-check
  [ "$windows" = full ] && window_arg=
  bash scripts/build-windows.sh build-test-win $window_arg -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1" \
    -DKELVANE_WERROR=ON
  bash scripts/test-windows.sh build-test-win build-test
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh build-asan "${quick[@]}" -DKELVANE_SANITIZE=ON -DKELVANE_BENCH=OFF -DKELVANE_GUI=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan

if [ -x scripts/run-window-test.sh ] || [ -f scripts/run-window-test.sh ]; then
  echo "== window under Xvfb"
  bash scripts/run-window-test.sh build-test
fi
if [ -f scripts/fuzz-ci.sh ]; then
  echo "== deterministic fuzz pass"
  bash scripts/fuzz-ci.sh
fi
echo "All tests passed."
