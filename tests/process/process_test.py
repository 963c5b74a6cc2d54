#!/usr/bin/env python3
"""Runs the two programs as a user would and checks exit statuses, what reaches standard
error, the session file and what is left behind after a stop.

Usage: process_test.py PROGRAM LOCAL_PROGRAM FIXTURES_DIR
Every run gets its own HOME, cache and runtime folders (so its own single-instance guard
where the system keeps it in a file), the test desktop in place of the browser and the error
box, and no display. PROGRAM "-" means that the program is not built (its tests are skipped).
With GLIMRO_EMULATOR set (wine) the programs are Windows executables run through it.
"""
import json
import os
import re
import signal
import subprocess
import sys
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import processes  # noqa: E402
from processes import PageStream, UNDER_WINE, command, native_path, port_open, read_session, wait_until  # noqa: E402,E501

PROGRAM = ""
LOCAL_PROGRAM = ""
FIXTURES = ""

APP_IDENTITY = "glimro-character-dice-standalone-v1"
URL_PATTERN = re.compile(r"^http://127\.0\.0\.1:([1-9][0-9]{0,4})/[a-f0-9]{64}/$")
SWITCH_HELP = {
    "-no-browser": "ブラウザーを自動で開かない（動作確認用）",
    "-no-single-instance": "別の検証用インスタンスを起動する",
    "-session-file": "セッション情報の保存先（動作確認用）",
}
NO_CACHE_FOLDER = "作業フォルダーを取得できませんでした。\n"
# The box of a start failure: what happened, then what to do, then the detail, last.
BAD_SWITCH = "起動オプションに誤りがあるため、起動できませんでした。\n"
SESSION_FILE_FAILED = "起動状態を記録するファイル（セッションファイル）を保存できませんでした。\n"
DETAIL = "\n\n詳細："
ALREADY_RUNNING = "アプリはすでに起動しています。既存のブラウザー画面を確認してください。\n"
# Bounds every wait of these tests.
DEADLINE = 15.0


class Sandbox(processes.Sandbox):
    def __init__(self):
        super().__init__("glimro-process-")

    def start(self, program, args, stderr=subprocess.PIPE):
        if program == "-":
            raise unittest.SkipTest("the program is not built here")
        return subprocess.Popen(command(program, args), env=self.env, stdout=subprocess.PIPE,
                                stderr=stderr, stdin=subprocess.DEVNULL)

    def run_unheard(self, program, args):
        """Runs program with a standard error stream that takes no writes, as a GUI program
        started from a shortcut has none; gives its exit status."""
        with open(os.devnull, "rb") as unwritable:
            p = self.start(program, args, stderr=unwritable)
        try:
            p.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            raise AssertionError(f"{args} still running after {DEADLINE} s")
        return p.returncode

    def run(self, program, args):
        p = self.start(program, args)
        try:
            out, err = p.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            raise AssertionError(f"{args} still running after {DEADLINE} s")
        return p.returncode, out.decode(), err.decode()

    def files_under(self, folder):
        return sorted(os.path.relpath(os.path.join(d, f), folder)
                      for d, _, fs in os.walk(folder) for f in fs)


def wait_for(predicate, what):
    return wait_until(predicate, what, DEADLINE)


class ProcessTestCase(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.close)
        self.running = []
        self.addCleanup(self.kill_running)

    def kill_running(self):
        for p in self.running:
            if p.poll() is None:
                p.kill()
                p.communicate()

    def start_serving(self, program, args, session):
        """Starts a run that serves; gives the process and its session record."""
        p = self.box.start(program, args)
        self.running.append(p)

        def ready():
            if p.poll() is not None:
                out, err = p.communicate()
                self.fail(f"{args}: ended with {p.returncode} before serving: {err.decode()!r}")
            return read_session(session)

        info = wait_for(ready, f"the session file {session}")
        self.assertEqual(info.get("app"), APP_IDENTITY)
        self.assertRegex(info.get("url", ""), URL_PATTERN)
        if not UNDER_WINE:  # Wine's process ids are not the host's
            self.assertEqual(info.get("pid"), p.pid)
        self.assertIsInstance(info.get("pid"), int)
        return p, info

    def stop(self, p, sig=signal.SIGINT, info=None):
        if UNDER_WINE and info is not None and any(a.endswith("glimro-dice.exe") for a in p.args):
            # Wine hands Ctrl+C to console programs only, and this one is a GUI program: it is
            # stopped the page's way instead (the local program's tests cover the interrupt).
            from instance_calls import Instance, exchange
            instance = Instance(info["url"])
            exchange(instance, instance.post_bytes("quit", {"argument": None}), DEADLINE)
        else:
            p.send_signal(sig)
        try:
            out, err = p.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail(f"still running {DEADLINE} s after {sig.name}")
        return p.returncode, out.decode(), err.decode()

    def assert_nothing_left(self, info, session):
        port = int(URL_PATTERN.match(info["url"]).group(1))
        self.assertFalse(os.path.exists(session), "the session file is left behind")
        self.assertFalse(port_open(port), f"port {port} still accepts connections")


class CommandLineTest(ProcessTestCase):
    def assert_start_failure_box(self, lead, detail):
        """One box: lead, a line of advice, and detail after an empty line, last."""
        box = self.box.errors()
        self.assertTrue(box.startswith(lead), box)
        advice, _, rest = box[len(lead):].partition(DETAIL)
        self.assertRegex(advice, r"^[^\n]+。$", box)
        self.assertTrue(rest.endswith("\n") and "\n" not in rest[:-1], box)
        if detail is not None:
            self.assertEqual(rest, detail + "\n")
        else:
            self.assertNotEqual(rest, "\n")

    def assert_usage(self, err):
        for switch, help_text in SWITCH_HELP.items():
            self.assertIn(switch, err)
            self.assertIn(help_text, err)

    def test_malformed_command_lines_end_with_status_2_before_anything_else(self):
        cases = [
            (["-port=8080"], "flag provided but not defined: -port"),
            (["-no-browser=maybe"], 'invalid boolean value "maybe" for -no-browser: parse error'),
            (["-session-file"], "flag needs an argument: -session-file"),
            (["-no-browser", "--bogus", "x"], "flag provided but not defined: -bogus"),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                code, out, err = self.box.run(PROGRAM, args)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith(complaint + "\n"), err)
                self.assert_usage(err)
                # With a stream to take them, the complaint and the usage are all there is.
                self.assertEqual(self.box.errors(), "")
                # A shortcut has neither stream nor console: the box says it in Japanese,
                # the parser's complaint last.
                self.assertEqual(self.box.run_unheard(PROGRAM, args), 2)
                self.assert_start_failure_box(BAD_SWITCH, complaint)
                self.assertIn("-session-file", self.box.errors())
                os.remove(os.path.join(self.box.desktop, "errors"))
                self.assertEqual(self.box.files_under(self.box.cache), [])
                self.assertEqual(self.box.files_under(self.box.runtime), [])
                self.assertIsNone(self.box.browser_url())

    def test_help_shows_the_usage_and_ends_with_status_0(self):
        for args in (["-h"], ["--help"], ["-no-browser", "-help"]):
            with self.subTest(args=args):
                code, out, err = self.box.run(PROGRAM, args)
                self.assertEqual(code, 0, err)
                self.assertEqual(out, "")
                self.assert_usage(err)
                self.assertEqual(self.box.files_under(self.box.cache), [])

    def test_local_program_needs_its_workbook(self):
        code, out, err = self.box.run(LOCAL_PROGRAM, ["-no-browser"])
        self.assertEqual(code, 2, err)
        self.assertIn("-workbook", err)
        self.assert_usage(err)

    @unittest.skipIf(UNDER_WINE, "Wine sets LocalAppData for every process")
    def test_no_cache_folder_shows_the_box_and_ends_with_status_0(self):
        for missing in ({"HOME", "XDG_CACHE_HOME"}, {"XDG_CACHE_HOME"}):
            with self.subTest(missing=missing):
                for name in missing:
                    self.box.env.pop(name, None)
                if "HOME" not in missing:
                    self.box.env["HOME"] = "relative/home"
                for args in ([], ["-session-file="]):
                    code, out, err = self.box.run(PROGRAM, args + ["-no-browser"])
                    self.assertEqual((code, out, err), (0, "", ""), args)
                    self.assertEqual(self.box.errors(), NO_CACHE_FOLDER)
                    os.remove(os.path.join(self.box.desktop, "errors"))
                    # No guard taken, no browser opened.
                    self.assertEqual(self.box.files_under(self.box.runtime), [])
                    self.assertIsNone(self.box.browser_url())


    def test_session_file_failure_shows_what_to_do_and_the_system_detail_last(self):
        # The session file's folder is a file: the system's own complaint ends the box.
        blocker = os.path.join(self.box.root, "afile")
        with open(blocker, "w"):
            pass
        session = native_path(os.path.join(blocker, "s.json"))
        code, out, err = self.box.run(PROGRAM, ["-no-browser", "-session-file", session])
        self.assertEqual((code, out, err), (1, "", ""))
        self.assert_start_failure_box(SESSION_FILE_FAILED, None)
        self.assertIn("afile", self.box.errors().partition(DETAIL)[2])
        self.assertIsNone(self.box.browser_url())


class ServingTest(ProcessTestCase):
    def test_empty_session_file_switch_means_the_default_path_and_interrupts_stop(self):
        # Wine turns SIGINT into the console's Ctrl+C; SIGTERM is a POSIX matter.
        for sig in (signal.SIGINT,) if UNDER_WINE else (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                session = self.box.session
                p, info = self.start_serving(PROGRAM, ["-session-file=", "-no-browser"], session)
                code, out, err = self.stop(p, sig, info)
                self.assertEqual((code, out, err), (0, "", ""))
                self.assert_nothing_left(info, session)
                self.assertIsNone(self.box.browser_url())

    def test_given_session_file_needs_no_cache_folder(self):
        self.box.env.pop("HOME")
        self.box.env.pop("XDG_CACHE_HOME")
        session = os.path.join(self.box.root, "own", "s.json")
        p, info = self.start_serving(
            PROGRAM, ["-no-browser", "-session-file", native_path(session)], session)
        if not UNDER_WINE:  # Windows keeps access in the file's ACL (see the platform tests)
            self.assertEqual(oct(os.stat(session).st_mode & 0o777), oct(0o600))
        code, out, err = self.stop(p, info=info)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assert_nothing_left(info, session)

    def test_arguments_after_the_first_non_switch_are_ignored(self):
        session = self.box.session
        p, info = self.start_serving(PROGRAM, ["extra", "-no-browser"], session)
        opened = wait_for(self.box.browser_url, "the browser to be opened")
        self.assertEqual(opened, info["url"])
        code, out, err = self.stop(p, info=info)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assert_nothing_left(info, session)

    def test_browser_failure_ends_with_status_1_and_the_message(self):
        self.box.fail_browser(3)
        code, out, err = self.box.run(PROGRAM, [])
        self.assertEqual((code, out, err), (1, "", ""))
        self.assertEqual(self.box.errors(),
                         "ブラウザーを開けませんでした：標準ブラウザーの起動に失敗しました（3）\n")
        self.assertIsNotNone(self.box.browser_url(), "the browser was not attempted")
        self.assertFalse(os.path.exists(self.box.session))

    def test_local_program_serves_from_its_workbook_file(self):
        session = self.box.session
        workbook = native_path(os.path.join(self.box.root, "missing.xlsx"))
        p, info = self.start_serving(LOCAL_PROGRAM, ["-workbook", workbook, "-no-browser"],
                                     session)
        code, out, err = self.stop(p)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assert_nothing_left(info, session)


def http(url, path, body=None):
    """A GET (or, with body, a POST of it as JSON) under the instance URL; gives (status,
    parsed JSON or text)."""
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url + path, data=data, method="GET" if body is None else "POST")
    if body is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(req, timeout=DEADLINE) as r:
            status, kind, raw = r.status, r.headers.get("Content-Type", ""), r.read()
    except urllib.error.HTTPError as e:
        status, kind, raw = e.code, e.headers.get("Content-Type", ""), e.read()
    text = raw.decode()
    return status, json.loads(text) if kind.startswith("application/json") else text


class LocalProgramTest(ProcessTestCase):
    """The local program through a whole run as a user has it: a session file in a folder with
    a Japanese name, the page and the API on a test workbook, an open page, a second launch
    that hands over, and the exit button."""

    def test_serves_hands_over_and_quits(self):
        folder = os.path.join(self.box.root, "セッション 保存先")
        session = os.path.join(folder, "session.json")
        workbook = native_path(os.path.join(FIXTURES, "sample.xlsx"))
        base = ["-workbook", workbook, "-session-file", native_path(session)]
        p, info = self.start_serving(LOCAL_PROGRAM, base + ["-no-browser"], session)
        url = info["url"]
        self.assertIsNone(self.box.browser_url())

        self.assertEqual(http(url, "health"), (200, {"app": APP_IDENTITY}))
        status, page = http(url, "")
        self.assertEqual(status, 200)
        self.assertIn("window.glimroDesktop", page)
        main = {"sheetName": "テイマーとペルキア", "gender": "", "device": ""}
        status, meta = http(url, "api/getMetadata", {"argument": main})
        self.assertEqual(status, 200, meta)
        self.assertEqual(meta["sheetName"], "テイマーとペルキア")
        status, found = http(url, "api/searchCharacters",
                             {"argument": dict(main, inputs=["1", "３"])})
        self.assertEqual(status, 200, found)
        names = [[c["name"] for c in g["characters"]] for g in found["groups"]]
        self.assertEqual(names, [["アルファ"], ["ガンマ", "ガンマ二世"]])

        stream = PageStream(url, timeout=DEADLINE)
        self.addCleanup(stream.close)

        # A second launch finds this instance and hands over: quietly with -no-browser, and
        # with the browser sent to this instance's address otherwise.
        code, out, err = self.box.run(LOCAL_PROGRAM, base + ["-no-browser"])
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertIsNone(self.box.browser_url())
        code, out, err = self.box.run(LOCAL_PROGRAM, base)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertEqual(self.box.browser_url(), url)
        self.assertEqual(read_session(session), info, "the session file was rewritten")

        self.assertEqual(http(url, "api/quit", {})[0], 200)
        self.assertTrue(stream.ended(), "the event stream outlived the stop")
        try:
            out, err = p.communicate(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {DEADLINE} s after quit")
        self.assertEqual((p.returncode, out.decode(), err.decode()), (0, "", ""))
        self.assert_nothing_left(info, session)
        self.assertEqual(self.box.errors(), "")


class KeptStateTest(ProcessTestCase):
    """The page's settings and results outlive the program: in state.json beside the session
    file on Windows (LocalAppData\\GlimroDice) and in $XDG_STATE_HOME/GlimroDice, by default
    ~/.local/state/GlimroDice, elsewhere; 履歴を消去 deletes the file."""

    def test_state_outlives_a_restart_in_its_folder(self):
        if UNDER_WINE:
            folder = os.path.dirname(self.box.session)
        else:
            folder = os.path.join(self.box.home, ".local", "state", "GlimroDice")
        state = os.path.join(folder, "state.json")
        if UNDER_WINE and os.path.exists(state):
            os.remove(state)  # left by an earlier run in the shared prefix
        self.addCleanup(lambda: os.path.exists(state) and os.remove(state))
        workbook = native_path(os.path.join(FIXTURES, "sample.xlsx"))
        args = ["-workbook", workbook, "-no-browser"]
        settings = {"sheetName": "テイマーとペルキア", "gender": "女", "device": "スマホ", "count": 3,
                    "distinct": True, "existingOnly": True}
        result = {"at": "2027-01-03T05:49:16.000Z", "kind": "roll",
                  "conditions": "テイマーとペルキア / 性別：女 / 所持デバイス：スマホ",
                  "dice": "3d2（この回の中で重複なし・欠番を除く）", "numbers": [2, 1, 2],
                  "names": "シグマ、ガンマ"}

        p, info = self.start_serving(LOCAL_PROGRAM, args, self.box.session)
        self.assertEqual(http(info["url"], "api/loadState", {}),
                         (200, {"settings": None, "results": [], "notice": ""}))
        self.assertEqual(http(info["url"], "api/saveState",
                              {"argument": {"settings": settings, "result": result}}),
                         (200, {"ok": True}))
        self.assertTrue(os.path.isfile(state), f"no state file at {state}")
        if not UNDER_WINE:  # Windows keeps access in the file's ACL (see the app tests)
            self.assertEqual(os.stat(state).st_mode & 0o777, 0o600)
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertEqual(self.stop(p, info=info)[0], 0)

        p, info = self.start_serving(LOCAL_PROGRAM, args, self.box.session)
        self.assertEqual(http(info["url"], "api/loadState", {}),
                         (200, {"settings": settings, "results": [result], "notice": ""}))
        self.assertEqual(http(info["url"], "api/clearState", {}), (200, {"ok": True}))
        self.assertFalse(os.path.exists(state), "履歴を消去 left the state file")
        self.assertEqual(self.stop(p, info=info)[0], 0)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    PROGRAM, LOCAL_PROGRAM, FIXTURES = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:])
