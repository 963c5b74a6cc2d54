"""Helpers shared by the tests and benchmarks that run the programs as processes."""

import json
import socket
import time


def wait_until(predicate, what, limit):
    """Polls predicate until it gives a true value, which is returned; fails after limit s."""
    until = time.monotonic() + limit
    while time.monotonic() < until:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def read_session(path):
    """The session file as a dict, or None while it is missing or half written."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def port_open(port):
    """Whether something accepts connections on 127.0.0.1:port."""
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0
