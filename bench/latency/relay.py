#!/usr/bin/env python3
"""An emulated home connection between a client and loopback servers.

    relay.py [--delay-ms 25] [--rate-mbit 20] [--no-handshake] [--trace FILE] TARGET_PORT...

Listens on 127.0.0.1 once per target port (127.0.0.1:TARGET_PORT) and forwards each
connection's bytes both ways. Every piece of data is held for the delay in its direction on
its own (a piece waits its own delay, not the sum of those before it), after it has passed a
wire of the given rate, on which pieces queue behind each other. The relay accepts a
connection at once, on loopback, so it also holds the client's first bytes one round trip
more, as a real link's TCP handshake would (--no-handshake leaves that out).

Each direction of a connection has a thread that reads and stamps each piece as it comes,
and a thread that sleeps until just before the piece's due time, waits out the rest awake and
hands it on: no event loop, whose timers wake a millisecond late and whose other work holds
a piece back, stands between a piece and its due time. Every leg has Nagle's algorithm off.

Prints one JSON line, the list of listening ports in the order of the targets, once ready;
ends when stdin closes, printing a last JSON line on how late the pieces were handed on
({"pieces": n, "late_ms_mean": ms, "late_ms_max": ms}): the emulation's own error. With
--trace, writes every piece to FILE as JSON: a list of [connection, target index,
"up"/"down", bytes, read, due, sent] (times in seconds of time.monotonic(); bytes 0 for a
direction's end; connections numbered from 1 in the order accepted).
"""
import argparse
import json
import queue
import socket
import sys
import threading
import time

PIECE = 16 * 1024  # most bytes taken in at once: at 20 Mbit/s, about 6.5 ms on the wire
# Seconds before a piece is due that its thread wakes up to wait out the rest awake: a sleeping
# thread wakes a little late (timer slack, scheduling, the interpreter lock).
WAKE_EARLY = 0.0005

trace_lock = threading.Lock()
pieces = []  # [connection, target index, direction, bytes, read, due, sent]
accepted = [0]


def forward(source, sink, delay, rate, not_before, record):
    """Carries source's bytes to sink through one direction of the emulated link; no piece
    enters the wire before the time not_before."""
    due_pieces = queue.SimpleQueue()

    def hand_on():
        while True:
            read, due, data = due_pieces.get()
            wait = due - time.monotonic() - WAKE_EARLY
            if wait > 0:
                time.sleep(wait)
            while (sent := time.monotonic()) < due:
                pass
            with trace_lock:
                pieces.append(record + [len(data), read, due, sent])
            try:
                if data:
                    sink.sendall(data)
                else:
                    sink.shutdown(socket.SHUT_WR)
            except OSError:
                return
            if not data:
                return

    sender = threading.Thread(target=hand_on, daemon=True)
    sender.start()
    wire_free = not_before  # when the wire has sent every piece taken in so far
    while True:
        try:
            data = source.recv(PIECE)
        except OSError:
            data = b""
        now = time.monotonic()
        wire_free = max(now, wire_free) + len(data) * 8 / rate
        due_pieces.put((now, wire_free + delay, data))
        if not data:
            break
    sender.join()


def carry(client, target, index, delay, rate, handshake):
    # The handshake's round trip: SYN out and SYN-ACK back before the client's first byte.
    not_before = time.monotonic() + (2 * delay if handshake else 0.0)
    with trace_lock:
        accepted[0] += 1
        number = accepted[0]
    try:
        server = socket.create_connection(("127.0.0.1", target))
    except OSError:
        client.close()
        return
    for sock in (client, server):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    down = threading.Thread(target=forward, daemon=True,
                            args=(server, client, delay, rate, 0.0, [number, index, "down"]))
    down.start()
    forward(client, server, delay, rate, not_before, [number, index, "up"])
    down.join()
    client.close()
    server.close()


def listen(listener, target, index, delay, rate, handshake):
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=carry, daemon=True,
                         args=(client, target, index, delay, rate, handshake)).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--delay-ms", type=float, default=25.0)
    parser.add_argument("--rate-mbit", type=float, default=20.0)
    parser.add_argument("--no-handshake", action="store_true",
                        help="no extra round trip before a connection's first bytes")
    parser.add_argument("--trace", help="write every piece handed on to this file")
    parser.add_argument("targets", type=int, nargs="+")
    args = parser.parse_args()
    # A thread woken for a piece takes the interpreter lock within this time at the latest.
    sys.setswitchinterval(0.0002)
    delay, rate = args.delay_ms / 1000, args.rate_mbit * 1e6
    ports = []
    for index, target in enumerate(args.targets):
        listener = socket.create_server(("127.0.0.1", 0))
        ports.append(listener.getsockname()[1])
        threading.Thread(target=listen, daemon=True,
                         args=(listener, target, index, delay, rate,
                               not args.no_handshake)).start()
    print(json.dumps(ports), flush=True)
    sys.stdin.read()
    with trace_lock:
        done = list(pieces)
    late = [sent - due for *_, due, sent in done] or [0.0]
    if args.trace:
        with open(args.trace, "w") as f:
            json.dump(done, f)
    print(json.dumps({"pieces": len(done), "late_ms_mean": 1000 * sum(late) / len(late),
                      "late_ms_max": 1000 * max(late)}), flush=True)


if __name__ == "__main__":
    main()
