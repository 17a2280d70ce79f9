#!/usr/bin/env bash
# PDF reading against pdftotext (poppler-utils), whole processes, paired
# (bench/paired_runs.py): the program's own PDF reader (the executable started on its
# internal entry point, the process a PDF fetch spawns, reading the PDF on standard input)
# against `pdftotext - -` on the same bytes. On a PDF written here from known text (50
# pages, every third in two columns, its words numbered so that their order can be
# checked) and on the PDFs Debian ships under /usr/share/doc (unpacked when gzipped). For
# each: the median wall and CPU figures with their ratio, and for the written PDF whether
# each reader gives the words in the order written. Not a test: it prints figures.
#   bash bench/pdf_bench.sh path/to/kovra-plugin-discovery [pairs]
set -euo pipefail
EXE="$(realpath "$1")"
PAIRS="${2:-20}"
BENCH_DIR="$(cd "$(dirname "$0")" && pwd)"
command -v pdftotext >/dev/null || { echo "pdftotext is missing (scripts/setup.sh installs poppler-utils)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work/known.pdf" <<PY
import sys
sys.path.insert(0, "$BENCH_DIR/../tests/e2e/fetch")
from make_pdf import make_pdf
word = iter(range(1, 10**6))
def lines(n):
    return [" ".join(f"w{next(word):05d}" for _ in range(6)) for _ in range(n)]
pages = []
for p in range(50):
    pages.append([lines(45), lines(45)] if p % 3 == 2 else [lines(45)])
open(sys.argv[1], "wb").write(make_pdf(pages, title="Known words", author="bench"))
PY

# in_order FILE: "yes" when the numbered words of FILE's text come in ascending order.
in_order() {
  python3 -c '
import re, sys
words = [int(w) for w in re.findall(rb"w(\d{5})", open(sys.argv[1], "rb").read())]
print("yes" if words and words == sorted(words) and len(words) == len(set(words)) else "NO (%d words)" % len(words))' "$1"
}
"$EXE" __read-pdf <"$work/known.pdf" >"$work/ours.txt"
pdftotext - - <"$work/known.pdf" >"$work/theirs.txt"
echo "known.pdf: words in order: ours $(in_order "$work/ours.txt"), pdftotext $(in_order "$work/theirs.txt")"

files=("$work/known.pdf")
while IFS= read -r doc; do
  name="$(basename "${doc%.gz}")"
  case "$doc" in
    *.gz) gzip -dc "$doc" >"$work/$name" ;;
    *) cp "$doc" "$work/$name" ;;
  esac
  files+=("$work/$name")
done < <(find /usr/share/doc -name '*.pdf' -o -name '*.pdf.gz' | sort)

for file in "${files[@]}"; do
  pages="$(pdfinfo "$file" 2>/dev/null | awk '/^Pages:/ { print $2 }')"
  echo "== $(basename "$file"): $(stat -c %s "$file") bytes, ${pages:-?} pages"
  python3 "$BENCH_DIR/paired_runs.py" --runs "$PAIRS" --warmup 2 --stdin "$file" \
    "reader" "$EXE __read-pdf" "pdftotext" "pdftotext - -"
done
