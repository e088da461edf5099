#!/usr/bin/env bash
# Upload and download of one large file (1 GiB unless SIZE_MIB says
# otherwise) through a local Apache WebDAV, tarvik side by side with
# curl -T / curl -o. Prints the median wall time of RUNS runs of each, the
# ratio to curl, and the peak resident memory of every tarvik run.
#
# Then the chunked upload against the Nextcloud stand-in of the tests
# (tests/support/nextcloud_standin.py): tarvik in chunks of 64 MiB beside
# tarvik's single PUT (--chunk-size 0) and curl -T to the same server, and a
# run cut after half of its chunks, continued by the next: the bytes that the
# second run did not send again. The time of a run over a file that the
# server holds unchanged, which reads the file's SHA1 and sends nothing.
#
# Then chunks over several connections: the stand-in with each connection
# capped at CONN_RATE (20M: a worker-bound server, a shaped link) and plain
# loopback, tarvik --parallel 1 and --parallel 4 and curl -T, median and
# spread of PARALLEL_RUNS (5) runs; peak memory at --parallel 1, 4 and 16;
# the most chunk bodies the stand-in saw in flight at once; and the cost of
# the second, sequential read of the file for its SHA-1.
#
#   bench/transfer.sh [path/to/tarvik]     (a Release build: build/src/app/tarvik)
#   PARTS=parallel bench/transfer.sh       (the connections part alone)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tarvik=$(realpath "${1:-build/src/app/tarvik}")
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
parts=${PARTS:-all}
[ -x "$tarvik" ] || { echo "no tarvik at $tarvik: build it first (Release)" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
server_pid=
nc_pid=
cleanup() {
  for pid in $server_pid $nc_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" || true; done
  if [ -L "$work/nc-store" ]; then rm -rf "$(readlink "$work/nc-store")"; fi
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

# measure NAME COMMAND...: appends "seconds peak_kib user_s system_s" of one
# run to NAME.times.
measure() {
  local name=$1
  shift
  sync  # the previous run's writes are not this run's cost
  /usr/bin/time -f '%e %M %U %S' -o time.out "$@" >/dev/null 2>run.err || { cat run.err >&2; exit 1; }
  cat time.out >> "$name.times"
}

for _ in $(seq "$runs"); do
  [ "$parts" = all ] || break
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
if [ "$parts" = all ]; then
  echo "File of $size_mib MiB through Apache WebDAV on 127.0.0.1, median of $runs runs:"
  report up
  report down
fi

# Apache and its copies of the file are done with: stopped and removed, so
# that what they hold in memory does not weigh on the runs below.
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" || true
server_pid=
rm -rf dav in
sync

# --- chunked upload against the Nextcloud stand-in ---------------------------
# start_nextcloud [stand-in options]: (re)starts the stand-in, sets nc_url.
# Its files live in memory where the machine has /dev/shm, so that the
# server's own disk writes (every byte twice: the chunks, then the assembled
# file) do not stand for the client's cost.
nc_store=$work/nc
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  nc_store=$(mktemp -d /dev/shm/tarvik-bench-nc.XXXXXX)
  ln -s "$nc_store" "$work/nc-store"
fi
start_nextcloud() {
  if [ -n "$nc_pid" ]; then kill "$nc_pid" 2>/dev/null || true; wait "$nc_pid" || true; fi
  rm -rf "$nc_store" nc nc.log
  mkdir -p "$nc_store"
  [ "$nc_store" = "$work/nc" ] || ln -s "$nc_store" nc
  python3 "$root/tests/support/nextcloud_standin.py" --dir "$work/nc" --user "$user" \
    --password "$password" --timeout 3600 "$@" >nc.log 2>&1 &
  nc_pid=$!
  for _ in $(seq 100); do grep -q '^listening on ' nc.log && break; sleep 0.1; done
  nc_url=$(sed -n 's/^listening on //p' nc.log)
  [ -n "$nc_url" ] || { cat nc.log >&2; exit 1; }
}
median_of() { awk '{print $1}' "$1.times" | median; }
nightly=("$tarvik" nextcloud upload --login "$user" --password "$password" --id bench
  --file backup/db.bak)
if [ "$parts" = all ]; then
start_nextcloud
nc_remote="$nc_url/remote.php/dav/files/$user/KTUL/Sync/bench/$host/DB_backups/db_latest.bak"
for _ in $(seq "$runs"); do
  # --force: the server holds the same file after the first run.
  measure nc_chunked "$tarvik" nextcloud upload --parallel 1 --login "$user" --password "$password" \
    --nextcloud-url "$nc_url" --id bench --file backup/db.bak --force
  cmp -s backup/db.bak "nc/files/KTUL/Sync/bench/$host/DB_backups/db_latest.bak" ||
    { echo "chunked upload differs" >&2; exit 1; }
  measure nc_single "$tarvik" nextcloud upload --login "$user" --password "$password" \
    --nextcloud-url "$nc_url" --id bench --file backup/db.bak --chunk-size 0 --force
  measure nc_curl curl -sS --fail -u "$user:$password" -T backup/db.bak "$nc_remote"
done

# The next night over the same file: its SHA1 is read and compared with
# the one the server keeps, and nothing is sent. (curl's copy came without a
# SHA1 and with another time: tarvik sends the file once more first.)
"${nightly[@]}" --nextcloud-url "$nc_url" >/dev/null 2>&1
measure nc_unchanged "${nightly[@]}" --nextcloud-url "$nc_url"
"${nightly[@]}" --nextcloud-url "$nc_url" >nightly.out 2>/dev/null
grep -q "не изменился и уже есть на сервере" nightly.out ||
  { echo "the unchanged file was sent again" >&2; exit 1; }

chunked=$(median_of nc_chunked)
single=$(median_of nc_single)
curl_t=$(median_of nc_curl)
echo
echo "File of $size_mib MiB through the Nextcloud stand-in on 127.0.0.1, median of $runs runs:"
printf 'chunked   tarvik %6.2f s   single PUT %6.2f s   curl -T %6.2f s   chunked/single %.2f\n' \
  "$chunked" "$single" "$curl_t" "$(awk -v a="$chunked" -v b="$single" 'BEGIN {print (b > 0 ? a / b : 0)}')"
printf '          peak RSS: chunked %s MiB, single PUT %s MiB\n' \
  "$(peak nc_chunked.times)" "$(peak nc_single.times)"
printf '          runs: chunked %s  single PUT %s\n' \
  "$(awk '{printf "%s ", $1}' nc_chunked.times)" "$(awk '{printf "%s ", $1}' nc_single.times)"
printf 'unchanged file skipped after its SHA1 was compared: %6.2f s, peak RSS %s MiB\n' \
  "$(median_of nc_unchanged)" "$(peak nc_unchanged.times)"

# The same at the speed of a real link (--limit-rate, 100 MiB/s: about
# 1 Gbit/s), where the hashing on both sides goes on while bytes travel
# (--force, as the server holds the same file by now).
rate=${RATE:-100M}
for _ in $(seq "$runs"); do
  measure nc_chunked_rate "$tarvik" nextcloud upload --parallel 1 --login "$user" --password "$password" \
    --nextcloud-url "$nc_url" --id bench --file backup/db.bak --limit-rate "$rate" --force
  measure nc_single_rate "$tarvik" nextcloud upload --login "$user" --password "$password" \
    --nextcloud-url "$nc_url" --id bench --file backup/db.bak --chunk-size 0 --limit-rate "$rate" \
    --force
done
chunked=$(median_of nc_chunked_rate)
single=$(median_of nc_single_rate)
printf 'at %s/s   chunked %6.2f s   single PUT %6.2f s   chunked/single %.2f\n' \
  "$rate" "$chunked" "$single" "$(awk -v a="$chunked" -v b="$single" 'BEGIN {print (b > 0 ? a / b : 0)}')"

# A run whose connection is cut in the middle of the file, then the next run.
chunks=$(( (size_mib + 63) / 64 ))
cut_at=$(printf '%05d' $(( chunks / 2 + 1 )))
start_nextcloud --fail "PUT /$cut_at\$ cut=1048576 times=1"
"$tarvik" nextcloud upload --login "$user" --password "$password" --nextcloud-url "$nc_url" \
  --id bench --file backup/db.bak --retries 0 --parallel 1 >first.out 2>/dev/null && {
  echo "the cut run did not fail" >&2; exit 1; }
"$tarvik" nextcloud upload --login "$user" --password "$password" --nextcloud-url "$nc_url" \
  --id bench --file backup/db.bak >second.out 2>/dev/null
cmp -s backup/db.bak "nc/files/KTUL/Sync/bench/$host/DB_backups/db_latest.bak" ||
  { echo "continued upload differs" >&2; exit 1; }
kept=$(sed -n 's/.*уже есть .* частей, \([0-9]*\) из \([0-9]*\) байт/\1 \2/p' second.out)
read -r saved total <<<"$kept"
echo "continued after a cut at chunk $cut_at of $chunks: $saved of $total bytes not sent again"
fi

# --- chunks over several connections ------------------------------------------
prun=${PARALLEL_RUNS:-5}
conn_rate=${CONN_RATE:-20M}
spread() { awk '{print $1}' "$1.times" | sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {printf "%s-%s", lo, hi}'; }
# stop_nextcloud: ends the stand-in and reads the most chunk bodies it saw
# in flight at once into in_flight.
stop_nextcloud() {
  kill "$nc_pid" 2>/dev/null || true
  wait "$nc_pid" || true
  nc_pid=
  in_flight=$(sed -n 's/^most chunk bodies in flight at once: //p' nc.log)
}
up() {
  local name=$1
  shift
  measure "$name" "$tarvik" nextcloud upload --login "$user" --password "$password" \
    --nextcloud-url "$nc_url" --id bench --file backup/db.bak --force "$@"
}
echo
echo "File of $size_mib MiB in chunks of 64 MiB through the Nextcloud stand-in, median (spread) of $prun runs:"
for link in capped loopback; do
  if [ "$link" = capped ]; then
    start_nextcloud --connection-rate "$conn_rate"
    what="each connection capped at $conn_rate/s"
  else
    # Nextcloud 31 advertises 5 connections unless told otherwise: sixteen
    # go when the server allows them.
    start_nextcloud --max-parallel 16
    what="plain loopback"
  fi
  nc_remote="$nc_url/remote.php/dav/files/$user/KTUL/Sync/bench/$host/DB_backups/db_latest.bak"
  for _ in $(seq "$prun"); do
    up "p1_$link" --parallel 1
    up "p4_$link" --parallel 4
    cmp -s backup/db.bak "nc/files/KTUL/Sync/bench/$host/DB_backups/db_latest.bak" ||
      { echo "the upload over four connections differs" >&2; exit 1; }
    measure "curl_$link" curl -sS --fail -u "$user:$password" -T backup/db.bak "$nc_remote"
  done
  # Sixteen connections need sixteen chunks at least.
  if [ "$link" = loopback ]; then
    up p16_loopback --parallel 16 --chunk-size $(( size_mib / 16 < 5 ? 5 : (size_mib / 16 > 64 ? 64 : size_mib / 16) ))
  fi
  stop_nextcloud
  p1=$(median_of "p1_$link")
  p4=$(median_of "p4_$link")
  c=$(median_of "curl_$link")
  printf '%-15s --parallel 1 %7.2f s (%s)   --parallel 4 %7.2f s (%s)   curl -T %7.2f s (%s)\n' \
    "$link" "$p1" "$(spread "p1_$link")" "$p4" "$(spread "p4_$link")" "$c" "$(spread "curl_$link")"
  printf '                %s: --parallel 4 is %.2fx --parallel 1 and %.2fx curl; most chunk bodies in flight at once: %s\n' \
    "$what" "$(awk -v a="$p1" -v b="$p4" 'BEGIN {print (b > 0 ? a / b : 0)}')" \
    "$(awk -v a="$c" -v b="$p4" 'BEGIN {print (b > 0 ? a / b : 0)}')" "$in_flight"
done
printf 'peak RSS: --parallel 1 %s MiB, --parallel 4 %s MiB, --parallel 16 %s MiB\n' \
  "$(peak p1_loopback.times)" "$(peak p4_loopback.times)" "$(peak p16_loopback.times)"
# The second read for the SHA-1: CPU time of the runs that read the file
# twice (--parallel 4: the chunks, and the whole file once more in order)
# beside the runs that hash as they send (--parallel 1), and the time of
# one run that only reads the file for its SHA-1 (the file unchanged on the
# server, nothing sent).
cpu() { awk '{print $3 + $4}' "$1.times" | median; }
start_nextcloud
"${nightly[@]}" --nextcloud-url "$nc_url" >/dev/null 2>&1
measure sha1_only "${nightly[@]}" --nextcloud-url "$nc_url"
stop_nextcloud
printf 'second read for the SHA-1: CPU %s s at --parallel 4 against %s s at --parallel 1 (loopback, median); a run that only reads the file for its SHA-1: %s s\n' \
  "$(cpu p4_loopback)" "$(cpu p1_loopback)" "$(median_of sha1_only)"
