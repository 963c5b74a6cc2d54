#!/usr/bin/env python3
"""The stop of the local program while a client holds a large answer unread: the program
asked to quit must end within its bounded stop, session file removed, whatever the peer
does with the socket. On loopback only; every wait is bounded.

Usage: stop_process_test.py LOCAL_PROGRAM [-k NAME]
"""
import os
import socket
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from instance_calls import Instance, exchange  # noqa: E402
from processes import UNDER_WINE, start_in_scratch  # noqa: E402

PROGRAM = ""
# The stop waits 3 s for calls in progress, then closes what is left; this is far more
# than that, even under Wine, and a program that waits on its peer never meets it.
STOP_LIMIT = 30.0
DEADLINE = 120.0 if UNDER_WINE else 60.0
MAIN = "テイマーとペルキア"
SINGLE = "ペルキア単体"
# One description of 1 MB, asked ten times: an answer of about 10 MB, far more than the
# socket buffers of both ends hold, and within the answer size the program gives.
CELL_BYTES = 1_000_000
ASKED = 10

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def sheet_xml(rows):
    out = []
    for r, row in enumerate(rows, start=1):
        cells = []
        for col, value in zip("ABCDEFGHI", row):
            if value is None:
                continue
            if isinstance(value, int):
                cells.append(f'<c r="{col}{r}"><v>{value}</v></c>')
            else:
                cells.append(f'<c r="{col}{r}" t="inlineStr"><is><t>{value}</t></is></c>')
        out.append(f'<row r="{r}">{"".join(cells)}</row>')
    return (f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{NS}"><sheetData>'
            + "".join(out) + "</sheetData></worksheet>")


def write_workbook(path):
    """A workbook whose one character has a description far larger than a spreadsheet
    library writes (they stop at 32,767 characters), as the published sheet may hold."""
    head = ["番号", "名前", "メモ", "画像", "属性", "性別", "タイプ", "説明", "所持デバイス"]
    big = [1, "大きい", None, None, "炎", "男", "剣士", "x" * CELL_BYTES, "スマホ"]
    members = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats'
            '.org/package/2006/content-types"><Default Extension="rels" ContentType="application'
            '/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType'
            '="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>',
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
            'openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="'
            f'{RELS}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml":
            f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{NS}" xmlns:r="{RELS}">'
            f'<sheets><sheet name="{MAIN}" sheetId="1" r:id="r1"/><sheet name="{SINGLE}" '
            'sheetId="2" r:id="r2"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
            f'openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="{RELS}'
            f'/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="r2" Type="{RELS}'
            '/worksheet" Target="worksheets/sheet2.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": sheet_xml([head, big]),
        "xl/worksheets/sheet2.xml": sheet_xml([head[:8]]),
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in members.items():
            z.writestr(name, text.encode())


class StopTest(unittest.TestCase):
    def setUp(self):
        self.folder, self.workbook, self.session, self.proc, url = start_in_scratch(
            self, PROGRAM, "glimro-stop-", "large-cell.xlsx", DEADLINE, write=write_workbook)
        self.instance = Instance(url)

    def slow_reader(self):
        """A connection that asks for the large answer, reads 1 KB of it and then no more."""
        s = socket.socket()
        self.addCleanup(s.close)
        # A small receive window, so that the program's send stalls soon.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(DEADLINE)
        s.connect(("127.0.0.1", self.instance.port))
        s.sendall(self.instance.post_bytes("searchCharacters", {"argument": {
            "sheetName": MAIN, "gender": "", "device": "", "inputs": ["1"] * ASKED}}))
        got = b""
        while len(got) < 1024:
            chunk = s.recv(1024 - len(got))
            self.assertTrue(chunk, f"closed after {got!r}")
            got += chunk
        self.assertTrue(got.startswith(b"HTTP/1.1 200 OK\r\n"), got)
        return s

    def test_quit_ends_the_program_while_a_client_reads_nothing(self):
        self.slow_reader()
        status, _, body = exchange(self.instance, self.instance.post_bytes("quit", {}), DEADLINE)
        self.assertEqual(status, 200, body)
        try:
            code = self.proc.wait(STOP_LIMIT)
        except Exception:  # noqa: BLE001
            self.fail(f"still running {STOP_LIMIT} s after quit, while a client reads nothing")
        self.assertEqual(code, 0, self.proc.stderr.read().decode(errors="replace"))
        self.assertFalse(os.path.exists(self.session), "session file left behind")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
