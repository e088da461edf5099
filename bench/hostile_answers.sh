#!/usr/bin/env bash
# Peak memory of a chunked upload against answers built to cost memory once
# read: capabilities of 8 MiB of "[", capabilities nested 8 MiB deep in
# {"a":, a PROPFIND answer (Depth 0, then Depth 1) of 8 MiB of <a>, one of
# 8 MiB of empty <d:response/>, and a 50 MB error page to the first chunk.
# A raw-socket server (tests/support/faulty_http.py) plays each; everything
# else is answered as a well-behaved server would. Prints the peak resident
# memory of each run (GNU time's "Maximum resident set size") and how the
# run ended.
#
#   bench/hostile_answers.sh [path/to/tarvik]   (default build/src/app/tarvik)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tarvik=$(realpath "${1:-build/src/app/tarvik}")
[ -x "$tarvik" ] || { echo "no tarvik at $tarvik: build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export XDG_STATE_HOME=$work/state TMPDIR=$work

python3 - "$root/tests/support" "$tarvik" "$work" <<'EOF'
import re
import subprocess
import sys

sys.path.insert(0, sys.argv[1])
from faulty_http import FaultyHttp  # noqa: E402

tarvik, work = sys.argv[2], sys.argv[3]
MIB = 1 << 20
CAP = 8 * MIB - 4096  # just within the client's cap on a kept body
MULTISTATUS = b'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">'


def capabilities(body):
    def answer(r):
        if r.method == "GET" and "capabilities" in r.path:
            r.reply(200, body, [("Content-Type", "application/json")])
            return True
        return None
    return answer


def propfind(depth, body):
    def answer(r):
        if r.method == "PROPFIND" and r.headers.get("Depth") == depth:
            r.read_body()
            r.reply(207, body, [("Content-Type", "application/xml")])
            return True
        return None
    return answer


def error_page(r):
    if r.method == "PUT" and r.path.endswith("/00001"):
        r.read_body()
        r.send_head(403, 50 * 1000 * 1000)
        r.close_connection = True
        try:
            for _ in range(50):
                r.wfile.write(b"x" * 1000 * 1000)
        except OSError:
            pass
        return True
    return None


CASES = {
    "capabilities of 8 MiB of [": capabilities(b"[" * CAP),
    'capabilities nested 8 MiB deep in {"a":': capabilities(b'{"a":' * (CAP // 5)),
    "PROPFIND Depth 0 of 8 MiB of <a>": propfind("0", MULTISTATUS + b"<a>" * (CAP // 3)),
    "PROPFIND Depth 1 of 8 MiB of <a>": propfind("1", MULTISTATUS + b"<a>" * (CAP // 3)),
    "PROPFIND Depth 1 of 8 MiB of <d:response/>":
        propfind("1", MULTISTATUS + b"<d:response/>" * (CAP // 13)),
    "a 50 MB 403 page to a chunk": error_page,
}


def well_behaved(r):
    r.read_body()
    if r.method in ("MKCOL", "PUT", "MOVE"):
        return r.reply(201)
    if r.method == "PROPFIND":
        return r.reply(404, b"Not Found")
    r.reply(404, b"Not Found")


with open(f"{work}/db.bak", "wb") as f:
    f.write(b"\1" * (17 * MIB))
for name, hostile in CASES.items():
    def behaviour(r, hostile=hostile):
        if hostile(r) is None:
            well_behaved(r)

    with FaultyHttp(behaviour) as server:
        run = subprocess.run(
            ["/usr/bin/time", "-f", "peak %M KiB", tarvik, "nextcloud", "upload",
             "--login", "u", "--password", "p", "--nextcloud-url", server.url, "--id", "c",
             "--file", "db.bak", "--chunk-size", "5", "--parallel", "4", "--retries", "0"],
            cwd=work, capture_output=True, text=True)
    peak = int(re.findall(r"peak (\d+) KiB", run.stderr)[-1]) // 1024
    last = (run.stdout.strip().splitlines() or ["(nothing)"])[-1]
    if len(last) > 90:
        last = "…" + last[-70:]
    print(f"{name:45} peak {peak:4} MiB  exit {run.returncode}  {last}")
EOF
