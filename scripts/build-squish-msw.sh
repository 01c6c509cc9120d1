#!/usr/bin/env bash
# Builds libsquish (the block compressor of --compress-textures) for Windows
# (x86_64-w64-mingw32, static) from Debian's own source package, which Debian does not ship
# built for MinGW; installed under PREFIX/include and PREFIX/lib.
#   scripts/build-squish-msw.sh PREFIX
# A finished build leaves PREFIX/.kelvane-stamp with the version it was made from; a second
# run for the same version does nothing.
set -euo pipefail
prefix=$1
host=x86_64-w64-mingw32
cxx=$host-g++-posix
want="libsquish $(dpkg-query -W -f='${Version}' libsquish-dev)"
stamp="$prefix/.kelvane-stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "libsquish for MSW: reusing $prefix"
  exit 0
fi

work="$prefix.build"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
bash "$(dirname "$0")/fetch-debian-source.sh" "$work" libsquish
src=$(find "$work" -maxdepth 1 -type d -name 'libsquish-*' | head -n1)
[ -n "$src" ] && [ -f "$src/squish.h" ] || { echo "apt-get source libsquish left no source folder"; exit 1; }

# Plain C++ without configuration (no SSE or AltiVec paths, as Debian builds it): the
# library's sources compiled and archived.
mkdir -p "$work/o"
for f in "$src"/*.cpp; do
  case $(basename "$f") in extra*|squishpng*|squishtest*|squishgen*) continue ;; esac
  $cxx -O2 -DNDEBUG -DSQUISH_USE_SSE=0 -DSQUISH_USE_ALTIVEC=0 -I"$src" -c "$f" -o "$work/o/$(basename "${f%.cpp}").o" \
    >>"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
done
$host-ar rcs "$prefix/lib/libsquish.a" "$work"/o/*.o
cp "$src/squish.h" "$prefix/include/"
printf '%s' "$want" > "$stamp"
rm -rf "$work"
echo "libsquish for MSW built into $prefix"
