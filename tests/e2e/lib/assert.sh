# shellcheck shell=bash
# Small assertion helpers for end-to-end scripts.
#
#   run_cmd "$exe" web-fetch http://public.example/   # sets RUN_OUT, RUN_ERR, RUN_RC
#   expect_eq "article text" "$expected" "$RUN_OUT"
#   expect_contains "log" "needle" "$haystack"
#   finish                                          # exits 1 when any expectation failed
#
# RUN_OUT and RUN_ERR hold the streams exactly (trailing newlines kept: each gets an "x"
# appended while captured and removed afterwards).

E2E_FAILURES=0
E2E_CHECKS=0

run_cmd() {
  local out err
  out="$(mktemp)"
  err="$(mktemp)"
  set +e
  "$@" >"$out" 2>"$err"
  RUN_RC=$?
  set -e
  RUN_OUT="$(cat "$out"; echo x)"
  RUN_OUT="${RUN_OUT%x}"
  RUN_ERR="$(cat "$err"; echo x)"
  RUN_ERR="${RUN_ERR%x}"
  rm -f "$out" "$err"
}

_e2e_fail() {
  E2E_FAILURES=$((E2E_FAILURES + 1))
  printf 'FAIL: %s\n' "$1" >&2
  shift
  printf '  %s\n' "$@" >&2
}

expect_eq() {
  E2E_CHECKS=$((E2E_CHECKS + 1))
  if [ "$2" != "$3" ]; then
    _e2e_fail "$1" "expected: $(printf '%q' "$2")" "actual:   $(printf '%q' "$3")"
  fi
}

expect_contains() {
  E2E_CHECKS=$((E2E_CHECKS + 1))
  if [[ "$3" != *"$2"* ]]; then
    _e2e_fail "$1" "expected to contain: $(printf '%q' "$2")" "actual: $(printf '%q' "${3:0:2000}")"
  fi
}

expect_not_contains() {
  E2E_CHECKS=$((E2E_CHECKS + 1))
  if [[ "$3" == *"$2"* ]]; then
    _e2e_fail "$1" "expected not to contain: $(printf '%q' "$2")"
  fi
}

# expect_run NAME RC STDOUT STDERR : checks the last run_cmd exactly.
expect_run() {
  expect_eq "$1: exit status" "$2" "$RUN_RC"
  expect_eq "$1: stdout" "$3" "$RUN_OUT"
  expect_eq "$1: stderr" "$4" "$RUN_ERR"
}

finish() {
  if [ "$E2E_FAILURES" -ne 0 ]; then
    echo "$E2E_FAILURES of $E2E_CHECKS checks failed" >&2
    exit 1
  fi
  echo "all $E2E_CHECKS checks passed"
}
