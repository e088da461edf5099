#!/usr/bin/env bash
# Upload and download of one large file (1 GiB unless SIZE_MIB says
# otherwise) through a local Apache WebDAV, tarvik side by side with
# curl -T / curl -o. Prints the median wall time of RUNS runs of each, the
# ratio to curl, and the peak resident memory of every tarvik run.
#
#   bench/transfer.sh [path/to/tarvik]     (a Release build: build/src/app/tarvik)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tarvik=$(realpath "${1:-build/src/app/tarvik}")
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
[ -x "$tarvik" ] || { echo "no tarvik at $tarvik: build it first (Release)" >&2; exit 1; }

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
mkdir dav
WEBDAV_PASSWORD=$password python3 "$root/tests/support/webdav.py" \
  --dir "$work/dav" --user "$user" --timeout 3600 >server.log 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' server.log && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' server.log)
[ -n "$url" ] || { cat server.log >&2; exit 1; }

mkdir -p backup in
head -c $((size_mib * 1024 * 1024)) /dev/urandom > backup/db.bak
host=$(hostname | tr "[:lower:]" "[:upper:]")
remote="$url/remote.php/dav/files/$user/KTUL/Sync/bench/$host/DB_backups/db_latest.bak"
link="$url/remote.php/webdav/KTUL/Sync/bench/$host/DB_backups/db_latest.bak"

# measure NAME COMMAND...: appends "seconds peak_kib" of one run to NAME.times.
measure() {
  local name=$1
  shift
  sync  # the previous run's writes are not this run's cost
  /usr/bin/time -f '%e %M' -o time.out "$@" >/dev/null 2>run.err || { cat run.err >&2; exit 1; }
  cat time.out >> "$name.times"
}

for _ in $(seq "$runs"); do
  measure tarvik_up "$tarvik" nextcloud upload --login "$user" --password "$password" \
    --nextcloud-url "$url" --id bench --file backup/db.bak
  measure curl_up curl -sS --fail -u "$user:$password" -T backup/db.bak "$remote"
  rm -f in/db_latest.bak
  measure tarvik_down "$tarvik" nextcloud download --login "$user" --password "$password" \
    --url "$link" --dest in
  cmp -s backup/db.bak in/db_latest.bak || { echo "downloaded file differs" >&2; exit 1; }
  rm -f in/db_latest.bak
  measure curl_down curl -sS --fail -u "$user:$password" -o in/db_latest.bak "$link"
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
peak() { awk '$2>m {m=$2} END {printf "%.1f", m/1024}' "$1"; }
report() {
  local what=$1 t c
  t=$(awk '{print $1}' "tarvik_$what.times" | median)
  c=$(awk '{print $1}' "curl_$what.times" | median)
  printf '%-9s tarvik %6.2f s   curl %6.2f s   ratio %.2f   tarvik peak RSS %s MiB (curl %s MiB)\n' \
    "$what" "$t" "$c" "$(awk -v t="$t" -v c="$c" 'BEGIN {print (c > 0 ? t / c : 0)}')" \
    "$(peak "tarvik_$what.times")" "$(peak "curl_$what.times")"
  printf '          runs: tarvik %s   curl %s\n' \
    "$(awk '{printf "%s ", $1}' "tarvik_$what.times")" "$(awk '{printf "%s ", $1}' "curl_$what.times")"
}
echo "File of $size_mib MiB through Apache WebDAV on 127.0.0.1, median of $runs runs:"
report up
report down
