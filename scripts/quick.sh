#!/usr/bin/env bash
# The quick loop: builds the normal test build (build-test, as scripts/test.sh makes it) and
# runs the plain suite, without the Windows, sanitizer, window and fuzz legs of the full
# command. Under a minute on a warm build; use it while changing code, and scripts/test.sh
# before landing.
#   scripts/quick.sh [CTEST ARGUMENTS...]     e.g. scripts/quick.sh -R Batch
#   KELVANE_JOBS=N   build and test jobs (default: the number of cores, at most 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-test
jobs=${KELVANE_JOBS:-$(nproc)}
[ -n "${KELVANE_JOBS:-}" ] || [ "$jobs" -le 8 ] || jobs=8
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The same flags as scripts/test.sh's normal build (warnings fail it too), so the two share
# one build folder.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DKELVANE_WERROR=ON \
  "${launcher[@]}" \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
cd "$build" && ctest --output-on-failure -j "$jobs" "$@"
