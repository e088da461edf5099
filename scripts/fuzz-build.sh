#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with Debian's clang, every library
# instrumented with AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/fuzz-build.sh            # into build-fuzz/
#   FUZZ_BUILD_DIR=/tmp/f FUZZ_JOBS=1 scripts/fuzz-build.sh
#
# The fuzzers end up in $FUZZ_BUILD_DIR/fuzz/<target>_fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-2}

cc=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cc" ]; then
  echo "fuzz-build: clang++ not found (install the clang and libclang-rt-14-dev packages)" >&2
  exit 1
fi

sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake -S fuzz -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE= \
  -DCMAKE_CXX_COMPILER="$cc" \
  -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer $sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build_dir" -j"$jobs" --target fuzzers
