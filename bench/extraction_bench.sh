#!/usr/bin/env bash
# Main-text quality of the page fetch on the shared extraction sets (../shared/extraction/:
# pages whose main text people marked), side by side with Mozilla Readability in one run.
# Every page is served by a fake server inside a private network namespace and read whole by `web-fetch --max-length 100000`, as plain text and as
# Markdown; the text below the Title and URL lines is scored (the Markdown's metadata line
# included; its marks and link targets removed first) with the sets' score.py rules:
# mean precision, recall and F1 per set, and on the held-out half of each set (the pages
# whose id sorts at an odd position, which no rule was tuned on), time per page, and the
# pages of lowest F1. Readability (@mozilla/readability 0.6.0 on jsdom, from npm, test-only:
# installed here into bench/extraction/node_modules, never committed) reads each file as
# UTF-8; it is scored twice: its title and text, as a reader is shown them (the gate
# compares with this reading), and its text alone. Not a test: it prints figures and
# whether the gate holds (bench/README.md).
#   bash bench/extraction_bench.sh path/to/kovra-plugin-discovery [jobs]
#   EXTRACTION_SETS=readability bash bench/extraction_bench.sh … (only the sets named)
source "$(dirname "$0")/../tests/e2e/lib/netns.sh"
EXE="$(realpath "$1")"
JOBS="${2:-4}"
BENCH_DIR="$(cd "$(dirname "$0")" && pwd)"
SETS_DIR="$(realpath -m "$BENCH_DIR/../../shared/extraction")"
read -r -a SETS <<<"${EXTRACTION_SETS:-dragnet cleanportaleval readability}"  # a few of them, to iterate
if [ ! -d "$SETS_DIR" ]; then
  echo "SKIP: third-party data absent: $SETS_DIR"
  exit 0
fi
if [ "${KOVRA_IN_TEST_NETNS:-}" != 1 ]; then
  # The peers are installed before the network is left behind.
  for tool in node npm; do command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }; done
  if [ ! -d "$BENCH_DIR/extraction/node_modules/@mozilla/readability" ]; then
    (cd "$BENCH_DIR/extraction" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
netns_enter "$0" "$@"

# The page bytes as the files hold them, decompressed, served without a declared charset.
python3 - "$SETS_DIR" "$NETNS_TMP" "${SETS[@]}" <<'PY'
import gzip, json, os, sys
sets_dir, tmp, sets = sys.argv[1], sys.argv[2], sys.argv[3:]
routes = []
for s in sets:
    os.makedirs(os.path.join(tmp, "pages", s))
    for name in sorted(os.listdir(os.path.join(sets_dir, s))):
        if name.endswith(".html.gz"):
            page = os.path.join(tmp, "pages", s, name[:-3])
            open(page, "wb").write(gzip.open(os.path.join(sets_dir, s, name)).read())
            routes.append({"path": f"/{s}/{name[:-3]}", "body_file": page, "headers": {"Content-Type": "text/html"}})
json.dump(routes, open(os.path.join(tmp, "routes.json"), "w"))
PY
fake_web_start "$NETNS_TMP/routes.json" 203.0.113.10:80
RESULTS="$NETNS_TMP/results"

# fetch_one SET ID: both forms of one page, the header lines taken away, with wall times.
fetch_one() {
  local set="$1" id="$2" url="http://public.example/$1/$2.html" form out started
  for form in text markdown; do
    out="$RESULTS/$form/$set/$id"
    started=$(date +%s%N)
    if [ "$form" = markdown ]; then
      "$EXE" web-fetch "$url" --max-length 100000 --markdown >"$out.raw" 2>/dev/null
    else
      "$EXE" web-fetch "$url" --max-length 100000 >"$out.raw" 2>/dev/null
    fi
    awk -v a="$started" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e6 }' >"$out.ms"
    tail -n +4 "$out.raw" >"$out.txt"
    rm -f "$out.raw"
  done
}
export -f fetch_one
export EXE RESULTS
for set in "${SETS[@]}"; do
  mkdir -p "$RESULTS"/{text,markdown,readability,readability-titled}/"$set"
  ls "$SETS_DIR/$set" | sed -n 's/\.html\.gz$//p' | xargs -P "$JOBS" -I{} bash -c 'fetch_one "$0" "$1"' "$set" {}
  ls "$SETS_DIR/$set"/*.html.gz | xargs -P "$JOBS" -n 20 node "$BENCH_DIR/extraction/readability_run.js" \
    "$RESULTS/readability/$set" "$RESULTS/readability-titled/$set"
done
echo "web-fetch --max-length 100000 (text, markdown) and Mozilla Readability 0.6.0 on jsdom" \
  "($(node -e 'console.log(require(process.argv[1]).version)' "$BENCH_DIR/extraction/node_modules/jsdom/package.json"),"\
  "Node $(node --version)), $JOBS at a time:"
python3 "$BENCH_DIR/extraction/report.py" "$SETS_DIR" "$RESULTS" "${SETS[@]}"

