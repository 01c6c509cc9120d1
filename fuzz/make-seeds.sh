#!/usr/bin/env bash
# Fills BUILD_DIR/fuzz-seeds with the seed corpus: the shared real meshes (all three
# folders of $KELVANE_CORPUS, by default ../shared/corpus beside the repository; left out,
# with a note, where there are none), the inputs kept from earlier finds (fuzz/regressions)
# and the builder-made files written by kelvane_fuzz_seeds (built in BUILD_DIR); and the
# fuzzers' dictionary BUILD_DIR/nif.dict: the hand-written entries of fuzz/nif.dict and the
# registered block type names, from the registry itself.
# Usage: fuzz/make-seeds.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: fuzz/make-seeds.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${KELVANE_CORPUS:-$root/../shared/corpus}
seeds=$build/fuzz-seeds

rm -rf "$seeds"
mkdir -p "$seeds"
for kind in le sse other; do
    if [ ! -d "$corpus/$kind" ]; then
        echo "make-seeds: no corpus folder $corpus/$kind; seeding without it" >&2
        continue
    fi
    for f in "$corpus/$kind"/*; do
        [ -f "$f" ] && cp "$f" "$seeds/$kind-$(basename "$f")"
    done
done
for f in "$root"/fuzz/regressions/*; do
    [ -f "$f" ] && cp "$f" "$seeds/regression-$(basename "$f")"
done
"$build/kelvane_fuzz_seeds" "$seeds" "$build/nif-types.dict" >/dev/null
cat "$root/fuzz/nif.dict" "$build/nif-types.dict" >"$build/nif.dict"
echo "$(ls "$seeds" | wc -l) seed files in $seeds"

# The archive target's own seeds: small archives made by the writer, and the real archive
# of the previous game (62 KB; the corpus's other archives are too large to mutate well).
archive_seeds=$build/archive-seeds
rm -rf "$archive_seeds"
mkdir -p "$archive_seeds"
"$build/kelvane_archive_seeds" "$archive_seeds" >/dev/null
[ -f "$corpus/archives/other/oblivion-test.bsa" ] && cp "$corpus/archives/other/oblivion-test.bsa" "$archive_seeds/"
for f in "$root"/fuzz/regressions/*.bsa; do
    [ -f "$f" ] && cp "$f" "$archive_seeds/regression-$(basename "$f")"
done
echo "$(ls "$archive_seeds" | wc -l) archive seed files in $archive_seeds"

# The texture target's seeds: the small hand-made textures of fuzz/texture-seeds and the
# corpus textures of up to 100 KiB (larger ones only slow every mutation down).
tseeds=$build/fuzz-seeds-texture
rm -rf "$tseeds"
mkdir -p "$tseeds"
cp "$root"/fuzz/texture-seeds/* "$tseeds/"
if [ -d "$corpus/textures" ]; then
    find "$corpus/textures" -maxdepth 1 -type f \( -iname '*.dds' -o -iname '*.tga' \) -size -100k \
        -exec cp {} "$tseeds/" \;
fi
echo "$(ls "$tseeds" | wc -l) texture seed files in $tseeds"
