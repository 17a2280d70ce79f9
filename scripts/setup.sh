#!/usr/bin/env bash
# Installs everything the project needs to build, run and test, on Debian 12.
# Safe to run again: it only installs what is missing. Packages named as arguments are
# installed too (scripts/fuzz.sh names its compiler this way).
#   scripts/setup.sh [PACKAGE...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ca-certificates
  libcurl4-openssl-dev libmodest-dev nlohmann-json3-dev libcli11-dev
  libicu-dev libidn2-dev libgtest-dev
  # PDF text, loaded at run time by the PDF reader (only its C library: no headers needed)
  libpoppler-glib8
  # the manual page (from the program's help) and the Debian package (scripts/package.sh:
  # dpkg-shlibdeps and file compute its dependencies); man-db renders the page in the tests
  help2man dpkg-dev file man-db
  # test-only: fake services, a real SOCKS5 proxy, network namespaces, MCP SDK client
  python3 microsocks iproute2 util-linux
  # benchmarks: CPU time and peak memory of a run; pdftotext, the PDF bench's peer
  time poppler-utils
  # the fuzz harnesses read the Markdown they get back with the CommonMark reference parser
  libcmark-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js (with npm) may come from another source than Debian; only ask Debian when it is absent.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
