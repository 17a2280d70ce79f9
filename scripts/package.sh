#!/usr/bin/env bash
# Builds the Debian package kovra-plugin-discovery_<version>_amd64.deb (the executable and
# its manual page; dependencies computed by dpkg-shlibdeps, see CMakeLists.txt) with CPack.
#   scripts/package.sh [OUTPUT_DIR]          (default: dist/ in the repository)
# Install it with: apt install ./dist/kovra-plugin-discovery_<version>_amd64.deb
# DISCOVERY_BUILD_DIR picks the build tree (default build/); DISCOVERY_NO_SETUP=1 skips
# scripts/setup.sh (the tests, which run after it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "${1:-$root/dist}")"
build_dir="${DISCOVERY_BUILD_DIR:-$root/build}"
if [ "${DISCOVERY_NO_SETUP:-}" != 1 ]; then "$root/scripts/setup.sh"; fi
DISCOVERY_BUILD_DIR="$build_dir" "$root/scripts/build.sh" kovra-plugin-discovery manpage

mkdir -p "$out"
log="$(mktemp)"
trap 'rm -f "$log"; rm -rf "$out/_CPack_Packages"' EXIT
(cd "$build_dir" && cpack -G DEB -B "$out") >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$log"
