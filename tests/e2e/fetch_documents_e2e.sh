#!/usr/bin/env bash
# web-fetch of documents that are not UTF-8 HTML, in both modes: pages in legacy character
# sets, JSON, plain text, Markdown, RSS and Atom feeds, an image, and PDFs (written here
# from known text, and broken ones), plus the body limits of both modes.
#   bash tests/e2e/fetch_documents_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.py"
cat >"$routes" <<PY
import base64, random, sys
sys.path.insert(0, "$HERE/fetch")
from make_pdf import make_pdf

def b64(data):
    return base64.b64encode(data).decode()

def html(title, text, head=""):
    return f"<html><head>{head}<title>{title}</title></head><body><article>{text}</article></body></html>"

PAPER = make_pdf([[["Known words on page one.", "A second line of it."]], [["Page two says goodbye."]]],
                 title="A Known Paper", author="T. Author")
BLANK = make_pdf([[[]]])
noise = random.Random(3)
GARBAGE = b"%PDF-1.4\n" + bytes(noise.randrange(256) for _ in range(4000))
# A PDF larger than the page body limit: its pages are followed by bytes no reader needs.
LARGE = make_pdf([[["Large but readable."]]]) + b"%" + b"x" * 2_000_000 + b"\n"
LONG_HEAD = html("Long", "<p>The article comes first, at the café.</p>", "<meta charset=windows-1252>").encode()
LONG_PAGE = LONG_HEAD + b"<script>" + b"x" * (1_499_999 - len(LONG_HEAD) - 8) + "é".encode() * 300_000 + b"</script>"
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 20
RSS = """<?xml version="1.0" encoding="windows-1251"?><rss version="2.0"><channel><title>Новости</title>
<item><title>Первая</title><link>https://news.example/1</link><pubDate>Tue, 10 Jun 2025 04:00:00 GMT</pubDate>
<description>Кратко.</description></item></channel></rss>""".encode("cp1251")
ATOM = """<feed xmlns="http://www.w3.org/2005/Atom"><title>Dev log</title>
<entry><title>Release 2</title><link href="https://dev.example/r2"/><updated>2025-06-01T10:00:00Z</updated>
<summary>Faster.</summary></entry></feed>"""

ROUTES = [
    {"path": "/sjis", "headers": {"Content-Type": "text/html"},
     "body_b64": b64(html("今日の天気", "今日の天気は晴れ。", '<meta charset="shift_jis">').encode("shift_jis"))},
    {"path": "/cp1251", "headers": {"Content-Type": "text/html"},
     "body_b64": b64(html("Новости", "Сегодня в городе тихо.",
                          '<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">').encode("cp1251"))},
    {"path": "/undeclared", "body_b64": b64(html("T", "caf\xe9").encode("latin-1"))},
    {"path": "/json", "headers": {"Content-Type": "application/json"}, "body": '{"items": [1, 2, 3]}'},
    {"path": "/text", "headers": {"Content-Type": "text/plain; charset=utf-8"},
     "body": "line one\nline two\n    indented code\n"},
    {"path": "/readme.md", "headers": {"Content-Type": "text/markdown"}, "body": "# Read me\n\n| a | b |\n|---|---|\n"},
    {"path": "/rss", "headers": {"Content-Type": "application/rss+xml"}, "body_b64": b64(RSS)},
    {"path": "/atom", "headers": {"Content-Type": "application/atom+xml"}, "body": ATOM},
    {"path": "/image", "headers": {"Content-Type": "image/png"}, "body_b64": b64(PNG)},
    {"path": "/paper", "headers": {"Content-Type": "application/pdf"}, "body_b64": b64(PAPER)},
    {"path": "/paper-undeclared", "body_b64": b64(PAPER)},
    {"path": "/blank", "headers": {"Content-Type": "application/pdf"}, "body_b64": b64(BLANK)},
    {"path": "/truncated", "headers": {"Content-Type": "application/pdf"}, "body_b64": b64(PAPER[:200])},
    {"path": "/garbage", "headers": {"Content-Type": "application/pdf"}, "body_b64": b64(GARBAGE)},
    {"path": "/large", "headers": {"Content-Type": "application/pdf"}, "body_b64": b64(LARGE)},
    {"path": "/large-json", "headers": {"Content-Type": "application/json"},
     "body": '{"pad": "' + "x" * 2_000_000 + '"}'},
    # A page past the page body limit whose article comes first, as articles do. It is
    # UTF-8 under an old windows-1252 declaration, and the limit cuts a two-byte character
    # in two: the broken character must not make the page read as windows-1252.
    {"path": "/long-page", "headers": {"Content-Type": "text/html"}, "body_b64": b64(LONG_PAGE)},
    {"path": "/endless-page", "headers": {"Content-Type": "text/html"}, "endless": True},
    {"path": "/huge", "headers": {"Content-Type": "application/pdf"}, "content_length": 25_000_001, "hold": 0},
]
PY
fake_web_start "$routes" 203.0.113.10:80
cd "$NETNS_TMP"
url=http://public.example

# fetch NAME PATH [--markdown]: runs web-fetch and expects success with the given output.
fetch_ok() {
  local name="$1" path="$2" expected="$3"
  shift 3
  run_cmd "$EXE" web-fetch "$@" "$url$path"
  expect_run "$name" 0 "$expected" ""
}
fetch_error() {
  local name="$1" path="$2" error="$3"
  shift 3
  run_cmd "$EXE" web-fetch "$@" "$url$path"
  expect_run "$name" 1 "" "Error: $error"$'\n'
}

fetch_ok "shift_jis by meta" /sjis $'Title: 今日の天気\nURL: http://public.example/sjis\n\n今日の天気は晴れ。\n'
run_cmd "$EXE" web-fetch --markdown "$url/sjis"
expect_contains "shift_jis by meta, Markdown" "今日の天気は晴れ。" "$RUN_OUT"
expect_contains "shift_jis by meta, Markdown title" "Title: 今日の天気" "$RUN_OUT"
fetch_ok "windows-1251 by http-equiv" /cp1251 $'Title: Новости\nURL: http://public.example/cp1251\n\nСегодня в городе тихо.\n'
fetch_ok "undeclared page as before" /undeclared $'Title: T\nURL: http://public.example/undeclared\n\ncaf\uFFFD\n'

fetch_ok "JSON, text" /json $'Title: N/A\nURL: http://public.example/json\n\n{"items": [1, 2, 3]}\n'
fetch_ok "JSON, Markdown" /json $'Title: N/A\nURL: http://public.example/json\n\n```json\n{\n  "items": [\n    1,\n    2,\n    3\n  ]\n}\n```\n' --markdown
fetch_ok "plain text, text" /text $'Title: N/A\nURL: http://public.example/text\n\nline one line two indented code\n'
fetch_ok "plain text, Markdown" /text $'Title: N/A\nURL: http://public.example/text\n\n```\nline one\nline two\n    indented code\n```\n' --markdown
fetch_ok "Markdown as Markdown" /readme.md $'Title: N/A\nURL: http://public.example/readme.md\n\n# Read me\n\n| a | b |\n|---|---|\n\n' --markdown
fetch_ok "RSS in windows-1251, Markdown" /rss $'Title: Новости\nURL: http://public.example/rss\n\n# Новости\n\n- [Первая](https://news.example/1)\n  Tue, 10 Jun 2025 04:00:00 GMT\n  Кратко.\n' --markdown
run_cmd "$EXE" web-fetch "$url/rss"
expect_contains "RSS, text: the feed's title" $'Title: Новости\n' "$RUN_OUT"
expect_contains "RSS, text" "Первая" "$RUN_OUT"
fetch_ok "Atom, Markdown" /atom $'Title: Dev log\nURL: http://public.example/atom\n\n# Dev log\n\n- [Release 2](https://dev.example/r2)\n  2025-06-01T10:00:00Z\n  Faster.\n' --markdown
run_cmd "$EXE" web-fetch "$url/atom"
expect_contains "Atom, text: the feed's title" $'Title: Dev log\n' "$RUN_OUT"
expect_contains "Atom, text" "Release 2" "$RUN_OUT"
fetch_error "image, text" /image "cannot read image/png documents (5128 bytes): not a text document"
fetch_error "image, Markdown" /image "cannot read image/png documents (5128 bytes): not a text document" --markdown

paper_text=$'Title: A Known Paper\nURL: http://public.example/paper\n\nKnown words on page one. A second line of it. Page two says goodbye.\n'
fetch_ok "PDF, text" /paper "$paper_text"
fetch_ok "PDF, Markdown" /paper $'Title: A Known Paper\nURL: http://public.example/paper\n\nAuthor: T. Author\n\n## Page 1\n\nKnown words on page one. A second line of it.\n\n## Page 2\n\nPage two says goodbye.\n' --markdown
fetch_ok "PDF recognised by its bytes" /paper-undeclared "${paper_text//\/paper/\/paper-undeclared}"
fetch_ok "PDF without text" /blank $'Title: N/A\nURL: http://public.example/blank\n\n(no readable text extracted)\n'
for broken in truncated garbage; do
  run_cmd "$EXE" web-fetch "$url/$broken"
  expect_eq "$broken PDF: exit status" 1 "$RUN_RC"
  expect_contains "$broken PDF: error" "Error: could not read PDF: " "$RUN_ERR"
done
fetch_ok "a PDF over the page limit, Markdown" /large $'Title: N/A\nURL: http://public.example/large\n\n## Page 1\n\nLarge but readable.\n' --markdown
fetch_error "a PDF over the page limit, text" /large "Response exceeded 1500000 byte limit"
fetch_error "another type over the page limit, Markdown" /large-json "Response exceeded 1500000 byte limit" --markdown
fetch_error "an HTML page over the page limit, text" /long-page "Response exceeded 1500000 byte limit"
fetch_ok "an HTML page over the page limit, Markdown: read as far as the limit" /long-page \
  $'Title: Long\nURL: http://public.example/long-page\n\nThe article comes first, at the café.\n' --markdown
# An endless page ends at the limit: its text runs out a little before 1,500,000 bytes.
run_cmd "$EXE" web-fetch --markdown --start 1500000 "$url/endless-page"
expect_eq "an endless HTML page, Markdown: read as far as the limit" "0 1" \
  "$RUN_RC $(python3 -c 'import re, sys; n = int(re.search(r"has (\d+) bytes", sys.stdin.read()).group(1)); print(int(1_400_000 < n < 1_500_000))' <<<"$RUN_OUT")"
fetch_error "a PDF over the PDF limit, Markdown" /huge "Response exceeded 25000000 byte limit" --markdown

# The tool result says what the document was.
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"web_fetch","arguments":{"url":"http://public.example/paper"}}}' \
  '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"web_fetch","arguments":{"url":"http://public.example/sjis"}}}' \
  '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"web_fetch","arguments":{"url":"http://public.example/undeclared"}}}' \
  '{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"web_fetch","arguments":{"url":"http://public.example/long-page"}}}' |
  "$EXE" serve-mcp >mcp.txt 2>mcp-err.txt
expect_eq "structured content" "ok" "$(python3 -c '
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
got = {m["id"]: m["result"]["structuredContent"] for m in lines if m.get("id") in (2, 3, 4, 5)}
assert got[2]["content_type"] == "application/pdf" and got[2]["pages"] == 2 and "charset" not in got[2], got[2]
assert got[2]["title"] == "A Known Paper", got[2]
assert got[3]["content_type"] == "text/html" and got[3]["charset"] == "shift_jis" and "pages" not in got[3], got[3]
assert got[4]["content_type"] == "text/html" and got[4]["charset"] == "utf-8", got[4]
assert got[5]["body_cut"] is True and got[5]["charset"] == "utf-8" and "body_cut" not in got[3], got[5]
print("ok")' mcp.txt)"

finish
