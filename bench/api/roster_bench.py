#!/usr/bin/env python3
"""The roster's cost: the size of a listCharacters answer and its time beside getMetadata,
which downloads and reads the same workbook and answers a few hundred bytes (the baseline,
measured in the same run, call for call in turns). Times are medians over the rounds, wall
clock and the program's CPU time per call; only figures are printed.

    bench/api/roster_bench.py [--build DIR] [--rounds N]
"""
import argparse
import json
import os
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
from processes import PageStream, start_instance  # noqa: E402

MAIN = "テイマーとペルキア"
CALLS = [
    ("getMetadata", {"sheetName": MAIN}),
    ("listCharacters", {"sheetName": MAIN}),
    ("listCharacters 女", {"sheetName": MAIN, "gender": "女"}),
]
WORKBOOKS = ["rows-1000.xlsx", "rows-50000.xlsx"]
WARM_UP = 3


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def post(url, method, argument):
    body = json.dumps({"argument": argument}).encode()
    request = urllib.request.Request(url + "api/" + method.split()[0], data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=120) as response:
        return response.read()


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def measure(program, workbook, rounds):
    with tempfile.TemporaryDirectory(prefix="glimro-roster-bench-") as folder:
        proc, url = start_instance(program, workbook, os.path.join(folder, "session.json"))
        page = PageStream(url, timeout=120)  # keeps the program from ending while it idles
        try:
            for _ in range(WARM_UP):
                for name, argument in CALLS:
                    post(url, name, argument)
            wall = {name: [] for name, _ in CALLS}
            cpu = {name: [] for name, _ in CALLS}
            size = {}
            for _ in range(rounds):
                for name, argument in CALLS:
                    before_cpu, before = cpu_ms(proc.pid), time.perf_counter()
                    body = post(url, name, argument)
                    wall[name].append((time.perf_counter() - before) * 1000)
                    cpu[name].append(cpu_ms(proc.pid) - before_cpu)
                    size[name] = len(body)
                    if name.startswith("listCharacters"):
                        entries = len(json.loads(body)["entries"])
                        size[name] = (len(body), entries)
            return wall, cpu, size
        finally:
            page.close()
            try:
                post(url, "quit", {})
            except OSError:
                pass
            proc.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    program = os.path.join(args.build, "glimro-dice-local")
    for book in WORKBOOKS:
        wall, cpu, size = measure(program, os.path.join(args.build, "fixtures", book), args.rounds)
        print(f"{book} ({args.rounds} rounds)")
        base_wall, base_cpu = median(wall["getMetadata"]), median(cpu["getMetadata"])
        for name, _ in CALLS:
            w, c = median(wall[name]), median(cpu[name])
            shown = size[name]
            if isinstance(shown, tuple):
                shown = f"{shown[0]:,} bytes, {shown[1]:,} entries, {shown[0] / max(shown[1], 1):.1f} bytes each"
            else:
                shown = f"{shown:,} bytes"
            print(f"  {name:18} wall p50 {w:8.1f} ms ({w / base_wall:4.2f}x)  "
                  f"cpu p50 {c:7.1f} ms ({c / max(base_cpu, 0.1):4.2f}x)  {shown}")


if __name__ == "__main__":
    main()
