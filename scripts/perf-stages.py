#!/usr/bin/env python3
"""Shares of a `perf record -g` profile by stage of the optimize road and the allocator.

    perf script -i perf.data | scripts/perf-stages.py [WITHIN]

With WITHIN (a regular expression, say 'Road::Run' for the benchmark), only samples with a
frame matching it count, so a benchmark's set-up (reading the corpus) stays out.

Each sample goes to the innermost stage found on its call chain (the table's order decides
when two match one frame); the allocator share counts samples whose leaf is in malloc/free.
"""
import re
import sys
from collections import Counter

STAGES = [
    ("bounding spheres", r"BoundingSphereFromPoints|Miniball"),
    ("tangents", r"CalcTangent|TangentFrames"),
    ("partition rebuild", r"RebuildSkinPartitions|RebuildPartitionPlan|GatherInfluences|TriangulatePartitions"),
    ("skin clean-up", r"SkinModel::|CleanSkinning"),
    ("verify (reload, compare)", r"VerifySave|CaptureForVerify|CompareShape|CaptureShapes"),
    ("normals", r"CalcShapeNormals|SmoothNormals"),
    ("serialising", r"SaveToMemory|::Put\b|NiWriter|WritePacked"),
    ("conversion", r"ConvertForTarget|ConvertShape|RunCleanupPasses"),
    ("parsing", r"NifDocument::Load|NiReader|ReadPacked"),
    ("file write + rename", r"SafeSave|WriteFileAtomically|Placement|rename|fsync|__libc_write|\bwrite\b|openat|\bunlink\b|unlinkat"),
    ("reading", r"ReadMeshFile|__libc_read|\bread\b"),
    ("listing, logging", r"FileList|LogFile|Log"),
]
ALLOC = re.compile(r"^(malloc|free|_int_malloc|_int_free|malloc_consolidate|cfree|unlink_chunk|operator new|operator delete|_int_realloc|realloc|calloc|tcache|__libc_malloc|__libc_free|_int_free_merge_chunk|_int_free_create_chunk|_int_free_maybe_consolidate)")
compiled = [(n, re.compile(p)) for n, p in STAGES]
within = re.compile(sys.argv[1]) if len(sys.argv) > 1 else None
stages, total, alloc = Counter(), 0, 0


def flush(frames):
    global total, alloc
    if not frames:
        return
    if within and not any(within.search(f) for f in frames):
        return
    total += 1
    leaf = frames[0]
    if ALLOC.match(leaf):
        alloc += 1
    for f in frames:
        for name, rx in compiled:
            if rx.search(f):
                stages[name] += 1
                return
    stages["other (" + ("kernel" if leaf.startswith("[k]") or "kernel" in leaf else "user") + ")"] += 1


frames = []
for line in sys.stdin:
    if not line.strip():
        flush(frames)
        frames = []
        continue
    if line[0] not in " \t":
        flush(frames)
        frames = []
        continue
    parts = line.split(None, 1)
    if len(parts) < 2:
        continue
    sym = parts[1].rsplit(" (", 1)
    dso = sym[1] if len(sym) > 1 else ""
    name = re.sub(r"\+0x[0-9a-f]+$", "", sym[0].strip())
    if "kernel" in dso:
        name = "[k]" + name
    frames.append(name.strip())
flush(frames)
print(f"{total} samples; allocator (leaf in malloc/free) {100.0 * alloc / max(total, 1):.1f}%")
for name, n in stages.most_common():
    print(f"  {name:28s} {100.0 * n / total:5.1f}%")
