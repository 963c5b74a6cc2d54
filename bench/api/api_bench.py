#!/usr/bin/env python3
"""The cost of the API calls against their baseline, measured in one run.

Starts the local program on each test workbook, then uses wrk to measure requests per second
and p50/p99 latency of getMetadata, searchCharacters (ten numbers) and rollDice (ten dice)
at 1 and at 8 concurrent clients, beside one health request and parseWorkbook alone on the
same file (parse_workbook_time). The bar: a call costs at most 1.2 times the reading of its
workbook plus one health request. Cost is judged on CPU time (the program's CPU time over
calls made one after another, against the reader's own thread CPU time over as many reads
just before, in rounds whose median ratio counts), because on a shared machine the wall clock
mostly measures the neighbours; the wall-clock ratios are printed too.

    bench/api/api_bench.py [--build DIR] [--scale F]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
from processes import start_instance  # noqa: E402

# A call may cost at most this many times (workbook read + one health request).
BAR = 1.2

CALLS = {
    "getMetadata": {"argument": {"sheetName": "テイマーとペルキア", "gender": "", "device": ""}},
    "searchCharacters": {"argument": {"sheetName": "テイマーとペルキア", "gender": "", "device": "",
                                      "inputs": [str(n) for n in range(1, 11)]}},
    "rollDice": {"argument": {"sheetName": "テイマーとペルキア", "gender": "", "device": "",
                              "count": 10}},
}

# Each workbook with the seconds that one wrk run lasts: long enough for eight clients to
# finish several calls each on the large one.
WORKBOOKS = [("rows-1000.xlsx", 5), ("rows-50000.xlsx", 30)]
# Calls made before measuring, so that the program's heap has grown to its working size.
WARM_UP = 3
# CPU time per call: in each of CPU_ROUNDS rounds the reader alone and the program take
# turns, (turns, calls per turn) by workbook, each doing that many reads or calls one after
# another. Short turns keep both sides of a ratio on the same state of a shared machine. The
# program's CPU time is taken over the whole round, as it idles while the reader runs.
# Health requests.
CPU_TURNS = {"rows-1000.xlsx": (6, 25), "rows-50000.xlsx": (3, 1)}
CPU_ROUNDS = 5
CPU_HEALTH = 500


def lua_script(path, host, body):
    quoted = json.dumps(json.dumps(body, ensure_ascii=False), ensure_ascii=False)
    with open(path, "w", encoding="utf-8") as f:
        f.write('wrk.method = "POST"\n')
        f.write(f"wrk.body = {quoted}\n")
        f.write('wrk.headers["Content-Type"] = "application/json"\n')
        f.write(f'wrk.headers["Host"] = "{host}"\n')
        # Every answer must be a success, or the figures mean nothing.
        f.write("bad = 0\nfunction response(status, headers, body)\n"
                "  if status ~= 200 then bad = bad + 1; print('status ' .. status .. ' ' .. body) end\nend\n")


def to_ms(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]


def run_wrk(url, clients, seconds, script=None):
    threads = min(clients, 2)
    cmd = ["wrk", "--latency", "-t", str(threads), "-c", str(clients), "-d", f"{seconds}s",
           "--timeout", "120s"]
    if script:
        cmd += ["-s", script]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout
    if "status " in out:
        raise SystemExit("a call did not answer 200:\n" + out)
    # The percentile lines of the latency distribution (the thread statistics above it end
    # in percentages too, such as 75.50%).
    p50 = to_ms(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
    p99 = to_ms(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    done = int(re.search(r"(\d+) requests in", out).group(1))
    return {"rps": rps, "p50": p50, "p99": p99, "n": done}


def cpu_ms(pid):
    """CPU time (user and system) that the process has used so far, in milliseconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def wait_idle(pid, limit=30.0):
    """Waits until the program uses no more CPU time: calls that wrk left behind when its run
    ended may still be reading their workbooks, and their cost belongs to no measured call."""
    deadline = time.monotonic() + limit
    last = cpu_ms(pid)
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = cpu_ms(pid)
        if now == last:
            return
        last = now


def cpu_per_request(pid, send, count):
    """The program's CPU milliseconds per request over count requests sent one by one."""
    wait_idle(pid)
    before = cpu_ms(pid)
    for _ in range(count):
        send()
    return (cpu_ms(pid) - before) / count


def parse_cpu(tool, workbook, reads):
    """CPU milliseconds per read of the reader alone, over reads reads."""
    out = subprocess.run([tool, workbook, "--reads", str(reads)], capture_output=True,
                         text=True, check=True).stdout
    return float(re.search(r"cpu_ms ([\d.]+)", out).group(1))


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def parse_baseline(tool, workbook, seconds):
    out = subprocess.run([tool, workbook, str(seconds), "8"], capture_output=True, text=True,
                         check=True).stdout
    single = re.search(r"single p50_ms ([\d.]+) p99_ms ([\d.]+) reads (\d+) cpu_ms ([\d.]+)", out)
    multi = re.search(r"reads_per_s ([\d.]+)", out)
    return {"p50": float(single.group(1)), "p99": float(single.group(2)),
            "n": int(single.group(3)), "cpu": float(single.group(4)),
            "rps8": float(multi.group(1))}


def post(url, body, timeout=120):
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    return urllib.request.urlopen(request, timeout=timeout).read()


def stop_instance(proc, url):
    try:
        post(url + "api/quit", {}, timeout=5)
        proc.wait(timeout=10)
    except Exception:
        proc.kill()
        proc.wait()


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--scale", type=float, default=1.0, help="multiplies every run's seconds")
    args = ap.parse_args()
    program = os.path.join(args.build, "glimro-dice-local")
    tool = os.path.join(args.build, "bench", "api", "parse_workbook_time")

    failed = False
    for name, seconds in WORKBOOKS:
        seconds = max(2, round(seconds * args.scale))
        workbook = os.path.join(args.build, "fixtures", name)
        # The reader alone first, while no instance is running beside it.
        parse = parse_baseline(tool, workbook, seconds)
        with tempfile.TemporaryDirectory() as tmp:
            session = os.path.join(tmp, "session.json")
            proc, url = start_instance(program, workbook, session)
            host = re.match(r"http://([^/]+)/", url).group(1)
            # The tracker stops an instance that no page attached to after 60 seconds; every
            # health request with activate=1 opens a fresh window.
            urllib.request.urlopen(url + "health?activate=1", timeout=5).read()
            try:
                health = run_wrk(url + "health", 1, 2)
                health_cpu = cpu_per_request(
                    proc.pid, lambda: urllib.request.urlopen(url + "health").read(), CPU_HEALTH)
                for _ in range(WARM_UP):
                    post(url + "api/getMetadata", {})
                with open("/proc/loadavg") as f:
                    load = f.read().split()[0]
                print(f"\n{name} (load average {load} on {os.cpu_count()} cores):")
                print(f"  parseWorkbook alone: p50 {parse['p50']:.2f} ms, p99 {parse['p99']:.2f} ms"
                      f" ({parse['n']} reads), CPU {parse['cpu']:.2f} ms per read,"
                      f" {parse['rps8']:.2f} reads/s on 8 threads")
                print(f"  health: p50 {health['p50']:.3f} ms, CPU {health_cpu:.3f} ms per request")
                base_wall = parse["p50"] + health["p50"]
                print(f"  {'call':17} {'clients':>7} {'req/s':>8} {'p50 ms':>9} {'p99 ms':>9}"
                      f" {'n':>5} {'wall/base':>9}")
                for call, body in CALLS.items():
                    script = os.path.join(tmp, call + ".lua")
                    lua_script(script, host, body)
                    for clients in (1, 8):
                        urllib.request.urlopen(url + "health?activate=1", timeout=5).read()
                        r = run_wrk(url + "api/" + call, clients, seconds, script)
                        # One client: latency against the baseline's latency. Eight: the
                        # throughput the reader alone reaches on eight threads.
                        ratio = (r["p50"] / base_wall if clients == 1
                                 else parse["rps8"] / r["rps"] if r["rps"] else float("inf"))
                        print(f"  {call:17} {clients:>7} {r['rps']:>8.2f} {r['p50']:>9.2f}"
                              f" {r['p99']:>9.2f} {r['n']:>5} {ratio:>9.2f}")
                print(f"  {'call':17} {'CPU ms per call':>15} {'read alone':>10}"
                      f" {'cost/base':>9}   (median of {CPU_ROUNDS} rounds; base: read +"
                      f" health {health_cpu:.2f} ms)")
                turns, per_turn = CPU_TURNS[name]
                n = turns * per_turn
                for call, body in CALLS.items():
                    calls, reads, ratios = [], [], []
                    for _ in range(CPU_ROUNDS):
                        urllib.request.urlopen(url + "health?activate=1", timeout=5).read()
                        wait_idle(proc.pid)
                        before, read_total = cpu_ms(proc.pid), 0.0
                        for _ in range(turns):
                            read_total += parse_cpu(tool, workbook, per_turn) * per_turn
                            for _ in range(per_turn):
                                post(url + "api/" + call, body)
                        per_call, read = (cpu_ms(proc.pid) - before) / n, read_total / n
                        calls.append(per_call)
                        reads.append(read)
                        ratios.append(per_call / (read + health_cpu))
                    ratio = median(ratios)
                    failed |= ratio > BAR
                    mark = "" if ratio <= BAR else "  over the bar"
                    print(f"  {call:17} {median(calls):>15.2f} {median(reads):>10.2f}"
                          f" {ratio:>9.2f}{mark}   rounds {min(ratios):.2f}–{max(ratios):.2f}")
            finally:
                stop_instance(proc, url)
    print(f"\nbar: CPU cost/base at most {BAR}" + (" — exceeded" if failed else " — met"))


if __name__ == "__main__":
    main()
