#!/usr/bin/env bash
# Writes the manual page from the program's own help texts: help2man reads the top-level
# --help, each command's --help becomes a subsection of COMMANDS, and man/*.h2m adds what
# help does not say (environment, exit status, files, examples). Run by the build.
#   scripts/manpage.sh EXECUTABLE VERSION OUTPUT.1
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$1" version="$2" out="$3"
name="web search, guarded page fetch and torrent-metadata search (MCP tool server)"

# roff-safe verbatim text: backslashes and minus signs escaped, no line starting a request.
roff_escape() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\([.']\)/\\\\\&\1/"; }

commands="$(mktemp)"
trap 'rm -f "$commands"' EXIT
{
  echo "[>COMMANDS]"
  # The command names are the first words of the "Commands:" block of the top-level help.
  "$exe" --help | awk '/^Commands:/ { on = 1; next } on && NF == 0 { exit } on && $1 != "help" { print $1 }' |
    while read -r command; do
      printf '.SS %s\n.nf\n' "$(printf '%s' "$command" | roff_escape)"
      "$exe" "$command" --help | roff_escape
      printf '.fi\n'
    done
} >"$commands"

help2man --no-info --no-discard-stderr --version-string="$version" --name="$name" \
  --include="$root/man/kovra-plugin-discovery.h2m" --include="$commands" --output="$out" "$exe"
