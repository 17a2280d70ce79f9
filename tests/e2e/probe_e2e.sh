#!/usr/bin/env bash
# search-status --probe end to end against fake services in a private network namespace:
# one service answering results, one a challenge page, one 429, one hanging (a time-out
# at its own limit, the probe still ending), the rest refusing; text and JSON forms.
#   bash tests/e2e/probe_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
netns_enter "$0" "$@"

# Four services with an answer of their own (results, a challenge page, 429, no answer in
# time); every other one at an address that refuses at once. Engines, their settings keys
# and probe rows come from the table of engines.
B="http://127.0.0.1:8080"
R="http://127.0.0.1:9"  # nothing listens: refused at once
python3 - "$HERE" "$B" "$R" "$NETNS_TMP" <<'PY'
import json, os, sys
here, ok, refused, tmp = sys.argv[1:]
sys.path.insert(0, os.path.join(here, "web_search"))
import engines
html = {"Content-Type": "text/html; charset=utf-8"}
faces = {  # settings key: (probe service, answer)
    "brave": ("brave", {"headers": html, "body_file": os.path.join(here, "..", "fixtures", "brave", "results.html")}),
    "duckduckgo_lite": ("duckduckgo-lite", {"headers": html, "body":
        "<html><head><title>Just a moment...</title></head><body>Checking your browser</body></html>"}),
    "duckduckgo_html": ("duckduckgo-html", {"status": 429, "body": "slow down"}),
    "bing": ("bing", {"delay": 60, "body": "<rss></rss>"}),
}
endpoints = engines.probe_endpoints(ok, refused, set(faces))
routes = [dict(answer, path=endpoints[key][len(ok):]) for key, (_, answer) in faces.items()]
json.dump(routes, open(os.path.join(tmp, "routes.json"), "w"))
endpoints.update(nyaa=refused, archive=refused, doh_primary=refused + "/dns-query", doh_fallback=refused + "/dns-query")
json.dump(endpoints, open(os.path.join(tmp, "endpoints.json"), "w"))
# What the rows must say: the four services at their addresses, every other one refused.
answering = {service: endpoints[key] for key, (service, _) in faces.items()}
refusing = [s for s in engines.probe_services() if s not in answering]
refusing += ["doh-primary", "doh-fallback", "nyaa", "archive"]
json.dump({"addresses": answering, "refusing": refusing}, open(os.path.join(tmp, "expected.json"), "w"))
PY
fake_web_start "$NETNS_TMP/routes.json" 127.0.0.1:8080

unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_SEARXNG_URL
export KOVRA_DISCOVERY_SEARXNG_URLS="$R/searx"
export KOVRA_DISCOVERY_ENDPOINTS="$(cat "$NETNS_TMP/endpoints.json")"

started=$(date +%s%N)
run_cmd "$EXE" search-status --probe --json --probe-query "rust async"
took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
expect_eq "probe exit status" 0 "$RUN_RC"
expect_eq "probe stderr" "" "$RUN_ERR"
printf '%s' "$RUN_OUT" >"$NETNS_TMP/probe.json"
verdict="$(python3 - "$NETNS_TMP/probe.json" "$NETNS_TMP/expected.json" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))
expected = json.load(open(sys.argv[2]))
addresses = expected["addresses"]
problems = []
by = {}
for r in rows:
    if list(r) not in (["kind", "service", "address", "route", "outcome", "results", "time_ms"],
                       ["kind", "service", "address", "route", "outcome", "time_ms"]):
        problems.append(f"members {list(r)}")
    by.setdefault(r["service"], r)
def expect(service, outcome, address=None, **extra):
    r = by.get(service)
    if r is None:
        problems.append(f"no row {service}")
        return
    if r["outcome"] != outcome:
        problems.append(f"{service}: {r['outcome']!r} != {outcome!r}")
    if address is not None and r["address"] != address:
        problems.append(f"{service} address: {r['address']!r}")
    for k, v in extra.items():
        if r.get(k) != v:
            problems.append(f"{service} {k}: {r.get(k)!r} != {v!r}")
expect("brave", "ok", addresses["brave"], results=4, route="clearnet", kind="web")
expect("duckduckgo-lite", "blocked", addresses["duckduckgo-lite"])
expect("duckduckgo-html", "blocked")
expect("bing", "timeout")
if not 5900 <= by["bing"]["time_ms"] <= 7000:
    problems.append(f"bing time {by['bing']['time_ms']}")
for service in expected["refusing"]:
    r = by.get(service)
    if r is None or not r["outcome"].startswith("error "):
        problems.append(f"{service}: {r and r['outcome']!r}")
kinds = []
for r in rows:
    if not kinds or kinds[-1] != r["kind"]:
        kinds.append(r["kind"])
if kinds[:4] != ["web", "searxng", "doh", "torrent"]:
    problems.append(f"groups {kinds}")
print("\n".join(problems) or "ok")
PY
)"
expect_eq "probe rows (JSON)" ok "$verdict"
# The hanging service ends at its own 6-second limit; nothing waits for its 60-second answer.
if [ "$took_ms" -ge 15000 ]; then _e2e_fail "probe took $took_ms ms"; fi

run_cmd "$EXE" search-status --probe
expect_eq "text probe exit status" 0 "$RUN_RC"
expect_contains "text: grouped by kind" "web
  duckduckgo-lite " "$RUN_OUT"
expect_contains "text: a row per service" "clearnet  ok (4 results)" "$RUN_OUT"
total=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$NETNS_TMP/probe.json")
expect_contains "text: summary line" "1 ok, 2 blocked, $((total - 3)) failed of $total" "$RUN_OUT"

# Plain search-status is untouched by the probe's options.
run_cmd "$EXE" search-status --json
expect_eq "plain status exit" 0 "$RUN_RC"
expect_not_contains "plain status has no probe rows" "time_ms" "$RUN_OUT"

finish
