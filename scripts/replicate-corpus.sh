#!/usr/bin/env bash
# Builds the replicated corpus the per-core optimize figures are measured on:
#   scripts/replicate-corpus.sh [DEST] [COUNT] [SOURCE]
# COUNT files (default 2000) cycled from SOURCE (default ../shared/corpus/le), 100 to a
# sub-folder, under DEST (default /dev/shm/kelvane-corpus, memory-backed so the disk does
# not enter the figure). DEST is emptied first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-/dev/shm/kelvane-corpus}
count=${2:-2000}
source=${3:-$root/../shared/corpus/le}
mapfile -t files < <(find "$source" -maxdepth 1 -type f -iname '*.nif' | sort)
[ "${#files[@]}" -gt 0 ] || { echo "no meshes in $source" >&2; exit 1; }
rm -rf -- "$dest"
mkdir -p -- "$dest"
for ((i = 0; i < count; ++i)); do
  f=${files[i % ${#files[@]}]}
  dir=$dest/$(printf 'd%03d' $((i / 100)))
  mkdir -p -- "$dir"
  cp -- "$f" "$dir/$(printf '%04d' "$i")_$(basename "$f")"
done
chmod -R u+w -- "$dest"
du -sb -- "$dest" | awk -v n="$count" '{printf "%d files, %.1f MB in %s\n", n, $1 / 1e6, $2}'
