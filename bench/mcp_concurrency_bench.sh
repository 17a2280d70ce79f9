#!/usr/bin/env bash
# The tool server's later revisions timed against fake search services that answer every
# request after DELAY seconds (default 1.5), inside a private network namespace:
#   - one web search alone, then three sent together (2025-11-25) and two modern ones
#     (2026-07-28) sent together, each as a ratio to the one alone;
#   - a ping sent 0.3 s into a search: how long until it is answered;
#   - a search cancelled 0.4 s in: how long until the next request is answered.
# Not a test: it prints figures (the medians of RUNS rounds, default 5).
#   bash bench/mcp_concurrency_bench.sh [path-to-executable] [runs] [delay]
source "$(dirname "$0")/../tests/e2e/lib/netns.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
EXE="$(realpath "${1:-$root/build/kovra-plugin-discovery}")"
RUNS="${2:-5}"
DELAY="${3:-1.5}"
HERE="$root/tests/e2e"
netns_enter "$0" "$EXE" "$RUNS" "$DELAY"

BASE="http://127.0.0.1:8080"
export WEB_SEARCH_FAKE_DELAY="$DELAY"
fake_web_start "$HERE/web_search/routes.py" 127.0.0.1:8080
cd "$NETNS_TMP"
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_SEARXNG_URL
export KOVRA_DISCOVERY_ENDPOINTS="$(python3 "$HERE/web_search/routes.py" "$BASE" ok)"
export KOVRA_DISCOVERY_SEARXNG_URLS="$BASE/ok/searx-good"
export KOVRA_DATA_DIR="$NETNS_TMP/data"

python3 - "$EXE" "$RUNS" "$HERE/mcp_revisions" <<'PY'
import statistics, sys, time
exe, runs = sys.argv[1], int(sys.argv[2])
sys.path.insert(0, sys.argv[3])
from driver import Server, initialize, request, search, modern_meta

def session():
    server = Server(exe)
    server.send(initialize("2025-11-25"))
    server.next_json()
    return server

def answered(server, ids):
    """Seconds until every id in `ids` was answered."""
    started, left = time.monotonic(), set(ids)
    while left:
        message = server.next_json(30)
        left.discard(message.get("id"))
    return time.monotonic() - started

figures = {k: [] for k in ["one", "three", "modern two", "ping", "after cancel"]}
for run in range(runs):
    server = session()
    n = run * 100
    server.send(search(n + 1, f"rust async run{n}"))
    figures["one"].append(answered(server, [n + 1]))
    for i in range(3):
        server.send(search(n + 2 + i, f"rust async run{n} {i}"))
    figures["three"].append(answered(server, [n + 2, n + 3, n + 4]))
    server.send(search(n + 5, f"rust async ping{n}"))
    time.sleep(0.3)
    sent = time.monotonic()
    server.send(request(n + 6, "ping"))
    message = server.next_json(30)
    figures["ping"].append(time.monotonic() - sent if message.get("id") == n + 6 else float("nan"))
    answered(server, [n + 5])
    server.send(search(n + 7, f"zebra quokka {n}"))
    time.sleep(0.4)
    server.send({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": n + 7}})
    sent = time.monotonic()
    server.send(request(n + 8, "ping"))
    message = server.next_json(30)
    figures["after cancel"].append(time.monotonic() - sent if message.get("id") == n + 8 else float("nan"))
    server.close()
    server = Server(exe)
    for i in range(2):
        server.send(search(n + 10 + i, f"rust async modern{n} {i}", meta=modern_meta()))
    figures["modern two"].append(answered(server, [n + 10, n + 11]))
    server.close()

one = statistics.median(figures["one"])
print(f"rounds: {runs}; every search request answered after the fakes' delay")
print(f"one search alone:            {one:.3f} s")
print(f"three together (2025-11-25): {statistics.median(figures['three']):.3f} s = {statistics.median(figures['three']) / one:.2f}x one")
print(f"two together (2026-07-28):   {statistics.median(figures['modern two']):.3f} s = {statistics.median(figures['modern two']) / one:.2f}x one")
print(f"ping 0.3 s into a search:    answered in {statistics.median(figures['ping']) * 1000:.1f} ms")
print(f"next request after a cancel: answered in {statistics.median(figures['after cancel']) * 1000:.1f} ms")
PY
