#!/usr/bin/env bash
# Hashes of every file `optimize` writes for the corpus (le, sse, other), for the default
# options, with --smooth-normals and with --target le: one line per option set and file,
# so two builds' outputs can be compared with diff.
#   scripts/output-hashes.sh CLI [CORPUS] > hashes.txt
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "$1")
corpus=$(realpath "${2:-$root/../shared/corpus}")
work=$(mktemp -d "${TMPDIR:-/dev/shm}/kelvane-hashes.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
run() {
  local name=$1; shift
  (cd "$work" && "$cli" optimize --jobs 4 --no-log -q --output "$work/$name" "$@" "$corpus" > /dev/null 2>&1) || true
  (cd "$work/$name" && find . -type f -print0 | sort -z | xargs -0 sha256sum | sed "s|^|$name |")
}
run default
run smooth --smooth-normals
run le --target le
