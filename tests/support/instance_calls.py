"""Raw-socket calls to a running instance and what its process uses, shared by the abuse
test and the burst benchmark. Loopback only; every wait is bounded."""

import json
import re
import socket
import struct
import time

URL_PATTERN = re.compile(r"^http://127\.0\.0\.1:([1-9][0-9]{0,4})(/[a-f0-9]{64}/)$")

METADATA = {"argument": {"sheetName": "テイマーとペルキア", "gender": "", "device": ""}}


class Instance:
    """The address of a running instance: port and path prefix from its instance URL."""

    def __init__(self, url):
        m = URL_PATTERN.match(url)
        if not m:
            raise ValueError(f"not an instance URL: {url}")
        self.port = int(m.group(1))
        self.prefix = m.group(2)
        self.host = f"127.0.0.1:{self.port}"

    def connect(self, timeout):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def post_bytes(self, method, body=METADATA):
        data = json.dumps(body, ensure_ascii=False).encode()
        return (f"POST {self.prefix}api/{method} HTTP/1.1\r\nHost: {self.host}\r\n"
                "Content-Type: application/json\r\nConnection: close\r\n"
                f"Content-Length: {len(data)}\r\n\r\n").encode() + data

    def get_bytes(self, route):
        return (f"GET {self.prefix}{route} HTTP/1.1\r\nHost: {self.host}\r\n"
                "Connection: close\r\n\r\n").encode()


def read_answer(sock):
    """Reads until the server closes; gives (status, head, body), status 0 when nothing came."""
    data = b""
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except (ConnectionResetError, socket.timeout, TimeoutError):
        pass
    if not data:
        return 0, b"", b""
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), head, body


def exchange(instance, request, timeout=60.0):
    """Sends request on a fresh connection and gives (status, head, body)."""
    with instance.connect(timeout) as s:
        s.sendall(request)
        return read_answer(s)


def abandon(instance, request, reset=True):
    """Sends request and leaves at once, as a client that gives up: with a reset, or with an
    orderly close."""
    s = instance.connect(10.0)
    s.sendall(request)
    if reset:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def proc_status(pid):
    """Threads and resident memory (bytes) of a process."""
    threads = rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1]) * 1024
    return threads, rss


def cpu_seconds(pid):
    """User plus system CPU time that the process has used."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    import os
    return ticks / os.sysconf("SC_CLK_TCK")


def wait_idle(pid, quiet=0.3, limit=60.0):
    """Waits until the process has used no CPU time for `quiet` seconds; gives the seconds
    that took, or None when it was still busy after `limit`."""
    start = time.monotonic()
    last = cpu_seconds(pid)
    quiet_since = time.monotonic()
    while time.monotonic() - start < limit:
        time.sleep(0.05)
        now = cpu_seconds(pid)
        if now != last:
            last = now
            quiet_since = time.monotonic()
        elif time.monotonic() - quiet_since >= quiet:
            return quiet_since - start
    return None
