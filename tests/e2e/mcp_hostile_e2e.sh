#!/usr/bin/env bash
# serve-mcp in the real process against a hostile host: lines nested 100,000 deep, long
# lines (15 MiB served, 20 MB and 100 MB refused without being held), garbage; each gets
# its own answer and the server still answers tools/list after them. A line that is not
# UTF-8 ends the host's own strict dialect but is a parse error in a later session; a
# failed read of standard input ends the server with "Error: ..." and status 1 (a read
# error is not the end of input), and so does standard output losing its reader while
# input is quiet.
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
    head + '3,"method":"tools/list","params":"' + "x" * (15 << 20) + '"}',
    "x" * (15 << 20),
    "[" * (15 << 20),
    "x" * (20 << 20),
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
    ("error", "Parse error: request line longer than 16 MiB"),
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

# In a later session requests run side by side: the same line is one bad request.
{
  printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}'
  printf '{"jsonrpc":"2.0","id":2,"method":"caf\xe9"}\n{"jsonrpc":"2.0","id":3,"method":"ping"}\n'
} >"$NETNS_TMP/later-latin1.jsonl"
run_cmd "$EXE" serve-mcp <"$NETNS_TMP/later-latin1.jsonl"
expect_eq "later session, line that is not UTF-8: status" 0 "$RUN_RC"
expect_eq "later session, line that is not UTF-8: the parse error, then the ping" \
  '-32700 {"jsonrpc":"2.0","id":3,"result":{}}' \
  "$(printf '%s\n' "$RUN_OUT" | sed -n '2,3p' | sed 's/^{"jsonrpc":"2.0","id":null,"error":{"code":\(-32700\),.*/\1/' | paste -sd' ')"

# A 100 MB line is refused without being held: the peak stays far below it, and the next
# line is answered.
python3 - "$NETNS_TMP/long.jsonl" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    f.write(b'{"jsonrpc":"2.0","id":1,"method":"tools/list","params":"' + b"x" * (100 << 20) + b'"}\n')
    f.write(b'{"jsonrpc":"2.0","id":2,"method":"tools/list"}\n')
PY
# Measured from a small process: a child forked from one holding the line would count it.
verdict="$(python3 - "$EXE" "$NETNS_TMP/long.jsonl" <<'PY'
import resource, subprocess, sys
with open(sys.argv[2], "rb") as lines:
    done = subprocess.run([sys.argv[1], "serve-mcp"], stdin=lines, capture_output=True)
peak_mib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
answers = done.stdout.decode().splitlines()
problems = []
if done.returncode != 0 or len(answers) != 2:
    problems.append(f"status {done.returncode}, {len(answers)} answers")
elif "request line longer than 16 MiB" not in answers[0] or not answers[1].startswith('{"jsonrpc":"2.0","id":2,"result":{"tools":'):
    problems.append(answers[0][:200] + " / " + answers[1][:100])
if peak_mib > 48:
    problems.append(f"peak {peak_mib:.0f} MiB")
print("; ".join(problems) or "ok")
PY
)"
expect_eq "100 MB line: refused, memory bounded, next line answered" ok "$verdict"

# Nobody reads the answers any more while input is quiet: the server ends within seconds.
verdict="$(python3 - "$EXE" <<'PY'
import subprocess, sys
server = subprocess.Popen([sys.argv[1], "serve-mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
server.stdin.write(b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}\n')
server.stdin.flush()
server.stdout.readline()
server.stdout.close()  # the host stops reading; its input stays open and quiet
try:
    status = server.wait(timeout=5)
    err = server.stderr.read().decode()
    ok = status == 1 and err == "Error: failed to write response: Broken pipe\n"
    print("ok" if ok else f"status {status}: {err!r}")
except subprocess.TimeoutExpired:
    server.kill()
    print("still running after 5 s")
PY
)"
expect_eq "reader gone, input quiet: the server ends" ok "$verdict"

# Standard input that cannot be read: a directory, then a closed descriptor.
run_cmd "$EXE" serve-mcp </
expect_run "standard input is a directory" 1 "" $'Error: failed to read request: Is a directory\n'
run_cmd "$EXE" serve-mcp <&-
expect_run "standard input is closed" 1 "" $'Error: failed to read request: Bad file descriptor\n'

# The end of input, however it comes, is still a clean end.
run_cmd "$EXE" serve-mcp </dev/null
expect_run "empty input" 0 "" ""

finish
