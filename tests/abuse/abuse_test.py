#!/usr/bin/env python3
"""Runs the local program as a process and treats it as a hostile client would, on loopback
only: request framing that tries to make the server keep unbounded input, a burst of calls
larger than the workers and their queue, a burst of calls whose clients give up at once, and
stops while calls are in flight. Each case asserts what the program does (answers, threads,
memory and CPU time used), never how fast.

Usage: abuse_test.py LOCAL_PROGRAM FIXTURES_DIR [--sanitized] [-k NAME]
With --sanitized (the sanitizer build) memory is not compared, as the sanitizer's own
bookkeeping dominates it; a sanitizer report on standard error fails the test.
"""
import os
import signal
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from instance_calls import (Instance, abandon, cpu_seconds, exchange, proc_status,  # noqa: E402
                            read_answer, wait_idle)
from processes import PageStream, start_instance  # noqa: E402

PROGRAM = ""
FIXTURES = ""
SANITIZED = False
# Known before the test classes are made, for the decorators above.
SANITIZED_RUN = "--sanitized" in sys.argv

BAD_REQUEST = "リクエストが正しくありません。".encode()
BUSY = "ただいま混み合っています。しばらく待ってからもう一度お試しください。".encode()
# Calls in a burst: more than the most workers (8) and their queue (32) on any machine.
BURST = 100
# Threads the program may have beyond those it has when idle (the one that runs the stop
# action after quit's answer).
EXTRA_THREADS = 2
# How long to wait for anything that is not itself the subject.
DEADLINE = 120.0


def workers_for_machine():
    return min(max(os.cpu_count() or 2, 2), 8)


def sanitizer_report(text):
    return any(mark in text for mark in ("AddressSanitizer", "LeakSanitizer", "runtime error:"))


class Program:
    """One instance of the local program on a workbook, stopped at the end."""

    def __init__(self, workbook):
        self.folder = tempfile.mkdtemp(prefix="glimro-abuse-")
        self.proc, url = start_instance(PROGRAM, os.path.join(FIXTURES, workbook),
                                        os.path.join(self.folder, "session.json"), DEADLINE)
        self.instance = Instance(url)
        self.pid = self.proc.pid
        # An open page, so that a slow run (under Wine) outlasts the program's launch window.
        self.page = PageStream(url, timeout=DEADLINE)

    def call(self, method="getMetadata"):
        return exchange(self.instance, self.instance.post_bytes(method), DEADLINE)

    def stop(self, send_quit=True):
        """Quits the program (unless told it is stopping already) and gives (exit status,
        standard error)."""
        if send_quit and self.proc.poll() is None:
            try:
                exchange(self.instance, self.instance.post_bytes("quit", {}), 10)
            except OSError:
                pass
        try:
            code = self.proc.wait(DEADLINE)
        except Exception:
            self.proc.kill()
            code = self.proc.wait()
        err = self.proc.stderr.read().decode(errors="replace")
        self.proc.stderr.close()
        self.page.close()
        return code, err


class Sampler:
    """Samples threads and resident memory of a process until stopped; keeps the peaks."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_threads = 0
        self.peak_rss = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            try:
                threads, rss = proc_status(self.pid)
            except OSError:
                return
            self.peak_threads = max(self.peak_threads, threads)
            self.peak_rss = max(self.peak_rss, rss)
            time.sleep(0.01)

    def stop(self):
        self.done.set()
        self.thread.join()


def concurrently(count, fn):
    """Runs fn(i) on count threads at once; gives their results in order."""
    results = [None] * count
    start = threading.Barrier(count)

    def run(i):
        try:
            start.wait(DEADLINE)
            results[i] = fn(i)
        except Exception as e:  # noqa: BLE001
            results[i] = e

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(DEADLINE)
    return results


class AbuseTest(unittest.TestCase):
    def setUp(self):
        self.program = None

    def tearDown(self):
        if self.program:
            code, err = self.program.stop()
            self.assertEqual(code, 0, err)
            self.assertFalse(sanitizer_report(err), err)

    def start(self, workbook):
        self.program = Program(workbook)
        return self.program

    def test_framing_cannot_make_the_server_keep_input(self):
        p = self.start("rows-1000.xlsx")
        inst = p.instance
        _, before = proc_status(p.pid)
        api = f"POST {inst.prefix}api/getMetadata HTTP/1.1\r\nHost: {inst.host}\r\n" \
              "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
        cases = [
            # Refused from the header: nothing of the body is read.
            ("foreign host, chunk extension",
             "POST /elsewhere HTTP/1.1\r\nHost: evil.example\r\nTransfer-Encoding: chunked"
             "\r\n\r\n2;", b"a", 403),
            ("no prefix, trailer", "POST /elsewhere HTTP/1.1\r\nHost: " + inst.host +
             "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: ", b"t", 404),
            # Admitted: the body is read, and its framing is bounded with it.
            ("api, chunk extension", api + "2;", b"e", 400),
            ("api, trailer", api + "3\r\nabc\r\n0\r\nX-T: ", b"t", 400),
        ]
        for name, head, filler, status in cases:
            with self.subTest(name), inst.connect(DEADLINE) as s:
                s.sendall(head.encode() + filler * (64 * 1024))
                # Far more than the server would have to keep if it kept framing bytes.
                sent = 0
                try:
                    s.settimeout(2)
                    while sent < 32 * 1024 * 1024:
                        s.sendall(filler * (1024 * 1024))
                        sent += 1024 * 1024
                except OSError:
                    pass  # the server closed the connection, as it should
                s.settimeout(DEADLINE)
                got, answer_head, body = read_answer(s)
                if got:  # the answer may be lost to the reset of input sent after it
                    self.assertEqual(got, status, body)
                    self.assertIn(b"Content-Security-Policy: ", answer_head)
                    if status == 400:
                        self.assertIn(BAD_REQUEST, body)
                self.assertLess(sent, 32 * 1024 * 1024, "the server read on without end")
        # Asked again without the flood, every answer arrives whole.
        for name, head, filler, status in cases:
            with self.subTest(name + ", answer"), inst.connect(DEADLINE) as s:
                s.sendall(head.encode() + filler * (40 * 1024))
                got, answer_head, _ = read_answer(s)
                self.assertEqual(got, status)
                self.assertIn(b"Content-Security-Policy: ", answer_head)
        if not SANITIZED:
            _, after = proc_status(p.pid)
            self.assertLess(after - before, 16 << 20, "input kept in memory")

    # Capacity under a burst is a matter of the optimised build: the sanitizers make each
    # 50,000-row read several times slower, so queued calls meet the write limit instead.
    @unittest.skipIf(SANITIZED_RUN, "capacity is measured on the optimised build")
    def test_burst_larger_than_workers_and_queue(self):
        p = self.start("rows-50000.xlsx")
        self.assertEqual(p.call()[0], 200)
        idle_threads, one_call_rss = proc_status(p.pid)
        sampler = Sampler(p.pid)
        health = []

        def health_during():
            while not sampler.done.is_set() and len(health) < 200:
                health.append(exchange(p.instance, p.instance.get_bytes("health"), DEADLINE)[0])
                time.sleep(0.05)

        checker = threading.Thread(target=health_during)
        checker.start()
        results = concurrently(BURST, lambda i: p.call())
        sampler.stop()
        checker.join()
        statuses = [r[0] if isinstance(r, tuple) else repr(r) for r in results]
        self.assertTrue(all(s in (200, 503) for s in statuses), statuses)
        self.assertIn(503, statuses, "a burst beyond the queue is refused in part")
        self.assertIn(200, statuses)
        for r in results:
            if r[0] == 503:
                self.assertIn(BUSY, r[2])
                self.assertIn(b"application/json", r[1])
        self.assertTrue(health and all(s == 200 for s in health), health)
        self.assertLessEqual(sampler.peak_threads, idle_threads + EXTRA_THREADS)
        self.assertIsNotNone(wait_idle(p.pid, limit=DEADLINE))
        self.assertEqual(proc_status(p.pid)[0], idle_threads)
        if not SANITIZED:
            # What stays once the pool has been idle a while (it gives memory back after a
            # few idle seconds): a few calls' worth at most.
            bound = 3 * one_call_rss + (32 << 20)
            after = proc_status(p.pid)[1]
            for _ in range(100):
                if after < bound:
                    break
                time.sleep(0.1)
                after = proc_status(p.pid)[1]
            self.assertLess(after, bound,
                            f"after the burst {after >> 20} MiB, one call {one_call_rss >> 20} MiB")

    # Capacity under a burst is a matter of the optimised build: the sanitizers make each
    # 50,000-row read several times slower, so queued calls meet the write limit instead.
    @unittest.skipIf(SANITIZED_RUN, "capacity is measured on the optimised build")
    def test_abandoned_calls_stop(self):
        p = self.start("rows-50000.xlsx")
        self.assertIsNotNone(wait_idle(p.pid, limit=DEADLINE))
        before = cpu_seconds(p.pid)
        self.assertEqual(p.call()[0], 200)
        one_call = cpu_seconds(p.pid) - before
        # Clients that reset right after sending, and clients that close in order (whose
        # calls are read and queued before the server sees them go).
        for reset in (True, False):
            with self.subTest(reset=reset):
                self.assertIsNotNone(wait_idle(p.pid, limit=DEADLINE))
                before = cpu_seconds(p.pid)
                for _ in range(BURST):
                    abandon(p.instance, p.instance.post_bytes("getMetadata"), reset)
                self.assertIsNotNone(wait_idle(p.pid, limit=DEADLINE), "still busy after the burst")
                spent = cpu_seconds(p.pid) - before
                # Only calls that had started before their clients left may have run.
                self.assertLess(spent, (workers_for_machine() + 1) * one_call + 1.0,
                                f"{spent:.1f} s of CPU for abandoned calls, one {one_call:.2f} s")
                self.assertEqual(p.call()[0], 200)

    def test_stop_with_calls_in_flight(self):
        for how in ("quit", "interrupt"):
            with self.subTest(how):
                p = Program("rows-50000.xlsx")
                before = cpu_seconds(p.pid)
                outcomes = []

                def one_call(_):
                    try:
                        return p.call()[0]
                    except OSError as e:
                        return repr(e)

                runner = threading.Thread(
                    target=lambda: outcomes.extend(concurrently(12, one_call)))
                runner.start()
                # Calls are running once the program spends CPU time on them.
                deadline = time.monotonic() + DEADLINE
                while cpu_seconds(p.pid) - before < 0.3 and time.monotonic() < deadline:
                    time.sleep(0.02)
                if how == "quit":
                    exchange(p.instance, p.instance.post_bytes("quit", {}), DEADLINE)
                else:
                    p.proc.send_signal(signal.SIGINT)
                # Nothing more is sent: once the program has begun to stop, an interrupt is no
                # longer its own to catch.
                code, err = p.stop(send_quit=False)
                runner.join(DEADLINE)
                self.assertFalse(runner.is_alive())
                self.assertEqual(code, 0, err)
                self.assertFalse(sanitizer_report(err), err)
                self.assertEqual(len(outcomes), 12)


def main():
    global PROGRAM, FIXTURES, SANITIZED
    args = sys.argv[1:]
    if "--sanitized" in args:
        SANITIZED = True
        args.remove("--sanitized")
    PROGRAM, FIXTURES = args[0], args[1]
    unittest.main(argv=[sys.argv[0]] + args[2:], verbosity=2)


if __name__ == "__main__":
    main()
