#!/usr/bin/env bash
# Unpacks Debian source packages into a folder, for the Windows builds of libraries Debian
# does not ship built for MinGW:
#   scripts/fetch-debian-source.sh DIR PACKAGE...
# The sources come from a deb-src entry for the archive and suite the machine already uses,
# added (as /etc/apt/sources.list.d/kelvane-src.sources) when the machine has none.
set -euo pipefail
dir=$1; shift
fetch() {
  (cd "$dir" && apt-get source -qq "$@" >"$dir/source.log" 2>&1)
}
fetch "$@" && exit 0
list=/etc/apt/sources.list.d/kelvane-src.sources
if [ ! -f "$list" ]; then
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  uri=$(grep -hm1 -E '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
        grep -o 'https\?://[^ ]*debian/\?' | head -n1 || true)
  uri=${uri:-http://deb.debian.org/debian}
  echo "Adding $list (deb-src $uri $suite main)"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$suite" > "$list"
fi
apt-get update -qq
fetch "$@" || { cat "$dir/source.log"; exit 1; }
