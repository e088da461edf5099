#!/usr/bin/env bash
# Builds tarvik for Windows (scripts/build-windows.sh) with its Windows tests
# and runs them under Wine, in a throwaway Wine prefix: the unit tests of every
# subsystem, the Win32 platform tests and the end-to-end tests of tarvik.exe
# (tests/windows).
#
# Environment: TARVIK_WINDOWS_BUILD_DIR, TARVIK_JOBS as for build-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TARVIK_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
JOBS=${TARVIK_JOBS:-$(nproc)}

packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev cmake ninja-build
          googletest nlohmann-json3-dev python3 python3-pytest apache2)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test-windows: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
fi

TARVIK_WINDOWS_BUILD_DIR=$BUILD TARVIK_TESTS=ON scripts/build-windows.sh
cmake --build "$BUILD" -j "$JOBS"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-wine.XXXXXX")
export WINEPREFIX
WINESERVER=/usr/lib/wine/wineserver
[ -x "$WINESERVER" ] || WINESERVER=wineserver
cleanup() {
  # Ends the prefix's Wine processes and waits until they are gone.
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
}
trap cleanup EXIT
tests/windows/wine-run.sh cmd /c exit

ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
