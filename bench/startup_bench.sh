#!/usr/bin/env bash
# Start-up cost with nothing on the Tor ports, each figure next to its floor in the same
# run: a C++ "hello, world" built here (dynamic libstdc++, -O2), fed the same way.
#   - `manifest` against hello;
#   - `serve-mcp` answering one tools/list line against hello, both started as
#     sh -c '... < line' as a host's spawn would be.
# Paired runs (the two in turn), medians with min and max of the figures and of the pair
# ratios (bench/paired_runs.py). Not a test: it prints figures.
#   bash bench/startup_bench.sh [path-to-executable] [pairs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$(realpath "${1:-$root/build/kovra-plugin-discovery}")"
pairs="${2:-200}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KOVRA_DATA_DIR="$work/data"
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_ENDPOINTS

printf '#include <iostream>\nint main() { std::cout << "hello, world\\n"; }\n' >"$work/hello.cpp"
"${CXX:-g++}" -O2 -o "$work/hello" "$work/hello.cpp"
printf '{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n' >"$work/line"

paired() { python3 "$root/bench/paired_runs.py" --runs "$pairs" "$@"; }
"$exe" manifest >/dev/null  # the data directory and cache file exist from here on, as they do for a user
paired manifest "$exe manifest" hello "$work/hello"
echo
paired "serve-mcp tools/list" "sh -c '\"$exe\" serve-mcp < $work/line'" hello "sh -c '$work/hello < $work/line'"
