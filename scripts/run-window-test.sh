#!/usr/bin/env bash
# The window's tests under a private Xvfb display: scripts/run-window-test.sh [BUILD_DIR]
# (default build). Builds the test program when it is missing and keeps a screenshot of
# the window in BUILD_DIR/artifacts/kelvane-window.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${1:-build}"
tests="$build/kelvane_window_tests"
if [ ! -x "$tests" ]; then
  [ -f "$build/CMakeCache.txt" ] || bash "$root/scripts/build.sh" "${1:-build}"
  cmake --build "$build" --target kelvane_window_tests -j "$(nproc)"
fi
command -v Xvfb >/dev/null || { echo "Xvfb is not installed (scripts/setup.sh installs it)"; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the given descriptor.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log"; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

mkdir -p "$build/artifacts"
shot="$build/artifacts/kelvane-window.png"
rm -f "$shot"
(cd "$work" && DISPLAY=":$(head -n1 "$work/display")" NO_AT_BRIDGE=1 KELVANE_SCREENSHOT="$shot" "$tests")
[ -s "$shot" ] && echo "Window screenshot: $shot"
