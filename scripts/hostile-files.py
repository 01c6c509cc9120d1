#!/usr/bin/env python3
"""Writes the hostile files of the memory reproductions into a folder:

  pose-claims.nif    20 MB: a bhkPoseArray whose bone list claims 20 million entries
  pose-fits.nif      20 MB: the same list with as many entries as its bytes can hold
  strings.nif        20 MB: a header string table of 5.2 million empty strings
  benign.nif         20 MB: a node followed by 20 MB of extra bytes in an unknown block
  zeros.bin          SIZE (default 2 GiB) of zero bytes, sparse

  scripts/hostile-files.py DIR [ZERO-FILE-SIZE]
Measure with e.g. /usr/bin/time -v build/kelvane-cli info DIR/pose-claims.nif.
"""
import os
import struct
import sys

MB = 1 << 20


def short(s):
    b = s.encode() + b"\0"
    return struct.pack("<B", len(b)) + b


def sized(s):
    b = s.encode()
    return struct.pack("<I", len(b)) + b


def nif(blocks, strings=(), num_strings=None):
    """An old-edition file: `blocks` is a list of (type name, bytes)."""
    types = []
    for t, _ in blocks:
        if t not in types:
            types.append(t)
    out = b"Gamebryo File Format, Version 20.2.0.7\n"
    out += struct.pack("<IBII", 0x14020007, 1, 12, len(blocks))
    out += struct.pack("<I", 83) + short("hostile") + short("") + short("")
    out += struct.pack("<H", len(types)) + b"".join(sized(t) for t in types)
    out += b"".join(struct.pack("<H", types.index(t)) for t, _ in blocks)
    out += b"".join(struct.pack("<I", len(b)) for _, b in blocks)
    out += struct.pack("<II", len(strings) if num_strings is None else num_strings, 0)
    out += b"".join(sized(s) for s in strings)
    out += struct.pack("<I", 0)  # groups
    out += b"".join(b for _, b in blocks)
    out += struct.pack("<II", 1, 0)  # one root: block 0
    return out


def node():
    # NiNode at 20.2.0.7 stream 83: name (string index), extra data list, controller,
    # flags (uint32), transform, collision, children, effects.
    b = struct.pack("<iIi", -1, 0, -1) + struct.pack("<I", 14)
    b += struct.pack("<3f", 0, 0, 0) + struct.pack("<9f", 1, 0, 0, 0, 1, 0, 0, 0, 1) + struct.pack("<f", 1)
    b += struct.pack("<i", -1) + struct.pack("<I", 0) + struct.pack("<I", 0)
    return b


def main():
    out = sys.argv[1]
    zero_size = int(sys.argv[2]) if len(sys.argv) > 2 else 2 << 30
    os.makedirs(out, exist_ok=True)
    body = 20 * MB
    with open(os.path.join(out, "pose-claims.nif"), "wb") as f:
        f.write(nif([("bhkPoseArray", struct.pack("<I", 20_000_000) + bytes(body))]))
    with open(os.path.join(out, "pose-fits.nif"), "wb") as f:
        n = body // 4
        f.write(nif([("bhkPoseArray", struct.pack("<I", n) + struct.pack("<i", -1) * n + struct.pack("<I", 0))]))
    with open(os.path.join(out, "strings.nif"), "wb") as f:
        f.write(nif([("NiNode", node())], strings=[""] * (body // 4)))
    with open(os.path.join(out, "benign.nif"), "wb") as f:
        f.write(nif([("NiNode", node()), ("BSHostileFiller", bytes(body))]))
    with open(os.path.join(out, "zeros.bin"), "wb") as f:
        f.truncate(zero_size)


main()
