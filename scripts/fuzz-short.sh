#!/usr/bin/env bash
# Builds the fuzzers, then runs each one for a short while (30 s unless
# FUZZ_SECONDS says otherwise) from its seed corpus in fuzz/corpus/<target>/,
# whose inputs (the regression cases among them) are all replayed first.
# Prints the executions of each target; exits non-zero on any finding, whose
# input is kept as $FUZZ_BUILD_DIR/findings/<target>-crash-... (or -timeout-,
# -leak-, -oom-). Replay one with: $FUZZ_BUILD_DIR/<target>_fuzzer <file>
#
#   FUZZ_TARGETS="settings_file" FUZZ_SECONDS=120 scripts/fuzz-short.sh
#
# FUZZ_MERGE=1 adds the inputs that found new coverage to the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
export FUZZ_BUILD_DIR=$build_dir

scripts/fuzz-build.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build_dir/findings"

if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=$FUZZ_TARGETS
else
  targets=$(cd fuzz && ls ./*_fuzzer.cc | sed 's|^\./||; s|_fuzzer\.cc$||')
fi

status=0
for name in $targets; do
  fuzzer=$build_dir/${name}_fuzzer
  corpus=fuzz/corpus/$name
  new=$work/$name
  mkdir -p "$new" "$corpus"
  options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10
           -rss_limit_mb=2048 -artifact_prefix="$build_dir/findings/$name-")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  # New inputs go to the scratch folder; the seed corpus is only read.
  if "$fuzzer" "${options[@]}" "$new" "$corpus" >"$work/$name.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    echo "$name: ${runs:-?} executions in ${seconds} s, no finding"
    if [ "${FUZZ_MERGE:-0}" = 1 ]; then
      "$fuzzer" -merge=1 "$corpus" "$new" >"$work/$name.merge.log" 2>&1
    fi
  else
    echo "$name: FINDING (input kept in $build_dir/findings/)"
    grep -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==|#[0-9]+ 0x' "$work/$name.log" | head -40
    status=1
  fi
done
exit $status
