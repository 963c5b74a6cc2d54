#!/usr/bin/env python3
"""Loopback HTTPS server for the download tests.

Usage: https_server.py FOLDER

Makes, in FOLDER, a throwaway certificate authority (ca.pem), a server certificate for the
DNS name localhost (and the address 127.0.0.1) signed by it, a self-signed "rogue"
certificate for the same names, and a small workbook (workbook.xlsx). Then serves the same
routes on four listeners, all bound to 127.0.0.1: "main" and "other" with the trusted
certificate, "rogue" with the rogue one, and "idle", trusted, which closes a connection
after IDLE_SECONDS without a request. Clients connect to https://localhost:PORT/: some TLS
clients match DNS names only, never addresses.

Connections are kept open between requests (HTTP/1.1 keep-alive). Each listener numbers
the connections it accepts from 1.

Prints one JSON line {"main": port, "other": port, "rogue": port, "idle": port} once
ready; "stalled PATH conn=N" each time the stalling route has sent its headers and first
bytes on connection N; "closed idle conn=N" each time the idle listener has closed
connection N. Ends when stdin closes.

Routes:
  /status/N        status N with a short body (none for 204)
  /html            200 with a web page
  /workbook        200 with workbook.xlsx
  /gzip/workbook   200 with workbook.xlsx, gzip-encoded (406 unless the client accepts gzip)
  /away[PATH]      302 to PATH (default /workbook) on the other listener
  /conn            200 with "conn=N", N the number of the connection that carried it
  /once            like /conn, but the connection's next request is not answered: the
                   connection is closed as soon as it arrives
  /together        like /conn, but only once two requests wait on the listener at once
                   (503 if the second does not come within 10 seconds)
  /loop            302 to itself
  /bytes/N         200 with N bytes of "x"
  /headers         200 with the request's header lines as the body, an ETag, a
                   Last-Modified date and a cookie
  /stall?TAG       200 announcing 1000 bytes, sends 10, then stalls
  /slow-headers    stalls before any answer
"""

import gzip
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time

STALL_SECONDS = 30  # longer than any client waits in the tests; the process ends sooner
IDLE_SECONDS = 1.0  # how long the idle listener keeps a connection without a request
CHUNK = 1 << 20
# The names the certificates carry: the DNS name that clients use, and the bound address.
NAMES = "DNS:localhost,IP:127.0.0.1"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=loopback test authority", cwd=folder)
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write(f"subjectAltName={NAMES}\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext",
            cwd=folder)
    openssl("req", "-x509", *ec, "-keyout", "rogue.key", "-out", "rogue.pem", "-days", "2",
            "-subj", "/CN=localhost", "-addext", f"subjectAltName={NAMES}",
            cwd=folder)


def make_workbook(path):
    import openpyxl
    book = openpyxl.Workbook()
    main = book.active
    main.title = "テイマーとペルキア"
    main.append(["番号", "名前"])
    main.append([7, "アリス"])
    main.append([12, "ボブ"])
    single = book.create_sheet("ペルキア単体")
    single.append(["番号", "名前"])
    single.append([3, "ミミ"])
    book.save(path)


say_lock = threading.Lock()


def say(line):
    with say_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def setup(self):
        super().setup()
        self.serial = self.server.accepted(self.request)

    def do_GET(self):
        try:
            self.route()
        except (OSError, ssl.SSLError):
            pass  # the client went away, as the tests of caps and cancellation make it do

    def route(self):
        path = self.path.split("?", 1)[0]
        server = self.server
        if getattr(self, "drop_next", False):
            self.close_connection = True
            return
        if path.startswith("/status/"):
            status = int(path[len("/status/"):])
            self.answer(status, b"" if status == 204 else b"refused")
        elif path == "/html":
            self.answer(200, b"<!DOCTYPE html><html><body>Sign in</body></html>",
                        [("Content-Type", "text/html; charset=utf-8")])
        elif path == "/workbook":
            self.answer(200, server.workbook)
        elif path == "/gzip/workbook":
            if "gzip" not in self.headers.get("Accept-Encoding", ""):
                self.answer(406, b"gzip only")
            else:
                self.answer(200, gzip.compress(server.workbook), [("Content-Encoding", "gzip")])
        elif path.startswith("/away"):
            target = path[len("/away"):] or "/workbook"
            self.answer(302, b"", [("Location", f"https://localhost:{server.other_port}{target}")])
        elif path == "/conn":
            self.answer(200, f"conn={self.serial}".encode())
        elif path == "/once":
            self.answer(200, f"conn={self.serial}".encode())
            self.drop_next = True
        elif path == "/together":
            try:
                server.together.wait()
                self.answer(200, f"conn={self.serial}".encode())
            except threading.BrokenBarrierError:
                server.together.reset()
                self.answer(503, b"alone")
        elif path == "/loop":
            self.answer(302, b"", [("Location", "/loop")])
        elif path.startswith("/bytes/"):
            size = int(path[len("/bytes/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"x" * CHUNK
            while size > 0:
                self.wfile.write(block[:min(size, CHUNK)])
                size -= CHUNK
        elif path == "/headers":
            # With a validator and a cookie that a client must not send back.
            self.answer(200, str(self.headers).encode(),
                        [("ETag", '"v1"'), ("Last-Modified", "Mon, 14 Dec 2026 00:00:00 GMT"),
                         ("Set-Cookie", "session=1; Secure; Path=/")])
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            say(f"stalled {self.path} conn={self.serial}")
            time.sleep(STALL_SECONDS)
        elif path == "/slow-headers":
            time.sleep(STALL_SECONDS)
        else:
            self.answer(404, b"no such route")


class IdleHandler(Handler):
    timeout = IDLE_SECONDS  # the socket's time-out: a connection idle this long is closed


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, name, certificate, key, handler=Handler):
        super().__init__(("127.0.0.1", 0), handler)
        self.name = name
        self.count = 0
        self.count_lock = threading.Lock()
        self.serials = {}  # open connection -> its number
        self.together = threading.Barrier(2, timeout=10)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(certificate, key)
        # The handshake happens on the request's own thread, not in the accept loop.
        self.socket = tls.wrap_socket(self.socket, server_side=True,
                                      do_handshake_on_connect=False)

    def accepted(self, request):
        with self.count_lock:
            self.count += 1
            self.serials[request] = self.count
            return self.count

    def handle_error(self, request, client_address):
        pass  # failed handshakes are what the untrusted-certificate test provokes

    def shutdown_request(self, request):
        super().shutdown_request(request)
        with self.count_lock:
            serial = self.serials.pop(request, None)
        if self.name == "idle" and serial is not None:
            say(f"closed idle conn={serial}")


def main():
    folder = sys.argv[1]
    make_certificates(folder)
    workbook_path = os.path.join(folder, "workbook.xlsx")
    make_workbook(workbook_path)
    with open(workbook_path, "rb") as f:
        workbook = f.read()

    trusted = (os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    rogue = (os.path.join(folder, "rogue.pem"), os.path.join(folder, "rogue.key"))
    servers = {"main": Server("main", *trusted),
               "other": Server("other", *trusted),
               "rogue": Server("rogue", *rogue),
               "idle": Server("idle", *trusted, handler=IdleHandler)}
    for server in servers.values():
        server.workbook = workbook
        server.other_port = servers["other"].server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    say(json.dumps({name: s.server_address[1] for name, s in servers.items()}))
    sys.stdin.read()  # the test closes our stdin when it is done, or when it dies


if __name__ == "__main__":
    main()
