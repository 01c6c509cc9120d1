#!/usr/bin/env bash
# Cross-builds the Windows programs on Debian:
#   scripts/build-windows.sh [BUILD_DIR] [--no-window | --window-check] [-DNAME=VALUE...]
# (default build-win; -D arguments go to CMake). Installs what it needs from Debian's packages (run as root), builds
# GoogleTest for the target from Debian's sources, LZ4 and zlib and wxWidgets for MSW from
# Debian's source packages (all cached in BUILD_DIR/deps, so a second build reuses them), then the library,
# kelvane-cli.exe, the test suite and, unless --no-window, kelvane.exe. --window-check links
# kelvane.exe only against a wxWidgets build kept in BUILD_DIR/deps, and otherwise compiles
# the window's sources against wxWidgets' MSW headers without linking (no 20-minute build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=build-win
window=1
extra=()
for arg in "$@"; do
  case $arg in
    --no-window) window=0 ;;
    --window-check) window=check ;;
    -D*) extra+=("$arg") ;;
    -*) echo "unknown option: $arg"; exit 2 ;;
    *) dir=$arg ;;
  esac
done
build="$root/$dir"
deps="$build/deps"
jobs=${KELVANE_JOBS:-$(nproc)}
host=x86_64-w64-mingw32

packages=(cmake make pkg-config g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          googletest libcli11-dev dpkg-dev wine wine64 xvfb xauth x11-utils imagemagick tmux)
bash "$root/scripts/install-packages.sh" "${packages[@]}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
mkdir -p "$deps"

# GoogleTest for the target, from /usr/src/googletest.
gtest="$deps/googletest"
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
if [ "$(cat "$gtest/.kelvane-stamp" 2>/dev/null)" != "$gtest_version" ]; then
  echo "== GoogleTest $gtest_version for $host"
  rm -rf "$gtest" "$gtest.build"
  cmake -S /usr/src/googletest -B "$gtest.build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$gtest" > "$gtest.log" 2>&1 &&
    cmake --build "$gtest.build" -j "$jobs" >> "$gtest.log" 2>&1 &&
    cmake --install "$gtest.build" >> "$gtest.log" 2>&1 || { tail -n 30 "$gtest.log"; exit 1; }
  printf '%s' "$gtest_version" > "$gtest/.kelvane-stamp"
  rm -rf "$gtest.build"
fi

# LZ4 and zlib for the archives, from Debian's source packages (no MinGW build of them in Debian).
bash "$root/scripts/build-compression-msw.sh" "$deps/compression"
# libsquish for --compress-textures, from Debian's source package too.
bash "$root/scripts/build-squish-msw.sh" "$deps/squish"

# CLI11 is headers only: the same headers, seen by the cross compiler on their own.
rm -rf "$deps/cli11" && mkdir -p "$deps/cli11/include" && cp -r /usr/include/CLI "$deps/cli11/include/"

args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" "-DCMAKE_FIND_ROOT_PATH=$gtest;$deps/cli11;$deps/compression;$deps/squish"
      -DCMAKE_BUILD_TYPE=Release -DKELVANE_BENCH=OFF)
if [ $window = check ]; then
  # The window without building wxWidgets: linked against a build of it this folder keeps
  # from before, else only compiled, against the MSW headers of its source package.
  if bash "$root/scripts/build-wx-msw.sh" --cached "$deps/wx-msw"; then
    echo "== wxWidgets 3.2 for MSW: the build kept in $deps/wx-msw, the window is linked"
    window=1
  else
    echo "== wxWidgets 3.2 MSW headers: the window is compiled, not linked"
    start=$(date +%s)
    bash "$root/scripts/build-wx-msw.sh" --headers "$deps/wx-msw-source"
    echo "(headers step: $(( $(date +%s) - start )) s)"
    args+=(-DKELVANE_GUI=ON -DKELVANE_WX_MSW_SOURCE="$deps/wx-msw-source")
  fi
fi
if [ $window = 1 ]; then
  echo "== wxWidgets 3.2 for MSW"
  start=$(date +%s)
  bash "$root/scripts/build-wx-msw.sh" "$deps/wx-msw" "$jobs"
  echo "(wxWidgets step: $(( $(date +%s) - start )) s)"
  args[1]="${args[1]};$deps/wx-msw"
  args+=(-DKELVANE_GUI=ON -DwxWidgets_CONFIG_EXECUTABLE="$deps/wx-msw/bin/wx-config" -DKELVANE_WX_MSW_SOURCE=)
elif [ $window = 0 ]; then
  args+=(-DKELVANE_GUI=OFF)
fi

echo "== Kelvane for $host"
cmake -S "$root" -B "$build" "${args[@]}" "${extra[@]}" > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
