#!/usr/bin/env bash
# Peak memory of a start-up that reads a large magnet cache file of stale entries (every
# entry expired, about 50 MB, written in the cache's own pretty form), next to the same
# start-up with an empty cache. `manifest` does nothing but start up, so the difference is
# what reading and cleaning the file costs. Each run gets a fresh copy of the file, since
# the first run cleans it. Not a test: it prints figures.
#   bash bench/magnet_cache_bench.sh [path-to-executable] [megabytes] [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$(realpath "${1:-$root/build/kovra-plugin-discovery}")"
megabytes="${2:-50}"
runs="${3:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_ENDPOINTS

python3 - "$work/stale.json" "$megabytes" <<'PY'
import sys
path, megabytes = sys.argv[1], int(sys.argv[2])
with open(path, "w") as out:
    out.write("{")
    size, n = 1, 0
    while size < megabytes * 1_000_000:
        entry = ('%s\n  "https://index.example/torrent/%d/a-long-enough-title-for-a-detail-page": {\n'
                 '    "magnet": "magnet:?xt=urn:btih:%040x&dn=A+Long+Enough+Title+For+A+Detail+Page&tr=udp%%3A%%2F%%2Ftracker.example%%3A1337",\n'
                 '    "expires_at": %d\n  }' % ("," if n else "", n, n, 1_000_000 + n))
        out.write(entry)
        size += len(entry)
        n += 1
    out.write("\n}")
PY
printf 'stale cache file: %s bytes\n' "$(stat -c %s "$work/stale.json")"

measure() {  # label, then whether the cache is stale
  local label="$1" stale="$2" peaks=() cpus=()
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/data"
    mkdir -p "$work/data/discovery"
    if [ "$stale" = yes ]; then cp "$work/stale.json" "$work/data/discovery/magnet_cache.json"; fi
    KOVRA_DATA_DIR="$work/data" /usr/bin/time -f '%M %U %S' -o "$work/time" "$exe" manifest >/dev/null
    read -r peak user system <"$work/time"
    peaks+=("$peak")
    cpus+=("$(python3 -c "print(round($user + $system, 2))")")
  done
  printf '%-22s peak RSS (KiB): %s   CPU (s): %s\n' "$label" "${peaks[*]}" "${cpus[*]}"
}
measure "empty cache" no
measure "stale ${megabytes} MB cache" yes
