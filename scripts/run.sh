#!/usr/bin/env bash
# Sets everything up if needed, builds, and runs the program with the given arguments:
#   scripts/run.sh web-search "rust async runtime"
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" kovra-plugin-discovery
exec "${DISCOVERY_BUILD_DIR:-$root/build}/kovra-plugin-discovery" "$@"
