#!/usr/bin/env bash
# SearXNG and Ahmia as they answer scripted clients today (fakes that follow the services'
# own rules: tests/e2e/web_search/service_rules.py), end to end: five web-search runs in a
# row against a public SearXNG instance (limiter, link token, HTML only), a self-hosted
# JSON instance asked once per search, the SearXNG pass of torrent-search, the probe's
# rows, and Ahmia's rotating search form token through tor-search, over clearnet and
# through a real SOCKS5 proxy (microsocks) to its onion service.
#   bash tests/e2e/service_rules_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
NETNS_EXTRA_HOSTS="127.0.0.1 ahmiaonionfake.onion"
netns_enter "$0" "$@"

export SERVICE_RULES_REFUSALS="$NETNS_TMP/refusals"
: >"$SERVICE_RULES_REFUSALS"
fake_web_start "$HERE/web_search/service_rules.py" 127.0.0.1:8080 127.0.0.1:8081
cd "$NETNS_TMP"
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_SEARXNG_URL
S="http://127.0.0.1:8080"

# Every other engine at an address that refuses at once; Ahmia on its own fake origin.
export KOVRA_DISCOVERY_ENDPOINTS="$(python3 - "$HERE/web_search" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[1])
import engines
out = engines.probe_endpoints("http://127.0.0.1:9", "http://127.0.0.1:9", set())
out["ahmia"] = "http://127.0.0.1:8081/search/"
out["ahmia_onion"] = "http://ahmiaonionfake.onion:8081/search/"
print(json.dumps(out))
PY
)"

# Requests logged so far whose path starts with $1.
count_prefix() {
  python3 - "$FAKE_WEB_LOG" "$1" <<'PY'
import json, sys
print(sum(1 for line in open(sys.argv[1]) if json.loads(line)["path"].startswith(sys.argv[2])))
PY
}
# Refusals of one instance by rule, "rule:count" sorted, space-separated.
refusals() {
  python3 - "$SERVICE_RULES_REFUSALS" "$1" <<'PY'
import collections, sys
rules = collections.Counter(l.split()[1] for l in open(sys.argv[1]) if l.split()[0] == sys.argv[2])
print(" ".join(f"{rule}:{n}" for rule, n in sorted(rules.items())))
PY
}

# --- a public instance: five runs in a row, each a new process ---------------------------
export KOVRA_DISCOVERY_SEARXNG_URLS="$S/public"
for run in 1 2 3 4 5; do
  before="$(count_prefix /public/)"
  run_cmd "$EXE" web-search "rust async" -m 20 --json
  expect_eq "run $run: exit status" 0 "$RUN_RC"
  hit="$(printf '%s' "$RUN_OUT" | python3 -c '
import json, sys
hits = [h for h in json.load(sys.stdin) if h["provider"] == "searx:127.0.0.1"]
print(sorted((h["url"], h["engine"]) for h in hits))')"
  expect_eq "run $run: the instance's results, read from its HTML page" \
    "[('https://async.rs/', 'brave'), ('https://docs.rs/smol', 'google'), ('https://tokio.rs/', 'duckduckgo')]" "$hit"
  asked=$(( $(count_prefix /public/) - before ))
  if [ "$asked" -gt 8 ]; then _e2e_fail "run $run: at most 8 requests to the instance" "asked $asked"; fi
done
# Only the instance's own rules refused anything: JSON is not served (403), and the fifth
# JSON search of the hour is over its API limit (429). Never the headers, never as a
# suspicious client.
expect_eq "public instance: refusals by rule" "api-window:1 format:4" "$(refusals public)"
expect_eq "front page and link token loaded in every run" "5 5" \
  "$(fake_web_count path=/public/) $(fake_web_count path=/public/clientk3v9r2a8d4i1s0c7.css)"
expect_eq "the HTML page asked for gzip" "gzip, deflate" \
  "$(fake_web_header path=/public/search query='q=rust%20async&language=en-US' accept-encoding)"

# --- a self-hosted instance serving JSON: one request per search --------------------------
export KOVRA_DISCOVERY_SEARXNG_URLS="$S/selfhosted"
for run in 1 2; do
  run_cmd "$EXE" web-search "rust async" --json
  expect_contains "self-hosted run $run: its JSON results" '"url": "https://rust-lang.github.io/async-book/"' "$RUN_OUT"
  expect_eq "self-hosted run $run: exactly one request per search" "$run" "$(count_prefix /selfhosted/)"
done
expect_eq "self-hosted: nothing refused" "" "$(refusals selfhosted)"

# --- the SearXNG pass of torrent-search ---------------------------------------------------
run_cmd "$EXE" torrent-search "rust async" --providers searx --endpoint "$S/public" --json
expect_eq "torrent-search exit status" 0 "$RUN_RC"
expect_eq "torrent-search: the public instance's results" \
  "[('https://tokio.rs/', 'duckduckgo', 'searx'), ('https://async.rs/', 'brave', 'searx'), ('https://docs.rs/smol', 'google', 'searx')]" \
  "$(printf '%s' "$RUN_OUT" | python3 -c '
import json, sys
print([(h["url"], h["engine"], h["provider"]) for h in json.load(sys.stdin)])')"
expect_eq "torrent-search: the normalised query" 1 \
  "$(fake_web_count path=/public/search query='q=rust%20async%20torrent&language=en-US')"

# --- the probe: an HTML-only instance is ok, a refusing one blocked -------------------------
export KOVRA_DISCOVERY_SEARXNG_URLS="$S/public,$S/selfhosted,$S/limited"
run_cmd "$EXE" search-status --probe --json
expect_eq "probe exit status" 0 "$RUN_RC"
expect_eq "probe: SearXNG rows" \
  "[('$S/public/search', 'ok', 3, 'html'), ('$S/selfhosted/search', 'ok', 2, None), ('$S/limited/search', 'blocked', None, None)]" \
  "$(printf '%s' "$RUN_OUT" | python3 -c '
import json, sys
print([(r["address"], r["outcome"], r.get("results"), r.get("format")) for r in json.load(sys.stdin) if r["kind"] == "searxng"])')"
expect_eq "probe: Ahmia with its form token" "[('clearnet', 'ok', 2)]" \
  "$(printf '%s' "$RUN_OUT" | python3 -c '
import json, sys
print([(r["route"], r["outcome"], r.get("results")) for r in json.load(sys.stdin) if r["service"] == "ahmia"])')"
run_cmd "$EXE" search-status --probe
expect_contains "probe text: an HTML-only instance" "ok (3 results, html)" "$RUN_OUT"

# --- Ahmia: the search form's token, clearnet and onion -------------------------------------
export KOVRA_DISCOVERY_SEARXNG_URLS="$S/selfhosted"
before_front="$(fake_web_count listen=127.0.0.1:8081 path=/)"
run_cmd "$EXE" tor-search "rust async" -m 20 --json
expect_eq "tor-search exit status" 0 "$RUN_RC"
ahmia_hits() {
  printf '%s' "$RUN_OUT" | python3 -c '
import json, sys
print(sorted((h["title"], h["url"], h["source_domain"], h["via"]) for h in json.load(sys.stdin) if h["provider"] == "ahmia"))'
}
expect_eq "tor-search without Tor: Ahmia's onion results over clearnet, no navigation or filter items" \
  "[('Async Tokio guide & tutorial', 'http://tokiomirrorxyz.onion/guide/', 'tokiomirrorxyz.onion', 'clearnet'), ('Rust async book mirror', 'http://rustdocsonionabc.onion/', 'rustdocsonionabc.onion', 'clearnet')]" \
  "$(ahmia_hits)"
expect_eq "the front page asked once for the token" 1 \
  "$(( $(fake_web_count listen=127.0.0.1:8081 path=/) - before_front ))"
expect_eq "Ahmia never refused the token" "" "$(refusals ahmia)"

SOCKS_PORT=19050
socks_proxy_start "$SOCKS_PORT"
run_cmd env KOVRA_TOR_SOCKS_PORT="$SOCKS_PORT" "$EXE" tor-search "rust async" -m 20 --json
expect_eq "tor-search over Tor exit status" 0 "$RUN_RC"
expect_eq "tor-search over Tor: the onion service's results" \
  "[('Async Tokio guide & tutorial', 'http://tokiomirrorxyz.onion/guide/', 'tokiomirrorxyz.onion', 'tor'), ('Rust async book mirror', 'http://rustdocsonionabc.onion/', 'rustdocsonionabc.onion', 'tor')]" \
  "$(ahmia_hits)"
expect_eq "the onion service's front page and search, through the proxy" "1 1" \
  "$(fake_web_count host=ahmiaonionfake.onion path=/) $(fake_web_count host=ahmiaonionfake.onion path=/search/)"
expect_eq "Ahmia never refused the token over Tor either" "" "$(refusals ahmia)"

finish
