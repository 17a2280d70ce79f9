#!/usr/bin/env bash
# Wall time of `web-fetch` for a page just under the 1,500,000-byte limit, end to end
# (process start, guard, fetch from a fake server inside a private network namespace,
# parse, extraction, output), in three forms: plain text; Markdown as a reader first asks
# for it (`--markdown`, the first 15,000 bytes, after which the writing stops); and the
# whole page as Markdown (`--markdown --start` past the end: everything is written, then
# only its length is printed). The runs of the forms alternate, so that a busy machine
# slows them alike. Then the plain text form against its floor, paired (bench/paired_runs.py):
# a bare C++ program built here that reads the same page from a file and parses it with
# myhtml (bench/bare_parse.cpp), both whole processes. Given a second executable (an earlier
# build), the Markdown forms are paired against it too. Not a test: it prints figures.
#   bash bench/fetch_bench.sh path/to/kovra-plugin-discovery [runs] [pairs] [path/to/earlier-build]
source "$(dirname "$0")/../tests/e2e/lib/netns.sh"
EXE="$(realpath "$1")"
RUNS="${2:-20}"
PAIRS="${3:-100}"
BASELINE="${4:+$(realpath "$4")}"
BENCH_DIR="$(cd "$(dirname "$0")" && pwd)"
netns_enter "$0" "$@"

cat >"$NETNS_TMP/routes.py" <<'PY'
# A news-like page: navigation, an article of many paragraphs with inline markup, a footer.
head = "<!doctype html><html><head><title>Big page</title><style>p{margin:0}</style></head><body>"
nav = "<nav>" + "<a href='/x'>Section</a> " * 200 + "</nav><article>"
para = "<p>Lorem <b>ipsum</b> dolor sit amet, <a href='/l'>consectetur</a> adipiscing elit.\n</p>"
tail = "</article><footer>Footer</footer><script>var a = 1;</script></body></html>"
LIMIT = 1_500_000
count = (LIMIT - 1000 - len(head) - len(nav) - len(tail)) // len(para)
PAGE = head + nav + para * count + tail
assert len(PAGE.encode()) <= LIMIT
ROUTES = [{"path": "/big", "headers": {"Content-Type": "text/html"}, "body": PAGE}]
PY
fake_web_start "$NETNS_TMP/routes.py" 203.0.113.10:80
cd "$NETNS_TMP"
python3 -c 'import routes, sys; open(sys.argv[1], "w").write(routes.PAGE)' "$NETNS_TMP/big.html"
"${CXX:-g++}" -O2 -o "$NETNS_TMP/bare_parse" "$BENCH_DIR/bare_parse.cpp" -lmodest -lm

size="$(curl -s -o /dev/null -w '%{size_download}' http://public.example/big 2>/dev/null || echo '?')"
"$EXE" web-fetch http://public.example/big >/dev/null  # warm the page cache

# Per run: wall seconds, CPU seconds (user + system) and peak resident KiB. CPU time is
# printed too because wall time on a busy machine mostly measures the queue for a core.
declare -A form_args=([text]="" [markdown]="--markdown" [markdown-whole]="--markdown --start 100000000")
forms=(text markdown markdown-whole)
for _ in $(seq 1 "$RUNS"); do
  for form in "${forms[@]}"; do
    # shellcheck disable=SC2086  # the arguments of a form are words
    /usr/bin/time -a -o "$NETNS_TMP/times.$form" -f '%e %U %S %M' \
      "$EXE" web-fetch http://public.example/big ${form_args[$form]} >/dev/null
  done
done
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.0f", v[int((NR + 1) / 2)] * 1000 }'; }
echo "web-fetch of a $size-byte page, $RUNS runs of each form:"
for form in "${forms[@]}"; do
  times="$NETNS_TMP/times.$form"
  wall_median="$(awk '{ print $1 }' "$times" | median)"
  wall_min="$(awk '{ print $1 }' "$times" | sort -n | head -1 | awk '{ printf "%.0f", $1 * 1000 }')"
  cpu_median="$(awk '{ print $2 + $3 }' "$times" | median)"
  cpu_min="$(awk '{ print $2 + $3 }' "$times" | sort -n | head -1 | awk '{ printf "%.0f", $1 * 1000 }')"
  peak_kib="$(awk '$4 > m { m = $4 } END { print m }' "$times")"
  echo "  $form (${form_args[$form]:-no options}):"
  echo "    wall: median $wall_median ms, min $wall_min ms"
  echo "    cpu (user+sys): median $cpu_median ms, min $cpu_min ms; peak resident $((peak_kib / 1024)) MiB"
done
echo
python3 "$BENCH_DIR/paired_runs.py" --runs "$PAIRS" "web-fetch" "$EXE web-fetch http://public.example/big" \
  "bare parse" "$NETNS_TMP/bare_parse $NETNS_TMP/big.html"
if [ -n "$BASELINE" ]; then
  for form in markdown markdown-whole; do
    echo
    python3 "$BENCH_DIR/paired_runs.py" --runs "$PAIRS" "$form" "$EXE web-fetch http://public.example/big ${form_args[$form]}" \
      "$form, earlier build" "$BASELINE web-fetch http://public.example/big ${form_args[$form]}"
  done
fi
