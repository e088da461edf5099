#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in the Wine prefix named by
# WINEPREFIX (scripts/test-windows.sh makes a throwaway one; without it a
# prefix in the temporary folder is made on first use). The tests of the
# Windows build run through this script.
set -euo pipefail

for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then
    WINE=$candidate
    break
  fi
done
[ -n "${WINE:-}" ] || { echo "wine-run.sh: Wine is not installed" >&2; exit 127; }
export WINELOADER=${WINELOADER:-$WINE}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and Wine would try to fetch them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/tarvik-wine-$(id -u)}

# Makes the prefix once. Its temporary folder is moved to the Unix side
# (drive Z:, where the build tree also lies), so that the build's absolute
# paths, which carry no drive letter, still name the build's files after a
# test has made the temporary folder its working folder.
prepare_prefix() {
  [ -f "$WINEPREFIX/.tarvik-ready" ] && return 0
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1 || true
  [ -d "$WINEPREFIX/drive_c" ] || { echo "wine-run.sh: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
  mkdir -p "$WINEPREFIX/tmp"
  local temp
  temp="Z:$(cd "$WINEPREFIX/tmp" && pwd -P | tr / '\\')"
  for name in TEMP TMP; do
    "$WINE" reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$temp" /f >/dev/null 2>&1
  done
  "${WINESERVER:-$(dirname "$WINE")/wineserver}" -w 2>/dev/null || true
  touch "$WINEPREFIX/.tarvik-ready"
}

if [ ! -f "$WINEPREFIX/.tarvik-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  prepare_prefix
  flock -u 9
  exec 9>&-
fi

exec "$WINE" "$@"
