#!/usr/bin/env bash
# A short, deterministic fuzz pass for CI: each target runs a fixed number of inputs from
# a fixed seed over the seed corpus, so the same tree always runs the same inputs. Fails
# on any crash, property violation, timeout or runaway allocation.
#   scripts/fuzz-ci.sh   (KELVANE_FUZZ_CI_LOAD_RUNS / _CONVERT_RUNS / _ARCHIVE_RUNS / _TEXTURE_RUNS override
#   the run counts)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
# Runs per target, sized for about a minute on two cores; the conversion is the slower.
load_runs=${KELVANE_FUZZ_CI_LOAD_RUNS:-30000}
convert_runs=${KELVANE_FUZZ_CI_CONVERT_RUNS:-20000}
archive_runs=${KELVANE_FUZZ_CI_ARCHIVE_RUNS:-20000}
texture_runs=${KELVANE_FUZZ_CI_TEXTURE_RUNS:-30000}
. "$root/fuzz/common.sh"

fuzz_build "$(nproc)"
out=$build/ci
rm -rf "$out"
mkdir -p "$out/crashes"

# Same inputs must mean the same runs. Some library code branches on the order of two
# addresses, so coverage (and with it every later mutation) follows the memory layout:
# address randomisation goes off, and so does everything libFuzzer does on a clock
# (corpus reloads, allocator purges, the RSS thread). A single allocation beyond 2 GiB
# still fails the run, which is what a count the file cannot hold would cause.
norandom=(setarch "$(uname -m)" -R)
if ! "${norandom[@]}" true 2>/dev/null; then
    echo "fuzz-ci: warning: cannot turn address randomisation off; coverage may vary between runs" >&2
    norandom=()
fi

pids=()
targets=(FuzzLoad FuzzConvert FuzzArchive FuzzTexture)
for t in "${targets[@]}"; do
    # A fresh, empty first corpus folder: what a run adds never feeds the next run.
    mkdir -p "$out/corpus-$t"
    runs=$load_runs
    seeds=(-dict="$build/nif.dict" fuzz-seeds)
    [ "$t" = FuzzConvert ] && runs=$convert_runs
    # The archive reader: its own seeds (small archives and the previous game's real one).
    [ "$t" = FuzzArchive ] && runs=$archive_runs && seeds=(-max_len=70000 archive-seeds)
    # The texture readers and fixes: small hand-made textures and the corpus's small ones.
    [ "$t" = FuzzTexture ] && runs=$texture_runs && seeds=(-max_len=65536 fuzz-seeds-texture)
    (cd "$build" && exec "${norandom[@]}" "./$t" -seed=1 -runs="$runs" -timeout=120 -reload=0 \
        -purge_allocator_interval=-1 -rss_limit_mb=0 -malloc_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$out/crashes/$t-" "$out/corpus-$t" "${seeds[@]}") >"$out/$t.log" 2>&1 &
    pids+=($!)
done
status=0
i=0
for t in "${targets[@]}"; do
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
