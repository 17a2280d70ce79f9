# shellcheck shell=bash
# Private network namespace and fake web services for end-to-end tests.
#
# A test script sources this file and calls `netns_enter "$0" "$@"` first: the script then
# re-runs itself inside a fresh mount + network namespace (`unshare -mn`) where
#   - only the loopback interface exists (up), so nothing can reach the real network;
#   - 203.0.113.10 (looks public to the URL guard) and 10.0.0.5 (private) are extra
#     addresses on lo, plus any in NETNS_EXTRA_ADDRS ("198.51.100.7 192.0.2.1");
#   - /etc/hosts is replaced (bind mount, private to the namespace) by the defaults below
#     plus NETNS_EXTRA_HOSTS lines ("203.0.113.10 a.example"); /etc/resolv.conf names no
#     server, so unknown names fail at once;
#   - KOVRA_DATA_DIR points into NETNS_TMP;
#   - the proxy environment variables are cleared.
# Set NETNS_EXTRA_ADDRS / NETNS_EXTRA_HOSTS in the script before calling netns_enter.
# Default names: public.example, www.public.example, other.example -> 203.0.113.10;
# private.example -> 127.0.0.1; private10.example -> 10.0.0.5.
# When unshare is impossible the script exits 0 with a "SKIP:" line.
#
#   source "$(dirname "$0")/lib/netns.sh"
#   netns_enter "$0" "$@"
#   fake_web_start "$NETNS_TMP/routes.json" 203.0.113.10:80 127.0.0.1:80   # sets FAKE_WEB_LOG
#   ... run the program ...
#   expect_eq "one request" 1 "$(fake_web_count host=public.example path=/article)"
#   fake_web_header path=/article user-agent      # a request header of the last match
#   socks_proxy_start 19050                       # a SOCKS5 proxy (microsocks), stopped at exit
#   netns_spawn some-helper --flag                # any other helper process, stopped at exit
#   finish
#
# Everything the test creates lives under NETNS_TMP (removed at exit, servers stopped).
# Assertion helpers live in assert.sh next to this file (sourced here too).

NETNS_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=assert.sh
source "$NETNS_LIB_DIR/assert.sh"

netns_enter() {
  local script="$1"
  shift
  if [ "${KOVRA_IN_TEST_NETNS:-}" != 1 ]; then
    if ! unshare -mn true 2>/dev/null; then
      echo "SKIP: cannot create a private network namespace (unshare -mn failed)"
      exit 0
    fi
    KOVRA_IN_TEST_NETNS=1 exec unshare -mn --propagation private bash "$script" "$@"
  fi
  _netns_setup
}

_netns_setup() {
  set -euo pipefail
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  ip link set lo up
  local addr
  for addr in 203.0.113.10 10.0.0.5 ${NETNS_EXTRA_ADDRS:-}; do
    ip addr add "$addr/32" dev lo
  done

  NETNS_TMP="$(mktemp -d /tmp/kovra-e2e.XXXXXX)"
  export NETNS_TMP
  trap _netns_cleanup EXIT

  {
    echo "127.0.0.1 localhost"
    echo "::1 localhost ip6-localhost"
    echo "203.0.113.10 public.example www.public.example other.example"
    echo "127.0.0.1 private.example"
    echo "10.0.0.5 private10.example"
    if [ -n "${NETNS_EXTRA_HOSTS:-}" ]; then printf '%s\n' "$NETNS_EXTRA_HOSTS"; fi
  } >"$NETNS_TMP/hosts"
  mount --bind "$NETNS_TMP/hosts" /etc/hosts
  # No name server is reachable from here; make lookups of unknown names fail fast.
  echo "options timeout:1 attempts:1" >"$NETNS_TMP/resolv.conf"
  mount --bind "$NETNS_TMP/resolv.conf" /etc/resolv.conf

  # Every run of the program gets its own data directory.
  export KOVRA_DATA_DIR="$NETNS_TMP/data"
  mkdir -p "$KOVRA_DATA_DIR"
}

NETNS_PIDS=()

_netns_cleanup() {
  local pid
  for pid in "${NETNS_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${NETNS_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$NETNS_TMP"
}

# Starts a background process and stops it (by its pid) when the script exits.
netns_spawn() {
  "$@" &
  NETNS_PIDS+=("$!")
}

# socks_proxy_start PORT : a real SOCKS5 proxy (microsocks) on 127.0.0.1:PORT, resolving
# names through this namespace's hosts file; returns once it accepts connections.
socks_proxy_start() {
  netns_spawn microsocks -i 127.0.0.1 -p "$1" >/dev/null 2>&1
  local i
  for i in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "microsocks did not start" >&2
  return 1
}

# fake_web_start ROUTES LISTEN... : starts fake_web.py on the given addresses and waits
# until it listens. Sets FAKE_WEB_LOG (the request log) and FAKE_WEB_PID.
fake_web_start() {
  local routes="$1"
  shift
  local n=${#NETNS_PIDS[@]}
  FAKE_WEB_LOG="$NETNS_TMP/requests.$n.jsonl"
  : >"$FAKE_WEB_LOG"
  local ready="$NETNS_TMP/ready.$n" args=() listen
  for listen in "$@"; do args+=(--listen "$listen"); done
  netns_spawn python3 "$NETNS_LIB_DIR/fake_web.py" --routes "$routes" --log "$FAKE_WEB_LOG" \
    --ready "$ready" "${args[@]}"
  FAKE_WEB_PID=$!
  local i
  for i in $(seq 1 100); do
    [ -e "$ready" ] && return 0
    kill -0 "$FAKE_WEB_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "fake_web.py did not start" >&2
  return 1
}

# fake_web_count [LOG=file] key=value... : number of logged requests whose fields all match.
# Keys: listen, method, host, path, query, target, or header.<lower-case name>.
fake_web_count() {
  local log="$FAKE_WEB_LOG"
  if [[ "${1:-}" == LOG=* ]]; then log="${1#LOG=}"; shift; fi
  python3 - "$log" "$@" <<'PY'
import json, sys
log, conds = sys.argv[1], [a.split("=", 1) for a in sys.argv[2:]]
count = 0
for line in open(log, encoding="utf-8"):
    entry = json.loads(line)
    def field(key):
        if key.startswith("header."):
            return entry["headers"].get(key[7:])
        return entry.get(key)
    if all(field(k) == v for k, v in conds):
        count += 1
print(count)
PY
}

# fake_web_header KEY=VALUE... HEADER : the named request header of the last matching request
# (empty when there is none or it was not sent).
fake_web_header() {
  local name="${*: -1}"
  python3 - "$FAKE_WEB_LOG" "$name" "${@:1:$#-1}" <<'PY'
import json, sys
log, name, conds = sys.argv[1], sys.argv[2].lower(), [a.split("=", 1) for a in sys.argv[3:]]
value = ""
for line in open(log, encoding="utf-8"):
    entry = json.loads(line)
    if all(entry.get(k) == v for k, v in conds):
        value = entry["headers"].get(name, "")
print(value)
PY
}
