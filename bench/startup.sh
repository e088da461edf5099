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

# Where the time goes: instructions of the whole run against those of
# tarvik's own work (logs, parsing, help), the rest being the dynamic loader
# and the libraries' start-up.
if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$tarvik" rac createdb --help >/dev/null 2>&1
  total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  own=$(callgrind_annotate --inclusive=yes "$out" 2>/dev/null | awk '/app::Run/ {gsub(",", "", $1); print $1; exit}')
  echo "instructions: ${total} in the whole run, ${own} in tarvik's own start-up, parsing and help"
  rm -f "$out"
fi
