#!/usr/bin/env bash
# web-search and tor-search end to end, against fake services for every engine
# (tests/e2e/web_search/routes.py, built from the table of engines in engines.py) in a
# private network namespace: ranking and scores of
# the merged results, text and JSON output, SearXNG instances that fail in different ways,
# the combined failure message, the direct probe, Tor through a real SOCKS5 proxy
# (microsocks), the tor_search tool's engine filter, and the 24-second budget with every
# provider hanging (that case alone takes about 24 s).
#   bash tests/e2e/web_search_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
NETNS_EXTRA_HOSTS="127.0.0.1 ahmiaonionfake.onion"
netns_enter "$0" "$@"

PORT=8080
BASE="http://127.0.0.1:$PORT"
fake_web_start "$HERE/web_search/routes.py" "127.0.0.1:$PORT"
endpoints() { python3 "$HERE/web_search/routes.py" "$BASE" "$1"; }
engines() { python3 "$HERE/web_search/engines.py" "$@"; }
cd "$NETNS_TMP"

# No Tor unless a test asks for it: nothing listens on 9050/9150 in this namespace.
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_SEARXNG_URL
S="$BASE/ok"
export KOVRA_DISCOVERY_ENDPOINTS="$(endpoints ok)"
export KOVRA_DISCOVERY_SEARXNG_URLS="$S/searx-429,$S/searx-html/,$S/searx-503,$S/searx-good"

# --- every provider answering: merged, de-duplicated, scored, ranked ------------------
# The expected list follows from the engines' fake pages by the ranking rules (scoring.py
# over the hits of engines.py): the searx and DuckDuckGo copies of the async book, and the
# news regions' copies of one post, are one result each; the onion market names no query
# term and is dropped; the second example.com hit loses the same-domain penalty.
started=$(date +%s%N)
run_cmd "$EXE" web-search "rust async" -m 20 --json
took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
expect_eq "json search exit status" 0 "$RUN_RC"
expect_eq "json search stderr" "" "$RUN_ERR"
summary="$(printf '%s' "$RUN_OUT" | python3 -c '
import json, sys
for r in json.load(sys.stdin):
    print(r["score"], r["provider"], r["engine"], r["via"], r["url"])')"
expect_eq "every provider contributes, ranked as the scoring rules rank the engines' pages" \
  "$(python3 "$HERE/web_search/scoring.py" ranked "$BASE" "rust async" 20)" "$summary"
first="$(printf '%s' "$RUN_OUT" | python3 -c '
import json, sys
print(json.dumps(json.load(sys.stdin)[0], indent=2))')"
expect_eq "json members and their order" '{
  "title": "Async Rust book",
  "url": "https://rust-lang.github.io/async-book/",
  "content": "Asynchronous programming in Rust explained from futures and executors up to pinning and streams.",
  "engine": "google",
  "provider": "searx:127.0.0.1",
  "source_domain": "rust-lang.github.io",
  "score": 3.1,
  "endpoint": "'"$S"'/searx-good",
  "via": "searx"
}' "$first"

# SearXNG: the three failing instances went first (in parallel): retries for 503, none for
# the HTML page, and the rate-limited one refused the JSON search, so its front page and
# its HTML page were tried once each; then the good one (sequential phase).
expect_eq "429 instance: the JSON search and the HTML page, once each" 2 "$(fake_web_count path=/ok/searx-429/search)"
expect_eq "429 instance: its front page for the link token" 1 "$(fake_web_count path=/ok/searx-429/)"
expect_eq "503 instance asked three times" 3 "$(fake_web_count path=/ok/searx-503/search)"
expect_eq "HTML instance asked once" 1 "$(fake_web_count path=/ok/searx-html/search)"
expect_eq "good instance asked once" 1 "$(fake_web_count path=/ok/searx-good/search)"
expect_eq "SearXNG query" "q=rust%20async&format=json&language=en-US" \
  "$(python3 -c 'import json,sys; print([json.loads(l)["query"] for l in open(sys.argv[1]) if "/searx-good/" in l][0])' "$FAKE_WEB_LOG")"
expect_eq "six news regions asked" 6 "$(fake_web_count path=/ok/news/rss/search)"
expect_eq "html DuckDuckGo page not needed" 0 "$(fake_web_count path=/ok/ddg/html/)"
expect_eq "no direct probe when providers answer" 0 "$(fake_web_count path=/ok/probe/rust.com)"
# The 503 instance's two back-offs (0.7 s + 1.4 s) bound the wall time from below; a
# refusal is not waited out.
if [ "$took_ms" -lt 2100 ] || [ "$took_ms" -gt 8000 ]; then
  _e2e_fail "SearXNG back-off should take 2.1 s inside the 8 s time-out" "took ${took_ms} ms"
fi

# Text output, default limit 5, as the ranking rules order the engines' pages (scoring.py);
# --endpoint names one SearXNG instance (trailing slashes go).
run_cmd "$EXE" web-search "rust async" --endpoint "$S/searx-good///"
expected="$(python3 "$HERE/web_search/scoring.py" text "$BASE" "rust async" 5; echo x)"
expect_run "text output, limit 5" 0 "${expected%x}" ""
expect_eq "--endpoint replaces the instance list" 2 "$(fake_web_count path=/ok/searx-good/search)"
expect_eq "--endpoint: the listed instances are not asked" 2 "$(fake_web_count path=/ok/searx-429/search)"

# --- tor-search through a real SOCKS5 proxy --------------------------------------------
SOCKS_PORT=19050
socks_proxy_start "$SOCKS_PORT"
clearnet_ahmia="$(fake_web_count path=/ok/ahmia/search/)"
run_cmd env KOVRA_TOR_SOCKS_PORT="$SOCKS_PORT" "$EXE" tor-search "rust async" -m 20
expect_eq "tor-search exit status" 0 "$RUN_RC"
expect_contains "Ahmia through its onion service says tor" \
  "Rust async over Tor [ahmia | ahmia | tor]
   http://asyncrustonion.onion/" "$RUN_OUT"
expect_contains "other providers stay clearnet" "async-std docs [brave-html | brave-html | clearnet]" "$RUN_OUT"
expect_not_contains "no clearnet Ahmia hit" "Rust async mirror" "$RUN_OUT"
expect_eq "onion host reached (name resolved by the proxy)" 1 \
  "$(fake_web_count host=ahmiaonionfake.onion path=/search/)"
expect_eq "clearnet Ahmia page not used under Tor" "$clearnet_ahmia" "$(fake_web_count path=/ok/ahmia/search/)"

# The tor_search tool with an engine filter asks Ahmia only.
before="$(fake_web_count path=/ok/brave/search)"
mcp_in='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tor_search","arguments":{"query":"rust async","engines":["AHMIA"]}}}'
run_cmd env KOVRA_TOR_SOCKS_PORT="$SOCKS_PORT" sh -c 'printf "%s\n" "$1" | "$2" serve-mcp' _ "$mcp_in" "$EXE"
tool="$(printf '%s' "$RUN_OUT" | python3 -c '
import json, sys
result = json.loads(sys.stdin.readline())["result"]
hits = json.loads(result["content"][0]["text"])
print(result.get("is_error", False), [(h["provider"], h["via"], h["url"]) for h in hits])')"
expect_eq "tor_search tool, engines [AHMIA]" \
  "False [('ahmia', 'tor', 'http://asyncrustonion.onion/')]" "$tool"
expect_eq "engine filter kept the other providers quiet" "$before" "$(fake_web_count path=/ok/brave/search)"
expect_eq "the tool went through the proxy too" 2 "$(fake_web_count host=ahmiaonionfake.onion path=/search/)"

# --- every provider failing --------------------------------------------------------------
export KOVRA_DISCOVERY_ENDPOINTS="$(endpoints fail)"
export KOVRA_DISCOVERY_SEARXNG_URLS="$BASE/fail/searx-404"
F="$BASE/fail"
pass_errors() { engines pass-errors "$BASE" "$1"; }  # the reports of one pass for query $1
# "Hello": the relaxed query is the same (skipped), the topic query "hello" is not.
run_cmd "$EXE" web-search "Hello"
expect_run "combined failure message" 1 "" \
  "Error: multi-engine search failed for query 'Hello': $(pass_errors Hello) | $(pass_errors hello)
"
expect_eq "probe tried hello.com" 1 "$(fake_web_count path=/fail/probe/hello.com)"
expect_eq "probe tried all five domains" 5 "$(python3 -c '
import json, sys
print(sum(1 for l in open(sys.argv[1]) if json.loads(l)["path"].startswith("/fail/probe/hello.")))' "$FAKE_WEB_LOG")"

# The direct probe finds kovra.org when the engines find nothing.
run_cmd "$EXE" web-search "kovra" --json
expect_run "direct probe result, unscored" 0 '[
  {
    "title": "kovra & friends",
    "url": "'"$F"'/probe/kovra.org",
    "content": "Kovra The plug-in host for people who like tools.",
    "engine": "direct-domain-probe",
    "provider": "direct-probe",
    "source_domain": "127.0.0.1",
    "via": "clearnet"
  }
]
' ""
expect_eq "probe user agent" \
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0 Safari/537.36" \
  "$(fake_web_header path=/fail/probe/kovra.org user-agent)"
expect_eq "probe goes on for up to three pages: every candidate tried" 1 \
  "$(fake_web_count path=/fail/probe/kovra.it)"

# --- every provider hanging: the 24-second budget ------------------------------------------
export KOVRA_DISCOVERY_ENDPOINTS="$(endpoints hang)"
export KOVRA_DISCOVERY_SEARXNG_URLS="$BASE/hang/searx-a,$BASE/hang/searx-b"
Q="cerca notizie sulla guerra a Gaza con analisi breve"
timeouts="$(engines timeouts)"
started=$(date +%s%N)
run_cmd "$EXE" web-search "$Q"
took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
# Pass 1 ends at 8 s, the relaxed pass at 16 s, the topic pass is cut at the 24 s mark
# (it started with just under 8 s left); no time is left for the probe.
expect_run "every provider hanging" 1 "" \
  "Error: multi-engine search failed for query '$Q': $timeouts | $timeouts | broker: provider pass exceeded 7s budget
"
if [ "$took_ms" -lt 23500 ] || [ "$took_ms" -ge 25000 ]; then
  _e2e_fail "hanging providers: the command should end at the 24 s budget, within 25 s" "took ${took_ms} ms"
fi
expect_eq "relaxed query sent" 1 "$(fake_web_count path=/hang/bing/search query='q=notizie%20guerra%20gaza&format=rss&setlang=en-US&cc=us')"
expect_eq "no probe without budget" 0 "$(python3 -c '
import json, sys
print(sum(1 for l in open(sys.argv[1]) if json.loads(l)["path"].startswith("/hang/probe/")))' "$FAKE_WEB_LOG")"

finish
