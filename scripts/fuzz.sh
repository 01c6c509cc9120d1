#!/usr/bin/env bash
# Builds the fuzz targets and fuzzes them for SECONDS (default 600) on all cores.
# The corpus grows across runs in build-fuzz/corpus/<target>; every input that crashes,
# times out or runs out of memory is kept in build-fuzz/crashes. Exits non-zero when the
# run found any.
#   scripts/fuzz.sh [SECONDS]
#   KELVANE_FUZZ_JOBS=N      worker processes in all (default: every core)
#   KELVANE_FUZZ_TARGETS=".." targets to run (default: FuzzLoad FuzzConvert; FuzzArchive: the archive reader)
#
# The campaign: a fixed number of executions per target instead of a time, in chunks
# shared out over the workers (default 4), reporting executions, coverage and findings:
#   scripts/fuzz.sh --campaign [LOAD_RUNS [CONVERT_RUNS]]   (default 10000000 3000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
. "$root/fuzz/common.sh"

if [ "${1:-}" = --campaign ]; then
    load_runs=${2:-10000000}
    convert_runs=${3:-3000000}
    for n in "$load_runs" "$convert_runs"; do
        case $n in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh --campaign [LOAD_RUNS [CONVERT_RUNS]]" >&2; exit 2 ;; esac
    done
    jobs=${KELVANE_FUZZ_JOBS:-4}
    chunk=${KELVANE_FUZZ_CHUNK:-250000}
    fuzz_build "$jobs"
    out=$build/campaign
    crashes=$out/crashes
    mkdir -p "$crashes" "$out/logs" "$build/corpus/FuzzLoad" "$build/corpus/FuzzConvert"
    before=$(ls "$crashes" | wc -l)
    # The chunks, the two targets interleaved so both move on together. A chunk that stops
    # on a finding starts again for the runs it still owes, so the totals are reached.
    list=$out/chunks
    : >"$list"
    l=$load_runs c=$convert_runs k=0
    while [ "$l" -gt 0 ] || [ "$c" -gt 0 ]; do
        for t in FuzzLoad FuzzConvert; do
            if [ "$t" = FuzzLoad ]; then left=$l; else left=$c; fi
            [ "$left" -gt 0 ] || continue
            n=$(( left < chunk ? left : chunk ))
            k=$((k + 1))
            echo "$t $n $k" >>"$list"
            if [ "$t" = FuzzLoad ]; then l=$((l - n)); else c=$((c - n)); fi
        done
    done
    export build root crashes out
    run_chunk() {
        local t=$1 owed=$2 k=$3 pass=0 log done
        while [ "$owed" -gt 0 ]; do
            pass=$((pass + 1))
            log=$out/logs/$t-$k-$pass.log
            (cd "$build" && "./$t" -seed="$((k * 100 + pass))" -runs="$owed" -timeout=30 -rss_limit_mb=2048 \
                -dict="$build/nif.dict" -print_final_stats=1 -artifact_prefix="$crashes/$t-" \
                "corpus/$t" fuzz-seeds) >"$log" 2>&1 || true
            done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
            [ -n "$done" ] || done=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
            [ -n "$done" ] && [ "$done" -gt 0 ] || { echo "campaign: $t chunk $k made no progress (log $log)" >&2; return 1; }
            echo "$t $done" >>"$out/executed"
            owed=$((owed - done))
        done
    }
    export -f run_chunk
    : >"$out/executed"
    started=$(date +%s)
    echo "campaign: $load_runs FuzzLoad and $convert_runs FuzzConvert executions on $jobs worker(s); logs in $out/logs"
    xargs -P "$jobs" -L 1 bash -c 'run_chunk "$@"' _ <"$list"
    for t in FuzzLoad FuzzConvert; do
        total=$(awk -v t="$t" '$1 == t { s += $2 } END { print s + 0 }' "$out/executed")
        # Coverage of the whole corpus the campaign leaves, measured by one pass over it.
        cov=$(cd "$build" && "./$t" -runs=0 "corpus/$t" 2>&1 | grep -E 'INITED|DONE' | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9A-Za-z]+')
        echo "campaign: $t: $total executions; corpus $cov"
    done
    echo "campaign: $(( $(date +%s) - started )) s"
    after=$(ls "$crashes" | wc -l)
    if [ "$after" -gt "$before" ]; then
        echo "$(( after - before )) new finding(s) in $crashes:"
        ls -t "$crashes" | head -n $(( after - before ))
        exit 1
    fi
    echo "no findings"
    exit 0
fi

seconds=${1:-600}
case $seconds in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] | --campaign [LOAD_RUNS [CONVERT_RUNS]]" >&2; exit 2 ;; esac
jobs=${KELVANE_FUZZ_JOBS:-$(nproc)}
targets=(${KELVANE_FUZZ_TARGETS:-FuzzLoad FuzzConvert})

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
    # The archive reader has seeds of its own, and no use for the NIF dictionary.
    seeds=(-dict="$build/nif.dict" fuzz-seeds)
    [ "$t" = FuzzArchive ] && seeds=(archive-seeds)
    (cd "$build" && exec "./$t" -fork="${workers[$t]}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -artifact_prefix="$crashes/$t-" "corpus/$t" "${seeds[@]}") >"$build/logs/$t.log" 2>&1 &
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
