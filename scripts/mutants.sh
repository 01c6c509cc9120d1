#!/usr/bin/env bash
# Mutation check of the readers, the writers and the converter: each mutant below is a
# small source edit of the kind a rewrite of a hot reader or writer can make (two byte
# slots swapped in both directions, a component negated, a count off by one, fields in the
# wrong order). Each is applied in turn to a scratch copy of this tree, built, and run
# against the test suite and against verification in a user's run (`optimize` over a copy
# of the corpus, old-edition files to the Special Edition and back), and the table says
# which of the two killed it. Not part of CI; run it after touching the readers and writers.
#
#   scripts/mutants.sh [NAME...]     # all mutants, or the named ones
#
# KELVANE_MUTANTS_DIR (default /tmp/kelvane-mutants) holds the scratch tree and its build,
# reused by the next run; KELVANE_CORPUS (default ../shared/corpus) the meshes. The corpus
# is copied, never written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${KELVANE_MUTANTS_DIR:-/tmp/kelvane-mutants}
corpus=$(realpath "${KELVANE_CORPUS:-$root/../shared/corpus}")
src=$work/src build=$work/build runs=$work/runs
mkdir -p "$work"

# name | file | description, then the edits as "- old line" / "+ new line" pairs: each old
# line is found (exactly, leading spaces aside) in the file as it is before any edit of
# the mutant, so two lines can trade places.
mutants=$(cat <<'EOF'
@ bitangent-yz|lib/nif/Shapes.cpp|bitangent y and z byte slots swapped in DecodeVertex and EncodeVertex
- v.bitangentY = p[3];
+ v.bitangentZ = p[3];
- v.bitangentZ = p[3];
+ v.bitangentY = p[3];
- p[3] = v.bitangentY;
+ p[3] = v.bitangentZ;
- p[3] = v.bitangentZ;
+ p[3] = v.bitangentY;
@ tangent-xy|lib/nif/Shapes.cpp|tangent x and y bytes swapped in DecodeVertex and EncodeVertex
- std::memcpy(v.tangent.data(), p, 3);
+ v.tangent = {p[1], p[0], p[2]};
- std::memcpy(p, v.tangent.data(), 3);
+ p[0] = v.tangent[1], p[1] = v.tangent[0], p[2] = v.tangent[2];
@ normal-xz|lib/nif/Shapes.cpp|normal x and z bytes swapped in DecodeVertex and EncodeVertex
- std::memcpy(v.normal.data(), p, 3);
+ v.normal = {p[2], p[1], p[0]};
- std::memcpy(p, v.normal.data(), 3);
+ p[0] = v.normal[2], p[1] = v.normal[1], p[2] = v.normal[0];
@ bitangent-x-negated|lib/nif/Shapes.cpp|bitangent x negated in DecodeVertex and EncodeVertex (full positions)
- std::memcpy(&v.bitangentX, p + 12, 4);
+ std::memcpy(&v.bitangentX, p + 12, 4), v.bitangentX = -v.bitangentX;
- std::memcpy(p + 12, &v.bitangentX, 4);
+ const float negated = -v.bitangentX; std::memcpy(p + 12, &negated, 4);
@ uv-swapped|lib/nif/Shapes.cpp|u and v half floats swapped in DecodeVertex and EncodeVertex
- v.uv = {LoadHalf(p), LoadHalf(p + 2)};
+ v.uv = {LoadHalf(p + 2), LoadHalf(p)};
- StoreHalf(p, v.uv.x);
+ StoreHalf(p, v.uv.y);
- StoreHalf(p + 2, v.uv.y);
+ StoreHalf(p + 2, v.uv.x);
@ bone-indices-swapped|lib/nif/Shapes.cpp|first two bone indices swapped in DecodeVertex and EncodeVertex
- std::memcpy(v.boneIndices.data(), p + 8, 4);
+ v.boneIndices = {p[9], p[8], p[10], p[11]};
- std::memcpy(p + 8, v.boneIndices.data(), 4);
+ p[8] = v.boneIndices[1], p[9] = v.boneIndices[0], p[10] = v.boneIndices[2], p[11] = v.boneIndices[3];
@ legacy-frames-order|lib/nif/Geometry.h|legacy tangent and bitangent lists read and written in each other's place
- io.Array(numVertices, tangents);
+ io.Array(numVertices, bitangents);
- io.Array(numVertices, bitangents);
+ io.Array(numVertices, tangents);
@ partition-count-short|lib/nif/Skin.cpp|the partition's vertex buffer read one record short
- numVertices = dataSize / vertexSize;
+ numVertices = dataSize / vertexSize - 1;
@ convert-bitangent-x-negated|lib/optimize/TangentTransfer.cpp|the conversion stores the bitangent's x negated
- v.bitangentX = b.x;
+ v.bitangentX = -b.x;
@ convert-frames-short|lib/optimize/TangentTransfer.cpp|the conversion carries every frame but the last
- for (size_t i = 0; i < n; ++i) {
+ for (size_t i = 0; i + 1 < n; ++i) {
@ backward-frames-swapped|lib/optimize/TangentTransfer.cpp|the backward conversion stores tangents as bitangents and back
- data.tangents = frames.tangents;
+ data.tangents = frames.bitangents;
- data.bitangents = frames.bitangents;
+ data.bitangents = frames.tangents;
EOF
)

# Applies mutant $1's edits to the scratch tree; fails when an old line is not found.
apply_mutant() {
  printf '%s\n' "$mutants" | python3 -c '
import sys
name, src = sys.argv[1], sys.argv[2]
lines = sys.stdin.read().splitlines()
edits, path, current = [], None, None
for line in lines:
    if line.startswith("@ "):
        fields = line[2:].split("|")
        current = fields[0].strip()
        if current == name: path = fields[1]
    elif current == name and line[:2] in ("- ", "+ "):
        if line[0] == "-": edits.append([line[2:], None])
        else: edits[-1][1] = line[2:]
if path is None: sys.exit("no mutant " + name)
full = src + "/" + path
text = open(full).read()
taken, spans = [], []
for old, new in edits:
    at = 0
    while True:
        at = text.find(old, at)
        if at < 0: sys.exit("%s: not found in %s: %s" % (name, path, old))
        if all(at + len(old) <= a or at >= b for a, b in taken): break
        at += 1
    taken.append((at, at + len(old)))
    spans.append((at, at + len(old), new))
for a, b, new in sorted(spans, reverse=True): text = text[:a] + new + text[b:]
open(full, "w").write(text)
' "$1" "$src"
}

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(printf '%s\n' "$mutants" | sed -n 's/^@ \([^|]*\)|.*/\1/p')
fi

# The scratch tree: this tree's files as they are now (committed or not), stamped with
# the current time so that nothing a former run built from other sources is kept.
mkdir -p "$src"
(cd "$root" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | (cd "$src" && tar -xmf -)
pristine=$work/pristine
rm -rf "$pristine" && mkdir -p "$pristine" && cp -a "$src/lib" "$pristine/"
# The file the last mutant edited, put back before the next (copied anew, so that its
# time is later than the objects built from the mutant).
edited=
restore() {
  if [ -n "$edited" ]; then
    cp "$pristine/$edited" "$src/$edited"
    edited=
  fi
}
mutant_file() { printf '%s\n' "$mutants" | sed -n "s/^@ $1|\([^|]*\)|.*/\1/p"; }
export CCACHE_DIR=${CCACHE_DIR:-/work/.ccache}
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g0" -DKELVANE_BENCH=OFF \
  -DKELVANE_GUI=OFF "${launcher[@]}" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }

build_tree() { nice cmake --build "$build" -j 8 --target kelvane_tests kelvane-cli > "$work/build.log" 2>&1; }

# The failing tests of the suite, one per line.
suite_failures() {
  (cd "$build" && KELVANE_CORPUS="$corpus" nice ./kelvane_tests --gtest_brief=1 2>&1 || true) |
    sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\).*/\1/p' | sort -u
}

# A user's run over a copy of the corpus: `optimize` with target $1 (and the options that
# follow); prints the number of files verification refused, then the field it named most.
refused() {
  local run=$runs/$1${2:-}
  rm -rf "$run" && mkdir -p "$run"
  cp -r "$corpus/le" "$corpus/sse" "$corpus/other" "$run/"
  (cd "$run" && nice "$build/kelvane-cli" optimize --target "$1" ${2:+"$2"} --jobs 4 --no-sync -q \
    --log "$run/log.txt" --output "$run/out" le sse other > /dev/null 2>&1 || true)
  local count field
  count=$(grep -c "Verification failed" "$run/log.txt" || true)
  field=$(sed -n "s/.*Verification failed: \(shape '[^']*' \)\{0,1\}\(.*\)\. File not saved.*/\2/p" "$run/log.txt" |
    sort | uniq -c | sort -rn | head -1 | sed 's/^ *[0-9]* //')
  printf '%s|%s\n' "$count" "$field"
}

echo "building the scratch tree in $work ..." >&2
build_tree || { tail -30 "$work/build.log"; exit 1; }
mapfile -t baseline < <(suite_failures)
base_sse=$(refused sse | cut -d'|' -f1) base_le=$(refused le | cut -d'|' -f1)
base_smooth=$(refused sse --smooth-normals | cut -d'|' -f1)
echo "unmutated: ${#baseline[@]} failing tests; verification refused $base_sse (to sse), $base_le (to le)" \
  "and $base_smooth (to sse, smoothed) files" >&2

oracle=ShapeProperties.TheGamesFilesShowARightReading
printf '\n%-27s %-10s %-6s %-4s %-24s %-4s %-24s %-4s %s\n' mutant suite oracle →sse "field named most" →le \
  "field named most" →ss "field named most"
for name in "${names[@]}"; do
  restore
  edited=$(mutant_file "$name")
  if ! apply_mutant "$name"; then
    printf '%-28s %s\n' "$name" "(edit not applicable)"
    continue
  fi
  if ! build_tree; then
    printf '%-28s %s\n' "$name" "(does not build)"
    continue
  fi
  mapfile -t failed < <(suite_failures)
  new=()
  for t in "${failed[@]}"; do
    [[ " ${baseline[*]} " == *" $t "* ]] || new+=("$t")
  done
  IFS='|' read -r to_sse field_sse < <(refused sse)
  IFS='|' read -r to_le field_le < <(refused le)
  IFS='|' read -r to_smooth field_smooth < <(refused sse --smooth-normals)
  suite="survived"
  [ ${#new[@]} -gt 0 ] && suite="killed(${#new[@]})"
  hit=no
  [[ " ${new[*]} " == *" $oracle "* ]] && hit=yes
  printf '%-27s %-10s %-6s %-4s %-24s %-4s %-24s %-4s %s\n' "$name" "$suite" "$hit" "$((to_sse - base_sse))" \
    "${field_sse:--}" "$((to_le - base_le))" "${field_le:--}" "$((to_smooth - base_smooth))" "${field_smooth:--}"
done
restore
printf '\nsuite: killed (N tests failing that pass unmutated) or survived; oracle: whether the corpus\n'
printf 'property test (%s) is among them; →sse, →le, →ss: files verification\n' "$oracle"
printf 'refused beyond the unmutated run in a user'"'"'s run to the Special Edition (the old-edition files\n'
printf 'converted), to the old edition (the Special Edition files converted) and to the Special Edition with\n'
printf '%s, with the field the log named most.\n' "--smooth-normals"
