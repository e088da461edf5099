#!/usr/bin/env bash
# Builds tarvik for Windows (scripts/build-windows.sh) with its Windows tests
# and runs them under Wine, in a throwaway Wine prefix: the unit tests of every
# subsystem, the Win32 platform tests and the end-to-end tests of tarvik.exe
# (tests/windows). Then checks the release bundle (tests/bundle) and builds
# it a second time from a copy of the tree in another folder: the two must be
# the same bytes.
#
# Environment: TARVIK_WINDOWS_BUILD_DIR, TARVIK_JOBS as for build-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TARVIK_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
JOBS=${TARVIK_JOBS:-$(nproc)}

packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev cmake ninja-build
          googletest nlohmann-json3-dev python3 python3-pytest apache2 zip)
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

# Both builds of the bundle take the same time: the commit's.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
export SOURCE_DATE_EPOCH

TARVIK_WINDOWS_BUILD_DIR=$BUILD TARVIK_TESTS=ON scripts/build-windows.sh
cmake --build "$BUILD" -j "$JOBS"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-wine.XXXXXX")
export WINEPREFIX
WINESERVER=/usr/lib/wine/wineserver
[ -x "$WINESERVER" ] || WINESERVER=wineserver
copy=
cleanup() {
  # Ends the prefix's Wine processes and waits until they are gone.
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
  [ -z "$copy" ] || rm -rf "$copy"
}
trap cleanup EXIT
tests/windows/wine-run.sh cmd /c exit

ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

version=$(sed -n 's/^#define TARVIK_VERSION "\(.*\)"$/\1/p' "$BUILD/src/app/version.h")
bundle=dist/tarvik-$version-windows-x64.zip
# Debian's Python, which has pytest (as the tests of tests/CMakeLists.txt use).
TARVIK_BUNDLE=$PWD/$bundle TARVIK_WINDOWS_BUILD_DIR=$BUILD \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/bundle

# The same commit, built again in other folders (the files git knows,
# changed ones as they are), must give the same bundle.
echo "test-windows: building the bundle again from a copy of the tree, to compare" >&2
copy=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-again.XXXXXX")
mkdir "$copy/tree"
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$copy/tree"
TARVIK_WINDOWS_BUILD_DIR=$copy/build TARVIK_DIST=$copy/dist TARVIK_TESTS=OFF \
  "$copy/tree/scripts/build-windows.sh"
if ! cmp "$bundle" "$copy/dist/${bundle##*/}"; then
  echo "test-windows: FAILED: two builds of the same tree gave different bundles" >&2
  cmp -l "$bundle" "$copy/dist/${bundle##*/}" | head -n 20 >&2 || true
  exit 1
fi
echo "test-windows: the second build gave the same bundle, byte for byte" >&2
