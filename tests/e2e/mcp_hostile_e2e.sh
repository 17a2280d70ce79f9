#!/usr/bin/env bash
# serve-mcp in the real process against a hostile host: lines nested 100,000 deep, 20 MB
# lines, garbage; each gets its own answer and the server still answers tools/list after
# them. A line that is not UTF-8 and a failed read of standard input end the server with
# "Error: ..." and status 1 (a read error is not the end of input).
#   bash tests/e2e/mcp_hostile_e2e.sh path/to/kovra-plugin-discovery
set -euo pipefail
EXE="$(realpath "$1")"
source "$(dirname "$0")/lib/netns.sh"
netns_enter "$0" "$@"

session="$NETNS_TMP/session.jsonl"
python3 - "$session" <<'PY'
import sys
head = '{"jsonrpc":"2.0","id":'
lines = [
    head + "[" * 100_000 + "]" * 100_000 + ',"method":"tools/list"}',
    '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":' + '{"a":' * 100_000 + "1" + "}" * 100_001,
    head + '3,"method":"tools/list","params":"' + "x" * (20 << 20) + '"}',
    "x" * (20 << 20),
    "[" * (20 << 20),
    head + '"\\udc00","method":"ping"}',
    "\x01\x02 garbage }}]]",
    head + '99,"method":"tools/list"}',
]
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
PY

run_cmd "$EXE" serve-mcp <"$session"
expect_eq "hostile session: exit status" 0 "$RUN_RC"
expect_eq "hostile session: nothing on stderr" "" "$RUN_ERR"
printf '%s' "$RUN_OUT" >"$NETNS_TMP/answers.jsonl"
verdict="$(python3 - "$NETNS_TMP/answers.jsonl" <<'PY'
import json, sys
answers = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
too_deep = "syntax error while parsing value - nesting deeper than 512 levels"
expected = [
    ("error", "Parse error: parse error at line 1, column 534: " + too_deep),
    ("error", "Parse error: parse error at line 1, column 2611: " + too_deep),
    ("tools", 3),
    ("error", "Parse error: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'x'"),
    ("error", "Parse error: parse error at line 1, column 513: " + too_deep),
    ("error", "Parse error: "),
    ("error", "Parse error: "),
    ("tools", 99),
]
problems = []
if len(answers) != len(expected):
    problems.append(f"{len(answers)} answers for {len(expected)} lines")
for i, (answer, (kind, value)) in enumerate(zip(answers, expected)):
    if kind == "error":
        error = answer.get("error", {})
        if answer.get("id") is not None or error.get("code") != -32700 or not error.get("message", "").startswith(value):
            problems.append(f"line {i + 1}: {json.dumps(answer)[:300]}")
    elif answer.get("id") != value or len(answer.get("result", {}).get("tools", [])) != 6:
        problems.append(f"line {i + 1}: {json.dumps(answer)[:300]}")
print("; ".join(problems) or "ok")
PY
)"
expect_eq "hostile session: every line answered as it should be" ok "$verdict"

# A line that is not UTF-8 ends the server after the answers before it.
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"ping"}' >"$NETNS_TMP/latin1.jsonl"
printf '{"jsonrpc":"2.0","id":2,"method":"caf\xe9"}\n{"jsonrpc":"2.0","id":3,"method":"tools/list"}\n' \
  >>"$NETNS_TMP/latin1.jsonl"
run_cmd "$EXE" serve-mcp <"$NETNS_TMP/latin1.jsonl"
expect_run "line that is not UTF-8" 1 \
  '{"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: ping"}}'$'\n' \
  $'Error: stream did not contain valid UTF-8\n'

# Standard input that cannot be read: a directory, then a closed descriptor.
run_cmd "$EXE" serve-mcp </
expect_run "standard input is a directory" 1 "" $'Error: failed to read request: Is a directory\n'
run_cmd "$EXE" serve-mcp <&-
expect_run "standard input is closed" 1 "" $'Error: failed to read request: Bad file descriptor\n'

# The end of input, however it comes, is still a clean end.
run_cmd "$EXE" serve-mcp </dev/null
expect_run "empty input" 0 "" ""

finish
