#!/usr/bin/env bash
# Installs what the build and the tests need, builds tarvik, and runs every
# test: the Release build, a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the Windows build under Wine. Every build
# treats compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

install_packages() {
  local packages
  packages=$(grep -hv '^\s*#' scripts/packages.txt | tr '\n' ' ')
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

build_and_test() {
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTARVIK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j2
  ctest --test-dir "$dir" --output-on-failure -j2 2>&1 | tee -a "$summary"
}

install_packages

echo "== Release build and tests"
build_and_test build Release

echo "== Debug build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
build_and_test build-sanitize Debug -DTARVIK_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS

export TARVIK_WERROR=ON
for extra in scripts/test-windows.sh scripts/fuzz-short.sh; do
  if [ -x "$extra" ]; then
    echo "== $extra"
    "$extra" 2>&1 | tee -a "$summary"
  fi
done

awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $9 }
     END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$summary"
