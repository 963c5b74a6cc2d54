#!/usr/bin/env python3
"""Runs the local program on a small workbook whose rows all carry one number, and reads the
process's peak memory (VmHWM) before and after the calls that would answer with every row:
a search for that number, and the roster of the sheet, are refused with the answer's size
message, and cost about the read's own peak, not gigabytes. Also an answer just under the limit, which is given. Memory
is read from the process, never timed; the figures are printed.

Usage: memory_test.py LOCAL_PROGRAM [--sanitized] [-k NAME]
With --sanitized (the sanitizer build) memory is printed but not compared, as the
sanitizer's own bookkeeping dominates it; the answers are still checked.
"""
import json
import os
import shutil
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from instance_calls import Instance, exchange  # noqa: E402
from processes import PageStream, start_instance  # noqa: E402

PROGRAM = ""
SANITIZED = False

MAIN = "テイマーとペルキア"
TOO_LARGE = {"error": "検索結果のサイズが上限を超えています。"}
# The answer's bound in the program, and the size of one card of a row that holds only its
# number (E to L empty, labelled E列 … L列), as the program writes it.
MAX_ANSWER = 16 * 1024 * 1024
# The hostile workbook: a million rows that all carry 5 (about 5 MB packed, 40 MB unpacked).
HOSTILE_ROWS = 1_000_000
# Rows of 5 whose answer stays under the bound.
ALLOWED_ROWS = 40_000
# Reads made before the read's own peak is taken: the allocator keeps freed memory per worker
# thread, so the peak of reads alone settles only after several (at most eight workers).
SETTLING_READS = 8
# The most a call may add to the read's own peak: the answer (at most MAX_ANSWER, sent from
# where it was written) and room for the allocator; the unbounded program added 2.2 GB here.
MARGIN = 4 * MAX_ANSWER
DEADLINE = 300.0


def write_workbook(path, rows):
    """A minimal XLSX with the main sheet only, whose rows 2 … rows + 1 hold 5 in column A
    and nothing else; written by
    hand, as this is hostile input."""
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    members = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/'
            'vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/>'
            '</Relationships>',
        "xl/workbook.xml":
            f'<?xml version="1.0" encoding="UTF-8"?><workbook {ns} xmlns:r="{rel}"><sheets>'
            f'<sheet name="{MAIN}" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
            '</Relationships>',
        "xl/worksheets/sheet1.xml":
            f'<?xml version="1.0" encoding="UTF-8"?><worksheet {ns}><sheetData>'
            '<row r="1"><c r="A1" t="inlineStr"><is><t>番号</t></is></c></row>'
            + "".join(f'<row r="{r}"><c r="A{r}"><v>5</v></c></row>'
                      for r in range(2, rows + 2))
            + "</sheetData></worksheet>",
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, text in members.items():
            z.writestr(name, text.encode())


def peak_memory(pid):
    """The process's peak resident memory so far (VmHWM), in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


def mb(n):
    return f"{n / 1_000_000:.1f} MB"


class Program:
    """The local program on one workbook, with a page open; stopped by quit."""

    def __init__(self, workbook, folder):
        self.proc, url = start_instance(PROGRAM, workbook, os.path.join(folder, "session.json"),
                                        DEADLINE)
        self.instance = Instance(url)
        self.page = PageStream(url, timeout=DEADLINE)

    def call(self, method, argument):
        status, _, body = exchange(self.instance,
                                   self.instance.post_bytes(method, {"argument": argument}),
                                   DEADLINE)
        return status, body

    def peak(self):
        return peak_memory(self.proc.pid)

    def stop(self):
        exchange(self.instance, self.instance.post_bytes("quit", {}), 30)
        code = self.proc.wait(DEADLINE)
        err = self.proc.stderr.read().decode(errors="replace")
        self.proc.stderr.close()
        self.page.close()
        return code, err


class AnswerMemory(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="glimro-memory-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, rows):
        path = os.path.join(self.folder, f"fives-{rows}.xlsx")
        write_workbook(path, rows)
        print(f"\n  workbook of {rows} rows of 5: {os.path.getsize(path)} bytes", flush=True)
        p = Program(path, self.folder)
        self.addCleanup(lambda: p.proc.poll() is None and p.proc.kill())
        started = p.peak()
        # getMetadata reads the whole workbook and answers a few hundred bytes: its peak is
        # the read's own.
        for _ in range(1 if SANITIZED else SETTLING_READS):
            status, _ = p.call("getMetadata", {"sheetName": MAIN})
            self.assertEqual(status, 200)
        read = p.peak()
        print(f"  peak memory: started {mb(started)}, after the reads {mb(read)}", flush=True)
        return p, read

    def assertBounded(self, what, peak, read):
        print(f"  peak memory after {what}: {mb(peak)} (read's own {mb(read)})", flush=True)
        if not SANITIZED:
            self.assertLess(peak, read + MARGIN, what)

    def test_answer_of_a_million_cards_is_refused_within_bounded_memory(self):
        p, read = self.start(HOSTILE_ROWS)
        status, body = p.call("searchCharacters", [5])
        self.assertEqual((status, json.loads(body)), (502, TOO_LARGE))
        self.assertBounded("searchCharacters [5]", p.peak(), read)
        status, body = p.call("searchCharacters", [5] * 10)
        self.assertEqual((status, json.loads(body)), (502, TOO_LARGE))
        self.assertBounded("searchCharacters [5] × 10", p.peak(), read)
        # Ten dice of 5 faces: refused once a die shows 5; another roll is answered in full
        # and can hold no card. A roll is repeated until one is refused.
        refused = 0
        for _ in range(20):
            status, body = p.call("rollDice", 10)
            if status == 200:
                groups = json.loads(body)["groups"]
                self.assertEqual(sum(len(g["characters"]) for g in groups), 0, groups)
                continue
            self.assertEqual((status, json.loads(body)), (502, TOO_LARGE))
            refused += 1
            if refused == 2:
                break
        self.assertGreater(refused, 0)
        self.assertBounded("rollDice 10", p.peak(), read)
        # The roster of a million rows outgrows the bound as the search does.
        status, body = p.call("listCharacters", {"sheetName": MAIN})
        self.assertEqual((status, json.loads(body)), (502, TOO_LARGE))
        self.assertBounded("listCharacters", p.peak(), read)
        code, err = p.stop()
        self.assertEqual(code, 0, err)
        self.assertNotIn("Sanitizer", err)

    def test_answer_under_the_limit_is_given(self):
        p, read = self.start(ALLOWED_ROWS)
        status, body = p.call("searchCharacters", [5])
        self.assertEqual(status, 200)
        answer = json.loads(body)
        self.assertEqual(len(answer["groups"][0]["characters"]), ALLOWED_ROWS)
        print(f"  answer of {ALLOWED_ROWS} cards: {len(body)} bytes "
              f"(limit {MAX_ANSWER})", flush=True)
        self.assertLess(len(body), MAX_ANSWER)
        self.assertBounded(f"searchCharacters [5] of {ALLOWED_ROWS} rows", p.peak(), read)
        status, body = p.call("listCharacters", None)
        self.assertEqual(status, 200)
        entries = json.loads(body)["entries"]
        self.assertEqual(len(entries), ALLOWED_ROWS)
        self.assertEqual(entries[-1], {"id": 5, "position": 0, "name": "名称未設定"})
        print(f"  roster of {ALLOWED_ROWS} rows: {len(body)} bytes", flush=True)
        self.assertBounded(f"listCharacters of {ALLOWED_ROWS} rows", p.peak(), read)
        code, err = p.stop()
        self.assertEqual(code, 0, err)
        self.assertNotIn("Sanitizer", err)


def main():
    global PROGRAM, SANITIZED
    args = sys.argv[1:]
    if "--sanitized" in args:
        SANITIZED = True
        args.remove("--sanitized")
    PROGRAM = args[0]
    unittest.main(argv=[sys.argv[0]] + args[1:], verbosity=2)


if __name__ == "__main__":
    main()
