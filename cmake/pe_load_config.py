#!/usr/bin/env python3
"""Points the load-configuration entry of a linked Windows program at its _load_config_used.

GNU ld (binutils 2.40) links the structure that app/resources/load_config.cc defines but
leaves the optional header's load-configuration entry empty, so the loader would never read
it. This finds the structure's address in the link map, checks that the bytes there are the
structure (its size and the dependent-load flags it sets), fills the entry in and writes the
header checksum again. A program that already has the entry is left as it is.

Usage: pe_load_config.py PROGRAM.exe LINK.map
Runs on the build host, with the standard library only.
"""
import os
import re
import struct
import sys

SYMBOL = "_load_config_used"
LOAD_CONFIG_ENTRY = 10
# IMAGE_LOAD_CONFIG_DIRECTORY64 up to SEHandlerCount, and where DependentLoadFlags sits.
LOAD_CONFIG_SIZE = 0x70
DEPENDENT_LOAD_FLAGS_AT = 0x4E
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
PE32_PLUS = 0x20B


def fail(message):
    sys.exit(f"pe_load_config.py: {message}")


def symbol_address(map_text):
    found = re.findall(r"^\s+0x([0-9a-fA-F]+)\s+" + SYMBOL + r"\s*$", map_text, re.M)
    if len(found) != 1:
        fail(f"expected one {SYMBOL} in the link map, found {len(found)}")
    return int(found[0], 16)


def checksum(image, checksum_at):
    """The PE header checksum: 16-bit words summed with their carries, the checksum field
    counted as zero, plus the file's length."""
    data = bytes(image[:checksum_at]) + b"\0\0\0\0" + bytes(image[checksum_at + 4:])
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(image)


def main():
    if len(sys.argv) != 3:
        fail("usage: pe_load_config.py PROGRAM.exe LINK.map")
    program, link_map = sys.argv[1:]
    with open(link_map, encoding="utf-8", errors="replace") as f:
        address = symbol_address(f.read())
    with open(program, "rb") as f:
        image = bytearray(f.read())

    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail(f"{program} is not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != PE32_PLUS:
        fail(f"{program} is not a 64-bit image")
    image_base = struct.unpack_from("<Q", image, optional + 24)[0]
    checksum_at = optional + 64
    directories = struct.unpack_from("<I", image, optional + 108)[0]
    if directories <= LOAD_CONFIG_ENTRY:
        fail(f"{program} has only {directories} data directories")
    entry_at = optional + 112 + 8 * LOAD_CONFIG_ENTRY
    if struct.unpack_from("<II", image, entry_at) != (0, 0):
        return

    rva = address - image_base
    offset = None
    table = optional + optional_size
    for i in range(sections):
        size, virtual, raw_size, raw = struct.unpack_from("<8xIIII", image, table + 40 * i)
        if virtual <= rva and rva + LOAD_CONFIG_SIZE <= virtual + min(size, raw_size):
            offset = raw + rva - virtual
    if offset is None:
        fail(f"{SYMBOL} (RVA {rva:#x}) lies in no section's file data")
    size = struct.unpack_from("<I", image, offset)[0]
    flags = struct.unpack_from("<H", image, offset + DEPENDENT_LOAD_FLAGS_AT)[0]
    if size != LOAD_CONFIG_SIZE or flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
        fail(f"the bytes at {SYMBOL} are not the load configuration (size {size:#x}, "
             f"dependent-load flags {flags:#x})")

    struct.pack_into("<II", image, entry_at, rva, LOAD_CONFIG_SIZE)
    struct.pack_into("<I", image, checksum_at, checksum(image, checksum_at))
    with open(program + ".tmp", "wb") as f:
        f.write(image)
    os.replace(program + ".tmp", program)


if __name__ == "__main__":
    main()
