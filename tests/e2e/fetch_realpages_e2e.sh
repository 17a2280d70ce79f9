#!/usr/bin/env bash
# web-fetch --markdown on the services' real pages (../shared/realpages), served inside a
# private network namespace: for each page the Markdown is read whole and in pieces of
# 15,000 bytes (which must join up to the whole), and fetch/markdown_check.py holds it
# against the page and against the plain text: every link of the main block present and
# absolute, no script text, the plain text's words in the same order, headings, list
# items, code blocks and simple tables kept.
#   bash tests/e2e/fetch_realpages_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
REAL="$(realpath -m "$HERE/../../../shared/realpages")"
if [ ! -d "$REAL" ]; then
  echo "SKIP: third-party data absent: $REAL (tests that read the services' real pages skip without it)"
  exit 0
fi
netns_enter "$0" "$@"

python3 - "$REAL" "$NETNS_TMP/routes.json" <<'PY'
import json, os, sys
real, out = sys.argv[1], sys.argv[2]
routes = []
for folder in sorted(os.listdir(real)):
    if not os.path.isdir(os.path.join(real, folder)):
        continue
    for name in sorted(os.listdir(os.path.join(real, folder))):
        if name.endswith((".html", ".htm")):
            routes.append({"path": f"/{folder}/{name}", "headers": {"Content-Type": "text/html; charset=utf-8"},
                           "body_file": os.path.join(real, folder, name)})
json.dump(routes, open(out, "w"))
PY
fake_web_start "$NETNS_TMP/routes.json" 203.0.113.10:80
cd "$NETNS_TMP"

# page_text FILE URL ARGS...: writes the page text of one web-fetch run (header lines and
# the final line feed taken away) to FILE; the run's exit status must be 0.
page_text() {
  local file="$1" url="$2"
  shift 2
  run_cmd "$EXE" web-fetch "$url" "$@"
  expect_eq "$url $*: exit status" 0 "$RUN_RC"
  local text="${RUN_OUT#*$'\n'URL: "$url"$'\n\n'}"
  printf '%s' "${text%$'\n'}" >"$file"
}

pages=0
while read -r path; do
  url="http://public.example$path"
  name="$(basename "$path")"
  page_text "$NETNS_TMP/$name.txt" "$url" --max-length 100000
  page_text "$NETNS_TMP/$name.md" "$url" --max-length 100000 --markdown
  expect_not_contains "$path: Markdown read whole" "... [truncated]" "$(tail -c 40 "$NETNS_TMP/$name.md")"

  # Reading on, 15,000 bytes at a time, gives the same Markdown.
  joined="$NETNS_TMP/$name.pieces"
  : >"$joined"
  start=0
  while true; do
    page_text "$NETNS_TMP/piece" "$url" --markdown --start "$start" --max-length 15000
    piece="$(cat "$NETNS_TMP/piece")"
    if [[ "$piece" != *"... [truncated]" ]]; then
      printf '%s' "$piece" >>"$joined"
      break
    fi
    printf '%s' "${piece%... \[truncated\]}" >>"$joined"
    start=$((start + 15000))
  done
  expect_eq "$path: pieces of 15,000 bytes join up to the whole Markdown" "" \
    "$(cmp "$joined" "$NETNS_TMP/$name.md" 2>&1)"

  expect_eq "$path: Markdown against the page and its plain text" ok \
    "$(python3 "$HERE/fetch/markdown_check.py" "$REAL$path" "$url" "$NETNS_TMP/$name.txt" "$NETNS_TMP/$name.md")"
  pages=$((pages + 1))
done < <(python3 -c 'import json, sys; [print(r["path"]) for r in json.load(open(sys.argv[1]))]' "$NETNS_TMP/routes.json")
expect_eq "real pages found" 1 "$(( pages >= 10 ))"

finish
