#!/usr/bin/env bash
# The main job on the bundled samples: set-up, build, then run kelvane-cli over a copy of
# samples/ (the originals stay as they are).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build
work="$root/build/samples-run"
rm -rf "$work" && mkdir -p "$work" && cp samples/*.nif "$work"/
echo "== kelvane-cli info"
build/kelvane-cli info "$work"/*.nif
echo "== kelvane-cli check"
build/kelvane-cli check "$work"/*.nif
