#!/usr/bin/env bash
# Worst-case cost of hostile pages of about 1.4 MB (bench/hostile_pages.py: deep nesting,
# nested content/article/result elements around large text, 200,000 tiny elements, one
# huge text node, 50,000 links). For each page it measures CPU time (user + system) and
# peak resident memory of
#   - `web-fetch` of the page, the whole process: guard, fetch from a fake server inside a
#     private network namespace (203.0.113.10, which looks public), parse, text, output;
#   - the same as Markdown, read from a start past the end of the text so that the whole
#     page is written (`--markdown --start 100000000`);
#   - a catalogue page parse of the same page (catalog_parse_bench: parse_html_results with
#     the generic row selector);
#   - the floor of all three: a bare C++ program built here that reads the page from a file
#     and parses it with myhtml (bench/bare_parse.cpp). Its peak is mostly the parser's own
#     tree; the last column is what web-fetch's plain text form holds on top of it.
# The target for every figure is under 1 s of CPU and under 100 MiB. Not a test: it prints
# figures. A run still going after BENCH_LIMIT seconds (default 120) is stopped and marked so
# (its CPU time then is only what it used until then).
#   bash bench/worst_case_bench.sh path/to/kovra-plugin-discovery [path/to/catalog_parse_bench]
# (catalog_parse_bench defaults to the one beside the executable.)
source "$(dirname "$0")/../tests/e2e/lib/netns.sh"
EXE="$(realpath "$1")"
PARSE="$(realpath "${2:-$(dirname "$EXE")/catalog_parse_bench}")"
LIMIT="${BENCH_LIMIT:-120}"
BENCH_DIR="$(cd "$(dirname "$0")" && pwd)"
netns_enter "$0" "$@"

pages="$NETNS_TMP/pages"
python3 "$BENCH_DIR/hostile_pages.py" "$pages" >"$NETNS_TMP/sizes"
python3 - "$pages" "$NETNS_TMP/routes.json" <<'PY'
import json, os, sys
pages, out = sys.argv[1], sys.argv[2]
routes = [{"path": "/" + name[:-5], "headers": {"Content-Type": "text/html; charset=utf-8"},
           "body_file": os.path.join(pages, name)} for name in sorted(os.listdir(pages))]
json.dump(routes, open(out, "w"))
PY
fake_web_start "$NETNS_TMP/routes.json" 203.0.113.10:80
cd "$NETNS_TMP"
"${CXX:-g++}" -O2 -o "$NETNS_TMP/bare_parse" "$BENCH_DIR/bare_parse.cpp" -lmodest -lm

# measure OUT_PREFIX COMMAND... : runs the command once under /usr/bin/time and prints
# "cpu_seconds peak_MiB" (or "stopped" figures when it ran past the limit).
measure() {
  local out="$1"
  shift
  local status=0
  /usr/bin/time -o "$NETNS_TMP/time" -f '%U %S %M' timeout -k 5 "$LIMIT" "$@" >"$out" 2>"$out.err" || status=$?
  tail -1 "$NETNS_TMP/time" | awk -v status="$status" -v limit="$LIMIT" '{
    cpu = sprintf("%.2f", $1 + $2); mib = sprintf("%.1f", $3 / 1024)
    if (status == 124) cpu = cpu " (stopped)"
    else if (status != 0) cpu = cpu " (exit " status ")"
    printf "%-20s %8s", cpu, mib }'
}

printf '%-16s %9s | %-20s %8s %9s | %-20s %8s %-24s | %-20s %8s %5s | %-20s %8s %9s\n' page bytes \
  "web-fetch cpu s" "peak MiB" "out bytes" "markdown cpu s" "peak MiB" "markdown bytes" "catalogue cpu s" \
  "peak MiB" rows "bare parse cpu s" "peak MiB" "fetch - bare MiB"
while read -r name size; do
  fetch="$(measure "$NETNS_TMP/$name.fetch" "$EXE" web-fetch "http://public.example/$name")"
  markdown="$(measure "$NETNS_TMP/$name.md" "$EXE" web-fetch "http://public.example/$name" --markdown \
    --start 100000000)"
  parse="$(measure "$NETNS_TMP/$name.parse" "$PARSE" "$pages/$name.html")"
  bare="$(measure "$NETNS_TMP/$name.bare" "$NETNS_TMP/bare_parse" "$pages/$name.html")"
  rows="$(awk '{ print $1 }' "$NETNS_TMP/$name.parse" 2>/dev/null)"
  # The note past the end says how long the whole Markdown is.
  md_bytes="$(grep -o 'the page text has [0-9]* bytes' "$NETNS_TMP/$name.md" | grep -o '[0-9]*' || echo '-')"
  over="$(awk -v a="$(echo "$fetch" | awk '{ print $NF }')" -v b="$(echo "$bare" | awk '{ print $NF }')" \
    'BEGIN { printf "%.1f", a - b }')"
  printf '%-16s %9s | %s %9s | %s %-24s | %s %5s | %s %9s\n' "$name" "$size" "$fetch" \
    "$(wc -c <"$NETNS_TMP/$name.fetch")" "$markdown" "$md_bytes" "$parse" "${rows:--}" "$bare" "$over"
done <"$NETNS_TMP/sizes"
