#!/usr/bin/env python3
"""Runs the local program on a small workbook whose rows all carry one number, and reads the
process's peak memory (VmHWM) before and after the calls that would answer with every row:
a search for that number, and the roster of the sheet, are refused with the answer's size
message, and cost about the read's own peak, not gigabytes. Also an answer just under the
limit, which is given. Then hostile sheets (tests/fixtures/hostile_workbooks.py): one link
target shared by many hyperlinks is held once; a call holds about twice the XML it reads;
calls at once stay within the reads' memory budget. Memory is read from the process, never
timed; the figures are printed.

Usage: memory_test.py LOCAL_PROGRAM [--sanitized] [-k NAME]
With --sanitized (the sanitizer build) memory is printed but not compared, as the
sanitizer's own bookkeeping dominates it; the answers are still checked.
"""
import json
import os
import shutil
import sys
import tempfile
import threading
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from instance_calls import Instance, exchange  # noqa: E402
from processes import PageStream, start_instance  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import hostile_workbooks  # noqa: E402

PROGRAM = ""
SANITIZED = False

MAIN = "テイマーとペルキア"
TOO_LARGE = {"error": "検索結果のサイズが上限を超えています。"}
BUSY = {"error": "ただいま混み合っています。しばらく待ってからもう一度お試しください。"}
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


# The reads' memory budget in the program (kReadBudgetBytes).
READ_BUDGET = 512 << 20


class HostileSheetMemory(unittest.TestCase):
    """Peaks of the program on hostile sheets, each in a fresh program: the peak after the
    first call, less the peak at the start, against what the call read."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="glimro-memory-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start(self, name, make):
        path = os.path.join(self.folder, name + ".xlsx")
        unpacked = make(path)
        print(f"\n  {name}: {os.path.getsize(path)} bytes packed, {mb(unpacked)} read unpacked",
              flush=True)
        p = Program(path, self.folder)
        self.addCleanup(lambda: p.proc.poll() is None and p.proc.kill())
        return p, unpacked, p.peak()

    def finish(self, p):
        code, err = p.stop()
        self.assertEqual(code, 0, err)
        self.assertNotIn("Sanitizer", err)

    def test_a_link_target_shared_by_many_hyperlinks_is_held_once(self):
        # One relationship target of 1 MB on 800 cells: held 800 times, it took 1.6 GB.
        p, _, started = self.start(
            "link", lambda path: hostile_workbooks.shared_link_target(path, 1_000_000, 800))
        status, body = p.call("getMetadata", {"sheetName": MAIN})
        self.assertEqual((status, json.loads(body)["characterCount"]), (200, 800))
        # Five cards that carry the link: the answer holds it a few times a card (within its
        # bound), the snapshot once.
        status, body = p.call("searchCharacters", list(range(1, 6)))
        self.assertEqual(status, 200, body[:200])
        cards = [c for g in json.loads(body)["groups"] for c in g["characters"]]
        self.assertEqual(len(cards), 5)
        self.assertTrue(all(f["link"].startswith("https://example.com/aaa") for c in cards
                            for f in c["fields"] if f["column"] == "D"))
        peak = p.peak()
        print(f"  peak memory: started {mb(started)}, after the calls {mb(peak)}", flush=True)
        if not SANITIZED:
            self.assertLess(peak - started, 64_000_000)
        self.finish(p)

    def test_a_call_holds_about_twice_what_it_reads_and_calls_at_once_the_budget(self):
        # 3,000,000 copies of one row (about 340 KB packed, 117 MB unpacked): a row held all
        # its stored cells, and one call peaked at 4.6 times the XML, eight at 3.9 GB.
        p, unpacked, started = self.start(
            "rows", lambda path: hostile_workbooks.repeated_row(path, 3_000_000))
        status, body = p.call("getMetadata", {"sheetName": MAIN})
        self.assertEqual((status, json.loads(body)["characterCount"]), (200, 3_000_000))
        one = p.peak()
        print(f"  peak memory: started {mb(started)}, after one call {mb(one)} "
              f"({(one - started) / unpacked:.2f} times what it read)", flush=True)
        if not SANITIZED:
            self.assertLess(one - started, 2.2 * unpacked)
        answers = []

        def call():
            answers.append(p.call("getMetadata", {"sheetName": MAIN}))

        threads = [threading.Thread(target=call) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # Each answers in full, or as busy when its room did not come in time.
        for status, body in answers:
            if status == 503:
                self.assertEqual(json.loads(body), BUSY)
            else:
                self.assertEqual((status, json.loads(body)["characterCount"]), (200, 3_000_000))
        self.assertEqual(len(answers), 8)
        eight = p.peak()
        print(f"  peak memory after eight calls at once: {mb(eight)} "
              f"(statuses {sorted(s for s, _ in answers)})", flush=True)
        if not SANITIZED:
            # The budget, and room for what the allocator keeps of freed blocks.
            self.assertLess(eight, READ_BUDGET + 256_000_000)
        self.finish(p)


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
