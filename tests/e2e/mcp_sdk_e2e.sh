#!/usr/bin/env bash
# serve-mcp as standard MCP hosts see it: the official MCP TypeScript SDK client (stdio
# transport) connects, lists the tools and calls search_status and web_fetch, with the page
# served by a fake web server at a public-looking address inside a private network
# namespace. Also a raw transcript through the real executable, byte for byte. Then the
# SDK as a host that runs calls at once, stops one and follows progress (host.mjs), against
# fake search services that answer after 1.5 s. Last, the README's host configuration,
# read from the README, started as a host started by a user who is not root starts it.
#   bash tests/e2e/mcp_sdk_e2e.sh path/to/kovra-plugin-discovery
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
EXE="$(realpath "$1")"
# The SDK is installed beside the build, not into the source tree, so that several build
# directories never share (or race on) one node_modules.
SDK_DIR="$(dirname "$EXE")/mcp_sdk_e2e"

if [ "${KOVRA_IN_TEST_NETNS:-}" != 1 ]; then
  # The registry is reachable only from outside the private namespace: install first.
  for tool in node npm; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
  done
  mkdir -p "$SDK_DIR"
  (
    flock 9
    cp "$HERE/mcp_sdk/package.json" "$HERE/mcp_sdk/package-lock.json" "$HERE/mcp_sdk/client.mjs" \
      "$HERE/mcp_sdk/host.mjs" "$HERE/mcp_sdk/checks.mjs" "$HERE/mcp_sdk/readme_host.mjs" "$SDK_DIR/"
    stamp="$SDK_DIR/node_modules/.kovra-installed-lock.json"
    if ! cmp -s "$SDK_DIR/package-lock.json" "$stamp"; then
      (cd "$SDK_DIR" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
      cp "$SDK_DIR/package-lock.json" "$stamp"
    fi
  ) 9>"$SDK_DIR/.install.lock"
fi

source "$HERE/lib/netns.sh"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.json"
cat >"$routes" <<'JSON'
{"routes": [
  {"listen": "127.0.0.1:80", "body": "loopback secret"},
  {"host": "public.example", "path": "/page", "headers": {"Content-Type": "text/html; charset=utf-8"},
   "body": "<html><head><title> SDK fixture </title></head><body><nav>menu</nav><article>\n<p>Hello   from the</p>\n<p>article.</p>\n</article></body></html>"}
]}
JSON
fake_web_start "$routes" 203.0.113.10:80 127.0.0.1:80

# The SDK client: handshake, catalogue, a status call, a refused fetch and a public fetch.
# The SDK speaks a later revision of the protocol, whose page fetch reads Markdown unless
# asked for text: the article's two paragraphs.
expected_page=$'Title: SDK fixture\nURL: http://public.example/page\n\nHello from the\n\narticle.'
run_cmd node "$SDK_DIR/client.mjs" "$EXE" "http://public.example/page" "$expected_page"
expect_eq "SDK client run (stderr: $RUN_ERR)" 0 "$RUN_RC"
expect_contains "SDK client summary" "SDK checks passed" "$RUN_OUT"
expect_eq "public page requested once" 1 "$(fake_web_count host=public.example path=/page)"
expect_eq "refused loopback fetch sent nothing" 0 "$(fake_web_count listen=127.0.0.1:80)"

# Raw JSON-RPC through the executable: blank lines are skipped, every other line (the
# notification included) is answered in order, end of input is status 0.
printf '%s\r\n' '' '   ' \
  '{"jsonrpc":"2.0","id":7,"method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":"p","method":"ping"}' \
  '{' \
  '{"jsonrpc":"2.0","method":"tools/call","params":{"name":"Web_Search","arguments":{"query":"q"}}}' \
  >"$NETNS_TMP/raw.in"
run_cmd "$EXE" serve-mcp <"$NETNS_TMP/raw.in"
expect_run "raw transcript" 0 \
  '{"jsonrpc":"2.0","id":null}
{"jsonrpc":"2.0","id":"p","error":{"code":-32601,"message":"Method not found: ping"}}
{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string literal"}}
{"jsonrpc":"2.0","id":null,"result":{"content":[{"text":"Error: Unknown tool: Web_Search","type":"text"}],"isError":true,"is_error":true}}
' ""

# A line that is not UTF-8 ends the server with the error report, after the earlier answers.
printf '{"jsonrpc":"2.0","id":1,"method":"x"}\n\xff\n{"jsonrpc":"2.0","id":2,"method":"y"}\n' >"$NETNS_TMP/bad.in"
run_cmd "$EXE" serve-mcp <"$NETNS_TMP/bad.in"
expect_run "invalid UTF-8" 1 \
  '{"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: x"}}
' 'Error: stream did not contain valid UTF-8
'

# A host that runs several searches at once, stops one and follows another's progress.
DELAY=1.5
BASE="http://127.0.0.1:8080"
export WEB_SEARCH_FAKE_DELAY=$DELAY
fake_web_start "$HERE/web_search/routes.py" 127.0.0.1:8080
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_SEARXNG_URL
export KOVRA_DISCOVERY_ENDPOINTS="$(python3 "$HERE/web_search/routes.py" "$BASE" ok)"
export KOVRA_DISCOVERY_SEARXNG_URLS="$BASE/ok/searx-good"
run_cmd node "$SDK_DIR/host.mjs" "$EXE" "$DELAY" "http://public.example/page"
expect_eq "SDK host run (stderr: $RUN_ERR)" 0 "$RUN_RC"
expect_contains "SDK host summary" "SDK host checks passed" "$RUN_OUT"
unset WEB_SEARCH_FAKE_DELAY KOVRA_DISCOVERY_ENDPOINTS KOVRA_DISCOVERY_SEARXNG_URLS

# The README's configuration as written, but for its command (the executable under test,
# copied where anyone may run it): the SDK host runs as the user nobody, with a fresh home
# and only the variables a host's own environment holds, and passes on what hosts pass.
readme_config="$NETNS_TMP/readme-config.json"
readme_exe="$NETNS_TMP/bin/kovra-plugin-discovery"
readme_problem="$(python3 - "$HERE/../../README.md" "$readme_config" "$readme_exe" <<'PY'
import json, re, sys
readme, out, exe = sys.argv[1:4]
text = open(readme, encoding="utf-8").read()
section = text.split("## Plugging `serve-mcp` into a host", 1)[1].split("\n## ", 1)[0]
blocks = re.findall(r"```json\n(.*?)```", section, re.S)
configs = []
for block in blocks:
    try:
        configs.append(json.loads(block))
    except ValueError as error:
        sys.exit(f"a JSON block of the host section does not parse: {error}\n{block}")
first = next((c for c in configs if "mcpServers" in c), None)
if first is None:
    sys.exit("the host section has no mcpServers configuration")
for config in configs:
    for server in (config.get("mcpServers") or config.get("servers") or {}).values():
        if not server["command"].startswith("/") or server["args"] != ["serve-mcp"]:
            sys.exit(f"a configuration's command is not an absolute path with serve-mcp: {server}")
server = next(iter(first["mcpServers"].values()))
server["command"] = exe
json.dump(first, open(out, "w"))
PY
)" || true
expect_eq "README host configurations" "" "$readme_problem"
if [ -z "$readme_problem" ] && setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null &&
   setpriv --reuid=nobody --regid=nogroup --clear-groups test -r "$SDK_DIR/readme_host.mjs"; then
  chmod 755 "$NETNS_TMP"
  install -D -m 755 "$EXE" "$readme_exe"
  home="$NETNS_TMP/nobody-home"
  install -d -m 700 -o nobody -g nogroup "$home"
  chmod 644 "$readme_config"
  run_cmd setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin USER=nobody LOGNAME=nobody SHELL=/bin/sh TERM=dumb \
    node "$SDK_DIR/readme_host.mjs" "$readme_config"
  expect_eq "README host run as nobody (stderr: $RUN_ERR)" 0 "$RUN_RC"
  expect_contains "README host summary" "README host checks passed" "$RUN_OUT"
  expect_eq "the magnet cache went to the user's own home" "nobody" "$(stat -c %U "$home/.kovra" 2>/dev/null)"
else
  echo "SKIP: README host run as nobody (no setpriv to nobody here, or nobody cannot read $SDK_DIR)"
fi

finish
