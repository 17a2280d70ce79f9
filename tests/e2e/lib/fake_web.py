#!/usr/bin/env python3
"""Fake web server for end-to-end tests (Python 3 standard library only).

Serves a route table on one or more addresses and appends every request it receives to a
log, so tests can assert both on what the program printed and on what it sent (or did not
send) over the wire.

Usage:
    python3 fake_web.py --routes ROUTES.json|ROUTES.py --log requests.jsonl \
        --listen 203.0.113.10:80 [--listen 127.0.0.1:8080 ...] [--ready FILE]

--ready FILE is created once every listener is bound (tests wait for it; see
`fake_web_start` in netns.sh). Stop the server with SIGTERM.

Route table (JSON: {"routes": [...]} or a bare list; Python: a module-level ROUTES list).
For each request the first route that matches wins; no match answers 404 with an empty
body. Match keys (all optional):
    "host"      Host header without port, compared case-insensitively ("public.example")
    "listen"    the listener that took the request, "203.0.113.10:80"
    "method"    "GET" (default: any)
    "path"      exact path without query ("/article")
    "prefix"    path prefix ("/files/")
    "query"     exact query string without "?" ("q=a%20b")
Response keys (all optional):
    "status"         default 200 (302 when "redirect" is set)
    "headers"        {"Content-Type": "text/html; charset=utf-8", ...}
    "body"           text, sent as UTF-8
    "body_b64"       bytes in base64 (for invalid UTF-8 and binary bodies)
    "body_file"      path of a file whose bytes are the body (relative to the routes file)
    "repeat"         send the body this many times over (big pages from a small table)
    "redirect"       Location header value; status defaults to 302
    "delay"          seconds to wait before answering (time-out tests)
    "content_length" declared Content-Length; only the headers (and "body", if given,
                     however short) are sent, then the connection is held open for
                     "hold" seconds (default 30): a client that trusts the declared
                     length must give up without reading; "hold": 0 closes at once,
                     cutting the body short
    "endless"        true: a chunked body of "chunk" bytes (default 65536) sent until the
                     client goes away (capped at 256 MiB)
    "handler"        (Python tables only) callable(request_dict) -> route dict, for
                     answers that depend on the request

Log: one JSON object per line, written and flushed before the answer is sent:
    {"listen": "203.0.113.10:80", "method": "GET", "host": "public.example",
     "path": "/article", "query": "", "target": "/article", "headers": {"user-agent": ...}}
Header names are lower-cased. `fake_web_count` in netns.sh counts matching entries.
"""
import argparse
import base64
import json
import os
import runpy
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

ENDLESS_CAP = 256 * 1024 * 1024


def load_routes(path):
    if path.endswith(".py"):
        routes = runpy.run_path(path)["ROUTES"]
    else:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        routes = data["routes"] if isinstance(data, dict) else data
    base = os.path.dirname(os.path.abspath(path))
    for route in routes:
        if "body_file" in route and not os.path.isabs(route["body_file"]):
            route["body_file"] = os.path.join(base, route["body_file"])
    return routes


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # A search pass opens a dozen connections at once; the default backlog of 5 makes
    # the kernel drop some and the client retry a second later.
    request_queue_size = 128
    allow_reuse_address = True

    def __init__(self, listen, routes, log, log_lock):
        host, port = listen.rsplit(":", 1)
        host = host.strip("[]")
        self.address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.listen_label = listen
        self.routes = routes
        self.log = log
        self.log_lock = log_lock
        super().__init__((host, int(port)), Handler)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeWeb/1"

    def log_message(self, *args):  # keep stderr quiet; the request log is the record
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_HEAD(self):
        self.answer()

    def request_info(self):
        split = urlsplit(self.path)
        host = (self.headers.get("Host") or "").lower()
        if host.startswith("["):
            host = host[: host.find("]") + 1]
        elif ":" in host:
            host = host.rsplit(":", 1)[0]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        return {
            "listen": self.server.listen_label,
            "method": self.command,
            "host": host,
            "path": split.path,
            "query": split.query,
            "target": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }

    def find_route(self, info):
        for route in self.server.routes:
            if "host" in route and route["host"].lower() != info["host"]:
                continue
            if "listen" in route and route["listen"] != info["listen"]:
                continue
            if "method" in route and route["method"].upper() != info["method"]:
                continue
            if "path" in route and route["path"] != info["path"]:
                continue
            if "prefix" in route and not info["path"].startswith(route["prefix"]):
                continue
            if "query" in route and route["query"] != info["query"]:
                continue
            if callable(route.get("handler")):
                return route["handler"](info)
            return route
        return {"status": 404, "body": ""}

    def answer(self):
        info = self.request_info()
        with self.server.log_lock:
            self.server.log.write(json.dumps(info, sort_keys=True) + "\n")
            self.server.log.flush()
        route = self.find_route(info)
        try:
            self.send_route(route)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass  # the client gave up, which is often the point of the test
        self.close_connection = True

    def send_route(self, route):
        if route.get("delay"):
            time.sleep(float(route["delay"]))
        status = int(route.get("status", 302 if "redirect" in route else 200))
        headers = dict(route.get("headers", {}))
        if "redirect" in route:
            headers["Location"] = route["redirect"]
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Connection", "close")

        if "content_length" in route:
            self.send_header("Content-Length", str(int(route["content_length"])))
            self.end_headers()
            self.wfile.write(self.body_bytes(route))
            self.wfile.flush()
            self.hold(float(route.get("hold", 30)))
            return
        if route.get("endless"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"<p>" + b"x" * max(int(route.get("chunk", 65536)) - 7, 1) + b"</p>\n"
            framed = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
            sent = 0
            while sent < ENDLESS_CAP:
                self.wfile.write(framed)
                sent += len(chunk)
            return

        body = self.body_bytes(route) * int(route.get("repeat", 1))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def hold(self, seconds):
        # Wait until the client closes the connection (or the hold ends).
        self.connection.settimeout(seconds)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    @staticmethod
    def body_bytes(route):
        if "body_b64" in route:
            return base64.b64decode(route["body_b64"])
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                return f.read()
        return str(route.get("body", "")).encode("utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--listen", action="append", required=True)
    parser.add_argument("--ready")
    args = parser.parse_args()

    routes = load_routes(args.routes)
    log = open(args.log, "a", encoding="utf-8")
    lock = threading.Lock()
    servers = [Server(listen, routes, log, lock) for listen in args.listen]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    if args.ready:
        with open(args.ready, "w") as f:
            f.write("ready\n")

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(0.5):
        pass
    log.close()
    os._exit(0)  # handler threads may still be holding connections open


if __name__ == "__main__":
    sys.exit(main())
