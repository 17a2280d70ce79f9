#!/usr/bin/env bash
# web-fetch of pages whose bytes are not clean text: NUL bytes among multi-byte
# characters, bytes that are not UTF-8, a gzip body sent although nobody asked for one,
# plain noise. Everything printed, and every tool result, must be valid UTF-8.
#   bash tests/e2e/fetch_bytes_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.py"
cat >"$routes" <<'PY'
import base64, gzip, random
HTML = {"Content-Type": "text/html; charset=utf-8"}
NUL_PAGE = (b"<title>T\0\0\xe2\x82\xac\0</title><article>caf\xe9\0\0 au \0lait"
            b" \0\0\xc3\xa9\0t\xc3\xa9 \0\0\xe2\x82\xac\0x</article>")
ARTICLE = ("<html><head><title>Compressed</title></head><body><article>"
           + "Caf\u00e9 cr\u00e8me \u20ac " * 2000 + "</article></body></html>").encode()
noise = random.Random(7)
NOISE = bytes(0 if i % 6 == 0 else noise.randrange(256) for i in range(400000))
def b64(data):
    return base64.b64encode(data).decode()
ROUTES = [
    {"path": "/nul", "headers": HTML, "body_b64": b64(NUL_PAGE)},
    {"path": "/gzip", "headers": dict(HTML, **{"Content-Encoding": "gzip"}), "body_b64": b64(gzip.compress(ARTICLE))},
    {"path": "/noise", "body_b64": b64(NOISE)},
]
PY
fake_web_start "$routes" 203.0.113.10:80
cd "$NETNS_TMP"

# valid_utf8 TEXT-FILE: "valid" when the file decodes as UTF-8 without errors.
valid_utf8() {
  python3 -c 'import sys; open(sys.argv[1], "rb").read().decode("utf-8"); print("valid")' "$1" 2>&1 | tail -1
}

run_cmd "$EXE" web-fetch http://public.example/nul
expect_run "NULs and a stray byte among characters" 0 \
  $'Title: T\u20ac\nURL: http://public.example/nul\n\ncaf\uFFFD au lait \u00e9t\u00e9 \u20acx\n' ""

for page in gzip noise; do
  status=0
  "$EXE" web-fetch "http://public.example/$page" >"$page.out" 2>"$page.err" || status=$?
  expect_eq "$page: exit status" 0 "$status"
  expect_eq "$page: output is UTF-8" "valid" "$(valid_utf8 "$page.out")"
  expect_contains "$page: the page's address" "URL: http://public.example/$page" "$(cat "$page.out")"
done

# The same through the tool server: the tool result is a JSON line of valid UTF-8.
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"web_fetch","arguments":{"url":"http://public.example/gzip"}}}' \
  '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"web_fetch","arguments":{"url":"http://public.example/nul"}}}' |
  "$EXE" serve-mcp >mcp.txt 2>mcp-err.txt
expect_eq "serve-mcp: output is UTF-8" "valid" "$(valid_utf8 mcp.txt)"
expect_eq "serve-mcp: both tool results" "ok" "$(python3 -c '
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
results = {m["id"]: m["result"] for m in lines if m.get("id") in (2, 3)}
assert not results[2].get("isError") and not results[3].get("isError"), results
assert results[3]["content"][0]["text"].endswith("caf\ufffd au lait \u00e9t\u00e9 \u20acx"), results[3]
print("ok")' mcp.txt)"

finish
