#!/usr/bin/env bash
# web-search and the tor_search tool end to end on the services' real answers
# (../shared/realpages), served under the services' own host names inside a private network
# namespace: requests must reach the right host and path, DuckDuckGo's redirect links must
# come out as their targets, contents as the pages show them, and DuckDuckGo's anomaly
# page must be reported as a block, not as an empty search.
#   bash tests/e2e/web_realpages_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
REAL="$(realpath -m "$HERE/../../../shared/realpages")"
if [ ! -d "$REAL" ]; then
  echo "SKIP: third-party data absent: $REAL (tests that read the services' real pages skip without it)"
  exit 0
fi
engines() { python3 "$HERE/web_search/engines.py" "$@"; }  # the table of engines
NETNS_EXTRA_HOSTS="203.0.113.10 $(engines real-hosts)"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.json"
engines real-routes "$REAL" "$routes"
fake_web_start "$routes" 203.0.113.10:80

# Plain http on the real names (nothing here speaks TLS); DuckDuckGo's origin is then
# http://duckduckgo.com, which its protocol-relative redirect links name.
endpoints() {  # endpoints <lite path> <html path>
  engines real-endpoints duckduckgo_lite="$1" duckduckgo_html="$2" direct_probe="http://www.bing.com/probe/{label}.{tld}"
}
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_SEARXNG_URL
export KOVRA_DISCOVERY_SEARXNG_URLS="http://searx.example"

# --- every provider on its real page -------------------------------------------------
# One term for each page's subject, so the relevance filter keeps something of each.
export KOVRA_DISCOVERY_ENDPOINTS="$(endpoints /lite/ /html/)"
run_cmd "$EXE" web-search "rust react caffeine" -m 20 --json
expect_eq "search over the real pages: exit status" 0 "$RUN_RC"
expect_eq "search over the real pages: stderr" "" "$RUN_ERR"
printf '%s' "$RUN_OUT" >"$NETNS_TMP/search.json"
verdict="$(python3 - "$NETNS_TMP/search.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1], encoding="utf-8"))
by_url = {r["url"]: r for r in results}
problems = []
def expect(url, **fields):
    r = by_url.get(url)
    if r is None:
        problems.append(f"missing {url}")
        return
    for key, want in fields.items():
        got = r.get(key)
        if key == "content":
            got = " ".join(got.split())
        if got != want:
            problems.append(f"{url} {key}: {got!r} != {want!r}")
# DuckDuckGo lite: redirect links decoded; first snippet as the page shows it.
expect("https://rust-lang.org/", title="Rust Programming Language", engine="duckduckgo-lite",
       provider="duckduckgo", source_domain="rust-lang.org", via="clearnet",
       endpoint="http://lite.duckduckgo.com/lite",
       content="Rust is a fast, reliable, and productive programming language that can run on embedded devices, "
               "web services, and more. Learn how to get started, why Rust is different, and what companies are "
               "using it in production.")
expect("https://en.wikipedia.org/wiki/Rust_(programming_language)", engine="duckduckgo-lite",
       title="Rust (programming language) - Wikipedia")
expect("http://rust-lang.github.io/book/", engine="duckduckgo-lite", title="The Rust Programming Language")
# Brave: the description without its age label.
expect("https://github.com/react/react", engine="brave-html", provider="brave-html",
       title="GitHub - react/react: The library for web and native user interfaces. \u00b7 GitHub",
       content="The library for web and native user interfaces. Contribute to react/react development by "
               "creating an account on GitHub.",
       endpoint="http://search.brave.com/search")
# Wikipedia: the article link on the API's own origin.
expect("http://en.wikipedia.org/?curid=11064816", title="Caffeine-induced sleep disorder", engine="wikipedia-api",
       content="Caffeine-induced sleep disorder was a psychiatric disorder identified as resulting from "
               "overconsumption of the stimulant caffeine. Caffeine is one of")
# Google News: the headline and its source, no entity left.
news = [r for r in results if r["provider"].startswith("news-rss:")]
if not news:
    problems.append("no news results")
expect("https://news.google.com/rss/articles/CBMib0FVX3lxTFBNOWNTSjE2QWQ2X3pnN0VMUjVId3NQNXJYb0JHLXptSVlyOUlfVjBoX3I4"
       "ZmZwU3VrNnhlRUU2blhmbC1hNDI0aENCV0owRHc2S3MxVzJNMFV3ZXJLOVBjQTBBUTdIN2tFS0lZbkNQUQ?oc=5",
       title="Caffeine reversed memory problems caused by sleep deprivation - ScienceDaily",
       content="Caffeine reversed memory problems caused by sleep deprivation ScienceDaily",
       provider="news-rss:US", source_domain="news.google.com")
for r in results:
    if "&nbsp;" in r["content"] or "duckduckgo.com/l/" in r["url"]:
        problems.append(f"undecoded: {r['url']}")
    if list(r)[:6] != ["title", "url", "content", "engine", "provider", "source_domain"]:
        problems.append(f"member order: {list(r)}")
print("; ".join(problems) or "ok")
PY
)"
expect_eq "search over the real pages: results as the pages show them" ok "$verdict"
expect_eq "lite page asked once, on its host" 1 "$(fake_web_count host=lite.duckduckgo.com path=/lite/)"
expect_eq "html page not needed after lite results" 0 "$(fake_web_count host=duckduckgo.com path=/html/)"
expect_eq "Brave asked on its host" 1 "$(fake_web_count host=search.brave.com path=/search)"
expect_eq "six news regions asked on Google News' host" 6 "$(fake_web_count host=news.google.com path=/rss/search)"
expect_eq "Wikipedia asked on its host" 1 "$(fake_web_count host=en.wikipedia.org path=/w/api.php)"
expect_eq "DuckDuckGo asked as a browser" \
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0 Safari/537.36" \
  "$(fake_web_header host=lite.duckduckgo.com user-agent)"

# --- the tool server, DuckDuckGo only: lite blocked, the html page answers --------------
tool_call() {  # tool_call <query>: one tor_search call limited to DuckDuckGo; prints the result text
  local request
  request="$(python3 -c 'import json, sys; print(json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
    "params": {"name": "tor_search", "arguments": {"query": sys.argv[1], "max_results": 20,
    "engines": ["duckduckgo"]}}}))' "$1")"
  printf '%s\n' "$request" | "$EXE" serve-mcp | python3 -c '
import json, sys
result = json.loads(sys.stdin.readline())["result"]
print(("ERROR " if result.get("is_error") else "") + result["content"][0]["text"])'
}
export KOVRA_DISCOVERY_ENDPOINTS="$(endpoints /anomaly/ /html/)"
tool_call "rust programming" >"$NETNS_TMP/tool.txt"
verdict="$(python3 - "$NETNS_TMP/tool.txt" <<'PY'
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
if text.startswith("ERROR"):
    print(text.strip())
    sys.exit()
results = json.loads(text)
want = [
    ("https://rust-lang.org/", "Rust Programming Language"),
    ("https://en.wikipedia.org/wiki/Rust_(programming_language)", "Rust (programming language) - Wikipedia"),
    ("https://www.w3schools.com/rust/index.php", "Rust Tutorial - W3Schools"),
    ("https://www.howtogeek.com/what-is-the-rust-programming-language-and-how-to-get-started/",
     "What is Rust, and how do you get started programming with it?"),
    ("https://rust-lang.org/learn/", "Learn Rust - Rust Programming Language"),
    ("https://www.geeksforgeeks.org/rust/introduction-to-rust-programming-language/",
     "Introduction to Rust Programming Language - GeeksforGeeks"),
    ("http://rust-lang.github.io/book/", "The Rust Programming Language"),
    ("https://rust.guide/", "Rust Guide"),
    ("https://www.w3schools.com/rust/rust_intro.php", "Introduction to Rust - W3Schools"),
    ("https://www.programiz.com/rust", "Learn Rust - Programiz"),
]
got = sorted((r["url"], r["title"]) for r in results)
problems = []
if got != sorted(want):
    problems.append(f"results {got}")
for r in results:
    if r["engine"] != "duckduckgo-html" or not r["content"].strip():
        problems.append(f"{r['url']}: engine {r['engine']}, content {r['content']!r}")
learn = [r for r in results if r["url"] == "https://rust-lang.org/learn/"]
if learn and " ".join(learn[0]["content"].split()) != ("Find out how to get started with Rust , a safe, fast and "
        "concurrent language. Explore the documentation, books, courses and guides for different application "
        "domains and skills."):
    problems.append(f"learn content {learn[0]['content']!r}")
print("; ".join(problems) or "ok")
PY
)"
expect_eq "lite blocked: the html page's results, decoded, with their snippets" ok "$verdict"
expect_eq "the blocked lite page was asked" 1 "$(fake_web_count host=lite.duckduckgo.com path=/anomaly/)"
expect_eq "then the html page" 1 "$(fake_web_count host=duckduckgo.com path=/html/)"

# --- both pages blocked: the error says so --------------------------------------------
export KOVRA_DISCOVERY_ENDPOINTS="$(endpoints /anomaly/ /anomaly/)"
tool_call "rust serde derive" >"$NETNS_TMP/tool.txt"
expect_contains "both pages blocked: the block is named" \
  "duckduckgo: duckduckgo provider returned no results: blocked by a bot challenge page" \
  "$(cat "$NETNS_TMP/tool.txt")"
expect_contains "... as a failed search" "ERROR Error: multi-engine search failed for query 'rust serde derive': " \
  "$(cat "$NETNS_TMP/tool.txt")"
run_cmd "$EXE" web-search "rust serde derive"
expect_eq "command line: exit status 1" 1 "$RUN_RC"
expect_contains "command line: the block is named among the failures" \
  " | duckduckgo: duckduckgo provider returned no results: blocked by a bot challenge page | " "$RUN_ERR"

finish
