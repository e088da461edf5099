#!/usr/bin/env bash
# --limit-rate against a local Apache WebDAV: for each rate, one upload and
# one download of a file that takes about SECONDS (default 8) at that rate.
# Prints the rate asked for, the rate reached (bytes over wall time of the
# whole run) and their ratio.
#
#   bench/rate_limit.sh [path/to/tarvik]     (default build/src/app/tarvik)
#   RATES="256K 1M 4M" SECONDS_EACH=8 bench/rate_limit.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tarvik=$(realpath "${1:-build/src/app/tarvik}")
rates=${RATES:-256K 1M 4M}
seconds_each=${SECONDS_EACH:-8}
[ -x "$tarvik" ] || { echo "no tarvik at $tarvik: build it first" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

user=bench
password="bench-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
mkdir dav in
WEBDAV_PASSWORD=$password python3 "$root/tests/support/webdav.py" \
  --dir "$work/dav" --user "$user" --timeout 3600 >server.log 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' server.log && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' server.log)
[ -n "$url" ] || { cat server.log >&2; exit 1; }
host=$(hostname | tr "[:lower:]" "[:upper:]")
link="$url/remote.php/webdav/KTUL/Sync/bench/$host/DB_backups/db_latest.bak"

bytes_of() {  # 256K -> 262144
  local v=$1 n=${1%[KkMmGg]}
  case $v in
    *[Kk]) echo $((n << 10)) ;; *[Mm]) echo $((n << 20)) ;; *[Gg]) echo $((n << 30)) ;;
    *) echo "$n" ;;
  esac
}

# run RATE SIZE COMMAND...: prints "reached ratio" of one run.
run() {
  local rate=$1 size=$2
  shift 2
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$size" -v r="$rate" -v t0="$start" -v t1="$end" \
    'BEGIN { v = s / (t1 - t0); printf "%10.0f B/s  %6.3f\n", v, v / r }'
}

printf '%-6s %-9s %s\n' "limit" "direction" "   reached   ratio"
for limit in $rates; do
  rate=$(bytes_of "$limit")
  size=$((rate * seconds_each))
  head -c "$size" /dev/urandom > db.bak
  printf '%-6s %-9s ' "$limit" "upload"
  run "$rate" "$size" "$tarvik" nextcloud upload --login "$user" --password "$password" \
    --nextcloud-url "$url" --id bench --file db.bak --limit-rate "$limit"
  printf '%-6s %-9s ' "$limit" "download"
  run "$rate" "$size" "$tarvik" nextcloud download --login "$user" --password "$password" \
    --url "$link" --dest in --limit-rate "$limit"
  cmp -s db.bak in/db_latest.bak || { echo "download differs" >&2; exit 1; }
done
