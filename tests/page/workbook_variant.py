#!/usr/bin/env python3
"""Writes a variant of a test workbook for the browser tests, with openpyxl.

Usage: workbook_variant.py IN OUT [CHANGE...]
  device:OLD=NEW   every main-sheet owned device (column I) that reads OLD once trimmed
                   becomes NEW, so that the device OLD is gone
  cell:REF=VALUE   the main-sheet cell REF (such as G2) gets VALUE; a VALUE that starts
                   with "=" is written as a formula
  drop:SHEET=      the sheet SHEET is removed from the workbook
"""

import sys

import openpyxl

MAIN = "テイマーとペルキア"


def rename_device(sheet, old, new):
    renamed = 0
    for (cell,) in sheet.iter_rows(min_row=2, min_col=9, max_col=9):
        if isinstance(cell.value, str) and cell.value.strip() == old:
            cell.value = new
            renamed += 1
    if renamed == 0:
        sys.exit(f"no device {old!r} in the main sheet")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    source, target, changes = argv[1], argv[2], argv[3:]
    book = openpyxl.load_workbook(source)
    sheet = book[MAIN]
    for change in changes:
        kind, _, rest = change.partition(":")
        key, sep, value = rest.partition("=")
        if not sep:
            sys.exit(f"bad change {change!r}")
        if kind == "device":
            rename_device(sheet, key, value)
        elif kind == "cell":
            sheet[key] = value
        elif kind == "drop":
            del book[key]
        else:
            sys.exit(f"bad change {change!r}")
    book.save(target)


if __name__ == "__main__":
    main(sys.argv)
