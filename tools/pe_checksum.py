#!/usr/bin/env python3
"""Writes the PE checksum into an image whose linker left it 0 or wrong: the system
checks the checksum of a kernel-mode driver before it loads it."""
import struct
import sys


def checksum(data, field):
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for offset in range(0, len(padded), 2):
        if field <= offset < field + 4:
            continue
        total += struct.unpack_from("<H", padded, offset)[0]
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if len(data) < 0x40 or data[:2] != b"MZ":
        sys.exit(f"{path}: not an MZ image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 0x5C > len(data) or data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: no PE header")
    field = pe + 24 + 64  # optional header, CheckSum
    wanted = checksum(bytes(data), field)
    if struct.unpack_from("<I", data, field)[0] != wanted:
        struct.pack_into("<I", data, field, wanted)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: pe_checksum.py <image>")
    main(sys.argv[1])
