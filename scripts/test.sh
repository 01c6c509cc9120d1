#!/usr/bin/env bash
# The whole test suite: set-up, a normal build and an ASan+UBSan build, each running every
# test, then the deterministic fuzz pass and the window test under Xvfb when present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

echo "== normal build"
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh build-asan -DKELVANE_SANITIZE=ON -DKELVANE_BENCH=OFF -DKELVANE_GUI=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j "$(nproc)")

if [ -x scripts/run-window-test.sh ] || [ -f scripts/run-window-test.sh ]; then
  echo "== window under Xvfb"
  bash scripts/run-window-test.sh
fi
if [ -f scripts/fuzz-ci.sh ]; then
  echo "== deterministic fuzz pass"
  bash scripts/fuzz-ci.sh
fi
echo "All tests passed."
