#!/usr/bin/env bash
# The Windows programs under Wine: scripts/test-windows.sh WIN_BUILD_DIR LINUX_BUILD_DIR
# Runs the Windows test suite, then kelvane-cli.exe over the whole corpus (info, check,
# convert both ways, optimize a copy) next to the Linux kelvane-cli, and compares every
# output byte for byte; when kelvane.exe was built, starts the window on Xvfb and keeps a
# screenshot in WIN_BUILD_DIR/artifacts/kelvane-window-wine.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=${1:-build-win}
linux=${2:-build-test}
[[ $win = /* ]] || win="$root/$win"
[[ $linux = /* ]] || linux="$root/$linux"
corpus=${KELVANE_CORPUS:-$root/../shared/corpus}
[ -x "$linux/kelvane-cli" ] || { echo "no Linux kelvane-cli in $linux"; exit 1; }
[ -f "$win/kelvane-cli.exe" ] || { echo "no kelvane-cli.exe in $win"; exit 1; }

# A fresh Wine prefix in the build folder, and no Wine chatter on the outputs.
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
start=$(date +%s)
wineboot -i > "$win/wineboot.log" 2>&1 || { cat "$win/wineboot.log"; exit 1; }
echo "(Wine prefix made in $(( $(date +%s) - start )) s)"

echo "== Windows test suite under Wine"
(cd "$win" && wine kelvane_tests.exe --gtest_brief=1) 2>&1 | tr -d '\r' | tee "$win/wine-tests.log" | tail -n 15
grep -q '^\[  PASSED  \]' "$win/wine-tests.log" && ! grep -q '^\[  FAILED  \]' "$win/wine-tests.log" ||
  { echo "the Windows test suite failed under Wine"; exit 1; }

echo "== console under Wine"
# The tests that need a console of their own, in a terminal (tmux), as a user's console is.
rm -f "$win/console-tests.log" "$win/console-tests.exit"
session="kelvane-console-$$"
tmux new-session -d -s "$session" -x 200 -y 50 \
  "cd '$win' && wine kelvane_tests.exe --gtest_filter='Platform.Console*' > console-tests.log 2>&1; echo \$? > console-tests.exit"
for _ in $(seq 600); do [ -s "$win/console-tests.exit" ] && break; sleep 0.1; done
tmux kill-session -t "$session" 2>/dev/null || true
tr -d '\r' < "$win/console-tests.log" | grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|Failure|Which is|Skipped' || true
[ "$(cat "$win/console-tests.exit" 2>/dev/null)" = 0 ] && ! grep -q 'SKIPPED' "$win/console-tests.log" ||
  { echo "the console tests failed or did not run under Wine"; tr -d '\r' < "$win/console-tests.log" | tail -n 20; exit 1; }

echo "== corpus under Wine against Linux"
work="$win/corpus-compare"
rm -rf "$work"
mkdir -p "$work"
if [ -d "$corpus/le" ]; then
  cp -r "$corpus" "$work/corpus"
else
  # Without the real meshes the comparison runs over the bundled samples, as old-edition files.
  echo "(no corpus at $corpus (set KELVANE_CORPUS): comparing over the bundled samples instead)"
  mkdir -p "$work/corpus/le"
  cp "$root"/samples/*.nif "$work/corpus/le/"
fi
chmod -R u+w "$work/corpus"  # the shared corpus has no write bits, and Windows refuses read-only files
rm -f "$work/corpus/README.md"
cd "$work"
mapfile -t files < <(cd "$work" && find corpus -type f | LC_ALL=C sort)
failures=0
differ() { echo "DIFFERS: $*"; failures=$((failures + 1)); }

# info and check print one line per file; Windows ends them with CR LF and names the file
# with its own separators.
for cmd in info check; do
  "$linux/kelvane-cli" "$cmd" "${files[@]}" > "linux-$cmd.txt" 2>&1 || true
  wine "$win/kelvane-cli.exe" "$cmd" "${files[@]}" 2>&1 | tr -d '\r' > "win-$cmd.txt" || true
  cmp -s "linux-$cmd.txt" "win-$cmd.txt" || { differ "$cmd output"; diff "linux-$cmd.txt" "win-$cmd.txt" | head -n 10; }
done

# convert both ways: every written mesh, and whether one was written at all.
mkdir -p out-linux out-win
n=0
for f in "${files[@]}"; do
  key=$(echo "$f" | tr '/' '_')
  for target in sse le; do
    "$linux/kelvane-cli" convert --target $target "$f" "out-linux/$target-$key" > /dev/null 2>&1 || true
    wine "$win/kelvane-cli.exe" convert --target $target "$f" "out-win/$target-$key" > /dev/null 2>&1 || true
    n=$((n + 1))
  done
done
diff -r out-linux out-win > convert.diff 2>&1 || { differ "convert outputs"; head -n 10 convert.diff; }
echo "convert: $n conversions, $(ls out-linux | wc -l) meshes written by Linux, $(ls out-win | wc -l) by Windows"

# optimize a copy of the whole corpus in place, with the log in the working directory.
for side in linux win; do
  mkdir -p "opt-$side" && cp -r corpus "opt-$side/meshes"
done
(cd opt-linux && "$linux/kelvane-cli" optimize meshes > stdout.txt 2> stderr.txt) || true
(cd opt-win && wine "$win/kelvane-cli.exe" optimize meshes > stdout.txt 2> stderr.txt) || true
diff -r opt-linux/meshes opt-win/meshes > optimize.diff 2>&1 || { differ "optimized meshes"; head -n 10 optimize.diff; }
# The log is compared byte for byte but for the separator in the names it lists and the
# byte-order mark a Windows log starts with.
head -c 3 opt-win/Kelvane.txt | cmp -s - <(printf '\xef\xbb\xbf') || differ "the Windows log has no byte-order mark"
# (Both sides with '/': the paths inside archives keep their backslashes on Linux too.)
tail -c +4 opt-win/Kelvane.txt | tr '\\' '/' > opt-win/Kelvane-slashes.txt
tr '\\' '/' < opt-linux/Kelvane.txt > opt-linux/Kelvane-slashes.txt
cmp -s opt-linux/Kelvane-slashes.txt opt-win/Kelvane-slashes.txt ||
  { differ "optimize log"; diff opt-linux/Kelvane-slashes.txt opt-win/Kelvane-slashes.txt | head -n 10; }
grep -q $'\r\n' opt-win/Kelvane.txt || differ "the Windows log has no CR LF line ends"
echo "optimize: $(grep -c '^Loading' opt-win/Kelvane.txt) files in the Windows log"

if [ "$failures" -gt 0 ]; then
  echo "$failures comparison(s) differ (outputs kept in $work)"
  exit 1
fi
echo "corpus: every Windows output is the same as the Linux one"

echo "== Ctrl-C under Wine"
# In a terminal of its own (tmux), as a user would press it: the run stops after the file in
# hand, closes its log and leaves every mesh whole.
rm -rf ctrl-c && mkdir -p ctrl-c/meshes
# Enough copies that the run is still going when the key comes (its log fills a group of
# saves at a time).
copies=$(( 200 / $(find corpus/le -type f | wc -l) + 1 ))
for i in $(seq "$copies"); do cp -r corpus/le "ctrl-c/meshes/copy$i"; done
total=$(find ctrl-c/meshes -type f | wc -l)
session="kelvane-ctrl-c-$$"
tmux new-session -d -s "$session" -x 200 -y 50 \
  "cd '$work/ctrl-c' && wine '$win/kelvane-cli.exe' optimize meshes --jobs 1 > stdout.txt 2> stderr.txt; echo \$? > exit.txt"
for _ in $(seq 600); do grep -q '^Loading' ctrl-c/Kelvane.txt 2>/dev/null && break; sleep 0.05; done
tmux send-keys -t "$session" C-c
for _ in $(seq 600); do [ -s ctrl-c/exit.txt ] && break; sleep 0.1; done
tmux kill-session -t "$session" 2>/dev/null || true
done_files=$(grep -c '^Loading' ctrl-c/Kelvane.txt || true)
[ "$(cat ctrl-c/exit.txt 2>/dev/null)" = 130 ] || differ "exit status after Ctrl-C: $(cat ctrl-c/exit.txt 2>/dev/null)"
tail -c 19 ctrl-c/Kelvane.txt | cmp -s - <(printf 'Program finished.\r\n') || differ "the log after Ctrl-C is not closed"
[ -z "$(find ctrl-c/meshes -name '.kelvane-save-*')" ] || differ "temporaries left after Ctrl-C"
[ "$done_files" -lt "$total" ] || differ "Ctrl-C came after the run had ended"
echo "Ctrl-C: stopped after $done_files of $total files, exit status $(cat ctrl-c/exit.txt 2>/dev/null)"
[ "$failures" -eq 0 ] || exit 1

echo "== package"
(cd "$win" && rm -f kelvane-*-win64.zip && cpack > cpack.log 2>&1) || { cat "$win/cpack.log"; exit 1; }
zip=$(ls "$win"/kelvane-*-win64.zip)
rm -rf "$work/unpacked" && mkdir -p "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
top="$work/unpacked/$(basename "$zip" .zip)"
want=(kelvane-cli.exe README.md)
[ -f "$win/kelvane.exe" ] && want+=(kelvane.exe)
[ -f "$root/LICENSE" ] && want+=(LICENSE.txt)
for f in "${want[@]}"; do [ -f "$top/$f" ] || { echo "$(basename "$zip") lacks $f"; exit 1; }; done
# The texts end their lines as Windows' editors expect.
for f in README.md LICENSE.txt; do
  [ -f "$top/$f" ] || continue
  [ "$(grep -c $'\r$' "$top/$f")" = "$(wc -l < "$top/$f")" ] || { echo "$f in $(basename "$zip") has lines without CR LF"; exit 1; }
done
# The unpacked program runs on its own: no runtime DLL is needed beside it.
(cd "$top" && wine kelvane-cli.exe --help > /dev/null) || { echo "kelvane-cli.exe from the package does not start"; exit 1; }
echo "$(basename "$zip"): ${want[*]}"

if [ -f "$win/kelvane.exe" ]; then
  echo "== window under Wine on Xvfb"
  bash "$root/scripts/wine-window-shot.sh" "$win"
fi
