#!/usr/bin/env bash
# search-status --probe on the torrent catalogue, end to end in a private network
# namespace: every mirror of an index gets a row; a direct mirror whose host the
# DNS-over-HTTPS service knows is "clearnet-doh", one it does not know "clearnet"; proxy
# mirrors are "proxy"; a mirror page is "ok" only when the catalogue parser finds rows.
#   bash tests/e2e/probe_mirrors_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
NETNS_EXTRA_HOSTS="127.0.0.1 known.example unknown.example"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.json"
python3 - "$HERE/../fixtures" "$routes" <<'PY'
import json, sys
fixtures, out = sys.argv[1], sys.argv[2]
html = {"Content-Type": "text/html; charset=utf-8"}
dns = {"Content-Type": "application/dns-json"}
json.dump([
    # The DoH service knows known.example only.
    {"path": "/dns-query", "query": "name=known.example&type=A", "headers": dns,
     "body": '{"Status":0,"Answer":[{"name":"known.example.","type":1,"data":"127.0.0.1"}]}'},
    {"path": "/dns-query", "headers": dns, "body": '{"Status":3}'},
    {"host": "known.example", "path": "/search/ubuntu/1/", "headers": html,
     "body_file": f"{fixtures}/catalog/1337x.html"},
    {"host": "unknown.example", "path": "/search/ubuntu/1/", "headers": html,
     "body": "<html><title>Just a moment...</title></html>"},
    {"path": "/px/search/ubuntu/1/", "status": 503, "body": "proxy down"},
], open(out, "w"))
PY
fake_web_start "$routes" 127.0.0.1:80

B="http://127.0.0.1"
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_SEARXNG_URL
export KOVRA_DISCOVERY_SEARXNG_URLS="http://127.0.0.1:9"
export KOVRA_DISCOVERY_ENDPOINTS="{\"doh_primary\": \"$B/dns-query\", \"doh_fallback\": \"$B/dns-query\",
  \"torrent_indexes\": {\"1337x\": {\"clearnet\": [\"http://known.example\", \"http://unknown.example\"],
                                    \"proxy\": [\"$B/px\"]}}}"

run_cmd "$EXE" search-status --probe --json --probe-query ubuntu
expect_eq "probe exit status" 0 "$RUN_RC"
printf '%s' "$RUN_OUT" >"$NETNS_TMP/probe.json"
rows="$(python3 - "$NETNS_TMP/probe.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1])):
    if r["service"] == "1337x":
        print(r["address"], r["route"], r["outcome"], r.get("results", "-"))
PY
)"
expect_eq "1337x mirrors in route order" \
"http://127.0.0.1/px/search/ubuntu/1/ proxy http 503 -
http://known.example/search/ubuntu/1/ clearnet-doh ok 2
http://unknown.example/search/ubuntu/1/ clearnet blocked -" "$rows"

finish
