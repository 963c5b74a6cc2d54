#!/usr/bin/env python3
"""A call's latency as the user feels it, through an emulated home connection.

    bench/latency/latency_bench.py [--build DIR] [--calls N] [--delay-ms D] [--rate-mbit R]
                                   [--no-handshake]

Serves the 1,000-row test workbook from a loopback HTTPS server in the service's shape: the
export path answers with a redirect to a second host name (127.0.0.1 after localhost, each
on a port of its own), which serves the workbook. relay.py puts the emulated link between
the program and both hosts: every piece of data waits D ms in each direction (2 D round
trip), a new connection's first bytes wait one round trip more (its TCP handshake), and the
rate is capped at R Mbit/s. latency_program (the program, its download pointed
at the export path) runs behind it, and this script times getMetadata from the page's side:
the first call, then the median and p90 of the next N. It prints how many connections each
host accepted, and judges the bars:
  - later calls are at least 3 round trips faster than the first (median);
  - the median later call takes at most 1.1 x (the body's transfer time + the read) + 2
    round trips, where the read is parseWorkbook's median time on the same file
    (parse_workbook_time) and the transfer time is the body's size at the capped rate.
The relay is a user-space process, so on a busy machine it hands pieces on a little late,
and the loopback server takes its own time. To tell that apart from the program's cost, a
reference client (a plain keep-alive HTTPS client in this script, with connections already
open) fetches the workbook the same way between the program's calls; the second bar is also
judged with the transfer time as the reference sees it (its median minus 2 round trips).
Exit status 1 when a bar is missed.
"""
import argparse
import http.client
import json
import os
import re
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree by the imports below
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "sheet", "testdata"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import https_server  # noqa: E402
from processes import read_session, wait_until  # noqa: E402

EXPORT_PATH = "/spreadsheets/d/latency-bench-workbook/export"
SECOND_HOST = "127.0.0.1"  # another host name than localhost; the certificate names both
ARGUMENT = {"argument": {"sheetName": "テイマーとペルキア", "gender": "", "device": ""}}


class ServiceHandler(https_server.Handler):
    """The export path redirects to the content host, which serves the workbook."""

    # Each answer goes out as soon as it is written, as a service's front end sends it; with
    # Nagle's algorithm the body's last segment could wait for the headers' acknowledgement.
    disable_nagle_algorithm = True

    def route(self):
        path = self.path.split("?", 1)[0]
        if path == EXPORT_PATH:
            location = f"https://{SECOND_HOST}:{self.server.content_port}/content"
            self.answer(302, b"", [("Location", location)])
        elif path == "/content":
            self.answer(200, self.server.workbook, [(
                "Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")])
        else:
            self.answer(404, b"no such route")


def start_servers(folder, workbook):
    https_server.make_certificates(folder)
    pair = (os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    servers = [https_server.Server(name, *pair, handler=ServiceHandler)
               for name in ("export", "content")]
    for server in servers:
        server.workbook = workbook
        threading.Thread(target=server.serve_forever, daemon=True).start()
    return servers


class referenceClient:
    """Fetches the workbook as the program does, over connections it keeps open."""

    def __init__(self, export_port, content_port, root):
        tls = ssl.create_default_context(cafile=root)
        self.export = http.client.HTTPSConnection("localhost", export_port, context=tls)
        self.content = http.client.HTTPSConnection(SECOND_HOST, content_port, context=tls)

    def fetch(self):
        start = time.perf_counter()
        self.export.request("GET", EXPORT_PATH + "?format=xlsx")
        answer = self.export.getresponse()
        answer.read()
        location = answer.getheader("Location", "")
        self.content.request("GET", location[location.index("/", len("https://")):])
        answer = self.content.getresponse()
        size = len(answer.read())
        took = (time.perf_counter() - start) * 1000
        if answer.status != 200 or size == 0:
            raise SystemExit(f"the reference client got {answer.status}")
        return took


def read_time(build, workbook_path):
    """parseWorkbook's median wall time and CPU time per read on the file, in ms."""
    out = subprocess.run([os.path.join(build, "bench", "api", "parse_workbook_time"),
                          workbook_path, "2", "1"], capture_output=True, text=True,
                         check=True).stdout
    match = re.search(r"single p50_ms ([\d.]+) p99_ms [\d.]+ reads \d+ cpu_ms ([\d.]+)", out)
    return float(match.group(1)), float(match.group(2))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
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
    rtt = 2 * args.delay_ms

    read_wall, read_cpu = read_time(build, workbook_path)
    with tempfile.TemporaryDirectory() as folder:
        servers = start_servers(folder, workbook)
        relay = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "relay.py"), "--delay-ms", str(args.delay_ms),
             "--rate-mbit", str(args.rate_mbit)] +
            (["--no-handshake"] if args.no_handshake else []) + [str(s.server_address[1]) for s in servers],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        relay_ports = json.loads(relay.stdout.readline())
        for server in servers:
            server.content_port = relay_ports[1]

        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env["GLIMRO_LATENCY_URL"] = f"https://localhost:{relay_ports[0]}{EXPORT_PATH}?format=xlsx"
        env["GLIMRO_LATENCY_ROOT"] = os.path.join(folder, "ca.pem")
        session = os.path.join(folder, "session.json")
        program = subprocess.Popen(
            [os.path.join(build, "bench", "latency", "latency_program"), "-no-browser",
             "-no-single-instance", "-session-file", session],
            env=env, stdout=subprocess.DEVNULL)
        try:
            url = wait_until(lambda: (read_session(session) or {}).get("url"), "session", 20)
            address = re.match(r"http://([\d.]+):(\d+)(/.*)", url)
            page = http.client.HTTPConnection(address.group(1), int(address.group(2)))
            body = json.dumps(ARGUMENT).encode()

            def call():
                start = time.perf_counter()
                page.request("POST", address.group(3) + "api/getMetadata", body,
                             {"Content-Type": "application/json"})
                answer = page.getresponse()
                text = answer.read()
                took = (time.perf_counter() - start) * 1000
                if answer.status != 200:
                    raise SystemExit(f"getMetadata answered {answer.status}: {text[:300]}")
                return took

            first = call()
            reference = referenceClient(relay_ports[0], relay_ports[1], env["GLIMRO_LATENCY_ROOT"])
            reference.fetch()  # opens its connections
            later, fetches = [], []
            for _ in range(args.calls):
                time.sleep(args.pause_ms / 1000)
                later.append(call())
                time.sleep(args.pause_ms / 1000)
                fetches.append(reference.fetch())
            page.request("POST", address.group(3) + "api/quit", b"{}",
                         {"Content-Type": "application/json"})
            page.getresponse().read()
            program.wait(timeout=10)
        finally:
            if program.poll() is None:
                program.kill()
            relay.stdin.close()
            emulation = json.loads(relay.stdout.readline() or "{}")
            relay.wait(timeout=10)
        accepted = {s.name: s.count - 1 for s in servers}  # less the reference client's

    later.sort()
    median = statistics.median(later)
    p90 = later[min(len(later) - 1, int(round(0.9 * (len(later) - 1))))]
    transfer = len(workbook) * 8 / (args.rate_mbit * 1e6) * 1000
    ceiling = 1.1 * (transfer + read_wall) + 2 * rtt
    print(f"link: {args.delay_ms:g} ms each way ({rtt:g} ms round trip), {args.rate_mbit:g} Mbit/s, "
          f"{'no' if args.no_handshake else 'one'} round trip for a new connection's handshake")
    print(f"workbook: {len(workbook)} bytes, transfer {transfer:.1f} ms; "
          f"read p50 {read_wall:.1f} ms (cpu {read_cpu:.1f} ms)")
    fetch = statistics.median(fetches)
    print(f"reference client, download only: median {fetch:.1f} ms "
          f"(the link's ideal: {2 * rtt + transfer:.1f} ms)")
    print(f"getMetadata first {first:.1f} ms; next {len(later)}: median {median:.1f} ms, "
          f"p90 {p90:.1f} ms, min {later[0]:.1f} ms, max {later[-1]:.1f} ms")
    print(f"median call over the reference's median download: {median - fetch:.1f} ms "
          f"(the read: {read_wall:.1f} ms)")
    print(f"connections accepted: export host {accepted['export']}, "
          f"content host {accepted['content']}")
    if emulation:
        print(f"emulation error: pieces handed on {emulation['late_ms_mean']:.2f} ms late on "
              f"average, {emulation['late_ms_max']:.2f} ms at most ({emulation['pieces']} pieces)")
    gain_ok = first - median >= 3 * rtt
    ceiling_ok = median <= ceiling
    print(f"bar 1: first - median = {first - median:.1f} ms >= {3 * rtt:g} ms: "
          f"{'met' if gain_ok else 'MISSED'}")
    print(f"bar 2: median {median:.1f} ms <= 1.1 x ({transfer:.1f} + {read_wall:.1f}) + "
          f"{2 * rtt:g} = {ceiling:.1f} ms: {'met' if ceiling_ok else 'MISSED'}")
    seen = fetch - 2 * rtt
    seen_ceiling = 1.1 * (seen + read_wall) + 2 * rtt
    seen_ok = median <= seen_ceiling
    print(f"bar 2 with the transfer as the reference saw it: median {median:.1f} ms <= "
          f"1.1 x ({seen:.1f} + {read_wall:.1f}) + {2 * rtt:g} = {seen_ceiling:.1f} ms: "
          f"{'met' if seen_ok else 'MISSED'}")
    return 0 if gain_ok and ceiling_ok else 1


if __name__ == "__main__":
    sys.exit(main())
