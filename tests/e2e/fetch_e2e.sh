#!/usr/bin/env bash
# web-fetch and torrent-extract end to end, against a fake web server at an address that
# looks public (203.0.113.10) inside a private network namespace. Private targets
# (127.0.0.1 and 10.0.0.5) are served too, so the request log proves that refused
# addresses never received a request.
#   bash tests/e2e/fetch_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
NETNS_EXTRA_HOSTS="127.0.0.1 kovrafixtureonionservice.onion"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.py"
cat >"$routes" <<'PY'
import base64
HTML = {"Content-Type": "text/html; charset=utf-8"}
ARTICLE = """<!doctype html><html><head><title>
  Fixture Article </title><script>var tracking = "should not appear";</script></head>
<body><nav>Home | News | Sports | Weather | A much longer navigation text than the story</nav>
<article><h1>Story</h1>
<p>First   paragraph.</p><script>inline()</script>
<p>Second&nbsp;paragraph.</p></article></body></html>"""
MAGNETS = """<html><body>
<p>Also seen: magnet:?xt=urn:btih:TEXT1&amp;dn=one and 'magnet:?xt=urn:btih:TEXT2'</p>
<a href="magnet:?xt=urn:btih:ANCHOR1&amp;dn=a">first</a>
<a href="https://public.example/other">not a magnet</a>
<a href="magnet:?xt=urn:btih:ANCHOR2">second</a>
<script>var again = "magnet:?xt=urn:btih:ANCHOR1&amp;dn=a";</script>
</body></html>"""
GUIDE = """<!doctype html><html><head><title>Guide</title></head><body>
<nav><a href="/">Home</a> | <a href="/docs/">Docs</a> and a longer navigation text than the guide itself</nav>
<article><h1>Install</h1>
<p>Read <a href="next.html">the next   page</a> or <a href="/faq#q1">the FAQ</a>; <a href="javascript:run()">run</a>.</p>
<ul><li>one<li>two</ul>
<pre>make  install</pre><script>var secret = "script text";</script>
</article></body></html>"""
ROUTES = [
    {"listen": "10.0.0.5:80", "body": "private network secret"},
    {"path": "/docs/start", "status": 301, "redirect": "http://other.example/docs/guide/page"},
    {"host": "other.example", "path": "/docs/guide/page", "headers": HTML, "body": GUIDE},
    {"path": "/long", "headers": HTML, "body_file": "long.html"},
    {"listen": "127.0.0.1:80", "host": "private.example", "body": "loopback secret"},
    {"host": "kovrafixtureonionservice.onion", "path": "/", "headers": HTML,
     "body": "<title>Hidden</title><main>Onion main text</main>"},
    {"path": "/article", "headers": HTML, "body": ARTICLE},
    {"path": "/missing", "status": 404, "body": "<article>not here</article>"},
    {"path": "/missing-stalled", "status": 404, "content_length": 100000, "body": "<article>not", "hold": 60},
    {"path": "/magnets-cut", "headers": HTML, "content_length": 100000, "hold": 0,
     "body": '<a href="magnet:?xt=urn:btih:CUT">cut</a><p>and the rest never comes'},
    {"path": "/to-file", "redirect": "file:///etc/passwd"},
    {"path": "/to-gopher", "status": 301, "redirect": "gopher://public.example/1"},
    {"path": "/to-ftp", "status": 307, "redirect": "ftp://public.example/pub/x"},
    {"path": "/to-javascript", "redirect": "javascript:alert(1)"},
    {"path": "/declared-huge", "content_length": 2000000, "hold": 60},
    {"path": "/endless", "endless": True},
    {"path": "/to-private-ip", "redirect": "http://10.0.0.5/"},
    {"path": "/to-private-name", "redirect": "http://private.example/"},
    {"path": "/to-public", "status": 301, "redirect": "http://other.example/article"},
    {"path": "/bad-utf8", "body_b64": base64.b64encode(b"<article>caf\xe9 au lait</article>").decode()},
    # A page that writes to the terminal: a window title, colours, DEL, a C1 control, a
    # hidden hyperlink, and a title that would forge a line of our own.
    {"path": "/hostile", "headers": HTML, "body_b64": base64.b64encode(
        b"<title>T\x1b]0;owned\x07itle\nURL: forged</title><article><h1>A\x1b[31mred\x1b[0m\x7f\xc2\x9b2J</h1>"
        b"<p>and \x1b]8;;http://evil.example\x1b\\link\x1b]8;;\x1b\\ \x07</p></article>").decode()},
    {"path": "/magnets", "headers": HTML, "body": MAGNETS},
]
PY
# A page whose text is exactly 40,000 bytes, with a three-byte character across byte
# 15,000 and a four-byte one across byte 30,000; long.txt holds that text.
python3 - "$NETNS_TMP" <<'PY'
import sys
def filler(n):  # n bytes of words, no blank at either end
    text = ("lorem ipsum dolor " * (n // 18 + 1))[:n]
    return text[:-1] + "x" if text.endswith(" ") else text
text = filler(14998) + "\u20ac" + filler(14998) + "\U0001d11e" + filler(9997)
assert len(text.encode()) == 40000
open(sys.argv[1] + "/long.txt", "w", encoding="utf-8").write(text)
open(sys.argv[1] + "/long.html", "w", encoding="utf-8").write(
    "<title>Long</title><article>" + text.replace(" ", " \n ", 50) + "</article>")
PY
fake_web_start "$routes" 203.0.113.10:80 127.0.0.1:80 10.0.0.5:80
cd "$NETNS_TMP"

# --- web-fetch -------------------------------------------------------------------------
run_cmd "$EXE" web-fetch http://public.example/article
expect_run "article over a longer body, script left out" 0 \
  $'Title: Fixture Article\nURL: http://public.example/article\n\nStory First paragraph. Second paragraph.\n' ""
expect_eq "module user agent" "KovraDiscovery/0.3.0 transport" \
  "$(fake_web_header path=/article user-agent)"
expect_eq "no Accept-Encoding from the shared client" "" \
  "$(fake_web_header path=/article accept-encoding)"

run_cmd "$EXE" web-fetch HTTP://PUBLIC.EXAMPLE/to-public
expect_run "redirect to a public page is followed; the URL line shows the validated URL" 0 \
  $'Title: Fixture Article\nURL: http://public.example/to-public\n\nStory First paragraph. Second paragraph.\n' ""
expect_eq "redirect target requested" 1 "$(fake_web_count host=other.example path=/article)"

run_cmd "$EXE" web-fetch http://public.example/missing
expect_run "404" 1 "" $'Error: fetch failed: HTTP 404 Not Found\n'

# The status decides before any body is read: a stalled error page is not waited for.
started=$(date +%s%N)
run_cmd "$EXE" web-fetch http://public.example/missing-stalled
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
expect_run "404 whose body stalls" 1 "" $'Error: fetch failed: HTTP 404 Not Found\n'
expect_eq "404 whose body stalls: answered well inside the 15 s time-out ($elapsed_ms ms)" 1 \
  "$(( elapsed_ms < 10000 ))"

run_cmd "$EXE" web-fetch http://public.example/declared-huge
expect_run "declared length over the limit" 1 "" $'Error: Response exceeded 1500000 byte limit\n'

run_cmd "$EXE" web-fetch http://public.example/endless
expect_run "endless chunked body" 1 "" $'Error: Response exceeded 1500000 byte limit\n'

run_cmd "$EXE" web-fetch http://public.example/bad-utf8
expect_run "invalid UTF-8 replaced" 0 \
  $'Title: N/A\nURL: http://public.example/bad-utf8\n\ncaf\uFFFD au lait\n' ""

for mode in "" --markdown; do
  run_cmd "$EXE" web-fetch http://public.example/hostile $mode
  expect_eq "page with terminal controls ${mode:-text}: nothing but text, the title one line" \
    "0 Title: T]0;owneditle URL: forged|URL: http://public.example/hostile|" \
    "$RUN_RC $(printf '%s' "$RUN_OUT" | head -n 3 | paste -sd'|')"
  expect_eq "page with terminal controls ${mode:-text}: no control character printed" "" \
    "$(printf '%s' "$RUN_OUT" | LC_ALL=C tr -d '\n' | LC_ALL=C grep -c $'[\x01-\x1f\x7f]\\|\xc2[\x80-\x9f]' | grep -v '^0$' || true)"
done

run_cmd "$EXE" web-fetch http://public.example/to-private-ip
expect_run "redirect to a private address" 1 "" $'Error: Blocked IP \'10.0.0.5\'\n'

run_cmd "$EXE" web-fetch http://public.example/to-private-name
expect_run "redirect to a name of a private address" 1 "" \
  $'Error: Blocked resolved address \'127.0.0.1\'\n'

run_cmd "$EXE" web-fetch http://private.example/
expect_run "name of a private address" 1 "" $'Error: Blocked resolved address \'127.0.0.1\'\n'

# A redirect to another scheme ends with the guard's verdict on that target.
for scheme in file gopher ftp javascript; do
  run_cmd "$EXE" web-fetch "http://public.example/to-$scheme"
  expect_run "web-fetch redirect to $scheme:" 1 "" "Error: Unsupported URL scheme '$scheme'"$'\n'
  run_cmd "$EXE" torrent-extract "http://public.example/to-$scheme"
  expect_run "torrent-extract redirect to $scheme:" 1 "" "Error: Unsupported URL scheme '$scheme'"$'\n'
done

run_cmd "$EXE" web-fetch http://10.0.0.5/
expect_run "private address literal" 1 "" $'Error: Blocked IP \'10.0.0.5\'\n'

run_cmd "$EXE" web-fetch 'http://[::1]/'
expect_eq "bracketed IPv6 literal: exit status" 1 "$RUN_RC"
expect_contains "bracketed IPv6 literal: message" "Error: Failed to resolve host '[::1]': " "$RUN_ERR"

run_cmd "$EXE" web-fetch http://kovrafixtureonionservice.onion/
expect_eq "onion without Tor: exit status" 1 "$RUN_RC"
expect_contains "onion without Tor goes to the system resolver" \
  "Error: Blocked resolved address '127.0.0.1'" "$RUN_ERR"

# With a Tor client (microsocks stands in for Tor's SOCKS port) the onion name is not
# resolved locally: the proxy resolves it. The stand-in maps it to 127.0.0.1 through the
# hosts file, which the guard would have refused had it resolved the name itself.
netns_spawn sh -c 'exec microsocks -i 127.0.0.1 -p 19050 >/dev/null 2>&1'
for _ in $(seq 1 50); do
  (exec 3<>/dev/tcp/127.0.0.1/19050) 2>/dev/null && break
  sleep 0.05
done
KOVRA_TOR_SOCKS_PORT=19050 run_cmd "$EXE" web-fetch http://kovrafixtureonionservice.onion/
expect_run "onion through the Tor client" 0 \
  $'Title: Hidden\nURL: http://kovrafixtureonionservice.onion/\n\nOnion main text\n' ""

# --- web-fetch: reading on and Markdown --------------------------------------------------
# fetch_tool ARGS_JSON: one web_fetch call through the tool server; prints the result text,
# after "ERROR " when it is an error result.
fetch_tool() {
  printf '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_fetch","arguments":%s}}\n' "$1" |
    "$EXE" serve-mcp | python3 -c '
import json, sys
result = json.loads(sys.stdin.readline())["result"]
sys.stdout.write(("ERROR " if result.get("is_error") else "") + result["content"][0]["text"])'
}

guide_markdown=$'# Install\n\nRead [the next page](http://other.example/docs/guide/next.html) or [the FAQ](http://other.example/faq#q1); run.\n\n- one\n- two\n\n```\nmake  install\n```'
run_cmd "$EXE" web-fetch http://public.example/docs/start --markdown
expect_run "Markdown: links absolute against the page's address after the redirect, no script" 0 \
  $'Title: Guide\nURL: http://public.example/docs/start\n\n'"$guide_markdown"$'\n' ""
expect_eq "Markdown through the tool" $'Title: Guide\nURL: http://public.example/docs/start\n\n'"$guide_markdown" \
  "$(fetch_tool '{"url":"http://public.example/docs/start","format":"markdown"}')"
run_cmd "$EXE" web-fetch http://public.example/docs/start --markdown --start 16 --max-length 20
expect_run "a piece of the Markdown" 0 \
  $'Title: Guide\nURL: http://public.example/docs/start\n\n[the next page](http... [truncated]\n' ""

# Three calls of 15,000 bytes give the 40,000-byte text whole, in order, nothing twice.
long_text="$(cat "$NETNS_TMP/long.txt")"
head_lines=$'Title: Long\nURL: http://public.example/long\n\n'
joined=""
for start in 0 15000 30000; do
  piece="$(fetch_tool '{"url":"http://public.example/long","start_index":'"$start"',"max_length":15000}')"
  expect_eq "piece at $start: header lines" "$head_lines" "${piece:0:${#head_lines}}"
  piece="${piece:${#head_lines}}"
  if [ "$start" != 30000 ]; then
    expect_eq "piece at $start: marked as cut" "... [truncated]" "${piece: -15}"
    piece="${piece%... \[truncated\]}"
  fi
  joined+="$piece"
done
expect_eq "three pieces make the whole text" "$long_text" "$joined"
expect_eq "past the end" "${head_lines}(no more text: the page text has 40000 bytes)" \
  "$(fetch_tool '{"url":"http://public.example/long","start_index":40000}')"
run_cmd "$EXE" web-fetch http://public.example/long --start 99999
expect_run "past the end on the command line" 0 "${head_lines}(no more text: the page text has 40000 bytes)"$'\n' ""
run_cmd "$EXE" web-fetch http://public.example/long --max-length 100000
expect_run "the whole text in one piece" 0 "${head_lines}${long_text}"$'\n' ""
run_cmd "$EXE" web-fetch http://public.example/long
plain_out="$RUN_OUT"
run_cmd "$EXE" web-fetch http://public.example/long --start 0 --max-length 15000
expect_eq "without options: the first piece of 15,000 bytes" "$plain_out" "$RUN_OUT"

# Values out of range are refused before anything is fetched.
requests_before="$(wc -l <"$FAKE_WEB_LOG")"
run_cmd "$EXE" web-fetch http://public.example/long --max-length 0
expect_eq "--max-length 0: exit status" 2 "$RUN_RC"
expect_contains "--max-length 0: message" \
  "error: --max-length: invalid value '0' for '<MAX_LENGTH>': must be from 1 to 100000" "$RUN_ERR"
run_cmd "$EXE" web-fetch http://public.example/long --start=-5
expect_eq "--start -5: exit status" 2 "$RUN_RC"
expect_eq "tool: max_length too large" "ERROR Error: Invalid 'max_length' parameter: expected an integer from 1 to 100000" \
  "$(fetch_tool '{"url":"http://public.example/long","max_length":100001}')"
expect_eq "tool: unknown format" $'ERROR Error: Invalid \'format\' parameter: expected "text" or "markdown"' \
  "$(fetch_tool '{"url":"http://public.example/long","format":"html"}')"
expect_eq "tool: negative start" "ERROR Error: Invalid 'start_index' parameter: expected an integer of 0 or more" \
  "$(fetch_tool '{"url":"http://public.example/long","start_index":-1}')"
expect_eq "nothing fetched for refused options" "$requests_before" "$(wc -l <"$FAKE_WEB_LOG")"

# --- torrent-extract -------------------------------------------------------------------
run_cmd "$EXE" torrent-extract http://public.example/magnets
expect_run "anchor links before text links, distinct" 0 \
  $'1. magnet:?xt=urn:btih:ANCHOR1&dn=a\n2. magnet:?xt=urn:btih:ANCHOR2\n3. magnet:?xt=urn:btih:TEXT1&dn=one\n4. magnet:?xt=urn:btih:TEXT2\n' ""
expect_eq "torrent user agent" "KovraDiscovery/0.3.0 torrent" \
  "$(fake_web_header path=/magnets user-agent)"

run_cmd "$EXE" torrent-extract http://public.example/magnets --max-links 1
expect_run "maximum 1" 0 $'1. magnet:?xt=urn:btih:ANCHOR1&dn=a\n' ""

run_cmd "$EXE" torrent-extract http://public.example/missing
expect_run "404 gives no links" 0 $'No magnet links found.\n' ""

run_cmd "$EXE" torrent-extract http://public.example/magnets-cut
expect_run "page cut short counts as empty" 0 $'No magnet links found.\n' ""

run_cmd "$EXE" torrent-extract http://public.example/endless
expect_run "oversized page gives no links" 0 $'No magnet links found.\n' ""

run_cmd "$EXE" torrent-extract http://public.example/to-private-ip
expect_run "redirect to a private address" 1 "" $'Error: Blocked IP \'10.0.0.5\'\n'

run_cmd "$EXE" torrent-extract http://private.example/magnets
expect_run "private page address" 1 "" $'Error: Blocked resolved address \'127.0.0.1\'\n'

requests_before="$(wc -l <"$FAKE_WEB_LOG")"
run_cmd "$EXE" torrent-extract '  magnet:?xt=urn:btih:ABC&amp;dn=x'
expect_run "magnet link given directly" 0 $'1. magnet:?xt=urn:btih:ABC&dn=x\n' ""
expect_eq "no request for a magnet link" "$requests_before" "$(wc -l <"$FAKE_WEB_LOG")"

# --- nothing reached a refused address --------------------------------------------------
expect_eq "no request reached 10.0.0.5" 0 "$(fake_web_count listen=10.0.0.5:80)"
expect_eq "no request reached private.example" 0 "$(fake_web_count host=private.example)"
expect_eq "onion request arrived only through the proxy" 1 \
  "$(fake_web_count host=kovrafixtureonionservice.onion)"

finish
