#!/usr/bin/env bash
# Wall time of a full torrent search against fake services that answer every request
# after a fixed delay, next to each pass run on its own. The four passes overlap, so the
# full search should cost its slowest pass plus a little: the figure reported is
#   full search − slowest single pass   (medians of RUNS runs each).
#   bash bench/torrent_search_bench.sh path/to/kovra-plugin-discovery [DELAY_SECONDS] [RUNS]
source "$(dirname "$0")/../tests/e2e/lib/netns.sh"
EXE="$(realpath "$1")"
DELAY="${2:-0.2}"
RUNS="${3:-5}"
FIXTURES="$(cd "$(dirname "$0")/../tests/fixtures" && pwd)"
NETNS_EXTRA_HOSTS="203.0.113.10 nyaa.example archive.example searx.example doh.example
203.0.113.10 m1337x.example proxy.example yts.example tgx.example"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.py"
cat >"$routes" <<PY
FIXTURES = "$FIXTURES"
DELAY = $DELAY
PY
cat >>"$routes" <<'PY'
import json
from urllib.parse import parse_qs

def fixture(name):
    with open(FIXTURES + "/" + name, encoding="utf-8") as f:
        return f.read()

def doh(request):
    name = parse_qs(request["query"]).get("name", [""])[0]
    return {"delay": DELAY, "body": json.dumps({"Status": 0, "Answer": [{"type": 1, "data": "203.0.113.10"}]})}

SEARX = {"results": [{"title": "hit %d" % i, "url": "http://searx-hit.example/%d" % i, "content": "c",
                      "engine": "e"} for i in range(10)]}
ROUTES = [
    {"host": "doh.example", "handler": doh},
    {"host": "nyaa.example", "body": fixture("nyaa/search.html")},
    {"host": "archive.example", "body": fixture("archive/search.json")},
    {"host": "searx.example", "body": json.dumps(SEARX)},
    {"host": "proxy.example", "body": fixture("catalog/thepiratebay.html")},
    {"host": "m1337x.example", "body": fixture("catalog/1337x.html")},
    {"host": "yts.example", "body": fixture("yts/list_movies.json")},
    {"host": "tgx.example", "body": "<p>no rows</p>"},
]
for route in ROUTES:
    route.setdefault("delay", DELAY)
PY
fake_web_start "$routes" 203.0.113.10:80
cd "$NETNS_TMP"

export KOVRA_DISCOVERY_SEARXNG_URLS="http://searx.example"
export KOVRA_DISCOVERY_ENDPOINTS='{"nyaa": "http://nyaa.example", "archive": "http://archive.example",
  "doh_primary": "http://doh.example/dns-query", "doh_fallback": "http://doh.example/dns-query",
  "torrent_indexes": {
    "1337x": {"clearnet": ["http://m1337x.example"], "proxy": [], "onion": []},
    "thepiratebay": {"clearnet": [], "proxy": ["http://proxy.example/tpb"], "onion": []},
    "yts": {"clearnet": ["http://yts.example"], "proxy": [], "onion": []},
    "torrentgalaxy": {"clearnet": ["http://tgx.example"], "proxy": [], "onion": []}}}'

# Median wall time in milliseconds of RUNS runs of the command.
median_ms() {
  local times=() i start end
  for i in $(seq 1 "$RUNS"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p"
}

full=$(median_ms "$EXE" torrent-search ubuntu -m 10)
nyaa=$(median_ms "$EXE" torrent-search ubuntu -m 10 --providers nyaa)
archive=$(median_ms "$EXE" torrent-search ubuntu -m 10 --providers archive)
searx=$(median_ms "$EXE" torrent-search ubuntu -m 10 --providers searx)
mirror=$(median_ms "$EXE" torrent-search ubuntu -m 10 --providers mirror,1337x,thepiratebay,yts,torrentgalaxy)
slowest=$(printf '%s\n' "$nyaa" "$archive" "$searx" "$mirror" | sort -n | tail -1)

echo "delay per request: ${DELAY}s, median of $RUNS runs (each run includes process start-up)"
echo "pass alone: nyaa ${nyaa} ms, archive ${archive} ms, searx ${searx} ms, mirror ${mirror} ms"
echo "full search: ${full} ms"
echo "full search - slowest pass: $((full - slowest)) ms"
