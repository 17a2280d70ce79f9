#!/usr/bin/env bash
# Sets everything up if needed, builds, and runs every test (unit, component, end to end).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "${DISCOVERY_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)" "$@"
