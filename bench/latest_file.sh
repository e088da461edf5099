#!/usr/bin/env bash
# GetLatestFile on a tree of 200 000 files in 2 000 folders (FOLDERS and
# FILES_PER_FOLDER say otherwise), beside
#   find <dir> -type f -printf '%T@ %p\n' | sort -n | tail -1
# in the same run, on a warm cache. Prints the median wall time of RUNS runs
# of each, their ratio (target: within 1.5x of find), and the peak memory of
# the search on the whole tree and on a tree of a tenth of its size (flat
# memory: no list of all entries is kept).
#
#   bench/latest_file.sh            # builds its driver into build-bench/
set -euo pipefail
cd "$(dirname "$0")/.."

folders=${FOLDERS:-2000}
per_folder=${FILES_PER_FOLDER:-100}
runs=${RUNS:-5}
build_dir=${BENCH_BUILD_DIR:-build-bench}

cmake -S bench/latest_file -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"${BENCH_JOBS:-2}" --target latest_file >/dev/null
driver=$(realpath "$build_dir/latest_file")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two trees: the full one and one a tenth of its size. Files are empty, with
# modification times spread over a year; one file, deep in the walk, is newest.
python3 - "$work" "$folders" "$per_folder" <<'PY'
import os, random, sys
work, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(1)
for tree, count in (("full", folders), ("tenth", max(1, folders // 10))):
    for d in range(count):
        folder = os.path.join(work, tree, f"group{d % 50:02}", f"db{d:05}")
        os.makedirs(folder, exist_ok=True)
        for f in range(per):
            path = os.path.join(folder, f"backup_{f:04}.bak")
            open(path, "wb").close()
            t = 1_600_000_000 + random.randrange(365 * 86400)
            os.utime(path, (t, t))
    newest = os.path.join(work, tree, "group33", f"db{count * 2 // 3:05}_newest.bak")
    os.makedirs(os.path.dirname(newest), exist_ok=True)
    open(newest, "wb").close()
    os.utime(newest, (1_700_000_000, 1_700_000_000))
PY
full=$work/full
files=$(find "$full" -type f | wc -l)
dirs=$(find "$full" -mindepth 1 -type d | wc -l)

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

# Warm the cache, and check that both find the same file.
ours=$("$driver" "$full" | cut -d' ' -f1)
theirs=$(find "$full" -type f -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2)
[ "$ours" = "$theirs" ] || { echo "different results: $ours / $theirs" >&2; exit 1; }

tarvik_times=() find_times=()
for _ in $(seq "$runs"); do
  start=$(now); "$driver" "$full" >/dev/null; end=$(now)
  tarvik_times+=("$(awk "BEGIN {print $end - $start}")")
  start=$(now); find "$full" -type f -printf '%T@ %p\n' | sort -n | tail -1 >/dev/null; end=$(now)
  find_times+=("$(awk "BEGIN {print $end - $start}")")
done
t=$(printf '%s\n' "${tarvik_times[@]}" | median)
f=$(printf '%s\n' "${find_times[@]}" | median)

peak_kib() { /usr/bin/time -f %M "$driver" "$1" 2>&1 >/dev/null | tail -1; }
tenth_files=$(find "$work/tenth" -type f | wc -l)

echo "tree: $files files in $dirs folders"
printf 'GetLatestFile:           %.3f s (median of %d)\n' "$t" "$runs"
printf 'find | sort | tail -1:   %.3f s (median of %d)\n' "$f" "$runs"
printf 'ratio:                   %.2fx find\n' "$(awk "BEGIN {print $t / $f}")"
echo "peak memory:             $(peak_kib "$full") KiB on $files files," \
     "$(peak_kib "$work/tenth") KiB on $tenth_files files"
