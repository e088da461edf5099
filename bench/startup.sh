#!/usr/bin/env bash
# Start-up cost of tarvik: parsing the command line and printing the help.
# Prints the mean wall time of one run over many runs.
set -euo pipefail
tarvik=${1:-build/src/app/tarvik}
runs=${RUNS:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mean_us() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(( (end - start) / runs / 1000 ))
}
echo "tarvik rac createdb --help: $(mean_us "$tarvik" rac createdb --help) µs per run (mean of $runs)"
echo "baseline /bin/true:          $(mean_us /bin/true) µs per run"
