#!/usr/bin/env bash
# The character-set differential check as a test: installs text-encoding (test-only, from
# the npm registry) beside the build, never into the source tree, then runs the check.
#   bash tests/charset_differential/run.sh path/to/charset_decode
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
DECODER="$(realpath "$1")"
dir="$(dirname "$DECODER")/charset_differential"
mkdir -p "$dir"
(
  flock 9
  cp "$HERE/package.json" "$HERE/package-lock.json" "$dir/"
  stamp="$dir/node_modules/.kovra-installed-lock.json"
  if ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$dir/package-lock.json" "$stamp"
  fi
) 9>"$dir/.install.lock"
exec node "$HERE/charset_differential.mjs" "$DECODER" "$dir/node_modules"
