#!/usr/bin/env bash
# The main job on the bundled samples: set-up, build, then convert a copy of samples/
# (old-edition meshes) to the Special Edition form; the originals stay as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build
work="$root/build/samples-run"
rm -rf "$work" && mkdir -p "$work" && cp samples/*.nif "$work"/
echo "== before"
build/kelvane-cli info "$work"/*.nif
for f in "$work"/*.nif; do
  echo "== kelvane-cli convert --target sse $(basename "$f")"
  build/kelvane-cli convert --target sse "$f" "$f"
done
echo "== after"
build/kelvane-cli info "$work"/*.nif
