#!/usr/bin/env bash
# The web search's own overhead next to its floor, measured in the same run: a web search
# against the fake engines (tests/e2e/web_search/routes.py), paired with
# `curl --parallel --parallel-immediate` sending the same requests (each with the headers
# the search sent) to the same fakes, which is what any client pays for them. Twice: with
# the fakes answering at once, and after 0.3 s. Overhead is wall time minus the delay.
# Not a test: it prints figures. Goal: our overhead at or under curl's.
#   bash bench/web_search_floor_bench.sh path/to/kovra-plugin-discovery [pairs] [delays...]
# (default 100 pairs; delays 0 and 0.3 seconds)
source "$(dirname "$0")/../tests/e2e/lib/netns.sh"
EXE="$(realpath "$1")"
PAIRS="${2:-100}"
shift $(($# < 2 ? $# : 2))
DELAYS=("$@")
[ ${#DELAYS[@]} -gt 0 ] || DELAYS=(0 0.3)
BENCH="$(cd "$(dirname "$0")" && pwd)"
HERE="$(cd "$BENCH/../tests/e2e/web_search" && pwd)"
netns_enter "$0" "$EXE" "$PAIRS" "${DELAYS[@]}"
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 0; }
unset KOVRA_TOR_SOCKS_PORT
cd "$NETNS_TMP"

port=8080
for delay in "${DELAYS[@]}"; do
  base="http://127.0.0.1:$port"
  log="$NETNS_TMP/requests.$port.jsonl"
  : >"$log"
  WEB_SEARCH_FAKE_DELAY="$delay" netns_spawn python3 "$NETNS_LIB_DIR/fake_web.py" --routes "$HERE/routes.py" \
    --log "$log" --ready "$NETNS_TMP/ready.$port" --listen "127.0.0.1:$port"
  for _ in $(seq 1 100); do [ -e "$NETNS_TMP/ready.$port" ] && break; sleep 0.05; done
  export KOVRA_DISCOVERY_ENDPOINTS="$(python3 "$HERE/routes.py" "$base" ok)"
  export KOVRA_DISCOVERY_SEARXNG_URLS="$base/ok/searx-good"

  # One search first: it warms the page cache, and the fakes' log of it is the request
  # list curl is given (so the floor is always the search's own requests, whatever they are).
  "$EXE" web-search "rust async" -m 20 >/dev/null
  floor="$(python3 - "$log" "$port" <<'PY'
import json, shlex, sys
log, port = sys.argv[1], sys.argv[2]
args = ["curl", "--parallel", "--parallel-immediate", "--parallel-max", "100", "--silent"]
requests = [json.loads(line) for line in open(log)]
for index, request in enumerate(requests):
    if index:
        args.append("--next")
    for name, value in request["headers"].items():
        if name != "host":
            args += ["-H", f"{name}: {value}"]
    args += ["-o", "/dev/null", f"http://127.0.0.1:{port}{request['target']}"]
print(shlex.join(args))
PY
)"
  count="$(grep -c . "$log")"
  echo "== fakes answering after ${delay}s; ${count} requests per search"
  python3 "$BENCH/paired_runs.py" --runs "$PAIRS" --delay-ms "$(python3 -c "print($delay * 1000)")" \
    web-search "$(printf '%q web-search %q -m 20' "$EXE" "rust async")" curl "$floor"
  port=$((port + 1))
done
