#!/usr/bin/env bash
# Builds the Debian package and the .tar.gz of an already built tree, unpacks the package
# without installing it (dpkg -x) and runs kelvane-cli from there:
#   check-deb.sh BUILD_DIR VERSION HAS_WINDOW(0|1)
set -euo pipefail
build=$1 version=$2 window=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack --config CPackConfig.cmake -G "DEB;TGZ" -B "$out") >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; fail "cpack"; }
debs=("$out"/kelvane_"$version"_*.deb)
[ -f "${debs[0]}" ] || { ls "$out"; fail "no kelvane_${version}_*.deb"; }
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = kelvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libc6" <<<"$depends" || fail "Depends lacks libc6: $depends"
grep -q "libstdc++6" <<<"$depends" || fail "Depends lacks libstdc++6: $depends"
if [ "$window" = 1 ]; then
  grep -q "libwxgtk3.2" <<<"$depends" || fail "Depends lacks wxWidgets: $depends"
fi
dpkg-deb -f "$deb" Description | grep -q "Licence: MIT" || fail "the description names no licence"
[ "$(dpkg-deb -f "$deb" Recommends)" = bash-completion ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
# Debian's own checks find no error (warnings are listed, not failed).
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 || true
  if grep -q "^E: " "$out/lintian.log"; then cat "$out/lintian.log"; fail "lintian found errors"; fi
  grep "^W: " "$out/lintian.log" >&2 || true
fi

dpkg-deb -x "$deb" "$out/root"
out_version=$("$out/root/usr/bin/kelvane-cli" --version)
[ "$(head -n1 <<<"$out_version")" = "kelvane-cli $version" ] || fail "unpacked kelvane-cli --version: $out_version"
grep -q "^License: MIT" "$out/root/usr/share/doc/kelvane/copyright" || fail "copyright file"
[ -f "$out/root/usr/share/man/man1/kelvane-cli.1.gz" ] || fail "man page not packaged (compressed)"
[ -f "$out/root/usr/share/doc/kelvane/changelog.gz" ] || fail "no changelog.gz"
if [ "$window" = 1 ]; then
  [ -x "$out/root/usr/bin/kelvane" ] || fail "kelvane not packaged"
  env -u DISPLAY "$out/root/usr/bin/kelvane" --version | grep -qx "kelvane $version" || fail "unpacked kelvane --version"
fi
# The packaged programs carry no debugging information.
if command -v file >/dev/null; then
  file "$out/root/usr/bin/kelvane-cli" | grep -q "stripped" && ! file "$out/root/usr/bin/kelvane-cli" | grep -q "not stripped" ||
    fail "kelvane-cli is not stripped"
fi

tgz=("$out"/kelvane-"$version"-linux-*.tar.gz)
[ -f "${tgz[0]}" ] || { ls "$out"; fail "no .tar.gz"; }
tar -tzf "${tgz[0]}" | grep -q "/bin/kelvane-cli$" || fail "the .tar.gz lacks bin/kelvane-cli"
echo "package OK: $(basename "$deb") ($depends), $(basename "${tgz[0]}")"
