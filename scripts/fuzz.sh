#!/usr/bin/env bash
# Builds the fuzz harnesses (tests/fuzz/harnesses/) with clang and libFuzzer in build-fuzz/
# and runs one of them, or each in turn, until it has used SECONDS (default 600) of CPU
# time: on a shared machine wall time says little about how much fuzzing was done. Run by
# hand only: CI replays the committed inputs instead (the fuzz_replay_* suites of the
# sanitizer stage).
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
# What a campaign finds stays in build-fuzz/: the grown corpus in corpus/<target>/,
# crashing or slow inputs in findings/<target>/, the run's output in logs/<target>.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${DISCOVERY_FUZZ_BUILD_DIR:-$root/build-fuzz}"
target="${1:-all}"
seconds="${2:-600}"

# clang 14 cannot compile the library's std::expected members (libstdc++ 12 declares their
# destructors with constraints that clang implements from 16 on), so the fuzz tree uses 16.
clang_version=16
"$root/scripts/setup.sh" "clang-$clang_version" "libclang-rt-$clang_version-dev" llvm

targets=()
for harness in "$root"/tests/fuzz/harnesses/*.cpp; do targets+=("$(basename "$harness" .cpp)"); done
if [ "$target" != all ]; then
  if [[ ! " ${targets[*]} " =~ " $target " ]]; then
    echo "unknown target '$target'; targets: all ${targets[*]}" >&2
    exit 2
  fi
  targets=("$target")
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if [ ! -f "$build_dir/build.ninja" ]; then
  CC="clang-$clang_version" CXX="clang++-$clang_version" cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISCOVERY_FUZZ=ON -DBUILD_TESTING=OFF >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
fi
ninja -C "$build_dir" "${targets[@]/#/fuzz_}" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }

# The dictionaries of the syntax each target reads.
dictionaries() {
  case "$1" in
    url) echo url ;;
    page | feed | magnets | challenge) echo html ;;
    engines | torrents) echo html json ;;
    pdf) echo pdf ;;
    *) echo json ;;
  esac
}

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:suppressions=$root/tests/fuzz/asan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
symbolizer="$(command -v llvm-symbolizer || true)"
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

for name in "${targets[@]}"; do
  mkdir -p "$build_dir/corpus/$name" "$build_dir/findings/$name" "$build_dir/logs" "$build_dir/dictionaries"
  python3 "$root/tests/fuzz/seeds.py" "$name" "$build_dir/seeds/$name" >/dev/null
  dict="$build_dir/dictionaries/$name.dict"
  for d in $(dictionaries "$name"); do cat "$root/tests/fuzz/dictionaries/$d.dict"; done >"$dict"
  inputs=("$build_dir/corpus/$name" "$build_dir/seeds/$name")
  for committed in corpus regressions; do
    if [ -d "$root/tests/fuzz/$committed/$name" ]; then inputs+=("$root/tests/fuzz/$committed/$name"); fi
  done
  echo "fuzzing $name for ${seconds}s (log: $build_dir/logs/$name.log)"
  # A slow input (over 1 s) is a finding like a crash; memory is bounded per process.
  "$build_dir/fuzz_$name" -timeout=1 -rss_limit_mb=2048 -max_len=65536 \
    -dict="$dict" -artifact_prefix="$build_dir/findings/$name/" -print_final_stats=1 \
    "${inputs[@]}" >"$build_dir/logs/$name.log" 2>&1 &
  pid=$!
  # Stopped by SIGINT (libFuzzer then prints its final figures) once it used its CPU time,
  # its own and that of the children it waited for (the pdf harness reads in a child).
  ticks="$(getconf CLK_TCK)"
  used=0
  while kill -0 "$pid" 2>/dev/null; do
    used="$(awk -v t="$ticks" '{ print int(($14 + $15 + $16 + $17) / t) }' "/proc/$pid/stat" 2>/dev/null || echo "$used")"
    if [ "$used" -ge "$seconds" ]; then
      kill -INT "$pid"
      break
    fi
    sleep 2
  done
  status=0
  wait "$pid" || status=$?
  echo "cpu_seconds: $used" | tee -a "$build_dir/logs/$name.log"
  grep -E '^#[0-9]+' "$build_dir/logs/$name.log" | tail -1 || true
  grep -E '^stat::' "$build_dir/logs/$name.log" || true
  # An interrupted run ends with status 72 (libFuzzer's own for SIGINT) or 130.
  if [ "$status" -eq 72 ] || [ "$status" -eq 130 ]; then status=0; fi
  if [ "$status" -ne 0 ]; then
    echo "$name: finding (status $status); see $build_dir/logs/$name.log and $build_dir/findings/$name/" >&2
    exit "$status"
  fi
done
