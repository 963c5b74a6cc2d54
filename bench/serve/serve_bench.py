#!/usr/bin/env python3
"""Start-up time and health throughput of the local server, beside a reference server on Go's
net/http measured in the same run with the same load generator.

Figures printed:
  - start-up: time from process start until the session file is written (median of --runs);
  - health requests/s with p50/p99 latency under wrk (--connections keep-alive connections,
    --duration seconds), once alone and once while --idle further kept-alive idle
    connections are held open;
  - our figures as ratios to the reference's.

Usage: bench/serve/serve_bench.py [--program build/glimro-dice-local]
                                   [--reference /work/shared/bench/reference-server]
Needs wrk and go. Registered nowhere in ctest.
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build_reference(source, scratch):
    """Builds the reference server once, the way its run.sh does, so that its start-up is
    timed without the compiler."""
    out = os.path.join(scratch, "reference-server")
    env = dict(os.environ, GOFLAGS="-mod=mod", GOCACHE=os.path.join(scratch, "gocache"))
    subprocess.run(["go", "build", "-o", out, "."], cwd=source, env=env, check=True)
    return out


class server:
    """One running server process with its session file."""

    def __init__(self, name, command, scratch):
        self.name = name
        self.command = command  # a function of the session file path
        self.scratch = scratch
        self.proc = None
        self.url = None

    def start(self):
        folder = tempfile.mkdtemp(dir=self.scratch)
        self.session = os.path.join(folder, "session.json")
        env = dict(os.environ, HOME=folder, XDG_CACHE_HOME=folder, XDG_RUNTIME_DIR=folder)
        os.chmod(folder, 0o700)
        begin = time.perf_counter()
        self.proc = subprocess.Popen(self.command(self.session), env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = begin + 20
        while time.perf_counter() < deadline:
            try:
                with open(self.session) as f:
                    self.url = json.load(f)["url"]
                return time.perf_counter() - begin
            except (OSError, ValueError, KeyError):
                time.sleep(0.0005)
        raise RuntimeError(f"{self.name}: no session file")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def hostport(self):
        return re.match(r"http://([^/]+)/", self.url).group(1)


def hold_idle(hostport, count, path):
    """Opens count connections, makes one health request on each, and keeps them open."""
    host, port = hostport.split(":")
    request = (f"GET {path} HTTP/1.1\r\nHost: {hostport}\r\n\r\n").encode()
    held = []
    for _ in range(count):
        s = socket.create_connection((host, int(port)))
        s.sendall(request)
        held.append(s)
    for s in held:
        got = b""
        while b"\r\n\r\n" not in got or not got.rstrip().endswith(b"}"):
            chunk = s.recv(4096)
            if not chunk:
                raise RuntimeError("an idle connection was closed before its answer")
            got += chunk
    return held


def process_status(pid):
    """Resident memory in MiB and thread count of a process."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["VmRSS"].split()[0]) / 1024, int(fields["Threads"])


def still_open(held):
    """How many of the held connections the server has not closed (nothing to read on them)."""
    poller = select.poll()
    for s in held:
        poller.register(s, select.POLLIN)
    return len(held) - len(poller.poll(0))


def wrk(url, hostport, connections, duration):
    out = subprocess.run(
        ["wrk", "-t2", f"-c{connections}", f"-d{duration}s", "--latency",
         "-H", f"Host: {hostport}", url + "health"],
        capture_output=True, text=True, check=True).stdout

    def latency(label):
        m = re.search(rf"^\s*{label}\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
        value, unit = float(m.group(1)), m.group(2)
        return value * {"us": 1e-3, "ms": 1.0, "s": 1e3}[unit]

    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    return {"rps": rps, "p50": latency("50%"), "p99": latency("99%"),
            "errors": errors.group(0) if errors else ""}


def load(srv, args, idle):
    srv.start()
    held = []
    try:
        before = process_status(srv.proc.pid)
        if idle:
            prefix = re.match(r"http://[^/]+(/.*/)$", srv.url).group(1)
            held = hold_idle(srv.hostport(), idle, prefix + "health")
        figures = wrk(srv.url, srv.hostport(), args.connections, args.duration)
        during = process_status(srv.proc.pid)
        figures["rss_before"], figures["rss_during"], figures["threads"] = (
            before[0], during[0], during[1])
        if idle:
            figures["idle_open"] = still_open(held)
        return figures
    finally:
        for s in held:
            s.close()
        srv.stop()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", default=os.path.join(ROOT, "build", "glimro-dice-local"))
    p.add_argument("--reference", default="/work/shared/bench/reference-server")
    p.add_argument("--runs", type=int, default=20, help="start-ups per server")
    p.add_argument("--duration", type=int, default=10, help="seconds of wrk per measurement")
    p.add_argument("--connections", type=int, default=64)
    p.add_argument("--idle", type=int, default=1000)
    p.add_argument("--rounds", type=int, default=3,
                   help="load measurements per server and case; the median is shown")
    args = p.parse_args()
    for tool in ("wrk", "go"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is needed")

    scratch = tempfile.mkdtemp(prefix="serve-bench-")
    try:
        reference = build_reference(args.reference, scratch)
        workbook = os.path.join(scratch, "none.xlsx")  # health never reads it
        ours = server("ours", lambda s: [args.program, "--workbook", workbook, "-no-browser",
                                         "-no-single-instance", "-session-file", s], scratch)
        theirs = server("reference", lambda s: [reference, s], scratch)
        both = (theirs, ours)

        starts = {srv.name: [] for srv in both}
        for _ in range(args.runs):
            for srv in both:  # alternating, so that drifts of the machine hit both
                starts[srv.name].append(srv.start())
                srv.stop()
        startup = {k: statistics.median(v) * 1e3 for k, v in starts.items()}

        # Rounds interleave the servers and the cases, so that the machine's ups and downs
        # fall on all of them; each figure is the median over the rounds.
        runs = {}
        for _ in range(args.rounds):
            for idle in (0, args.idle):
                for srv in both:
                    runs.setdefault((srv.name, idle), []).append(load(srv, args, idle))
        results = {
            key: {k: rs[-1][k] if k == "errors" else statistics.median([r[k] for r in rs])
                  for k in rs[0]}
            for key, rs in runs.items()}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"start-up until the session file is written (median of {args.runs} runs)")
    print(f"  reference {startup['reference']:8.2f} ms   ours {startup['ours']:8.2f} ms   "
          f"ours/reference {startup['ours'] / startup['reference']:.2f}")
    print(f"health under wrk -t2 -c{args.connections} -d{args.duration}s")
    for idle in (0, args.idle):
        r, o = results[("reference", idle)], results[("ours", idle)]
        label = "alone" if idle == 0 else f"with {idle} idle connections"
        print(f"  {label}")
        for name, f in (("reference", r), ("ours", o)):
            extra = f"   idle still open {int(f['idle_open'])}" if idle else ""
            err = f"   {f['errors']}" if f["errors"] else ""
            print(f"    {name:9s} {f['rps']:10.0f} req/s   p50 {f['p50']:7.3f} ms   "
                  f"p99 {f['p99']:7.3f} ms   memory {f['rss_before']:.1f} -> "
                  f"{f['rss_during']:.1f} MiB   threads {int(f['threads'])}{extra}{err}")
        print(f"    ours/reference: requests/s {o['rps'] / r['rps']:.2f}x   "
              f"p99 {o['p99'] / r['p99']:.2f}x   p50 {o['p50'] / r['p50']:.2f}x")
    bar = all(results[("ours", i)]["rps"] >= 1.5 * results[("reference", i)]["rps"] and
              results[("ours", i)]["p99"] <= results[("reference", i)]["p99"]
              for i in (0, args.idle)) and startup["ours"] <= startup["reference"]
    print("bar (>= 1.5x requests/s, p99 <= reference, start-up no slower): "
          + ("met" if bar else "not met"))


if __name__ == "__main__":
    main()
