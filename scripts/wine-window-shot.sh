#!/usr/bin/env bash
# Starts kelvane.exe under Wine on a private Xvfb display and keeps a screenshot of it:
# scripts/wine-window-shot.sh [WIN_BUILD_DIR] (default build-win); the picture lands in
# WIN_BUILD_DIR/artifacts/kelvane-window-wine.png. Uses the build folder's Wine prefix
# (made by scripts/test-windows.sh, or here when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=${1:-build-win}
[[ $win = /* ]] || win="$root/$win"
[ -f "$win/kelvane.exe" ] || { echo "no kelvane.exe in $win"; exit 1; }
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot -i > "$win/wineboot.log" 2>&1

work=$(mktemp -d)
xvfb_pid= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true  # this prefix's own processes only
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log"; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# In a Wine desktop of its own, which draws the window's frame and title (Xvfb has no
# window manager to do it).
(cd "$work" && exec wine explorer /desktop=Kelvane,1024x768 "$win/kelvane.exe") > "$work/kelvane.log" 2>&1 &
app_pid=$!
shown=0
for _ in $(seq 120); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Kelvane v'; then shown=1; break; fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.5
done
if [ $shown = 0 ]; then
  echo "the window did not appear under Wine"; cat "$work/kelvane.log"; exit 1
fi
sleep 2  # let it finish painting
mkdir -p "$win/artifacts"
shot="$win/artifacts/kelvane-window-wine.png"
import -window root "$shot"
echo "Window under Wine: $shot"

# The window's own test under Wine, which needs this display: a folder named outside the
# ANSI code page reaches it from the command line. After the screenshot, which would
# otherwise show the folder the test leaves in the window's settings.
if [ -f "$win/kelvane_tests.exe" ]; then
  (cd "$win" && wine kelvane_tests.exe --gtest_filter='Platform.WindowTakes*') 2>&1 | tr -d '\r' > "$work/window-test.log" || true
  grep -q '^\[  PASSED  \] 1 test' "$work/window-test.log" && ! grep -q 'SKIPPED' "$work/window-test.log" ||
    { echo "the window's test failed under Wine"; tail -n 20 "$work/window-test.log"; exit 1; }
  echo "window test under Wine: passed"
fi
