"""Helpers shared by the tests and benchmarks that run the programs as processes."""

import getpass
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

# Set (to "wine") when the programs are Windows executables run under Wine; then each
# command runs through it and paths handed to a program are Windows paths on drive Z:.
EMULATOR = os.environ.get("GLIMRO_EMULATOR", "")
UNDER_WINE = EMULATOR != ""


def command(program, args=()):
    """The command line that runs program with args on this system."""
    return ([EMULATOR] if UNDER_WINE else []) + [program] + list(args)


def native_path(path):
    """path as the program sees it: unchanged, or under Wine the same file on drive Z:."""
    return "Z:" + path.replace("/", "\\") if UNDER_WINE else path


def default_cache_folder(sandbox_cache):
    """Where the program keeps its session folder by default: the sandbox's cache folder, or
    under Wine the LocalAppData of the prefix's user (Wine sets it for every process)."""
    if not UNDER_WINE:
        return sandbox_cache
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Local")


class Sandbox:
    """The folders and environment of one run: its own HOME, cache and runtime folders (so its
    own single-instance guard and session file where the system keeps them in files), the
    test desktop in place of the browser and the error box, and no display."""

    def __init__(self, prefix):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.home = os.path.join(self.root, "home")
        self.cache = os.path.join(self.root, "cache")
        self.runtime = os.path.join(self.root, "run")
        self.desktop = os.path.join(self.root, "desktop")
        for d in (self.home, self.cache, self.runtime, self.desktop):
            os.mkdir(d, 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update({
            "HOME": self.home,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "GLIMRO_TEST_DESKTOP": native_path(self.desktop),
        })
        # Where the program keeps its session file by default.
        self.session = os.path.join(default_cache_folder(self.cache), "GlimroDice",
                                    "session.json")
        if UNDER_WINE and os.path.exists(self.session):
            os.remove(self.session)  # left by an earlier run in the shared prefix

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def _desktop_file(self, name):
        try:
            with open(os.path.join(self.desktop, name), encoding="utf-8") as f:
                return f.read()
        except OSError:
            return None

    def browser_url(self):
        """The address the test desktop's browser ended up at (given it, or led there by a
        launch file), or None when it was not opened."""
        return self._desktop_file("followed")

    def fail_browser(self, code):
        """Makes the test desktop's browser fail with code."""
        with open(os.path.join(self.desktop, "browser-fails"), "w") as f:
            f.write(str(code))

    def errors(self):
        """The texts of the error boxes shown so far, each followed by a line break."""
        return self._desktop_file("errors") or ""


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
    proc = subprocess.Popen(command(program, ["-workbook", native_path(workbook), "-no-browser",
                                              "-no-single-instance", "-session-file",
                                              native_path(session)]),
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


def end_instance(proc):
    """Kills proc if it still runs, and closes its error stream."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    proc.stderr.close()


def start_in_scratch(test, program, prefix, workbook_name, limit, write=None):
    """Starts the local program for one test case (a unittest.TestCase) on a workbook in a
    scratch folder of its own, written by write(path) when given; its end and then the
    folder's removal are the test's cleanups. Gives (folder, workbook, session, process,
    url)."""
    folder = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, folder, True)
    workbook = os.path.join(folder, workbook_name)
    if write:
        write(workbook)
    session = os.path.join(folder, "session.json")
    proc, url = start_instance(program, workbook, session, limit)
    test.addCleanup(end_instance, proc)
    return folder, workbook, session, proc, url


class PageStream:
    """An open page: the event stream of one client id, held on a raw socket. Every read
    waits at most `timeout` seconds."""

    def __init__(self, url, client="0123456789abcdef0123456789abcdef", timeout=20.0):
        rest = url[len("http://"):]
        host, prefix = rest[:rest.index("/")], rest[rest.index("/"):]
        port = int(host.rsplit(":", 1)[1])
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.sendall(f"GET {prefix}events?client={client} HTTP/1.1\r\n"
                          f"Host: 127.0.0.1:{port}\r\n\r\n".encode())
        self.received = b""
        while b"data: connected\n\n" not in self.received:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError(f"stream closed before its greeting: {self.received!r}")
            self.received += chunk

    def ended(self):
        """Reads until the server ends the stream; true when it did within the time-out."""
        try:
            while self.sock.recv(4096):
                pass
            return True
        except OSError:
            return False

    def close(self):
        self.sock.close()
