#!/usr/bin/env bash
# Builds tarvik and shows it at work in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $(grep -hv '^\s*#' scripts/packages.txt) >/dev/null
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target tarvik >/dev/null
tarvik=$root/build/src/app/tarvik

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }

step tarvik --help
"$tarvik" --help || true
step tarvik rac
"$tarvik" rac || true
step "tarvik -c settings.yaml vault nextcloud-secrets"
printf 'sql:\n  servername: db1\n' > settings.yaml
"$tarvik" -c settings.yaml vault nextcloud-secrets
step cat logs/output.log logs/error.log
cat logs/output.log logs/error.log
