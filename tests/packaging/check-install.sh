#!/usr/bin/env bash
# Installs a built tree into a staging folder and checks the layout a user's system gets:
#   check-install.sh BUILD_DIR VERSION APP_ID HAS_WINDOW(0|1)
set -euo pipefail
build=$1 version=$2 id=$3 window=$4
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$tmp/root
cmake --install "$build" --prefix "$stage/usr" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }

# Man pages and the changelog are compressed where gzip is there to do it (Debian's policy).
gz=$(command -v gzip >/dev/null && echo .gz || true)
expected=(
  usr/bin/kelvane-cli
  usr/share/bash-completion/completions/kelvane-cli
  usr/share/doc/kelvane/LICENSE
  usr/share/doc/kelvane/README.md
  usr/share/doc/kelvane/copyright
  "usr/share/doc/kelvane/changelog$gz"
  "usr/share/man/man1/kelvane-cli.1$gz"
)
sizes=(16 24 32 48 64 128 256)
if [ "$window" = 1 ]; then
  expected+=(usr/bin/kelvane "usr/share/man/man1/kelvane.1$gz"
             "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml"
             "usr/share/icons/hicolor/scalable/apps/$id.svg")
  for s in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${s}x${s}/apps/$id.png"); done
fi
# Exactly these files: nothing missing, nothing stray.
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort) ||
  fail "installed files differ from the expected layout (< expected, > installed)"
[ -x "$stage/usr/bin/kelvane-cli" ] || fail "kelvane-cli is not executable"

# The installed programs run from their new place and name the version and the licence.
out=$("$stage/usr/bin/kelvane-cli" --version)
[ "$(head -n1 <<<"$out")" = "kelvane-cli $version" ] || fail "kelvane-cli --version: $out"
grep -q "MIT" <<<"$out" || fail "kelvane-cli --version names no licence: $out"
grep -q "^MIT License" "$stage/usr/share/doc/kelvane/LICENSE" || fail "LICENSE is not the MIT licence"
grep -q "^License: MIT" "$stage/usr/share/doc/kelvane/copyright" || fail "copyright names no MIT licence"

man_text() { if [ -n "$gz" ]; then gzip -dc "$1$gz"; else cat "$1"; fi | sed 's/\\-/-/g'; }  # roff, hyphens unescaped
man_cli=$(man_text "$stage/usr/share/man/man1/kelvane-cli.1")
grep -q "^\.TH KELVANE-CLI 1 .*\"Kelvane $version\"" <<<"$man_cli" || fail "kelvane-cli.1 does not carry version $version"
# Every option kelvane-cli offers is documented and completed.
completion="$stage/usr/share/bash-completion/completions/kelvane-cli"
# Read once: `grep -q` stops at the first match, and under pipefail the writer of a pipe
# it stopped reading would fail the check at random.
bash -n "$completion" || fail "the completion script does not parse"
for command in "" optimize convert restore scan-textures info check compare; do
  # shellcheck disable=SC2086
  for option in $("$stage/usr/bin/kelvane-cli" $command --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
    [ "$option" = -h ] && continue
    grep -qF -- "$option" <<<"$man_cli" || fail "kelvane-cli.1 lacks $option"
    grep -qF -- "$option" "$completion" || fail "the completion lacks $option ($command)"
  done
  if [ -n "$command" ]; then
    grep -qw -- "$command" "$completion" || fail "the completion lacks the command $command"
    grep -q "^\.BI* \"*$command" <<<"$man_cli" || fail "kelvane-cli.1 lacks $command"
  fi
done

if [ "$window" = 1 ]; then
  # Answered before the toolkit starts: no display is needed.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$stage/usr/bin/kelvane" --version)
  [ "$(head -n1 <<<"$out")" = "kelvane $version" ] || fail "kelvane --version: $out"
  grep -q "MIT" <<<"$out" || fail "kelvane --version names no licence"
  env -u DISPLAY -u WAYLAND_DISPLAY "$stage/usr/bin/kelvane" --help | grep -q "^Usage: kelvane \[OPTIONS\] \[FOLDER\]" ||
    fail "kelvane --help"
  man_window=$(man_text "$stage/usr/share/man/man1/kelvane.1")
  grep -q "^\.TH KELVANE 1 .*\"Kelvane $version\"" <<<"$man_window" || fail "kelvane.1 version"
  grep -qF -- "--reset-settings" <<<"$man_window" || fail "kelvane.1 lacks --reset-settings"

  desktop="$stage/usr/share/applications/$id.desktop"
  grep -qx "Icon=$id" "$desktop" || fail "the desktop file names another icon"
  grep -qx "Exec=kelvane %f" "$desktop" || fail "the desktop file starts another program"
  metainfo="$stage/usr/share/metainfo/$id.metainfo.xml"
  grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id"
  grep -q "<project_license>MIT</project_license>" "$metainfo" || fail "metainfo licence"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
  # The metainfo's categories are the desktop entry's.
  desktop_categories=$(sed -n 's/^Categories=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
  meta_categories=$(sed -n 's|.*<category>\(.*\)</category>.*|\1|p' "$metainfo" | sort)
  [ "$desktop_categories" = "$meta_categories" ] || fail "categories differ: desktop '$desktop_categories', metainfo '$meta_categories'"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "desktop-file-validate"; fi
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --explain "$metainfo" >"$tmp/appstream.log" 2>&1 || { cat "$tmp/appstream.log"; fail "appstreamcli validate"; }
  fi
  # Each PNG is the size its folder says (width and height from the IHDR chunk).
  for s in "${sizes[@]}"; do
    png="$stage/usr/share/icons/hicolor/${s}x${s}/apps/$id.png"
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$w" = "$s" ] && [ "$h" = "$s" ] || fail "$png is ${w}x${h}"
  done
  cmp -s "$src/data/icons/kelvane.svg" "$stage/usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "svg icon"
fi
echo "installed layout OK (${#expected[@]} files)"
