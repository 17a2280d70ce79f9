#!/usr/bin/env bash
# A soak of one serve-mcp process in a later session (2025-11-25), inside a private network
# namespace, against a fake page server on 203.0.113.10 whose pages answer late, fail, reset
# the connection, cut their body short or never answer. Throughout, 8 to 16 page fetches are
# in flight (with the status report and magnet extraction now and then), a third of the
# calls are cancelled at a random moment, and a ping goes out every 100 ms. It prints:
#   - calls sent, answered, cancelled; calls lost (neither answered nor cancelled);
#   - answers written after their cancel was read (a ping sent after the cancel was
#     answered first);
#   - bad lines (not JSON, or neither a response to a request sent nor a progress
#     notification);
#   - resident memory at the start, the middle and the end, and its growth over the second
#     half in MiB a minute (least squares over one sample a second);
#   - the most threads seen at any sample; ping latency p50, p99 and the worst.
# Targets: 0 lost, 0 answers after a read cancel, 0 bad lines, growth under 1 MiB a minute,
# at most 40 threads, ping p99 under 10 ms. Not a test: it prints figures.
#   bash bench/mcp_soak.sh [path-to-executable] [seconds]   (default 600 seconds)
# A sanitizer build (build-sanitize/kovra-plugin-discovery) can be soaked the same way; any
# report it writes on standard error is printed at the end.
source "$(dirname "$0")/../tests/e2e/lib/netns.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
EXE="$(realpath "${1:-$root/build/kovra-plugin-discovery}")"
SECONDS_TO_RUN="${2:-600}"
netns_enter "$0" "$EXE" "$SECONDS_TO_RUN"

cd "$NETNS_TMP"
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_SEARXNG_URL KOVRA_DISCOVERY_SEARXNG_URLS KOVRA_DISCOVERY_ENDPOINTS

cat >pages.py <<'PY'
# The fake page server: the first path segment says how the page behaves.
import random, socket, struct, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = ("<html><head><title>Soak page</title></head><body><article>"
        + "A paragraph of text that the page fetch extracts. " * 200 + "</article></body></html>").encode()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def page(self, status=200, body=PAGE, length=None):
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
    def do_GET(self):
        kind = self.path.split("/")[1]
        if kind == "ok":
            time.sleep(random.uniform(0, 0.5))
            self.page()
        elif kind == "late":
            time.sleep(random.uniform(2, 6))
            self.page()
        elif kind == "fail":
            time.sleep(random.uniform(0, 0.5))
            self.page(503, b"unavailable")
        elif kind == "reset":
            time.sleep(random.uniform(0, 0.5))
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        elif kind == "short":
            self.page(body=PAGE[:1000], length=len(PAGE))
            self.close_connection = True
        else:  # never: holds the connection until the client gives up
            time.sleep(60)
            self.close_connection = True

class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256
    def handle_error(self, request, client_address):
        pass  # a client that went away (a cancelled call) is no news

server = Server(("203.0.113.10", 80), Handler)
open(sys.argv[1], "w").close()
server.serve_forever()
PY
netns_spawn python3 pages.py "$NETNS_TMP/pages.ready"
for _ in $(seq 1 100); do [ -e "$NETNS_TMP/pages.ready" ] && break; sleep 0.05; done

python3 - "$EXE" "$SECONDS_TO_RUN" <<'PY'
import json, queue, random, subprocess, sys, threading, time

exe, duration = sys.argv[1], float(sys.argv[2])
random.seed(29)
server = subprocess.Popen([exe, "serve-mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
lines = queue.Queue()
threading.Thread(target=lambda: [lines.put((time.monotonic(), raw)) for raw in server.stdout] and lines.put(None),
                 daemon=True).start()
errors = []
threading.Thread(target=lambda: errors.extend(server.stderr), daemon=True).start()
write_lock = threading.Lock()

def send(message):
    with write_lock:
        server.stdin.write((json.dumps(message) + "\n").encode())
        server.stdin.flush()

def status_of(pid):
    rss = threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads

send({"jsonrpc": "2.0", "id": "init", "method": "initialize", "params": {"protocolVersion": "2025-11-25"}})
KINDS = ["ok", "ok", "ok", "late", "fail", "reset", "short", "never"]
calls = {}         # id -> {"sent": t, "cancel_at": t or None}
answered, cancelled = set(), set()
cancel_pings = {}  # ping id -> the call id cancelled just before it
ping_sent, ping_latency = {}, []
after_cancel, bad_lines, line_count = [], [], 0
samples = []       # (t, rss MiB, threads)
next_id, next_ping, next_sample = 1, 0.0, 0.0
start = time.monotonic()
in_flight_target = 12

def handle(t, raw):
    global line_count
    line_count += 1
    try:
        message = json.loads(raw)
    except ValueError:
        bad_lines.append(raw[:200])
        return
    if message.get("jsonrpc") != "2.0":
        bad_lines.append(raw[:200])
        return
    if "method" in message:
        if message["method"] != "notifications/progress":
            bad_lines.append(raw[:200])
        return
    rid = message.get("id")
    if isinstance(rid, str) and rid.startswith("p"):
        if rid in ping_sent:
            ping_latency.append(t - ping_sent.pop(rid))
        if rid in cancel_pings:
            cancel_pings[rid]["ping_answered"] = True
        return
    if rid == "init":
        return
    if rid not in calls or rid in answered:
        bad_lines.append(raw[:200])
        return
    if rid in cancelled:
        # Written after the ping that followed its cancel: the cancel had been read.
        for ping in cancel_pings.values():
            if ping["call"] == rid and ping.get("ping_answered"):
                after_cancel.append(rid)
    answered.add(rid)

def drain(until):
    while True:
        timeout = until - time.monotonic()
        if timeout <= 0:
            return True
        try:
            item = lines.get(timeout=timeout)
        except queue.Empty:
            return True
        if item is None:
            return False
        handle(*item)

ping_n = 0
alive = True
while alive and time.monotonic() - start < duration:
    now = time.monotonic()
    open_calls = [c for c in calls if c not in answered and c not in cancelled]
    if random.random() < 0.01:
        in_flight_target = random.randint(8, 16)
    while len(open_calls) < in_flight_target:
        cid = next_id
        next_id += 1
        roll = random.random()
        if roll < 0.05:
            params = {"name": "search_status", "arguments": {}}
        elif roll < 0.10:
            params = {"name": "torrent_extract", "arguments": {"url": f"magnet:?xt=urn:btih:{cid:040x}"}}
        else:
            kind = random.choice(KINDS)
            params = {"name": "web_fetch", "arguments": {"url": f"http://203.0.113.10/{kind}/{cid}"},
                      "_meta": {"progressToken": cid}}
        cancel_at = now + random.uniform(0, 3) if random.random() < 1 / 3 else None
        calls[cid] = {"sent": now, "cancel_at": cancel_at}
        send({"jsonrpc": "2.0", "id": cid, "method": "tools/call", "params": params})
        open_calls.append(cid)
    for cid in open_calls:
        cancel_at = calls[cid]["cancel_at"]
        if cancel_at is not None and now >= cancel_at and cid not in cancelled:
            cancelled.add(cid)
            send({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": cid}})
            ping_n += 1
            pid = f"p{ping_n}"
            cancel_pings[pid] = {"call": cid}
            ping_sent[pid] = time.monotonic()
            send({"jsonrpc": "2.0", "id": pid, "method": "ping"})
    if now >= next_ping:
        ping_n += 1
        ping_sent[f"p{ping_n}"] = time.monotonic()
        send({"jsonrpc": "2.0", "id": f"p{ping_n}", "method": "ping"})
        next_ping = now + 0.1
    if now >= next_sample:
        rss, threads = status_of(server.pid)
        samples.append((now - start, rss, threads))
        next_sample = now + 1.0
    alive = drain(time.monotonic() + 0.02)

# The end of input: every call not cancelled is still owed its answer.
server.stdin.close()
end_by = time.monotonic() + 30
while drain(min(end_by, time.monotonic() + 1)) and time.monotonic() < end_by:
    pass
status = server.wait(timeout=30)
time.sleep(0.2)

sent = len(calls)
lost = [c for c in calls if c not in answered and c not in cancelled]
half = [s for s in samples if s[0] >= samples[-1][0] / 2]
def slope(points):
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    den = sum((p[0] - mx) ** 2 for p in points)
    return 60 * sum((p[0] - mx) * (p[1] - my) for p in points) / den if den else 0.0
latencies = sorted(ping_latency)
def pct(p):
    return latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000 if latencies else float("nan")
mid = samples[len(samples) // 2]
print(f"soak: {duration:.0f} s, exit status {status}")
print(f"calls sent {sent}, answered {len(answered)}, cancels sent {len(cancelled)}, lost {len(lost)}")
print(f"answers after a read cancel: {len(after_cancel)}")
print(f"lines read {line_count}, bad lines {len(bad_lines)}" + (f": {bad_lines[:3]}" if bad_lines else ""))
print(f"resident MiB: start {samples[0][1]:.1f}, middle {mid[1]:.1f}, end {samples[-1][1]:.1f}; "
      f"second half {slope([(s[0], s[1]) for s in half]):+.2f} MiB/min")
print(f"threads: at most {max(s[2] for s in samples)}")
print(f"pings {len(latencies)}: p50 {pct(0.5):.2f} ms, p99 {pct(0.99):.2f} ms, max {latencies[-1] * 1000:.2f} ms")
if errors:
    print("standard error:")
    sys.stdout.write(b"".join(errors).decode(errors="replace")[:4000])
PY
