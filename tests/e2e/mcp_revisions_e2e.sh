#!/usr/bin/env bash
# serve-mcp in every revision of the tool protocol, in raw JSON-RPC (mcp_revisions/driver.py):
# the host's own dialect byte for byte, later legacy sessions, concurrency, cancellation and
# progress, and the modern stateless requests, against fake search services that answer
# every search request after 1.5 s, inside a private network namespace.
#   bash tests/e2e/mcp_revisions_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
netns_enter "$0" "$@"

PORT=8080
BASE="http://127.0.0.1:$PORT"
export WEB_SEARCH_FAKE_DELAY=1.5
fake_web_start "$HERE/web_search/routes.py" "127.0.0.1:$PORT"
cd "$NETNS_TMP"
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_SEARXNG_URL
export KOVRA_DISCOVERY_ENDPOINTS="$(python3 "$HERE/web_search/routes.py" "$BASE" ok)"
export KOVRA_DISCOVERY_SEARXNG_URLS="$BASE/ok/searx-good"
export KOVRA_DATA_DIR="$NETNS_TMP/data"

run_cmd python3 "$HERE/mcp_revisions/driver.py" "$EXE" "$FAKE_WEB_LOG"
expect_eq "revision checks (stderr: $RUN_ERR)" 0 "$RUN_RC"
expect_contains "revision checks summary" "revision checks passed" "$RUN_OUT"
finish
