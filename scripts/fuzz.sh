#!/usr/bin/env bash
# Builds the fuzz targets and fuzzes them for SECONDS (default 600) on all cores.
# The corpus grows across runs in build-fuzz/corpus/<target>; every input that crashes,
# times out or runs out of memory is kept in build-fuzz/crashes. Exits non-zero when the
# run found any.
#   scripts/fuzz.sh [SECONDS]
#   KELVANE_FUZZ_JOBS=N      worker processes in all (default: every core)
#   KELVANE_FUZZ_TARGETS=".." targets to run (default: FuzzLoad FuzzConvert)
set -euo pipefail
seconds=${1:-600}
case $seconds in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
jobs=${KELVANE_FUZZ_JOBS:-$(nproc)}
targets=(${KELVANE_FUZZ_TARGETS:-FuzzLoad FuzzConvert})
. "$root/fuzz/common.sh"

fuzz_build "$jobs"
crashes=$build/crashes
mkdir -p "$crashes" "$build/logs"
before=$(ls "$crashes" | wc -l)

# The load target gets two thirds of the workers, the conversion the rest.
if [ "${#targets[@]}" -gt 1 ] && [ "$jobs" -lt 2 ]; then targets=("${targets[0]}"); fi
declare -A workers
if [ "${#targets[@]}" -eq 1 ]; then
    workers[${targets[0]}]=$jobs
else
    share=$(( jobs / 3 > 0 ? jobs / 3 : 1 ))
    rest=$(( jobs - share * (${#targets[@]} - 1) ))
    for t in "${targets[@]}"; do workers[$t]=$share; done
    workers[${targets[0]}]=$(( rest > 0 ? rest : 1 ))
fi

pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t"
    echo "fuzzing $t for ${seconds}s on ${workers[$t]} worker(s), log in $build/logs/$t.log"
    (cd "$build" && exec "./$t" -fork="${workers[$t]}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -dict="$root/fuzz/nif.dict" \
        -artifact_prefix="$crashes/$t-" "corpus/$t" fuzz-seeds) >"$build/logs/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

for t in "${targets[@]}"; do
    echo "$t: $(grep -E '^#[0-9]+' "$build/logs/$t.log" | tail -1)"
done
after=$(ls "$crashes" | wc -l)
if [ "$after" -gt "$before" ]; then
    echo "$(( after - before )) new crash input(s) in $crashes:"
    ls -t "$crashes" | head -n $(( after - before ))
    exit 1
fi
[ "$status" -eq 0 ] || { echo "a fuzzer stopped with an error; see $build/logs" >&2; exit 1; }
echo "no new crashes"
