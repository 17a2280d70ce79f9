#!/usr/bin/env bash
# A request that cannot be sent says why, in its own message: on the command line (where
# the chain of causes under it does not repeat it) and in the tool result a host shows.
# Inside a private network namespace: a port nobody listens on, a name that does not
# resolve, an address that does not speak TLS, a SOCKS proxy that cannot reach its target
# and a proxy port nobody listens on. (The time-out's words are proven by the client's own
# tests, which can shorten it.)
#   bash tests/e2e/sending_errors_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.json"
echo '{"routes": [{"host": "public.example", "path": "/page", "body": "<p>plain</p>"}]}' >"$routes"
fake_web_start "$routes" 203.0.113.10:443  # plain HTTP where a client expects TLS
socks_proxy_start 19050

# The tool result of one call in the host's dialect, as the host shows it.
tool_text() {
  printf '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":%s}}\n' "$1" "$2" |
    "$EXE" serve-mcp | python3 -c 'import json, sys; print(json.load(sys.stdin)["result"]["content"][0]["text"])'
}

sent="error sending request for url"
check_fetch() {  # name, url, expected cause, [Tor port]
  local message="$sent ($2): $3"
  KOVRA_TOR_SOCKS_PORT="${4:-}" run_cmd "$EXE" web-fetch "$2"
  expect_run "$1: command line" 1 "" "Error: $message"$'\n'
  expect_eq "$1: tool result" "Error: $message" \
    "$(KOVRA_TOR_SOCKS_PORT="${4:-}" tool_text web_fetch "{\"url\":\"$2\"}")"
}

check_fetch "refused" "http://public.example:81/" "connection refused"
# What follows the TLS library's name is its own words.
tls="https://public.example/page"
run_cmd "$EXE" web-fetch "$tls"
expect_contains "TLS: command line" "Error: $sent ($tls): TLS handshake failed: OpenSSL/" "$RUN_ERR"
expect_eq "TLS: one line" 1 "$(printf '%s' "$RUN_ERR" | wc -l)"
expect_contains "TLS: tool result" "Error: $sent ($tls): TLS handshake failed: OpenSSL/" \
  "$(tool_text web_fetch "{\"url\":\"$tls\"}")"
# The page fetch prefers Tor for onion addresses; microsocks cannot resolve this one.
check_fetch "SOCKS refusal" "http://abcdefghijklmnop.onion/" "proxy refused the connection: general failure" 19050
check_fetch "proxy down" "http://abcdefghijklmnop.onion/" \
  "could not connect to proxy socks5h://127.0.0.1:19051: connection refused" 19051

# A name that does not resolve, met by a search pass (the page fetch's guard resolves names
# itself first and says so in its own words).
export KOVRA_DISCOVERY_ENDPOINTS='{"nyaa": "http://nowhere.example"}'
run_cmd "$EXE" torrent-search ubuntu --providers nyaa
expect_run "unresolved name: command line" 1 "" \
  "Error: torrent search failed across providers: nyaa: $sent (http://nowhere.example/?f=0&c=0_0&q=ubuntu): could not resolve host nowhere.example"$'\n'
expect_eq "unresolved name: tool result" \
  "Error: torrent search failed across providers: nyaa: $sent (http://nowhere.example/?f=0&c=0_0&q=ubuntu): could not resolve host nowhere.example" \
  "$(tool_text torrent_search '{"query":"ubuntu","providers":["nyaa"]}')"

finish
