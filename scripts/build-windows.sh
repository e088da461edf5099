#!/usr/bin/env bash
# Cross-compiles tarvik for 64-bit Windows with MinGW-w64 and leaves
#   - a self-contained dist/tarvik.exe: linked statically, it needs no DLL
#     beyond Windows' own, which this script checks;
#   - the release bundle dist/tarvik-<version>-windows-x64.zip: README.txt,
#     tarvik.exe, the Russian guide and reference (Markdown, and HTML made
#     from it for the server's browser), the example settings files and the
#     Task Scheduler task of docs/examples, and SHA256SUMS.
# The same commit gives the same bytes, from a checkout or from `git archive`:
# file times in the bundle and the program's header time are the commit's
# time (scripts/source-date.sh), and the compiler maps the source and build
# folders away.
#
# Environment:
#   TARVIK_WINDOWS_BUILD_DIR  build folder (default build-windows)
#   TARVIK_DIST               output folder (default dist)
#   TARVIK_JOBS               parallel compile jobs (default: number of cores)
#   TARVIK_TESTS              ON (default) also configures the Windows tests
#   TARVIK_WERROR             ON makes compiler warnings errors (CI sets it)
#   SOURCE_DATE_EPOCH         the bundle's time (default: the commit's)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TARVIK_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
DIST=${TARVIK_DIST:-$ROOT/dist}
JOBS=${TARVIK_JOBS:-$(nproc)}
OBJDUMP=x86_64-w64-mingw32-objdump
# strip writes this time into the program's header (binutils reads it).
SOURCE_DATE_EPOCH=$(scripts/source-date.sh)
export SOURCE_DATE_EPOCH

deps=$(scripts/windows-deps.sh)
# Libraries found once stay in CMake's cache: when the dependency builds
# have moved (a new recipe), configure afresh so the new ones are linked.
if [ -f "$BUILD/CMakeCache.txt" ] && [ "$(cat "$BUILD/.tarvik-deps" 2>/dev/null)" != "$deps" ]; then
  rm -f "$BUILD/CMakeCache.txt"
fi
mkdir -p "$BUILD"
echo "$deps" >"$BUILD/.tarvik-deps"

cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DTARVIK_WINDOWS_DEPS="$deps" \
  -DTARVIK_TESTS="${TARVIK_TESTS:-ON}" \
  -DTARVIK_WERROR="${TARVIK_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target tarvik docs-html

mkdir -p "$DIST"
EXE=$DIST/tarvik.exe
x86_64-w64-mingw32-strip -o "$EXE.tmp" "$BUILD/src/app/tarvik.exe"
mv "$EXE.tmp" "$EXE"

# Every DLL the program imports must be part of Windows itself.
system_dlls=' advapi32.dll bcrypt.dll crypt32.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll normaliz.dll ntdll.dll odbc32.dll ole32.dll oleaut32.dll winmm.dll rpcrt4.dll secur32.dll shell32.dll shlwapi.dll user32.dll userenv.dll version.dll wldap32.dll ws2_32.dll '
foreign=()
while read -r dll; do
  case "$system_dlls" in
    *" ${dll,,} "*) ;;
    *) foreign+=("$dll") ;;
  esac
done < <($OBJDUMP -p "$EXE" | sed -n 's/^\s*DLL Name: //p')
if [ ${#foreign[@]} -gt 0 ]; then
  echo "build-windows: $EXE needs DLLs that Windows does not have: ${foreign[*]}" >&2
  exit 1
fi
echo "build-windows: $EXE ($(stat -c %s "$EXE") bytes) imports only:" \
  $($OBJDUMP -p "$EXE" | sed -n 's/^\s*DLL Name: //p') >&2

# --- The release bundle -----------------------------------------------------

version=$(sed -n 's/^#define TARVIK_VERSION "\(.*\)"$/\1/p' "$BUILD/src/app/version.h")
[ -n "$version" ] || { echo "build-windows: no version in $BUILD/src/app/version.h" >&2; exit 1; }
bundle=$DIST/tarvik-$version-windows-x64.zip
stage=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-bundle.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Text for Windows Notepad: CRLF line ends, and UTF-8 with a byte-order mark
# so that every Notepad shows the Cyrillic without guessing the encoding
# (tarvik reads settings files with the mark too).
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
notepad_text() { { printf '\xef\xbb\xbf'; sed 's/\r*$/\r/' "$1"; } >"$2"; }

notepad_text docs/README.txt "$stage/README.txt"
cp "$EXE" "$stage/tarvik.exe"
for doc in guide.ru reference.ru; do
  crlf "$BUILD/docs/$doc.html" "$stage/$doc.html"
  notepad_text "docs/$doc.md" "$stage/$doc.md"
done
mkdir "$stage/examples"
examples=()
for f in docs/examples/*.yaml; do
  notepad_text "$f" "$stage/examples/${f##*/}"
  examples+=("examples/${f##*/}")
done
# Task Scheduler reads and exports its tasks as UTF-16 with a byte-order mark.
for f in docs/examples/*.xml; do
  { printf '\xff\xfe'
    sed -e '1s/encoding="UTF-8"/encoding="UTF-16"/' -e 's/\r*$/\r/' "$f" |
      iconv -f UTF-8 -t UTF-16LE; } >"$stage/examples/${f##*/}"
  examples+=("examples/${f##*/}")
done

# The order of the files in the archive: fixed, whatever the file system says.
files=(README.txt tarvik.exe guide.ru.html guide.ru.md reference.ru.html reference.ru.md)
mapfile -t sorted < <(printf '%s\n' "${examples[@]}" | LC_ALL=C sort)
files+=("${sorted[@]}")
(cd "$stage" && sha256sum "${files[@]}" | sed 's/$/\r/' >SHA256SUMS)
files+=(SHA256SUMS)

# Same times, same permissions, no owner or extra fields, no folder entries.
(cd "$stage" && chmod 0644 "${files[@]}" && chmod 0755 tarvik.exe)
(cd "$stage" && touch -h -d "@$SOURCE_DATE_EPOCH" "${files[@]}")
rm -f "$bundle.tmp"
(cd "$stage" && TZ=UTC env -u ZIPOPT zip -q -X -D -9 "$bundle.tmp" "${files[@]}")
mv "$bundle.tmp" "$bundle"
echo "build-windows: $bundle ($(stat -c %s "$bundle") bytes)" >&2
