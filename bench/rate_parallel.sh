#!/usr/bin/env bash
# --limit-rate over several connections with a short tail: a file of CHUNKS
# (5) chunks of CHUNK_MIB (8) MiB sent at LIMIT (3M) over PARALLEL (4)
# connections to the Nextcloud stand-in of the tests, through a relay
# (bench/rate_meter.py) that times every byte tarvik sends. Prints, for each
# tarvik given, the average rate from the first byte to the last and the
# highest rate over any 5 seconds, each beside the limit.
#
#   bench/rate_parallel.sh [path/to/tarvik ...]   (default build/src/app/tarvik)
#   bench/rate_parallel.sh old/tarvik build/src/app/tarvik   (before and after)
#   LIMIT=1M PARALLEL=8 CHUNKS=9 bench/rate_parallel.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
limit=${LIMIT:-3M}
parallel=${PARALLEL:-4}
chunks=${CHUNKS:-5}
chunk_mib=${CHUNK_MIB:-8}
tarviks=()
for t in "${@:-build/src/app/tarvik}"; do
  [ -x "$t" ] || { echo "no tarvik at $t: build it first" >&2; exit 1; }
  tarviks+=("$(realpath "$t")")
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

user=bench
password="bench-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
# url_of LOG: the address a server printed in LOG once it listens.
url_of() {
  for _ in $(seq 100); do grep -q '^listening on ' "$1" && break; sleep 0.1; done
  sed -n 's/^listening on //p' "$1"
}
python3 "$root/tests/support/nextcloud_standin.py" --dir "$work/nc" --user "$user" \
  --password "$password" --timeout 3600 >nc.log 2>&1 &
pids+=($!)
nc_url=$(url_of nc.log)
[ -n "$nc_url" ] || { cat nc.log >&2; exit 1; }

rate=$(python3 -c "import sys; v=sys.argv[1]; u={'k':10,'m':20,'g':30}.get(v[-1].lower());
print(int(v[:-1]) << u if u else int(v))" "$limit")
head -c $((chunks * chunk_mib * 1024 * 1024)) /dev/urandom > db.bak
echo "$chunks chunks of $chunk_mib MiB at --limit-rate $limit over --parallel $parallel:"
for tarvik in "${tarviks[@]}"; do
  python3 "$root/bench/rate_meter.py" --to "${nc_url#http://}" --log sent.txt \
    --timeout 3600 >relay.log 2>&1 &
  relay=$!
  pids+=("$relay")
  relay_url=$(url_of relay.log)
  [ -n "$relay_url" ] || { cat relay.log >&2; exit 1; }
  "$tarvik" nextcloud upload --login "$user" --password "$password" --nextcloud-url "$relay_url" \
    --id bench --file db.bak --chunk-size "$chunk_mib" --parallel "$parallel" \
    --limit-rate "$limit" --force >run.out 2>&1 || { cat run.out >&2; exit 1; }
  kill "$relay"
  wait "$relay" || true
  printf '%s\n  ' "$tarvik"
  python3 "$root/bench/rate_meter.py" --summary sent.txt --limit "$rate"
done
