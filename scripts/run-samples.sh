#!/usr/bin/env bash
# The main job on the bundled samples: set-up, build, then optimize a copy of samples/
# (old-edition meshes) into the Special Edition form and print the run's log; the
# originals stay as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build
work="$root/build/samples-run"
rm -rf "$work" && mkdir -p "$work/meshes" && cp samples/*.nif "$work/meshes"/
echo "== before"
build/kelvane-cli info "$work"/meshes/*.nif
echo "== kelvane-cli optimize --target sse (log: $work/Kelvane.txt)"
(cd "$work" && "$root/build/kelvane-cli" optimize --target sse meshes)
tr -d '\r' < "$work/Kelvane.txt"
echo "== after"
build/kelvane-cli info "$work"/meshes/*.nif
