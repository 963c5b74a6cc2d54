#!/usr/bin/env python3
"""A call's latency as the user feels it, through an emulated home connection.

    bench/latency/latency_bench.py [--build DIR] [--wine WINDOWS_BUILD_DIR] [--calls N]
                                   [--delay-ms D] [--rate-mbit R] [--no-handshake]

Serves the 1,000-row test workbook from two loopback HTTPS hosts in the service's shape: the
export path answers with a redirect to a second host name (127.0.0.1 after localhost, each
on a port of its own), which serves the workbook. An emulated link stands between the
program and both hosts: every piece of data waits D ms in each direction (2 D round trip),
a new connection's first bytes wait one round trip more (its TCP handshake), and the rate
is capped at R Mbit/s. emulated_link (from --build) is both hosts and the link, compiled,
so that they add as little time of their own as they can: in Python they took 0.5-1 ms of
every call, which the bars count against the program. latency_program (the program, its
download pointed at the export path) runs behind it, and this script times getMetadata from
the page's side: the first call, then the median and p90 of the next N. It prints how many
connections each host accepted, and judges the bars:
  - later calls are at least 3 round trips faster than the first (median);
  - the median later call takes at most 1.1 x (the body's transfer time + the read) + 2
    round trips, where the read is parseWorkbook's median time on the same file
    (parse_workbook_time, timed for a moment after each call, and its median over them) and
    the transfer time is the body's size at the capped rate.
Between the program's calls a reference client (a plain keep-alive HTTPS client in this
script, its connections already open) fetches the workbook the same way. From the relay's
record of every piece, the script splits a later call's time, and a reference download's,
into the client's parts (before its request, between the redirect and the next request,
after the body's last piece, which holds the read), the server's, and the link's (against
its ideal, with how late the relay handed the pieces on).

With --wine, the Windows build's latency_program.exe (and parse_workbook_time.exe for the
read) run under Wine in a throwaway prefix; the content host is then the machine's own name
when it is a loopback name, else localhost on its own port, since Wine's WinHTTP matches
certificates on DNS names only. Exit status 1 when a bar is missed.
"""
import argparse
import http.client
import json
import os
import re
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree by the imports below
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "sheet", "testdata"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import https_server  # noqa: E402
from processes import read_session, wait_until  # noqa: E402

EXPORT_PATH = "/spreadsheets/d/latency-bench-workbook/export"
ARGUMENT = {"argument": {"sheetName": "テイマーとペルキア", "gender": "", "device": ""}}
# The read alone is timed after every call, over this many seconds, so that it sees the
# machine as the calls see it: on a shared machine the speed of both drifts by a third and
# more from minute to minute, and a read timed once before the calls can land in another spell
# than they do, either way. Each call still follows a full pause.
READ_SECONDS = 0.1


def make_certificates(folder, content_host):
    """The download tests' loopback authority and a server certificate that also names
    content_host: ca.pem, server.pem and server.key in folder."""
    https_server.NAMES = f"DNS:localhost,DNS:{content_host},IP:127.0.0.1"
    https_server.make_certificates(folder)


def second_host_name(wine):
    """Another name of this machine than localhost for the content host. Natively the
    address 127.0.0.1; under Wine, whose WinHTTP matches certificates on DNS names only, the
    machine's own name when it is a loopback name, else localhost again (on its own port)."""
    if not wine:
        return "127.0.0.1"
    name = socket.gethostname()
    try:
        if name != "localhost" and socket.gethostbyname(name) == "127.0.0.1":
            return name
    except OSError:
        pass
    return "localhost"


class pageClient:
    """The page's side of the calls, as lean as the browser's: Nagle's algorithm off, a small
    request's header and body in one write, and only the status and the length read from the
    answer's header. (Python's own client writes header and body apart, so the body waits for
    the header's acknowledgement, and it parses every header field: 0.3-0.5 ms a call that
    are the client's, not the program's.)"""

    def __init__(self, host, port):
        self.host = f"{host}:{port}"
        self.sock = socket.create_connection((host, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def open_events(self, prefix):
        """Opens the page's event stream, which keeps the program running while the page is
        open (without one it ends a minute after its start), and waits for its greeting."""
        self.events = socket.create_connection(self.sock.getpeername()[:2])
        self.events.sendall(f"GET {prefix}events?client={'1' * 32} HTTP/1.1\r\n"
                            f"Host: {self.host}\r\n\r\n".encode())
        greeting = b""
        while b"data: connected\n\n" not in greeting:
            chunk = self.events.recv(4096)
            if not chunk:
                raise SystemExit(f"the event stream closed before its greeting: {greeting!r}")
            greeting += chunk

    def post(self, path, body):
        head = (f"POST {path} HTTP/1.1\r\nHost: {self.host}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n")
        self.sock.sendall(head.encode() + body)
        data = b""
        while b"\r\n\r\n" not in data:
            data += self.receive()
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        length = next(int(line.split(":", 1)[1]) for line in lines[1:]
                      if line.lower().startswith("content-length:"))
        while len(rest) < length:
            rest += self.receive()
        return int(lines[0].split()[1]), rest

    def receive(self):
        data = self.sock.recv(65536)
        if not data:
            raise SystemExit("the program closed the page's connection")
        return data


class referenceClient:
    """Fetches the workbook as the program does, over connections it keeps open."""

    def __init__(self, export_port, content_port, root, content_host):
        tls = ssl.create_default_context(cafile=root)
        self.export = http.client.HTTPSConnection("localhost", export_port, context=tls)
        self.content = http.client.HTTPSConnection(content_host, content_port, context=tls)

    def fetch(self):
        self.export.request("GET", EXPORT_PATH + "?format=xlsx")
        answer = self.export.getresponse()
        answer.read()
        location = answer.getheader("Location", "")
        self.content.request("GET", location[location.index("/", len("https://")):])
        answer = self.content.getresponse()
        size = len(answer.read())
        if answer.status != 200 or size == 0:
            raise SystemExit(f"the reference client got {answer.status}")


def read_time(command, workbook_path, seconds):
    """parseWorkbook's median wall time and CPU time per read on the file, in ms, over reads
    for the given time."""
    out = subprocess.run(command + [workbook_path, f"{seconds:g}", "1"], capture_output=True,
                         text=True, check=True).stdout
    match = re.search(r"single p50_ms ([\d.]+) p99_ms [\d.]+ reads \d+ cpu_ms ([\d.]+)", out)
    return float(match.group(1)), float(match.group(2))


class wine:
    """A throwaway Wine prefix that runs the Windows executables, as the tests run them: no
    display, no debug output, no .NET or browser engine."""

    def __init__(self, folder):
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update({"WINEPREFIX": os.path.join(folder, "wineprefix"), "WINEDEBUG": "-all",
                         "WINEDLLOVERRIDES": "mscoree,mshtml="})
        subprocess.run(["wineboot", "-i"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @staticmethod
    def path(path):
        return "Z:" + path.replace("/", "\\")

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)


def median_breakdown(pieces, windows, delay, rate):
    """Where the time of each window (start, end) went, from the relay's trace: the medians
    over the windows of each part, in ms. A window is one fetch over one open connection to
    each host: the export host's redirect, then the content host's workbook."""
    parts = []
    for start, end in windows:
        legs = {}
        for number, index, way, size, read, due, sent in pieces:
            if size and start <= read <= end:
                legs.setdefault((index, way), []).append((number, read, due, sent, size))
        if len(legs) != 4 or any(len({p[0] for p in leg}) != 1 for leg in legs.values()):
            continue  # a connection was opened or lost: not the case measured here
        order = [legs[(0, "up")], legs[(0, "down")], legs[(1, "up")], legs[(1, "down")]]
        size = sum(p[4] for leg in order for p in leg)
        link = sum(leg[-1][3] - leg[0][1] for leg in order)
        parts.append({
            "before": order[0][0][1] - start,
            "server": order[1][0][1] - order[0][-1][3] + order[3][0][1] - order[2][-1][3],
            "redirect": order[2][0][1] - order[1][-1][3],
            "after": end - order[3][-1][3],
            "link": link,
            "ideal": 4 * delay + size * 8 / rate,
            "late": sum(leg[-1][3] - leg[-1][2] for leg in order),
        })
    if not parts:
        return None
    return {k: 1000 * statistics.median(p[k] for p in parts) for k in parts[0]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--wine", metavar="DIR",
                        help="run the Windows build in DIR (latency_program.exe and "
                             "parse_workbook_time.exe) under Wine; the workbook still comes "
                             "from --build")
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--delay-ms", type=float, default=25.0)
    parser.add_argument("--rate-mbit", type=float, default=20.0)
    parser.add_argument("--no-handshake", action="store_true",
                        help="the relay adds no round trip for a new connection's handshake")
    parser.add_argument("--pause-ms", type=float, default=200.0,
                        help="wait between calls, as between a user's clicks")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    workbook_path = os.path.join(build, "fixtures", "rows-1000.xlsx")
    with open(workbook_path, "rb") as f:
        workbook = f.read()
    delay, rate = args.delay_ms / 1000, args.rate_mbit * 1e6
    rtt = 2 * args.delay_ms
    content_host = second_host_name(args.wine)

    with tempfile.TemporaryDirectory() as folder:
        emulator = wine(folder) if args.wine else None
        try:
            if emulator:
                windows_build = os.path.abspath(args.wine)
                run = lambda program: ["wine", os.path.join(windows_build, program)]  # noqa: E731
                reader = run(os.path.join("bench", "api", "parse_workbook_time.exe"))
                program = run(os.path.join("bench", "latency", "latency_program.exe"))
                env, native = emulator.env, emulator.path
            else:
                reader = [os.path.join(build, "bench", "api", "parse_workbook_time")]
                program = [os.path.join(build, "bench", "latency", "latency_program")]
                env, native = dict(os.environ), (lambda path: path)
            read = lambda seconds: read_time(reader, native(workbook_path), seconds)  # noqa: E731
            read_before = read(2)
            figures = measure(args, folder, workbook_path, content_host, program, env, native,
                              read)
        finally:
            if emulator:
                emulator.close()
    (first, later, fetches, reads, accepted, emulation, pieces, call_windows,
     fetch_windows) = figures
    read_wall = statistics.median(r[0] for r in reads)
    read_cpu = statistics.median(r[1] for r in reads)

    later.sort()
    median = statistics.median(later)
    p90 = later[min(len(later) - 1, int(round(0.9 * (len(later) - 1))))]
    transfer = len(workbook) * 8 / rate * 1000
    ceiling = 1.1 * (transfer + read_wall) + 2 * rtt
    print(f"program: {'Windows build under Wine' if args.wine else 'native build'}; "
          f"content host {content_host}")
    print(f"link: {args.delay_ms:g} ms each way ({rtt:g} ms round trip), {args.rate_mbit:g} Mbit/s, "
          f"{'no' if args.no_handshake else 'one'} round trip for a new connection's handshake")
    print(f"workbook: {len(workbook)} bytes, transfer {transfer:.1f} ms; "
          f"read p50 {read_wall:.1f} ms (cpu {read_cpu:.1f} ms) over the calls' time, "
          f"{read_before[0]:.1f} ms (cpu {read_before[1]:.1f} ms) before them")
    fetch = statistics.median(fetches)
    print(f"reference client, download only: median {fetch:.1f} ms "
          f"(the link's ideal: {2 * rtt + transfer:.1f} ms)")
    print(f"getMetadata first {first:.1f} ms; next {len(later)}: median {median:.1f} ms, "
          f"p90 {p90:.1f} ms, min {later[0]:.1f} ms, max {later[-1]:.1f} ms")
    print(f"median call over the reference's median download: {median - fetch:.1f} ms "
          f"(the read: {read_wall:.1f} ms)")
    print(f"connections accepted: export host {accepted['export']}, "
          f"content host {accepted['content']}")
    print(f"emulation error: pieces handed on {emulation['late_ms_mean']:.2f} ms late on "
          f"average, {emulation['late_ms_max']:.2f} ms at most ({emulation['pieces']} pieces)")
    for who, windows in (("call", call_windows), ("reference download", fetch_windows)):
        parts = median_breakdown(pieces, windows, delay, rate)
        if parts is None:
            continue
        print(f"where a later {who}'s time goes (medians, ms): before the request "
              f"{parts['before']:.2f}, on the redirect {parts['redirect']:.2f}, after the "
              f"body's last piece {parts['after']:.2f}; server {parts['server']:.2f}; link "
              f"{parts['link']:.2f} (ideal {parts['ideal']:.2f}, the relay late by "
              f"{parts['late']:.2f})")
    gain_ok = first - median >= 3 * rtt
    ceiling_ok = median <= ceiling
    print(f"bar 1: first - median = {first - median:.1f} ms >= {3 * rtt:g} ms: "
          f"{'met' if gain_ok else 'MISSED'}")
    print(f"bar 2: median {median:.1f} ms <= 1.1 x ({transfer:.1f} + {read_wall:.1f}) + "
          f"{2 * rtt:g} = {ceiling:.1f} ms: {'met' if ceiling_ok else 'MISSED'}")
    return 0 if gain_ok and ceiling_ok else 1


def measure(args, folder, workbook_path, content_host, program, env, native, read):
    """Runs the program behind the relay and times its calls and the reference's downloads.
    After each call, while the program waits, read(seconds) times the read alone."""
    make_certificates(folder, content_host)
    trace = os.path.join(folder, "trace.json")
    relay = subprocess.Popen(
        [os.path.join(os.path.abspath(args.build), "bench", "latency", "emulated_link"),
         os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"),
         workbook_path, EXPORT_PATH,
         content_host, str(args.delay_ms), str(args.rate_mbit),
         "0" if args.no_handshake else "1", trace],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    relay_ports = json.loads(relay.stdout.readline())

    env = {k: v for k, v in env.items() if "proxy" not in k.lower()}
    env["GLIMRO_LATENCY_URL"] = f"https://localhost:{relay_ports[0]}{EXPORT_PATH}?format=xlsx"
    root = os.path.join(folder, "ca.pem")
    env["GLIMRO_LATENCY_ROOT"] = native(root)
    session = os.path.join(folder, "session.json")
    process = subprocess.Popen(
        program + ["-no-browser", "-no-single-instance", "-session-file", native(session)],
        env=env, stdout=subprocess.DEVNULL)
    try:
        url = wait_until(lambda: (read_session(session) or {}).get("url"), "session", 60)
        address = re.match(r"http://([\d.]+):(\d+)(/.*)", url)
        page = pageClient(address.group(1), int(address.group(2)))
        page.open_events(address.group(3))
        body = json.dumps(ARGUMENT).encode()

        def call():
            status, text = page.post(address.group(3) + "api/getMetadata", body)
            if status != 200:
                raise SystemExit(f"getMetadata answered {status}: {text[:300]}")

        def timed(action, windows):
            start = time.monotonic()
            action()
            end = time.monotonic()
            windows.append((start, end))
            return (end - start) * 1000

        first = timed(call, [])
        reference = referenceClient(relay_ports[0], relay_ports[1], root, content_host)
        reference.fetch()  # opens its connections
        later, fetches, reads, call_windows, fetch_windows = [], [], [], [], []
        for _ in range(args.calls):
            time.sleep(args.pause_ms / 1000)
            later.append(timed(call, call_windows))
            reads.append(read(READ_SECONDS))
            time.sleep(args.pause_ms / 1000)
            fetches.append(timed(reference.fetch, fetch_windows))
        page.post(address.group(3) + "api/quit", b"{}")
        process.wait(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        relay.stdin.close()
        emulation = json.loads(relay.stdout.readline() or "{}")
        relay.wait(timeout=10)
    with open(trace) as f:
        pieces = json.load(f)
    # Less the reference client's connection to each host.
    accepted = {name: count - 1 for name, count in zip(("export", "content"),
                                                        emulation["accepted"])}
    return (first, later, fetches, reads, accepted, emulation, pieces, call_windows,
            fetch_windows)


if __name__ == "__main__":
    sys.exit(main())
