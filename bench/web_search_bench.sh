#!/usr/bin/env bash
# The broker's own overhead: every fake provider (tests/e2e/web_search/routes.py) answers
# after the same fixed delay, so a web search can take no less than that delay; what it
# takes beyond it is process start, seven providers' requests and parsing, merging and
# ranking, and output. Also the process's peak resident memory. Not a test: it prints
# figures. Targets: overhead under 50 ms, peak resident memory under 40 MB.
#   bash bench/web_search_bench.sh path/to/kovra-plugin-discovery [runs] [delay-seconds]
source "$(dirname "$0")/../tests/e2e/lib/netns.sh"
EXE="$(realpath "$1")"
RUNS="${2:-15}"
DELAY="${3:-0.5}"
HERE="$(cd "$(dirname "$0")/../tests/e2e/web_search" && pwd)"
netns_enter "$0" "$@"

PORT=8080
BASE="http://127.0.0.1:$PORT"
: >"$NETNS_TMP/requests.jsonl"
WEB_SEARCH_FAKE_DELAY="$DELAY" netns_spawn python3 "$NETNS_LIB_DIR/fake_web.py" --routes "$HERE/routes.py" --log "$NETNS_TMP/requests.jsonl" \
  --ready "$NETNS_TMP/ready" --listen "127.0.0.1:$PORT"
for _ in $(seq 1 100); do [ -e "$NETNS_TMP/ready" ] && break; sleep 0.05; done
cd "$NETNS_TMP"
export KOVRA_DISCOVERY_ENDPOINTS="$(python3 "$HERE/routes.py" "$BASE" ok)"
export KOVRA_DISCOVERY_SEARXNG_URLS="$BASE/ok/searx-good"
unset KOVRA_TOR_SOCKS_PORT

"$EXE" web-search "rust async" -m 20 >/dev/null  # warm the page cache
count="$("$EXE" web-search "rust async" -m 20 --json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"

# Per run: wall time measured around the process (monotonic clock), CPU time and peak
# resident set from the kernel's accounting of the finished child.
python3 - "$EXE" "$RUNS" "$DELAY" <<'PY' >"$NETNS_TMP/runs"
import os, subprocess, sys, time
exe, runs, delay = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
for _ in range(runs):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.execv(exe, [exe, "web-search", "rust async", "-m", "20"])
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"web-search failed with status {status}")
    print(f"{(wall - delay) * 1000:.1f} {(usage.ru_utime + usage.ru_stime) * 1000:.1f} {usage.ru_maxrss}")
PY
# For reference: what every command pays before it does anything (start-up and state).
python3 - "$EXE" "$RUNS" <<'PY' >"$NETNS_TMP/startup"
import os, sys, time
exe, runs = sys.argv[1], int(sys.argv[2])
for _ in range(runs):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.execv(exe, [exe, "search-status"])
    os.wait4(pid, 0)
    print(f"{(time.monotonic() - start) * 1000:.1f}")
PY

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
over_median="$(awk '{ print $1 }' "$NETNS_TMP/runs" | median)"
over_min="$(awk '{ print $1 }' "$NETNS_TMP/runs" | sort -n | head -1)"
over_max="$(awk '{ print $1 }' "$NETNS_TMP/runs" | sort -n | tail -1)"
cpu_median="$(awk '{ print $2 }' "$NETNS_TMP/runs" | median)"
peak_kib="$(awk '$3 > m { m = $3 } END { print m }' "$NETNS_TMP/runs")"
startup_median="$(median <"$NETNS_TMP/startup")"
echo "web-search with every provider answering after ${DELAY}s ($count results), $RUNS runs:"
echo "  wall time minus the delay: median ${over_median} ms, min ${over_min} ms, max ${over_max} ms (target < 50 ms)"
echo "  of which process start-up (search-status alone): median ${startup_median} ms"
echo "  cpu (user+sys): median ${cpu_median} ms"
echo "  peak resident: $((peak_kib / 1024)) MiB (${peak_kib} KiB; target < 40 MB)"
