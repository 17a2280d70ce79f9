#!/usr/bin/env bash
# Builds the library, the executable and the unit and component suites with AddressSanitizer
# and UndefinedBehaviorSanitizer in a second build tree (build-sanitize/) and runs those suites.
# Any sanitizer finding aborts its test program, so the run fails. Extra arguments go to ctest.
#   scripts/test-sanitize.sh [-R name]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${DISCOVERY_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
"$root/scripts/setup.sh"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISCOVERY_SANITIZE=ON \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
ninja -C "$build_dir" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

# halt_on_error: the first report ends the program (no "recovered" findings that still pass).
# Leaks are reported too; abandoned work that outlives a test must be owned, not leaked.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$build_dir"
# The end-to-end suites (*_e2e) run the executable against fake services; they stay with the
# normal build, whose timings they were written for.
ctest --output-on-failure -j "$(nproc)" -E '_e2e$' "$@"
