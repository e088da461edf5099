#!/usr/bin/env bash
# Builds tarvik for Windows (scripts/build-windows.sh) with its Windows tests
# and runs them under Wine, in a throwaway Wine prefix: the unit tests of every
# subsystem, the Win32 platform tests and the end-to-end tests of tarvik.exe
# (tests/windows). Then checks the release bundle (tests/bundle) and builds
# it a second time from `git archive` of the tree, unpacked in another folder
# without git and without SOURCE_DATE_EPOCH: the two must be the same bytes.
#
# Environment: TARVIK_WINDOWS_BUILD_DIR, TARVIK_JOBS as for build-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TARVIK_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
JOBS=${TARVIK_JOBS:-$(nproc)}

packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev cmake ninja-build
          googletest nlohmann-json3-dev python3 python3-pytest apache2 zip
          cmark-gfm git)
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

# The first build's time: the commit's, unless the caller names one.
SOURCE_DATE_EPOCH=$(scripts/source-date.sh)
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

# The commit that `git archive` packs: HEAD when the tree is HEAD's and the
# first build took HEAD's time; otherwise a throwaway commit of the tree as it
# is (the files git knows and new ones it does not ignore, as with `git add
# -A`, through an index of its own) stamped with the first build's time.
tree_commit() {
  if [ -z "$(git status --porcelain)" ] &&
     [ "$(git log -1 --format=%ct)" = "$SOURCE_DATE_EPOCH" ]; then
    git rev-parse HEAD
    return
  fi
  local index tree
  index=$(mktemp "${TMPDIR:-/tmp}/tarvik-index.XXXXXX")
  cp "$(git rev-parse --git-path index)" "$index"
  GIT_INDEX_FILE=$index git add -A
  tree=$(GIT_INDEX_FILE=$index git write-tree)
  rm -f "$index"
  GIT_AUTHOR_NAME=tarvik GIT_AUTHOR_EMAIL=tarvik@localhost \
    GIT_COMMITTER_NAME=tarvik GIT_COMMITTER_EMAIL=tarvik@localhost \
    GIT_AUTHOR_DATE="@$SOURCE_DATE_EPOCH +0000" \
    GIT_COMMITTER_DATE="@$SOURCE_DATE_EPOCH +0000" \
    git commit-tree "$tree" -p HEAD -m "the tree under test"
}

# The same commit as a release is made from an archive of it: unpacked in
# other folders, without .git and without SOURCE_DATE_EPOCH, so that the time
# comes from what git archive wrote into scripts/commit-time.
commit=$(tree_commit)
echo "test-windows: building the bundle again from git archive $commit, to compare" >&2
copy=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-again.XXXXXX")
mkdir "$copy/tree"
git archive --format=tar "$commit" | tar -xf - -C "$copy/tree"
[ ! -e "$copy/tree/.git" ] || { echo "test-windows: the archive holds .git" >&2; exit 1; }
env -u SOURCE_DATE_EPOCH TARVIK_WINDOWS_BUILD_DIR="$copy/build" \
  TARVIK_DIST="$copy/dist" TARVIK_TESTS=OFF "$copy/tree/scripts/build-windows.sh"
if ! cmp "$bundle" "$copy/dist/${bundle##*/}"; then
  echo "test-windows: FAILED: the bundle from git archive differs from the first" >&2
  cmp -l "$bundle" "$copy/dist/${bundle##*/}" | head -n 20 >&2 || true
  exit 1
fi
echo "test-windows: the bundle from git archive is the same, byte for byte" >&2
