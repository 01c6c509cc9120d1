#!/usr/bin/env bash
# The window's tests under a private Xvfb display with a window manager (openbox), as a
# user's desktop has one: scripts/run-window-test.sh [BUILD_DIR] (default build). Builds
# the test program when it is missing. Runs every test at scale 1, then the layout tests
# at scale 2 (GDK_SCALE=2); screenshots land in BUILD_DIR/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${1:-build}"
tests="$build/kelvane_window_tests"
program="$build/kelvane"
if [ ! -x "$tests" ] || [ ! -x "$program" ]; then
  [ -f "$build/CMakeCache.txt" ] || bash "$root/scripts/build.sh" "${1:-build}"
  cmake --build "$build" --target kelvane_window_tests kelvane -j "$(nproc)"
fi
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

artifacts="$build/artifacts"
mkdir -p "$artifacts"
rm -f "$artifacts"/kelvane-*.png

# One display with its window manager; runs the tests there with the given environment.
run_on_display() {
  local screen=$1; shift
  local log="$work/xvfb-$screen.log" number="$work/display-$screen"
  # Xvfb picks a free display itself and writes its number to the given descriptor.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$number" 2>"$log" &
  local xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 100); do
    [ -s "$number" ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$log"; exit 1; }
    sleep 0.1
  done
  [ -s "$number" ] || { echo "Xvfb did not start"; cat "$log"; exit 1; }
  local display=":$(head -n1 "$number")"
  DISPLAY=$display openbox --sm-disable >"$work/openbox-$screen.log" 2>&1 &
  local wm=$!
  pids+=("$wm")
  # The window manager is up once it has announced itself on the root window.
  for _ in $(seq 100); do
    DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    kill -0 "$wm" 2>/dev/null || { cat "$work/openbox-$screen.log"; exit 1; }
    sleep 0.1
  done
  (cd "$work" && env DISPLAY="$display" NO_AT_BRIDGE=1 KELVANE_ARTIFACTS="$artifacts" "$@" "$tests" \
     ${GTEST_FILTER:+--gtest_filter=$GTEST_FILTER})
  smoke_program "$display" "$@"
  kill "$wm" "$xvfb" 2>/dev/null || true
}

# Starts the program as a user does, with the settings in "$work/config", and waits for
# its window; sets app and id.
start_program() {
  local display=$1; shift
  (cd "$work" && exec env DISPLAY="$display" NO_AT_BRIDGE=1 XDG_CONFIG_HOME="$work/config" "$@") \
    >"$work/program.log" 2>&1 &
  app=$!
  id=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --name '^Kelvane v' | head -n1) ||
    { kill "$app" 2>/dev/null; cat "$work/program.log"; echo "kelvane showed no window"; exit 1; }
}

# Closes it as a user does (Ctrl+Q) and waits for it to end.
close_program() {
  local display=$1
  # The window has the focus the window manager gave it when it was mapped, once it has
  # settled; asked again while it has not.
  for _ in 1 2 3 4 5; do
    sleep 1
    DISPLAY=$display xdotool key --clearmodifiers ctrl+q
    for _ in $(seq 20); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app" 2>/dev/null || break
  done
  kill -0 "$app" 2>/dev/null && { kill "$app"; echo "kelvane did not close on Ctrl+Q"; exit 1; }
  wait "$app" 2>/dev/null || true
}

# The program itself, started as a user starts it: `kelvane FOLDER` puts up its window,
# wholly on the screen and no smaller than the window the tests measured; closed, it keeps
# the folder for its next start, and `--reset-settings` forgets it.
smoke_program() {
  local display=$1; shift
  mkdir -p "$work/meshes"
  rm -rf "$work/config"
  start_program "$display" "$@" "$program" "$work/meshes"
  local geometry screen
  geometry=$(DISPLAY=$display xdotool getwindowgeometry --shell "$id")
  screen=$(DISPLAY=$display xdotool getdisplaygeometry)
  close_program "$display"
  grep -qF "$work/meshes" "$work/config/kelvane.conf" 2>/dev/null ||
    { ls -R "$work/config" 2>&1; echo "the folder was not kept for the next start"; exit 1; }
  start_program "$display" "$@" "$program" --reset-settings
  close_program "$display"
  if grep -qF "$work/meshes" "$work/config/kelvane.conf"; then echo "--reset-settings kept the folder"; exit 1; fi
  echo "kelvane: settings kept across starts and forgotten with --reset-settings"
  eval "$geometry"  # X, Y, WIDTH, HEIGHT of the client window
  read -r sw sh <<<"$screen"
  if [ "$X" -lt 0 ] || [ "$Y" -lt 0 ] || [ $((X + WIDTH)) -gt "$sw" ] || [ $((Y + HEIGHT)) -gt "$sh" ] ||
     [ "$WIDTH" -lt 300 ] || [ "$HEIGHT" -lt 300 ]; then
    echo "kelvane's window is ${WIDTH}x${HEIGHT} at $X,$Y on a ${sw}x${sh} screen"; exit 1
  fi
  echo "kelvane: a ${WIDTH}x${HEIGHT} window at $X,$Y on the ${sw}x${sh} screen"
}

echo "-- scale 1"
run_on_display 1024x768x24 env
echo "-- scale 2"
GTEST_FILTER='Window.DefaultsAndLayout:Window.LayoutHoldsWhenResized:Window.CloseWhenIdleEndsIt' \
  run_on_display 2048x1536x24 env GDK_SCALE=2 KELVANE_SHOT_SUFFIX=-2x
echo "Window screenshots: $(cd "$artifacts" && ls kelvane-*.png | tr '\n' ' ')"
