#!/usr/bin/env python3
"""The stop while a call never ends (a loader that ignores its context, as a worker stuck in
a loop): the program ends whatever the call does, its session file removed, and a second
interrupt during the stop ends it at once. Loopback only; every wait is bounded, and no
assertion is on time: a stop that waits for the call never ends at all.

Usage: stuck_call_test.py STUCK_CALL_PROGRAM [-k NAME]
"""
import os
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from instance_calls import Instance, exchange  # noqa: E402
from processes import UNDER_WINE, end_instance, start_in_scratch, wait_until  # noqa: E402

PROGRAM = ""
# Far more than the stop's graceful part and its bounded unwinding, even under Wine.
STOP_LIMIT = 60.0
DEADLINE = 120.0 if UNDER_WINE else 60.0
NORMAL, INTERRUPTED = 0, 130


class StuckCallTest(unittest.TestCase):
    def setUp(self):
        self.folder, self.workbook, self.session, self.proc, url = start_in_scratch(
            self, PROGRAM, "glimro-stuck-", "unused.xlsx", DEADLINE)
        self.instance = Instance(url)

    def end(self):
        end_instance(self.proc)

    def stuck_call(self):
        """A getMetadata call that is inside the loader, which never returns."""
        s = self.instance.connect(DEADLINE)
        self.addCleanup(s.close)
        s.sendall(self.instance.post_bytes("getMetadata"))
        wait_until(lambda: os.path.exists(self.workbook + ".started"), "the call", DEADLINE)

    def quit(self):
        status, _, body = exchange(self.instance, self.instance.post_bytes("quit", {}), DEADLINE)
        self.assertEqual(status, 200, body)

    def stopping(self):
        """Waits until the stop has begun: the server takes no more connections."""
        def refused():
            with socket.socket() as s:
                s.settimeout(5)
                return s.connect_ex(("127.0.0.1", self.instance.port)) != 0
        wait_until(refused, "the stop", DEADLINE)

    def assert_ended(self, want, what):
        try:
            code = self.proc.wait(STOP_LIMIT)
        except Exception:  # noqa: BLE001
            self.fail(f"{what}: still running {STOP_LIMIT} s later, held by the stuck call")
        self.assertEqual(code, want, f"{what}: " + self.proc.stderr.read().decode(errors="replace"))
        self.assertFalse(os.path.exists(self.session), f"{what}: session file left behind")

    def test_quit_ends_the_program_whatever_the_call_does(self):
        self.stuck_call()
        self.quit()
        self.assert_ended(NORMAL, "quit")

    @unittest.skipIf(UNDER_WINE, "the signals are POSIX's; Windows's events are unit-tested")
    def test_interrupts(self):
        cases = [
            ("SIGTERM alone stops as quit does", [], [signal.SIGTERM], NORMAL),
            ("SIGTERM during a stop that quit began ends at once", ["quit"], [signal.SIGTERM],
             INTERRUPTED),
            ("a second Ctrl+C ends at once", [], [signal.SIGINT, signal.SIGINT], INTERRUPTED),
        ]
        for i, (name, before, signals, want) in enumerate(cases):
            with self.subTest(name):
                if i > 0:
                    self.end()
                    os.remove(self.workbook + ".started")
                    self.setUp()
                self.stuck_call()
                if "quit" in before:
                    self.quit()
                    self.stopping()
                for n, sig in enumerate(signals):
                    self.proc.send_signal(sig)
                    if n == 0 and len(signals) > 1:
                        self.stopping()
                self.assert_ended(want, name)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
