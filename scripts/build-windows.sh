#!/usr/bin/env bash
# Cross-compiles tarvik for 64-bit Windows with MinGW-w64 and leaves a
# self-contained dist/tarvik.exe: linked statically, it needs no DLL beyond
# Windows' own, which this script checks.
#
# Environment:
#   TARVIK_WINDOWS_BUILD_DIR  build folder (default build-windows)
#   TARVIK_JOBS               parallel compile jobs (default: number of cores)
#   TARVIK_TESTS              ON (default) also configures the Windows tests
#   TARVIK_WERROR             ON makes compiler warnings errors (CI sets it)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TARVIK_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
JOBS=${TARVIK_JOBS:-$(nproc)}
OBJDUMP=x86_64-w64-mingw32-objdump

deps=$(scripts/windows-deps.sh)

cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DTARVIK_WINDOWS_DEPS="$deps" \
  -DTARVIK_TESTS="${TARVIK_TESTS:-ON}" \
  -DTARVIK_WERROR="${TARVIK_WERROR:-OFF}" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target tarvik

mkdir -p dist
x86_64-w64-mingw32-strip -o dist/tarvik.exe.tmp "$BUILD/src/app/tarvik.exe"
mv dist/tarvik.exe.tmp dist/tarvik.exe

# Every DLL the program imports must be part of Windows itself.
system_dlls=' advapi32.dll bcrypt.dll crypt32.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll normaliz.dll ntdll.dll odbc32.dll ole32.dll oleaut32.dll winmm.dll rpcrt4.dll secur32.dll shell32.dll shlwapi.dll user32.dll userenv.dll version.dll wldap32.dll ws2_32.dll '
foreign=()
while read -r dll; do
  case "$system_dlls" in
    *" ${dll,,} "*) ;;
    *) foreign+=("$dll") ;;
  esac
done < <($OBJDUMP -p dist/tarvik.exe | sed -n 's/^\s*DLL Name: //p')
if [ ${#foreign[@]} -gt 0 ]; then
  echo "build-windows: dist/tarvik.exe needs DLLs that Windows does not have: ${foreign[*]}" >&2
  exit 1
fi
echo "build-windows: dist/tarvik.exe ($(stat -c %s dist/tarvik.exe) bytes) imports only:" \
  $($OBJDUMP -p dist/tarvik.exe | sed -n 's/^\s*DLL Name: //p') >&2
