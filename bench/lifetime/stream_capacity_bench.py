#!/usr/bin/env python3
"""What open pages cost the running program, measured in one run.

Starts the local program on the 1,000-row workbook and measures, with no page open, its
resident memory, its thread count and the p50/p99 latency of health and getMetadata (one
request at a time on a kept-alive connection). Then it opens 1,000 event streams, each with a
client id of its own, keeps them open for 30 seconds while measuring the same figures, closes
them and measures the latencies once more, and prints the rounds side by side. The bar: at most 64 MiB more memory with 1,000 streams, no thread
per stream, and an API p99 at most 1.5 times the p99 without streams.

    bench/lifetime/stream_capacity_bench.py [--build DIR] [--streams N] [--hold SECONDS]
"""
import argparse
import http.client
import json
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
from processes import start_instance  # noqa: E402

MEMORY_BAR_MIB = 64
LATENCY_BAR = 1.5
METADATA_BODY = json.dumps(
    {"argument": {"sheetName": "テイマーとペルキア", "gender": "", "device": ""}},
    ensure_ascii=False).encode()


def proc_status(pid):
    """(resident memory in MiB, thread count) of a process."""
    with open(f"/proc/{pid}/status") as f:
        text = f.read()
    rss_kib = int(re.search(r"VmRSS:\s+(\d+) kB", text).group(1))
    threads = int(re.search(r"Threads:\s+(\d+)", text).group(1))
    return rss_kib / 1024, threads


class api:
    """One kept-alive connection to the instance, as the page's requests would use."""

    def __init__(self, url):
        m = re.match(r"http://127\.0\.0\.1:(\d+)(/[a-f0-9]{64}/)$", url)
        self.port, self.prefix = int(m.group(1)), m.group(2)
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def timed(self, method, route, body=None):
        headers = {"Content-Type": "application/json"} if body is not None else {}
        started = time.perf_counter()
        self.conn.request(method, self.prefix + route, body=body, headers=headers)
        answer = self.conn.getresponse()
        data = answer.read()
        took = (time.perf_counter() - started) * 1000
        if answer.status != 200:
            raise SystemExit(f"{route} answered {answer.status}: {data[:200]!r}")
        return took

    def latencies(self, health_n, metadata_n):
        health = [self.timed("GET", "health") for _ in range(health_n)]
        metadata = [self.timed("POST", "api/getMetadata", METADATA_BODY)
                    for _ in range(metadata_n)]
        return {"health": percentiles(health), "getMetadata": percentiles(metadata)}


def percentiles(samples):
    q = statistics.quantiles(samples, n=100, method="inclusive")
    return {"p50": q[49], "p99": q[98], "n": len(samples)}


def open_streams(port, prefix, count):
    streams = []
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(f"GET {prefix}events?client={i:032x} HTTP/1.1\r\n"
                  f"Host: 127.0.0.1:{port}\r\n\r\n".encode())
        streams.append(s)
    for s in streams:  # every stream must have been greeted, or it does not count
        got = b""
        while b"data: connected\n\n" not in got:
            chunk = s.recv(4096)
            if not chunk:
                raise SystemExit(f"a stream closed before its greeting: {got!r}")
            got += chunk
    return streams


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--streams", type=int, default=1000)
    ap.add_argument("--hold", type=float, default=30)
    ap.add_argument("--health", type=int, default=2000, help="health requests per round")
    ap.add_argument("--metadata", type=int, default=300, help="getMetadata calls per round")
    args = ap.parse_args()

    # One descriptor per stream on both sides; the program inherits the raised limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, max(soft, 2 * args.streams + 256))
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

    program = os.path.join(args.build, "glimro-dice-local")
    workbook = os.path.join(args.build, "fixtures", "rows-1000.xlsx")
    with tempfile.TemporaryDirectory() as tmp:
        proc, url = start_instance(program, workbook, os.path.join(tmp, "session.json"))
        client = api(url)
        streams = []
        try:
            # A page-less instance stops after 60 seconds; a reservation opens a new window.
            client.timed("GET", "health?activate=1")
            client.latencies(50, 10)  # warm up
            mem0, threads0 = proc_status(proc.pid)
            idle = client.latencies(args.health, args.metadata)
            mem_idle, threads_idle = proc_status(proc.pid)

            opened_at = time.monotonic()
            streams = open_streams(client.port, client.prefix, args.streams)
            opening = time.monotonic() - opened_at
            mem1, threads1 = proc_status(proc.pid)
            held = client.latencies(args.health, args.metadata)
            time.sleep(max(0.0, args.hold - (time.monotonic() - opened_at)))
            mem2, threads2 = proc_status(proc.pid)
            if proc.poll() is not None:
                raise SystemExit("the program ended while the streams were open")
            # The same again once the streams are gone, to show the drift of the machine.
            for s in streams:
                s.close()
            streams = []
            client.timed("GET", "health?activate=1")
            after = client.latencies(args.health, args.metadata)
        finally:
            for s in streams:
                s.close()
            proc.terminate()
            proc.wait(timeout=10)

    print(f"streams: {args.streams} opened in {opening:.2f} s, held {args.hold:.0f} s")
    print(f"{'':22} {'RSS MiB':>9} {'threads':>8}")
    print(f"{'no stream (start)':22} {mem0:>9.1f} {threads0:>8}")
    print(f"{'no stream (after API)':22} {mem_idle:>9.1f} {threads_idle:>8}")
    print(f"{'streams open':22} {mem1:>9.1f} {threads1:>8}")
    print(f"{'streams after hold':22} {mem2:>9.1f} {threads2:>8}")
    print(f"\n{'call':12} {'':10} {'p50 ms':>8} {'p99 ms':>8} {'n':>6}")
    for call in ("health", "getMetadata"):
        for label, r in (("no stream", idle[call]), ("streams", held[call]),
                         ("after", after[call])):
            print(f"{call:12} {label:10} {r['p50']:>8.3f} {r['p99']:>8.3f} {r['n']:>6}")

    grown = max(mem1, mem2) - mem_idle
    ratios = {c: held[c]["p99"] / idle[c]["p99"] for c in ("health", "getMetadata")}
    verdicts = [
        (f"memory +{grown:.1f} MiB with streams (bar {MEMORY_BAR_MIB} MiB)",
         grown <= MEMORY_BAR_MIB),
        (f"threads {threads_idle} → {max(threads1, threads2)} (bar: none per stream)",
         max(threads1, threads2) - threads_idle < args.streams // 10),
    ] + [(f"{c} p99 ×{r:.2f} with streams (bar ×{LATENCY_BAR})", r <= LATENCY_BAR)
         for c, r in ratios.items()]
    print()
    for text, ok in verdicts:
        print(("met     " if ok else "OVER    ") + text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
