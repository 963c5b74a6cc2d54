#!/usr/bin/env python3
"""getMetadata on hostile sheets: wall time of one call and the process's peak memory
(VmHWM) after it, each workbook in a fresh local program, then the peak after eight calls at
once. The workbooks are written into a temporary folder on each run.

    bench/hostile/hostile_bench.py [--build DIR] [--only NAME] [--concurrent N]
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fixtures"))
import hostile_workbooks as hw  # noqa: E402
from instance_calls import Instance, exchange  # noqa: E402
from processes import PageStream, start_instance  # noqa: E402

WORKBOOKS = {
    "devices-400000": lambda p: hw.distinct_devices(p, 400_000),
    "rows-3000000": lambda p: hw.repeated_row(p, 3_000_000),
    "text-120MB": lambda p: hw.one_long_text(p, 120_000_000),
    "device-text-120MB": lambda p: hw.one_long_text(p, 120_000_000, "I"),
    "link-1MBx800": lambda p: hw.shared_link_target(p, 1_000_000, 800),
}
BODY = {"argument": {"sheetName": hw.MAIN, "gender": "", "device": ""}}


def peak(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def mb(n):
    return f"{n / 1e6:.1f} MB"


def run(program, name, make, folder, concurrent):
    path = os.path.join(folder, name + ".xlsx")
    unpacked = make(path)
    proc, url = start_instance(program, path, os.path.join(folder, "session.json"), 60)
    page = PageStream(url, timeout=300)
    inst = Instance(url)
    try:
        before = peak(proc.pid)
        start = time.monotonic()
        status, _, body = exchange(inst, inst.post_bytes("getMetadata", BODY), 300)
        took = time.monotonic() - start
        one = peak(proc.pid)
        answer = json.loads(body) if body else {}
        what = answer.get("error") or f"{len(answer.get('deviceOptions', []))} devices, " \
                                       f"{answer.get('characterCount')} rows"
        print(f"{name}: {os.path.getsize(path)} bytes packed, {mb(unpacked)} read unpacked; "
              f"getMetadata {status} in {took:.2f} s ({what}, answer {len(body)} bytes); "
              f"peak {mb(before)} -> {mb(one)} (+{mb(one - before)}, "
              f"{(one - before) / unpacked:.2f}x unpacked)", flush=True)
        if concurrent > 1:
            statuses = []

            def call():
                s, _, _ = exchange(inst, inst.post_bytes("getMetadata", BODY), 300)
                statuses.append(s)

            threads = [threading.Thread(target=call) for _ in range(concurrent)]
            start = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            took = time.monotonic() - start
            print(f"  {concurrent} at once: statuses {sorted(statuses)} in {took:.2f} s; "
                  f"peak {mb(peak(proc.pid))}", flush=True)
    finally:
        exchange(inst, inst.post_bytes("quit", {}), 30)
        try:
            proc.wait(120)
        except Exception:
            proc.kill()
        page.close()
        os.remove(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--only", action="append")
    ap.add_argument("--concurrent", type=int, default=8)
    args = ap.parse_args()
    program = os.path.join(args.build, "glimro-dice-local")
    folder = tempfile.mkdtemp(prefix="glimro-hostile-")
    try:
        for name, make in WORKBOOKS.items():
            if not args.only or name in args.only:
                run(program, name, make, folder, args.concurrent)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
