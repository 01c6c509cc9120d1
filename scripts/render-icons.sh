#!/usr/bin/env bash
# Renders data/icons/kelvane.svg into the PNG sizes kept beside it (needs rsvg-convert,
# Debian's librsvg2-bin). Run after changing the drawing and commit the PNGs.
set -euo pipefail
icons=$(cd "$(dirname "$0")/../data/icons" && pwd)
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$icons/kelvane.svg" -o "$icons/kelvane-$size.png"
done
