#!/usr/bin/env bash
# Installation and the Debian package: cmake --install under a prefix; scripts/package.sh
# builds the package from the build tree of the given executable; its name, version, file list and dependency fields are checked with dpkg-deb,
# then it is unpacked into a temporary folder, where the executable runs and the manual
# page renders.
#   bash tests/e2e/package_e2e.sh path/to/kovra-plugin-discovery
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tests/e2e/lib/assert.sh"
exe="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KOVRA_DATA_DIR="$work/data"
unset KOVRA_TOR_SOCKS_PORT KOVRA_DISCOVERY_ENDPOINTS

for tool in dpkg-deb dpkg-shlibdeps help2man man strings; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

# cmake --install puts the same two files under any prefix.
run_cmd cmake --install "$(dirname "$exe")" --prefix "$work/prefix"
expect_eq "cmake --install exit status" 0 "$RUN_RC"
expect_eq "cmake --install files" "bin/kovra-plugin-discovery
share/man/man1/kovra-plugin-discovery.1.gz" "$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort)"

# The package carries the program's own version, so the two cannot disagree.
version="$("$exe" manifest | python3 -c 'import json, sys; print(json.load(sys.stdin)["version"])')"
arch="$(dpkg --print-architecture)"
run_cmd env DISCOVERY_BUILD_DIR="$(dirname "$exe")" DISCOVERY_NO_SETUP=1 bash "$root/scripts/package.sh" "$work/out"
expect_eq "package.sh exit status" 0 "$RUN_RC"
[ "$RUN_RC" -eq 0 ] || { printf '%s\n' "$RUN_ERR" >&2; finish; }
deb="$work/out/kovra-plugin-discovery_${version}_${arch}.deb"
expect_eq "package.sh names the package it made" "$deb" "${RUN_OUT%$'\n'}"
expect_eq "only the package is left in the output folder" "$(basename "$deb")" "$(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
expect_eq "Package" "kovra-plugin-discovery" "$(field Package)"
expect_eq "Version" "$version" "$(field Version)"
expect_eq "Architecture" "$arch" "$(field Architecture)"

# Regular files: the executable and its manual page, under /usr, nothing else.
files="$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $NF }' | sort)"
expect_eq "file list" "./usr/bin/kovra-plugin-discovery
./usr/share/man/man1/kovra-plugin-discovery.1.gz" "$files"
expect_eq "the executable is executable by all" "-rwxr-xr-x" \
  "$(dpkg-deb -c "$deb" | awk '$NF == "./usr/bin/kovra-plugin-discovery" { print $1 }')"

# Depends: the package of every shared library the executable links directly (found where
# the system resolves it), plus those it loads itself on first use (libcurl, ICU, libidn2,
# modest, poppler-glib).
depends="$(field Depends)"
expect_contains "Depends names libcurl, which is loaded at run time" "libcurl4 (>= 7.85.0)" "$depends"
depends_names=" $(printf '%s' "$depends" | sed -e 's/([^)]*)//g' -e 's/[,|]/ /g' | tr -s ' ') "
# expect_in_depends LIBRARY PATH [NOTE]: the package that installed PATH is in Depends.
expect_in_depends() {
  local package
  package="$(dpkg -S "$(realpath "$2")" 2>/dev/null || dpkg -S "$2")"
  package="${package%%:*}"
  expect_contains "Depends covers $1${3:-} ($package)" " $package " "$depends_names"
}
resolved="$(ldd "$exe")"
needed="$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')"
while read -r library; do
  expect_in_depends "$library" "$(awk -v lib="$library" '$1 == lib && $2 == "=>" { print $3 }' <<<"$resolved")"
done <<<"$needed"
# The same for the libraries the program loads itself with dlopen, which dpkg-shlibdeps
# cannot see: their file names are texts in the executable (at the end of what strings
# prints, which may run a name on from the text stored before it).
loaded="$(strings -a "$exe" | grep -oE 'lib[A-Za-z0-9_+-]+\.so\.[0-9]+$' | grep -vxF "$needed" | sort -u)"
expect_eq "the libraries loaded at run time" "libcurl.so.4 libicuuc.so.72 libidn2.so.0 libmodest.so.0 libpoppler-glib.so.8" \
  "$(printf '%s' "$loaded" | tr '\n' ' ')"
while read -r library; do
  expect_in_depends "$library" "$(ldconfig -p | awk -v lib="$library" '$1 == lib { print $NF; exit }')" \
    ", loaded at run time"
done <<<"$loaded"
expect_not_contains "Depends has no development packages" "-dev" "$depends"
expect_contains "Recommends CA certificates for HTTPS" "ca-certificates" "$(field Recommends)"

# The unpacked executable works on its own.
dpkg-deb -x "$deb" "$work/root"
installed="$work/root/usr/bin/kovra-plugin-discovery"
for args in manifest --help; do
  run_cmd "$exe" $args
  built_out="$RUN_OUT"
  run_cmd "$installed" $args
  expect_eq "unpacked $args exits 0" 0 "$RUN_RC"
  expect_eq "unpacked $args prints what the built one does" "$built_out" "$RUN_OUT"
done
expect_eq "the executable is stripped" "" "$(file "$installed" | grep -o 'not stripped' || true)"

# The manual page renders without warnings and documents every command of the help.
page="$work/root/usr/share/man/man1/kovra-plugin-discovery.1.gz"
run_cmd env MANWIDTH=100 man --warnings -l "$page"
expect_eq "man -l exits 0" 0 "$RUN_RC"
expect_eq "man -l warns nothing" "" "$RUN_ERR"
expect_contains "man page title" "KOVRA-PLUGIN-DISCOVERY(1)" "$RUN_OUT"
expect_contains "man page version" "kovra-plugin-discovery $version" "$RUN_OUT"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" ENVIRONMENT; do
  expect_contains "man page section $section" $'\n'"$section"$'\n' "$RUN_OUT"
done
while read -r command; do
  expect_contains "man page has the help of $command" "Usage: kovra-plugin-discovery $command " "$RUN_OUT"
done < <("$exe" --help | awk '/^Commands:/ { on = 1; next } on && NF == 0 { exit } on && $1 != "help" { print $1 }')
finish
