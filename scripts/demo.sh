#!/usr/bin/env bash
# Shows every command working without internet: fake search services, a fake web page and
# a real SOCKS5 proxy (microsocks, standing in for Tor) run inside a private network
# namespace, and each command of kovra-plugin-discovery is run against them.
#   scripts/demo.sh [path/to/kovra-plugin-discovery]     (needs root, or unshare rights)
# Without a path it builds the program first (scripts/build.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -ge 1 ]; then
  EXE="$(realpath "$1")"
else
  "$root/scripts/build.sh" kovra-plugin-discovery
  EXE="${DISCOVERY_BUILD_DIR:-$root/build}/kovra-plugin-discovery"
fi
HERE="$root/tests/e2e/web_search"
NETNS_EXTRA_HOSTS="127.0.0.1 ahmiaonionfake.onion"
source "$root/tests/e2e/lib/netns.sh"
netns_enter "$0" "$EXE"

PORT=8080
BASE="http://127.0.0.1:$PORT"
fake_web_start "$HERE/routes.py" "127.0.0.1:$PORT" 203.0.113.10:80
netns_spawn microsocks -i 127.0.0.1 -p 19050 >/dev/null 2>&1
cd "$NETNS_TMP"

# Where the fake services are: every provider's address, and two SearXNG instances (the
# first one rate-limits, so the second is asked too).
export KOVRA_DISCOVERY_ENDPOINTS="$(python3 "$HERE/routes.py" "$BASE" ok)"
export KOVRA_DISCOVERY_SEARXNG_URLS="$BASE/ok/searx-503,$BASE/ok/searx-good"
unset KOVRA_TOR_SOCKS_PORT

show() {
  printf '\n\033[1m$ kovra-plugin-discovery'
  printf ' %q' "$@"
  printf '\033[0m\n'
  "$EXE" "$@" || echo "(exit status $?)"
}

echo "Fake services on $BASE (search engines) and http://public.example/ (a web page);"
echo "SOCKS5 proxy on 127.0.0.1:19050 standing in for Tor. Nothing leaves this namespace."

show web-search "rust async" -m 6
show web-search "rust async" -m 2 --json
KOVRA_TOR_SOCKS_PORT=19050 show tor-search "rust async" -m 8
show web-fetch http://public.example/release-notes
show torrent-extract http://public.example/release-notes
show torrent-search ubuntu --providers nyaa,archive -m 5
KOVRA_TOR_SOCKS_PORT=19050 show search-status
show manifest

printf '\n\033[1m$ kovra-plugin-discovery serve-mcp   (two requests on standard input)\033[0m\n'
printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"web_search","arguments":{"query":"rust async","max_results":1}}}' |
  "$EXE" serve-mcp

printf '\nWhen every engine fails, the error names each of them:\n'
KOVRA_DISCOVERY_ENDPOINTS="$(python3 "$HERE/routes.py" "$BASE" fail)" KOVRA_DISCOVERY_SEARXNG_URLS="$BASE/fail/searx-404" \
  show web-search "Hello"
printf '\n...and when a site is named after the query, the direct probe finds it:\n'
KOVRA_DISCOVERY_ENDPOINTS="$(python3 "$HERE/routes.py" "$BASE" fail)" KOVRA_DISCOVERY_SEARXNG_URLS="$BASE/fail/searx-404" \
  show web-search "kovra"
