#!/usr/bin/env python3
"""An emulated home connection between a client and loopback servers.

    relay.py [--delay-ms 25] [--rate-mbit 20] TARGET_PORT...

Listens on 127.0.0.1 once per target port (127.0.0.1:TARGET_PORT) and forwards each
connection's bytes both ways. Every piece of data is held for the delay in its direction on
its own (a piece waits its own delay, not the sum of those before it), after it has passed a
wire of the given rate, on which pieces queue behind each other. The relay accepts a
connection at once, on loopback, so it also holds the client's first bytes one round trip
more, as a real link's TCP handshake would (--no-handshake leaves that out). Prints one JSON line, the
list of listening ports in the order of the targets, once ready; ends when stdin closes,
printing a last JSON line on how late the pieces were handed on ({"pieces": n,
"late_ms_mean": ms, "late_ms_max": ms}): the emulation's own error.
"""
import argparse
import asyncio
import json
import os
import socket
import sys
import threading

PIECE = 16 * 1024  # most bytes taken in at once: at 20 Mbit/s, about 6.5 ms on the wire
WAKE_EARLY = 0.003  # seconds before a piece is due that the relay wakes up for it
lateness = []  # per piece handed on: seconds after its due time


async def pump(reader, writer, delay, rate, not_before=0.0):
    """Forwards reader to writer through one direction of the emulated link; no piece enters
    the wire before the loop time not_before."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            # Sleeps until just before the due time, then waits out the rest awake: a wake-up
            # on a busy machine comes late by a millisecond or more.
            wait = due - loop.time() - WAKE_EARLY
            if wait > 0:
                await asyncio.sleep(wait)
            while loop.time() < due:
                os.sched_yield()
            lateness.append(loop.time() - due)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    delivery = asyncio.create_task(deliver())
    wire_free = not_before  # when the wire has sent every piece taken in so far
    try:
        while True:
            data = await reader.read(PIECE)
            now = loop.time()
            wire_free = max(now, wire_free) + len(data) * 8 / rate
            queue.put_nowait((wire_free + delay, data or None))
            if not data:
                break
        await delivery
    finally:
        delivery.cancel()


async def connect(client_reader, client_writer, target, delay, rate, handshake):
    # The handshake's round trip: SYN out and SYN-ACK back before the client's first byte.
    not_before = asyncio.get_running_loop().time() + (2 * delay if handshake else 0.0)
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        client_writer.close()
        return
    for writer in (client_writer, server_writer):
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        await asyncio.gather(pump(client_reader, server_writer, delay, rate, not_before),
                             pump(server_reader, client_writer, delay, rate))
    except (OSError, asyncio.IncompleteReadError):
        pass
    finally:
        client_writer.close()
        server_writer.close()


async def serve(targets, delay, rate, handshake):
    loop = asyncio.get_running_loop()
    done = loop.create_future()
    servers = []
    for target in targets:
        servers.append(await asyncio.start_server(
            lambda r, w, t=target: connect(r, w, t, delay, rate, handshake), "127.0.0.1", 0))
    print(json.dumps([s.sockets[0].getsockname()[1] for s in servers]), flush=True)

    def wait_for_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(lambda: done.done() or done.set_result(None))

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    await done
    for s in servers:
        s.close()
    late = lateness or [0.0]
    print(json.dumps({"pieces": len(lateness), "late_ms_mean": 1000 * sum(late) / len(late),
                      "late_ms_max": 1000 * max(late)}), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--delay-ms", type=float, default=25.0)
    parser.add_argument("--rate-mbit", type=float, default=20.0)
    parser.add_argument("--no-handshake", action="store_true",
                        help="no extra round trip before a connection's first bytes")
    parser.add_argument("targets", type=int, nargs="+")
    args = parser.parse_args()
    asyncio.run(serve(args.targets, args.delay_ms / 1000, args.rate_mbit * 1e6,
                      not args.no_handshake))


if __name__ == "__main__":
    main()
