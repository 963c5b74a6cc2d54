#!/usr/bin/env python3
"""Runs the local program as processes and checks when it ends by itself, how a second
launch hands off to the running instance, and what the single-instance guard does.

Usage: lifetime_process_test.py LOCAL_PROGRAM FIXTURES_DIR [-k NAME]
Every run gets its own HOME, cache and runtime folders (so its own guard and session file
where the system keeps them in files), the test desktop in place of the browser and the
error box, and no display. The slow test of the 60-second launch window runs only when
GLIMRO_SLOW is set. With GLIMRO_EMULATOR set (wine) the program is a Windows executable
run through it.
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import processes  # noqa: E402
from processes import PageStream, UNDER_WINE, command, native_path, port_open, read_session, wait_until  # noqa: E402,E501

PROGRAM = ""
FIXTURES = ""

APP_IDENTITY = "glimro-character-dice-standalone-v1"
URL_PATTERN = re.compile(r"^http://127\.0\.0\.1:([1-9][0-9]{0,4})(/[a-f0-9]{64}/)$")
ALREADY_RUNNING = "アプリはすでに起動しています。既存のブラウザー画面を確認してください。\n"
# Bounds every wait of these tests that is not itself the subject.
DEADLINE = 20.0


def wait_for(predicate, what, limit=DEADLINE):
    return wait_until(predicate, what, limit)


def get(url, path):
    """A GET under the instance URL; gives (status, body)."""
    m = URL_PATTERN.match(url)
    port = int(m.group(1))
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as s:
        s.sendall(f"GET {m.group(2)}{path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  "Connection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(4096):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body


class Sandbox(processes.Sandbox):
    def __init__(self):
        super().__init__("glimro-lifetime-")
        self.workbook = os.path.join(FIXTURES, "sample.xlsx")

    def start(self, *args):
        args = [native_path(a) if a.startswith("/") else a for a in args]
        return subprocess.Popen(command(PROGRAM, ["-workbook", native_path(self.workbook), *args]),
                                env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)


class LifetimeTestCase(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.procs = []
        self.addCleanup(self.kill_all)
        self.seen = set()  # instance URLs of earlier runs in this test

    def kill_all(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.communicate()

    def start(self, *args):
        p = self.box.start(*args)
        self.procs.append(p)
        return p

    def serving(self, p, session=None):
        """Waits until p has written its session file; gives the record."""
        session = session or self.box.session

        def ready():
            if p.poll() is not None:
                _, err = p.communicate()
                self.fail(f"ended with {p.returncode} before serving: {err.decode()!r}")
            info = read_session(session)
            if not info or info.get("url") in self.seen:
                return None
            # Wine's process ids are not the host's: there a new URL has to do.
            return info if UNDER_WINE or info.get("pid") == p.pid else None

        info = wait_for(ready, f"the session file {session}")
        self.seen.add(info["url"])
        self.assertRegex(info["url"], URL_PATTERN)
        return info

    def finish(self, p, limit=DEADLINE):
        """Waits for p to end by itself; gives (status, stdout, stderr, seconds waited)."""
        started = time.monotonic()
        try:
            out, err = p.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail(f"still running after {limit} s")
        return p.returncode, out.decode(), err.decode(), time.monotonic() - started

    def assert_nothing_left(self, info, session=None):
        port = int(URL_PATTERN.match(info["url"]).group(1))
        self.assertFalse(os.path.exists(session or self.box.session), "session file left")
        self.assertFalse(port_open(port), f"port {port} still accepts connections")


class SelfExitTest(LifetimeTestCase):
    def test_closing_the_last_page_ends_the_program_about_two_seconds_later(self):
        p = self.start("-no-browser")
        info = self.serving(p)
        page = PageStream(info["url"], timeout=DEADLINE)
        time.sleep(2.5)  # far past the grace period: an open page keeps the program
        self.assertIsNone(p.poll(), "ended while a page was open")

        closed = time.monotonic()
        page.close()
        code, out, err, _ = self.finish(p)
        waited = time.monotonic() - closed
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertGreaterEqual(waited, 1.9, "ended inside the grace period")
        print(f"\n  ended {waited:.2f} s after the last page closed", file=sys.stderr)
        self.assert_nothing_left(info)

    def test_a_reload_within_the_grace_period_keeps_the_program(self):
        p = self.start("-no-browser")
        info = self.serving(p)
        first = PageStream(info["url"], "a" * 32, timeout=DEADLINE)
        first.close()
        time.sleep(0.5)
        second = PageStream(info["url"], "b" * 32, timeout=DEADLINE)
        time.sleep(2.5)
        self.assertIsNone(p.poll(), "the reloaded page did not count")
        second.close()
        code, out, err, _ = self.finish(p)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assert_nothing_left(info)


class HandOffTest(LifetimeTestCase):
    def test_second_launch_without_browser_opens_a_new_window_in_the_first(self):
        p = self.start("-no-browser")
        info = self.serving(p)
        page = PageStream(info["url"], timeout=DEADLINE)
        page.close()  # the first instance is now in its 2-second grace period

        second = self.start("-no-browser")
        code, out, err, took = self.finish(second)
        self.assertEqual((code, out, err), (0, "", ""))
        print(f"\n  second launch ended after {took:.2f} s", file=sys.stderr)
        self.assertIsNone(self.box.browser_url(), "a browser was opened")
        # The probe replaced the grace period with a new launch window.
        time.sleep(3)
        self.assertIsNone(p.poll(), "the first instance got no new launch window")
        self.assertEqual(read_session(self.box.session), info)
        status, body = get(info["url"], "health")
        self.assertEqual((status, body), (200, b'{"app":"%s"}\n' % APP_IDENTITY.encode()))

    def test_a_dead_session_while_the_guard_is_held_ends_with_already_running(self):
        own = os.path.join(self.box.root, "own-session.json")
        holder = self.start("-no-browser", "-session-file", own)
        self.serving(holder, own)
        # The default session file names an instance that is gone.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            dead_port = s.getsockname()[1]
        os.makedirs(os.path.dirname(self.box.session), mode=0o700, exist_ok=True)
        with open(self.box.session, "w") as f:
            json.dump({"app": APP_IDENTITY,
                       "url": f"http://127.0.0.1:{dead_port}/{'d' * 64}/", "pid": 1}, f)

        second = self.start()
        code, out, err, took = self.finish(second)
        self.assertEqual((code, out, err), (1, "", ""))
        self.assertEqual(self.box.errors(), ALREADY_RUNNING)
        print(f"\n  gave up after {took:.2f} s", file=sys.stderr)
        self.assertGreaterEqual(took, 2.4, "fewer than 25 attempts")
        self.assertIsNone(self.box.browser_url(), "a browser was opened")
        self.assertIsNone(holder.poll())

    def test_a_session_left_by_a_crash_does_not_stop_the_next_launch(self):
        crashed = self.start("-no-browser")
        old = self.serving(crashed)
        crashed.send_signal(signal.SIGKILL)
        crashed.wait()
        self.assertEqual(read_session(self.box.session), old, "the crash removed the file")

        p = self.start("-no-browser")
        new = self.serving(p)
        self.assertNotEqual(new["url"], old["url"])
        p.send_signal(signal.SIGINT)
        code, out, err, _ = self.finish(p)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assert_nothing_left(new)

    # Under Wine the launch that hands off has ended, yet its output pipes stay open for
    # longer than the test waits; a real Windows machine should show this one.
    @unittest.skipIf(os.environ.get("GLIMRO_EMULATOR"), "the launch's pipes outlive it under Wine")
    def test_two_launches_at_the_same_moment_give_one_server(self):
        for round_ in range(3):
            with self.subTest(round=round_):
                a = self.start("-no-browser")
                b = self.start("-no-browser")
                # One of them hands off to the other and ends quietly.
                wait_for(lambda: a.poll() is not None or b.poll() is not None,
                         "one launch to end")
                gone, stays = (a, b) if a.poll() is not None else (b, a)
                code, out, err, _ = self.finish(gone)
                self.assertEqual((code, out, err), (0, "", ""))
                info = self.serving(stays)
                self.assertIsNone(stays.poll())
                stays.send_signal(signal.SIGINT)
                code, out, err, _ = self.finish(stays)
                self.assertEqual((code, out, err), (0, "", ""))
                self.assert_nothing_left(info)


class LaunchWindowTest(LifetimeTestCase):
    @unittest.skipUnless(os.environ.get("GLIMRO_SLOW"), "slow: set GLIMRO_SLOW to run it")
    def test_nobody_connecting_ends_the_program_after_sixty_seconds(self):
        started = time.monotonic()
        p = self.start("-no-browser")
        info = self.serving(p)
        code, out, err, _ = self.finish(p, 90)
        took = time.monotonic() - started
        self.assertEqual((code, out, err), (0, "", ""))
        print(f"\n  ended {took:.2f} s after start", file=sys.stderr)
        self.assertGreaterEqual(took, 60.0)
        self.assert_nothing_left(info)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    PROGRAM, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
