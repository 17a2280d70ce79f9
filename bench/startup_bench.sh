#!/usr/bin/env bash
# Start-up cost of a one-shot command with nothing on the Tor ports: wall time per run
# (mean and best of N) and peak resident memory, for `manifest` and for serve-mcp
# answering one tools/list. Usage: bench/startup_bench.sh [path-to-executable] [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="${1:-$root/build/kovra-plugin-discovery}"
runs="${2:-200}"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
export KOVRA_DATA_DIR="$data"
unset KOVRA_TOR_SOCKS_PORT

measure() {  # measure <label> <command...>
  local label="$1"; shift
  local best=999999999 total=0 start end t
  for _ in $(seq 1 "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$(( (end - start) / 1000 ))
    total=$((total + t))
    (( t < best )) && best=$t
  done
  printf '%-28s mean %6.2f ms   best %6.2f ms\n' "$label" "$(echo "$total / $runs / 1000" | bc -l)" "$(echo "$best / 1000" | bc -l)"
}

tools_list() { printf '{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n' | "$exe" serve-mcp; }

measure "manifest" "$exe" manifest
measure "serve-mcp + tools/list" tools_list
rss=$(/usr/bin/env time -f '%M' "$exe" manifest 2>&1 >/dev/null | tail -1)
echo "peak RSS (manifest): $((rss / 1024)) MiB ($rss KiB)"
