"""Helpers shared by the tests and benchmarks that run the programs as processes."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

# Stands in for xdg-open: records the address it was given and exits with FAKE_EXIT.
FAKE_OPENER = """#!/bin/sh
printf '%s' "$1" > "$FAKE_RECORD"
exit "${FAKE_EXIT:-0}"
"""


class Sandbox:
    """The folders and environment of one run: its own HOME, cache and runtime folders (so its
    own single-instance guard and session file), a PATH whose first folder holds a fake
    xdg-open, and no display (so no dialog is shown)."""

    def __init__(self, prefix):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.home = os.path.join(self.root, "home")
        self.cache = os.path.join(self.root, "cache")
        self.runtime = os.path.join(self.root, "run")
        self.bin = os.path.join(self.root, "bin")
        for d in (self.home, self.cache, self.runtime, self.bin):
            os.mkdir(d, 0o700)
        self.record = os.path.join(self.root, "browser-record")
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(FAKE_OPENER)
        os.chmod(opener, 0o755)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update({
            "HOME": self.home,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "PATH": self.bin + ":/usr/bin:/bin",
            "FAKE_RECORD": self.record,
        })
        # Where the program keeps its session file by default.
        self.session = os.path.join(self.cache, "GlimroDice", "session.json")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def browser_url(self):
        """The address the fake xdg-open was given, or None when it was not run."""
        try:
            with open(self.record) as f:
                return f.read()
        except OSError:
            return None


def wait_until(predicate, what, limit):
    """Polls predicate until it gives a true value, which is returned; fails after limit s."""
    until = time.monotonic() + limit
    while time.monotonic() < until:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def read_session(path):
    """The session file as a dict, or None while it is missing or half written."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def port_open(port):
    """Whether something accepts connections on 127.0.0.1:port."""
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def start_instance(program, workbook, session, limit=20.0):
    """Starts the local program on workbook, alone and without a browser, with its session
    file at session; gives the process and its address once the file is written."""
    proc = subprocess.Popen([program, "-workbook", workbook, "-no-browser",
                             "-no-single-instance", "-session-file", session],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if proc.poll() is not None:
            raise SystemExit(f"{program} ended early: {proc.stderr.read().decode()}")
        record = read_session(session)
        if record and "url" in record:
            return proc, record["url"]
        time.sleep(0.05)
    proc.kill()
    raise SystemExit("no session file appeared")
