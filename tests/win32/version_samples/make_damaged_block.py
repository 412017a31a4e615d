#!/usr/bin/env python3
"""Writes a version block whose fixed information is sound (version 9.8.7.6) and whose
string table for the user's language is damaged: its first string claims a length far
past the end of the block, so nothing after it can be found where it says.

Usage: make_damaged_block.py <output file>
"""
import struct
import sys


def entry(key, value=b"", text=False, value_length=None, children=(), length=None):
    head_key = key.encode("utf-16-le") + b"\0\0"
    body = head_key
    while (6 + len(body)) % 4:
        body += b"\0"
    body += value
    for child in children:
        while (6 + len(body)) % 4:
            body += b"\0"
        body += child
    if value_length is None:
        value_length = len(value) // 2 if text else len(value)
    total = 6 + len(body) if length is None else length
    return struct.pack("<HHH", total, value_length, 1 if text else 0) + body


def text(key, value, **kw):
    return entry(key, (value + "\0").encode("utf-16-le"), text=True, **kw)


fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, 0x00090008, 0x00070006,
                    0x00090008, 0x00070006, 0x3F, 0, 0x40004, 1, 0, 0, 0)
table = entry("080404B0", text=True, children=[
    text("CompanyName", "Ondramis Damaged", length=0x7FF0),
    text("FileDescription", "Damaged sample"),
])
strings = entry("StringFileInfo", text=True, children=[table])
block = entry("VS_VERSION_INFO", fixed, children=[strings])

with open(sys.argv[1], "wb") as out:
    out.write(block)
