#!/usr/bin/env bash
# Start-up of every command: manifest, status report, data directory and magnet cache,
# endpoint settings, Tor port configuration, and many processes starting at once.
set -uo pipefail
exe="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check <description> <condition...>
  local what="$1"; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
run() {  # run <data dir> <args...>: captures out, err and status
  local data="$1"; shift
  KOVRA_DATA_DIR="$data" "$exe" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

# Nothing may listen on the default Tor ports for these checks; run where that holds.
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_ENDPOINTS KOVRA_DISCOVERY_SEARXNG_URLS KOVRA_DISCOVERY_SEARXNG_URL

run "$work/d1" manifest
check "manifest exits 0" test "$status" -eq 0
check "manifest is 723 bytes" test "$(wc -c <"$work/out")" -eq 723
check "manifest writes nothing on stderr" test ! -s "$work/err"
check "cache file created as {}" test "$(cat "$work/d1/discovery/magnet_cache.json")" = "{}"

touch "$work/file"
run "$work/file/sub" manifest
check "manifest with an uncreatable data dir exits 1" test "$status" -eq 1
check "... prints nothing on stdout" test ! -s "$work/out"
check "... reports Error: on stderr" grep -q '^Error: ' "$work/err"

run "$work/d1" search-status
check "search-status line" test "$(cat "$work/out")" = "Discovery 0.3.0 | tor=false port=None | cache_entries=0 | providers=10"

run "$work/d1" search-status --json
check "search-status --json parses with ten providers and null port" python3 - "$work/out" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
assert list(doc) == ["plugin_version", "tor", "doh", "magnet_cache", "searxng_endpoints", "torrent_providers"], list(doc)
assert doc["tor"] == {"available": False, "port": None, "mode": "auto-fallback"}
assert list(doc["tor"]) == ["available", "port", "mode"]
assert len(doc["torrent_providers"]) == 10
urls = [e["url"] for e in doc["searxng_endpoints"]]
assert urls == sorted(urls) and len(urls) == 6
assert doc["magnet_cache"] == {"entries": 0, "ttl_hours": 72}
PY

start=$(date +%s%N)
KOVRA_TOR_SOCKS_PORT=" 9999 " run "$work/d1" search-status
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "configured Tor port is used even when nothing listens" test "$(cat "$work/out")" = "Discovery 0.3.0 | tor=true port=Some(9999) | cache_entries=0 | providers=10"
check "the probe waits at most about 2 s ($elapsed_ms ms)" test "$elapsed_ms" -lt 3000

KOVRA_DISCOVERY_ENDPOINTS='{"bing": 1}' run "$work/d1" manifest
check "malformed endpoint settings exit 1" test "$status" -eq 1
check "... with the variable named" grep -q '^Error: invalid KOVRA_DISCOVERY_ENDPOINTS: ' "$work/err"

KOVRA_DISCOVERY_ENDPOINTS='{"doh_primary": "https://doh.example/dns-query"}' run "$work/d1" search-status --json
check "status follows the DoH override" grep -q '"primary": "doh.example"' "$work/out"

"$exe" >"$work/out" 2>"$work/err"; status=$?
check "no arguments: status 2, help on stderr" test "$status" -eq 2 -a ! -s "$work/out" -a -s "$work/err"
"$exe" web-search q --use-tor true >"$work/out" 2>"$work/err"; status=$?
check "--use-tor true is rejected with status 2" test "$status" -eq 2
"$exe" --help >"$work/out" 2>"$work/err"; status=$?
check "--help on stdout with status 0" test "$status" -eq 0 -a -s "$work/out" -a ! -s "$work/err"

# Many processes starting at once on one data directory, with entries to rewrite: every
# start-up must succeed and the cache must never be seen cut off.
python3 - "$work/d2/discovery" <<'PY'
import json, os, sys, time
os.makedirs(sys.argv[1], exist_ok=True)
later = int(time.time()) + 100000
doc = {f"https://detail.example/{i}": {"magnet": f"magnet:?xt=urn:btih:{i:040d}", "expires_at": later + i} for i in range(600)}
json.dump(doc, open(os.path.join(sys.argv[1], "magnet_cache.json"), "w"))
PY
concurrent_failures=0
for round in 1 2 3 4 5; do
  pids=()
  for i in $(seq 1 40); do
    KOVRA_DATA_DIR="$work/d2" "$exe" manifest >/dev/null 2>>"$work/err.concurrent" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || concurrent_failures=$((concurrent_failures + 1)); done
done
check "5 x 40 concurrent start-ups all succeed" test "$concurrent_failures" -eq 0
check "... and leave a whole cache of 512 entries" python3 -c '
import json, sys; assert len(json.load(open(sys.argv[1]))) == 512' "$work/d2/discovery/magnet_cache.json"

echo "$failures failure(s)"
test "$failures" -eq 0
