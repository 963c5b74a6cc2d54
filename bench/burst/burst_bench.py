#!/usr/bin/env python3
"""A burst of calls on the 50,000-row workbook: 200 concurrent getMetadata calls, then 200
calls whose clients reset the connection right after sending.

Prints answers by status, peak threads, peak and after-burst resident memory, the time until
the program is idle again (no CPU time used for 0.3 s) after the abandoned burst, and the
health latency p99 during the burst next to the p99 when idle, each against its bar:
  every client answered; peak threads <= workers + a fixed few (the threads of an idle
  program other than its workers, plus two); peak memory <= idle + workers x one call's peak
  + 64 MiB; idle again within 1 s after the abandoned burst; health p99 during the burst
  <= 5 x idle.

    bench/burst/burst_bench.py [--build DIR] [--calls N]
"""
import argparse
import multiprocessing
import os
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from instance_calls import (Instance, abandon, exchange, proc_status,  # noqa: E402
                            wait_idle)
from processes import start_instance  # noqa: E402

MiB = 1 << 20
FEW_THREADS = 2
MEMORY_SLACK = 64 * MiB
IDLE_BAR = 1.0
HEALTH_BAR = 5.0
HEALTH_IDLE_SAMPLES = 300
# Between two health requests: a probe, not a load of its own.
HEALTH_PAUSE = 0.005


def workers_for_machine():
    return min(max(os.cpu_count() or 2, 2), 8)


class Sampler:
    def __init__(self, pid):
        self.pid, self.peak_threads, self.peak_rss = pid, 0, 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            threads, rss = proc_status(self.pid)
            self.peak_threads = max(self.peak_threads, threads)
            self.peak_rss = max(self.peak_rss, rss)
            time.sleep(0.005)

    def stop(self):
        self.done.set()
        self.thread.join()


def p99(samples):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def health_once(inst):
    start = time.perf_counter()
    status = exchange(inst, inst.get_bytes("health"), 30)[0]
    return status, time.perf_counter() - start


def health_loop(url, stop, out, limit):
    """In a process of its own, so that the burst's client threads do not delay it: health
    requests one after another until stop is set (or limit have been made)."""
    inst = Instance(url)
    samples = []
    while not stop.is_set() and len(samples) < limit:
        status, seconds = health_once(inst)
        samples.append(seconds if status == 200 else float("inf"))
        time.sleep(HEALTH_PAUSE)
    out.put(samples)


class HealthProbe:
    def __init__(self, url, limit=1_000_000):
        self.stop_event = multiprocessing.Event()
        self.out = multiprocessing.Queue()
        self.proc = multiprocessing.Process(target=health_loop,
                                            args=(url, self.stop_event, self.out, limit))
        self.proc.start()

    def samples(self):
        self.stop_event.set()
        got = self.out.get(timeout=120)
        self.proc.join(60)
        return got


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()
    program = os.path.join(args.build, "glimro-dice-local")
    workbook = os.path.join(args.build, "fixtures", "rows-50000.xlsx")
    folder = tempfile.mkdtemp(prefix="glimro-burst-")
    proc, url = start_instance(program, workbook, os.path.join(folder, "session.json"))
    inst = Instance(url)
    pid = proc.pid
    workers = workers_for_machine()
    failures = []

    def bar(ok, text):
        print(f"  {'ok  ' if ok else 'FAIL'} {text}")
        if not ok:
            failures.append(text)

    try:
        wait_idle(pid)
        idle_threads, idle_rss = proc_status(pid)
        probe = HealthProbe(url, HEALTH_IDLE_SAMPLES)
        probe.proc.join(120)
        health_idle = probe.out.get(timeout=60)

        # One call alone: its peak over the idle program.
        sampler = Sampler(pid)
        status = exchange(inst, inst.post_bytes("getMetadata"), 120)[0]
        sampler.stop()
        one_call = max(0, sampler.peak_rss - idle_rss)
        wait_idle(pid)
        print(f"workers {workers}; idle: {idle_threads} threads, {idle_rss / MiB:.1f} MiB; "
              f"one call: {status}, peak +{one_call / MiB:.1f} MiB")

        # The burst, with health requests alongside.
        sampler = Sampler(pid)
        results = [None] * args.calls
        gate = threading.Barrier(args.calls)

        def call(i):
            try:
                gate.wait(60)
                results[i] = exchange(inst, inst.post_bytes("getMetadata"), 120)[0]
            except Exception as e:  # noqa: BLE001
                results[i] = type(e).__name__

        clients = [threading.Thread(target=call, args=(i,)) for i in range(args.calls)]
        started = time.monotonic()
        probe = HealthProbe(url)
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        burst_seconds = time.monotonic() - started
        health_burst = probe.samples()
        sampler.stop()
        wait_idle(pid)
        _, after_rss = proc_status(pid)

        by_status = {}
        for r in results:
            by_status[r] = by_status.get(r, 0) + 1
        answered = sum(n for s, n in by_status.items() if isinstance(s, int) and s > 0)
        print(f"\nburst of {args.calls} calls ({burst_seconds:.1f} s): answers by status "
              + ", ".join(f"{s}: {n}" for s, n in sorted(by_status.items(), key=str)))
        print(f"  peak threads {sampler.peak_threads}; peak memory {sampler.peak_rss / MiB:.1f}"
              f" MiB; after the burst {after_rss / MiB:.1f} MiB")
        print(f"  health p99 idle {p99(health_idle) * 1000:.2f} ms, during the burst "
              f"{p99(health_burst) * 1000:.2f} ms ({len(health_burst)} requests)")

        # The abandoned bursts: clients that reset right after sending, and clients that
        # close in order (whose calls the server reads and queues before it sees them go).
        idle_after = {}
        for kind, reset in (("reset", True), ("closed", False)):
            start = time.monotonic()
            for _ in range(args.calls):
                abandon(inst, inst.post_bytes("getMetadata"), reset)
            sent = time.monotonic() - start
            busy = wait_idle(pid)
            idle_after[kind] = None if busy is None else max(0.0, busy - sent)
            print(f"\nabandoned burst of {args.calls} calls ({kind}): sent in {sent:.2f} s; idle "
                  + ("never" if busy is None else
                     f"{idle_after[kind]:.2f} s after the last was sent")
                  + f"; {proc_status(pid)[1] / MiB:.1f} MiB")
        _, after_abandoned = proc_status(pid)

        print("\nbars:")
        bar(answered == args.calls, f"every client answered ({answered} of {args.calls})")
        fixed_few = idle_threads - workers + FEW_THREADS
        bar(sampler.peak_threads <= workers + fixed_few,
            f"peak threads {sampler.peak_threads} <= workers {workers} + {fixed_few}")
        memory_bar = idle_rss + workers * one_call + MEMORY_SLACK
        bar(sampler.peak_rss <= memory_bar,
            f"peak memory {sampler.peak_rss / MiB:.1f} MiB <= idle + {workers} x "
            f"{one_call / MiB:.1f} MiB + 64 MiB = {memory_bar / MiB:.1f} MiB")
        for kind, seconds in idle_after.items():
            bar(seconds is not None and seconds <= IDLE_BAR,
                f"idle again within {IDLE_BAR:.0f} s after the abandoned burst ({kind})")
        bar(p99(health_burst) <= HEALTH_BAR * p99(health_idle),
            f"health p99 during the burst <= {HEALTH_BAR:.0f} x idle")
        print(f"  (memory kept: after the burst {after_rss / MiB:.1f} MiB, after the abandoned "
              f"burst {after_abandoned / MiB:.1f} MiB, idle before {idle_rss / MiB:.1f} MiB)")
    finally:
        try:
            exchange(inst, inst.post_bytes("quit", {}), 10)
        except OSError:
            pass
        proc.wait(60)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
