#!/usr/bin/env bash
# ICU, libidn2 and modest are loaded on first use. With one of them unloadable (its file
# replaced by an empty one, inside a private mount namespace), every command that does not
# need it works as before, and one that does ends with a clear "Error: cannot load ..."
# and status 1, never a crash; the tool server reports it as a tool error and goes on.
#   bash tests/e2e/missing_library_e2e.sh path/to/kovra-plugin-discovery
source "$(dirname "$0")/lib/netns.sh"
EXE="$(realpath "$1")"
HERE="$(cd "$(dirname "$0")" && pwd)"
netns_enter "$0" "$@"

routes="$NETNS_TMP/routes.py"
cat >"$routes" <<PY
import base64, sys
sys.path.insert(0, "$HERE/fetch")
from make_pdf import make_pdf
HTML = {"Content-Type": "text/html; charset=utf-8"}
ROUTES = [
    {"path": "/paper", "headers": {"Content-Type": "application/pdf"},
     "body_b64": base64.b64encode(make_pdf([[["Paper text"]]])).decode()},
    {"path": "/article", "headers": HTML,
     "body": "<html><head><title>Caf\u00e9</title></head><body><article>Th\u00e9\u00a0au lait</article></body></html>"},
]
PY
fake_web_start "$routes" 203.0.113.10:80
cd "$NETNS_TMP"

initialize='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}'
tools_list='{"jsonrpc":"2.0","id":2,"method":"tools/list"}'
fetch_call='{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"web_fetch","arguments":{"url":"http://public.example/article"}}}'
printf '%s\n' "$initialize" "$tools_list" "$fetch_call" "$tools_list" >mcp-in.txt

# What every command prints with all libraries in place.
run_cmd "$EXE" manifest
expect_eq "manifest exits 0" 0 "$RUN_RC"
manifest_out="$RUN_OUT"
run_cmd "$EXE" search-status --json
expect_eq "search-status exits 0" 0 "$RUN_RC"
status_out="$RUN_OUT"
run_cmd "$EXE" web-fetch http://public.example/article
expect_run "web-fetch with every library" 0 $'Title: Caf\xc3\xa9\nURL: http://public.example/article\n\nTh\xc3\xa9 au lait\n' ""
run_cmd "$EXE" serve-mcp <mcp-in.txt
expect_eq "serve-mcp exits 0" 0 "$RUN_RC"
tools_line="$(sed -n 2p <<<"$RUN_OUT")"

# Hides a library (by its file name as the program asks for it) until the subshell that
# called this ends.
hide() {
  local path
  path="$(ldconfig -p | awk -v name="$1" '$1 == name { print $NF; exit }')"
  [ -n "$path" ] || { echo "FAIL: $1 is not installed" >&2; exit 1; }
  path="$(realpath "$path")"
  : >"$NETNS_TMP/empty.so"
  mount --bind "$NETNS_TMP/empty.so" "$path"
  trap "umount '$path'" EXIT
}

# check_missing <file name> <label> <command...>: the command needs that library.
check_missing() {
  local soname="$1" label="$2"
  shift 2
  (
    hide "$soname"
    run_cmd "$EXE" manifest
    expect_run "without $soname: manifest" 0 "$manifest_out" ""
    run_cmd "$EXE" search-status --json
    expect_run "without $soname: search-status" 0 "$status_out" ""

    run_cmd "$EXE" "$@"
    expect_eq "without $soname: $* exits 1" 1 "$RUN_RC"
    expect_eq "without $soname: $* prints nothing" "" "$RUN_OUT"
    expect_contains "without $soname: $* names the library" "Error: cannot load $label: " "$RUN_ERR"
    expect_contains "without $soname: $* says why" "$soname" "$RUN_ERR"
    finish
  ) || E2E_FAILURES=$((E2E_FAILURES + 1))
}

# ICU: the page text holds a no-break space; libidn2: an international host name;
# modest: any page.
check_missing "libicuuc.so.72" ICU web-fetch http://public.example/article
check_missing "libidn2.so.0" libidn2 web-fetch $'http://b\xc3\xbccher.example/'
check_missing "libmodest.so.0" modest web-fetch http://public.example/article
# poppler-glib: a PDF, read by the child process, whose error the fetch reports.
check_missing "libpoppler-glib.so.8" poppler-glib web-fetch http://public.example/paper

# The tool server without modest: tools/list as always, the fetch a tool error naming the
# library, and the server answers the next request.
(
  hide "libmodest.so.0"
  run_cmd "$EXE" serve-mcp <mcp-in.txt
  expect_eq "serve-mcp without modest exits 0" 0 "$RUN_RC"
  expect_eq "serve-mcp without modest: tools/list as always" "$tools_line" "$(sed -n 2p <<<"$RUN_OUT")"
  expect_eq "serve-mcp without modest: the fetch fails clearly, the server goes on" "ok" "$(python3 -c '
import json, sys
lines = [json.loads(line) for line in sys.stdin if line.strip()]
assert [m["id"] for m in lines] == [1, 2, 3, 2], lines
result = lines[2]["result"]
assert result["isError"] is True, result
assert result["content"][0]["text"].startswith("Error: cannot load modest: "), result
print("ok")' <<<"$RUN_OUT")"
  finish
) || E2E_FAILURES=$((E2E_FAILURES + 1))

finish
