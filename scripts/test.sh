#!/usr/bin/env bash
# Installs what the build and the tests need, builds tarvik, and runs every
# test: the Release build, a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, the unit tests under ThreadSanitizer, and the
# Windows build under Wine. Every build treats compiler warnings as errors.
#
#   scripts/test.sh           everything, as CI runs it
#   scripts/test.sh --quick   the Release build's unit tests only
set -euo pipefail
cd "$(dirname "$0")/.."

quick=
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

install_packages() {
  local packages
  packages=$(grep -hv '^\s*#' scripts/packages.txt | tr '\n' ' ')
  local status
  # shellcheck disable=SC2086
  if status=$(dpkg-query -W -f '${db:Status-Abbrev}\n' $packages 2>/dev/null) &&
     ! grep -qv '^ii' <<<"$status"; then
    return  # all installed: no need to ask the registry
  fi
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $packages >/dev/null
  fi
}

# Every ctest summary line is kept here too, for the totals at the end.
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

configure() {
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTARVIK_WERROR=ON "$@" >/dev/null
}

build_and_test() {
  configure "$@"
  cmake --build "$1" -j2
  ctest --test-dir "$1" --output-on-failure -j2 2>&1 | tee -a "$summary"
}

# The unit tests alone: their binaries built, the unit label run.
build_and_test_units() {
  configure "$@"
  cmake --build "$1" -j2 --target unit_tests
  ctest --test-dir "$1" --output-on-failure -j2 -L unit 2>&1 | tee -a "$summary"
}

print_totals() {
  awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $9 }
       END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$summary"
}

install_packages

if [ -n "$quick" ]; then
  echo "== Release build, unit tests"
  build_and_test_units build Release
  print_totals
  exit 0
fi

echo "== Release build and tests"
build_and_test build Release

echo "== Debug build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
build_and_test build-sanitize Debug -DTARVIK_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS

# The download bar, the sleeper and the parallel chunk upload run threads;
# their unit tests run under ThreadSanitizer.
echo "== Unit tests under ThreadSanitizer"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:exitcode=86
build_and_test_units build-tsan Debug -DTARVIK_TSAN=ON
unset TSAN_OPTIONS

export TARVIK_WERROR=ON
for extra in scripts/test-windows.sh scripts/fuzz-short.sh; do
  if [ -x "$extra" ]; then
    echo "== $extra"
    "$extra" 2>&1 | tee -a "$summary"
  fi
done

print_totals
