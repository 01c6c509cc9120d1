#!/usr/bin/env bash
# Builds the archives' compression libraries for Windows (x86_64-w64-mingw32, static) from
# Debian's own source packages, which Debian does not ship built for MinGW: LZ4 (frames)
# and zlib, installed under PREFIX/include and PREFIX/lib.
#   scripts/build-compression-msw.sh PREFIX
# A finished build leaves PREFIX/.kelvane-stamp with the versions it was made from; a second
# run for the same versions does nothing.
set -euo pipefail
prefix=$1
host=x86_64-w64-mingw32
cc=$host-gcc-posix
want="lz4 $(dpkg-query -W -f='${Version}' liblz4-dev) zlib $(dpkg-query -W -f='${Version}' zlib1g-dev)"
stamp="$prefix/.kelvane-stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "LZ4 and zlib for MSW: reusing $prefix"
  exit 0
fi

work="$prefix.build"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
bash "$(dirname "$0")/fetch-debian-source.sh" "$work" lz4 zlib
lz4=$(find "$work" -maxdepth 1 -type d -name 'lz4-*' | head -n1)
zlib=$(find "$work" -maxdepth 1 -type d -name 'zlib-*' | head -n1)
[ -n "$lz4" ] && [ -n "$zlib" ] || { echo "apt-get source lz4 zlib left no source folders"; exit 1; }

# Both are plain C without configuration: their library sources compiled and archived.
build() {  # NAME OUTPUT-DIR SOURCES...
  local name=$1 out=$2
  shift 2
  mkdir -p "$out"
  for src in "$@"; do
    $cc -O2 -DNDEBUG -c "$src" -o "$out/$(basename "${src%.c}").o" >>"$work/build.log" 2>&1 ||
      { tail -n 30 "$work/build.log"; exit 1; }
  done
  $host-ar rcs "$prefix/lib/lib$name.a" "$out"/*.o
}
build lz4 "$work/lz4-o" "$lz4"/lib/lz4.c "$lz4"/lib/lz4hc.c "$lz4"/lib/lz4frame.c "$lz4"/lib/xxhash.c
cp "$lz4"/lib/lz4.h "$lz4"/lib/lz4hc.h "$lz4"/lib/lz4frame.h "$prefix/include/"
zsources=()
for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
  zsources+=("$zlib/$f.c")
done
build z "$work/zlib-o" "${zsources[@]}"
cp "$zlib"/zlib.h "$zlib"/zconf.h "$prefix/include/"
printf '%s' "$want" > "$stamp"
rm -rf "$work"
echo "LZ4 and zlib for MSW built into $prefix"
