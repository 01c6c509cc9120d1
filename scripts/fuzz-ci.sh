#!/usr/bin/env bash
# A short, deterministic fuzz pass for CI: each target runs a fixed number of inputs from
# a fixed seed over the seed corpus, so the same tree always runs the same inputs. Fails
# on any crash, property violation, timeout or runaway allocation.
#   scripts/fuzz-ci.sh            (KELVANE_FUZZ_CI_RUNS overrides the runs per target)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
runs=${KELVANE_FUZZ_CI_RUNS:-60000}
. "$root/fuzz/common.sh"

fuzz_build "$(nproc)"
out=$build/ci
rm -rf "$out"
mkdir -p "$out/crashes"

pids=()
for t in FuzzLoad FuzzConvert; do
    # A fresh, empty first corpus folder: what a run adds never feeds the next run.
    mkdir -p "$out/corpus-$t"
    (cd "$build" && exec "./$t" -seed=1 -runs="$runs" -timeout=120 -rss_limit_mb=0 -malloc_limit_mb=2048 \
        -dict="$root/fuzz/nif.dict" -print_final_stats=1 -artifact_prefix="$out/crashes/$t-" \
        "$out/corpus-$t" fuzz-seeds) >"$out/$t.log" 2>&1 &
    pids+=($!)
done
status=0
i=0
for t in FuzzLoad FuzzConvert; do
    if wait "${pids[$i]}"; then
        echo "fuzz-ci: $t ok: $(grep -E '^#[0-9]+' "$out/$t.log" | tail -1)"
    else
        status=1
        echo "fuzz-ci: $t FAILED (log $out/$t.log):" >&2
        grep -E '^==== |ERROR|runtime error|SUMMARY|Test unit written' "$out/$t.log" | head -20 >&2
    fi
    i=$((i + 1))
done
exit $status
