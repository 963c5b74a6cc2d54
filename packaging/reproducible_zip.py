#!/usr/bin/env python3
"""Writes a zip again so that the same files always give the same bytes: members in the
order of their names, each with the given time, the same attributes (a plain file that
everyone may read) and no extra fields, compressed with deflate at level 9.

Usage: reproducible_zip.py ZIP SOURCE_DATE_EPOCH
Runs on the build host (CPack's step after the zip is made), standard library only.
"""
import os
import sys
import time
import zipfile

# The earliest time that a zip member can hold.
ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)
PLAIN_FILE = 0o100644 << 16


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit():
        sys.exit("usage: reproducible_zip.py ZIP SOURCE_DATE_EPOCH")
    path, epoch = sys.argv[1], int(sys.argv[2])
    when = max(ZIP_EPOCH, tuple(time.gmtime(epoch))[:6])
    with zipfile.ZipFile(path) as z:
        members = [(info.filename, z.read(info)) for info in z.infolist() if not info.is_dir()]
    members.sort()
    temporary = path + ".tmp"
    with zipfile.ZipFile(temporary, "w") as out:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 3
            info.external_attr = PLAIN_FILE
            info.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(info, data, compresslevel=9)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
