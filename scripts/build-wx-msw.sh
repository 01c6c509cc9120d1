#!/usr/bin/env bash
# Builds wxWidgets 3.2 for Windows (MSW, x86_64-w64-mingw32, static) from Debian's own source
# package and installs it under PREFIX: scripts/build-wx-msw.sh PREFIX [JOBS]
# A finished build leaves PREFIX/.kelvane-wx-stamp holding the configuration it was made
# with; a second run with the same configuration does nothing.
#   scripts/build-wx-msw.sh --cached PREFIX
# answers (exit status 0) whether PREFIX holds such a build, without building one.
#   scripts/build-wx-msw.sh --headers DIR
# only unpacks the source package into DIR (its include/ holds the MSW headers and
# include/wx/msw/setup.h), for compiling the window without building wxWidgets; reused
# while DIR/.kelvane-wx-source-stamp names the same source version.
set -euo pipefail
headers=0 cached=0
if [ "${1:-}" = --headers ]; then headers=1; shift; fi
if [ "${1:-}" = --cached ]; then cached=1; shift; fi
prefix=$1
jobs=${2:-4}
host=x86_64-w64-mingw32

# Only what the window uses: core and base. Debian's source drops zlib, libpng, libjpeg,
# libtiff and expat, so they are off rather than built-in (images load as BMP only, and
# there is no XML, so no XRC either).
config=(--host=$host --build="$(gcc -dumpmachine)" --prefix="$prefix"
        --with-msw --disable-shared --enable-unicode --disable-debug_info
        --without-zlib --without-libpng --without-libjpeg --without-libtiff --without-expat
        --without-liblzma --without-libcurl --without-opengl --without-regex --without-nanosvg
        --disable-xrc --disable-html --disable-webview --disable-aui --disable-propgrid
        --disable-ribbon --disable-richtext --disable-stc --disable-mediactrl
        --disable-sockets --disable-ipc --disable-protocols --disable-url --disable-fs_inet
        --disable-svg --disable-webrequest --disable-compat30 --disable-tests)
stamp="$prefix/.kelvane-wx-stamp"
want="wxwidgets3.2 $(printf '%s ' "${config[@]}")"
if [ $headers = 1 ]; then
  stamp="$prefix/.kelvane-wx-source-stamp"
  want="wxwidgets3.2 $(apt-cache showsrc wxwidgets3.2 2>/dev/null | sed -n 's/^Version: //p' | head -n1)"
fi
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  [ $cached = 1 ] || echo "wxWidgets for MSW: reusing $prefix"
  exit 0
fi
[ $cached = 0 ] || exit 1

work="$prefix.build"
rm -rf "$work" "$prefix"
mkdir -p "$work"
bash "$(dirname "$0")/fetch-debian-source.sh" "$work" wxwidgets3.2
src=$(find "$work" -maxdepth 1 -type d -name 'wxwidgets3.2-*' | head -n1)
[ -n "$src" ] || { echo "apt-get source wxwidgets3.2 left no source folder"; exit 1; }
if [ $headers = 1 ]; then
  mkdir -p "$prefix"
  cp -r "$src/include" "$prefix/"
  # The version the stamp names, now that the source list surely has it.
  want="wxwidgets3.2 $(apt-cache showsrc wxwidgets3.2 2>/dev/null | sed -n 's/^Version: //p' | head -n1)"
  printf '%s' "$want" > "$prefix/.kelvane-wx-source-stamp"
  cd / && rm -rf "$work"
  echo "wxWidgets' MSW headers unpacked into $prefix"
  exit 0
fi

mkdir -p "$work/out"
cd "$work/out"
CC=$host-gcc-posix CXX=$host-g++-posix "$src/configure" "${config[@]}" > "$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log"; exit 1; }
make -j"$jobs" > "$work/make.log" 2>&1 || { tail -n 40 "$work/make.log"; exit 1; }
make install > "$work/install.log" 2>&1 || { tail -n 40 "$work/install.log"; exit 1; }
printf '%s' "$want" > "$stamp"
cd / && rm -rf "$work"
echo "wxWidgets for MSW built into $prefix"
