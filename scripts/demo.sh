#!/usr/bin/env bash
# Builds tarvik and shows its main job in a temporary folder: the newest
# backup of each database folder goes to a Nextcloud-like WebDAV server (a
# local Apache) with the password read from Vault (a local stand-in), then
# comes back with "nextcloud download". Then a large backup goes in chunks to
# a stand-in for Nextcloud's chunked upload: the first run is cut off midway,
# the next one sends only what is missing; the night after, nothing is sent
# for the unchanged backup, and a folder whose backups stopped fails the run.
# The servers listen on 127.0.0.1 only and are stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $(grep -hv '^\s*#' scripts/packages.txt) >/dev/null
fi
build=${TARVIK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${TARVIK_JOBS:-2}" --target tarvik >/dev/null
tarvik=$(cd "$build" && pwd)/src/app/tarvik

work=$(mktemp -d)
chmod 755 "$work"  # Apache's workers (www-data when run as root) reach its files
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# The servers are local: no proxy between.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }

# start_server LOG COMMAND...: runs a server in the background and sets
# server_url to the URL it announces ("listening on URL").
start_server() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q '^listening on ' "$log"; then
      server_url=$(sed -n 's/^listening on //p' "$log")
      return
    fi
    sleep 0.1
  done
  cat "$log" >&2
  echo "server did not start" >&2
  exit 1
}

password="demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
mkdir nextcloud
WEBDAV_PASSWORD=$password start_server webdav.log python3 \
  "$root/tests/support/webdav.py" --dir "$work/nextcloud" --user backup --timeout 600
nextcloud_url=$server_url
cat > vault.json <<EOF
{"role_id": "demo-role", "secret_id": "demo-secret",
 "mounts": {"secrets": {"Internal/Services/Nextcloud": {"backup": "$password"}}}}
EOF
start_server vault.log python3 "$root/tests/support/vault_standin.py" \
  --secrets vault.json --timeout 600
vault_url=$server_url
echo "Nextcloud (Apache WebDAV): $nextcloud_url"
echo "Vault: $vault_url"

# Backups of two databases; the newest of each folder is the one sent.
mkdir -p backups/accounting backups/warehouse
head -c $((8 * 1024 * 1024)) /dev/urandom > backups/accounting/accounting_2024_05_16.bak
head -c $((96 * 1024 * 1024)) /dev/urandom > backups/accounting/accounting_2024_05_17.bak
touch -d '1 day ago' backups/accounting/accounting_2024_05_16.bak
head -c $((24 * 1024 * 1024)) /dev/urandom > backups/warehouse/warehouse_2024_05_17.bak

vault_section="vault:
  url: $vault_url
  roleId: demo-role
  secretId: demo-secret
  nextcloudSecrets:
    apiKeySecrets: secrets
    secretPath: Internal/Services/Nextcloud
    secretKey: backup"
cat > upload.yaml <<EOF
useVault: true
nextcloud:
  login: backup
  url: $nextcloud_url
  upload:
    dir: backups/accounting,backups/warehouse
    id: demo-client
    postfix: latest
    dirname: DB_backups
$vault_section
EOF

step tarvik nextcloud upload -c upload.yaml
"$tarvik" nextcloud upload -c upload.yaml
link=$(sed -n 's/.*Ссылка на файл: //p' logs/output.log | head -n 1)

cat > download.yaml <<EOF
useVault: true
nextcloud:
  login: backup
  url: $nextcloud_url
  download:
    url: $link
    dest: restored
$vault_section
EOF
mkdir restored
step tarvik nextcloud download -c download.yaml
"$tarvik" nextcloud download -c download.yaml

step "find nextcloud/data restored -type f"
(cd "$work" && find nextcloud/data restored -type f -exec ls -l {} + | awk '{print $5, $9}')
step sha256sum
sha256sum backups/accounting/accounting_2024_05_17.bak backups/warehouse/*.bak \
  nextcloud/data/KTUL/Sync/demo-client/*/DB_backups/*.bak restored/*.bak
step cat logs/output.log
cat logs/output.log
if grep -rqF "$password" logs; then
  echo "the password reached a log file" >&2
  exit 1
fi
echo
echo "The password, read from Vault, appears in no log."

# A large backup in chunks; the server cuts the connection during the third
# chunk of the first run, which does not retry.
start_server nextcloud-standin.log python3 \
  "$root/tests/support/nextcloud_standin.py" --dir "$work/chunked" --user backup \
  --password "$password" --timeout 600 --fail 'PUT /00003$ cut=3000000 times=1'
chunked_url=$server_url
echo
echo "Nextcloud with chunked upload (stand-in): $chunked_url"
mkdir -p big
head -c $((150 * 1024 * 1024)) /dev/urandom > big/erp_2024_05_17.bak
chunked=(nextcloud upload --login backup --password "$password" --nextcloud-url "$chunked_url"
  --id demo-client --file big/erp_2024_05_17.bak --chunk-size 32)
step tarvik nextcloud upload --file big/erp_2024_05_17.bak --chunk-size 32 --retries 0 ...
"$tarvik" "${chunked[@]}" --retries 0 || echo "(exit status $?: the run was cut off)"
step "ls chunked/uploads/backup/*"
ls -l chunked/uploads/backup/* | awk 'NF > 2 {print $5, $9}'
step tarvik nextcloud upload --file big/erp_2024_05_17.bak --chunk-size 32 ...
"$tarvik" "${chunked[@]}"
step sha256sum
sha256sum big/erp_2024_05_17.bak chunked/files/KTUL/Sync/demo-client/*/DB_backups/*.bak
echo
echo "The second run sent only the chunks that were missing."

# The next night: the large backup has not changed, and the server says so
# with the SHA1 it keeps.
step tarvik nextcloud upload --file big/erp_2024_05_17.bak --chunk-size 32 ...
"$tarvik" "${chunked[@]}"

# The backup job of the accounting base stopped three days ago: its folder is
# stale, the warehouse still goes, and the night ends in failure.
touch -d '3 days ago' backups/accounting/*.bak
step tarvik nextcloud upload --dir backups/accounting,backups/warehouse --max-age 26h ...
"$tarvik" nextcloud upload --login backup --password "$password" --nextcloud-url "$chunked_url" \
  --id demo-client --dir backups/accounting,backups/warehouse --max-age 26h ||
  echo "(exit status $?: the scheduler marks the night as failed)"
echo
echo "Stopping the servers."
