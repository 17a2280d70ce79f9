#!/usr/bin/env bash
# Builds the suites whose code runs on several threads at once (the tool server's
# concurrent calls, the tool server as a whole, the web search fan-out and the deadline
# runner) with ThreadSanitizer in a build tree of its own (build-tsan/) and runs them. Any
# report of a data race fails its test program. Extra arguments go to ctest.
#   scripts/test-threads.sh [-V]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${DISCOVERY_TSAN_BUILD_DIR:-$root/build-tsan}"
suites=(mcp_session_test mcp_test fanout_test broker_test)
"$root/scripts/setup.sh"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISCOVERY_SANITIZE_THREAD=ON \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
ninja -C "$build_dir" "${suites[@]}" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

# halt_on_error: the first report ends the program, so the suite fails.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cd "$build_dir"
pattern="^($(IFS='|'; echo "${suites[*]}"))\$"
ctest --output-on-failure -j "$(nproc)" -R "$pattern" "$@"
