#!/usr/bin/env python3
"""The bytes tarvik reads from the local file when it resumes a chunked
upload whose first chunks the server kept: every byte should be read once
for hashing (the confirming of the kept chunks feeds the whole file's SHA-1)
and the rest once more for sending.

    bench/resume_reading.py [path/to/tarvik] [--mib 256] [--kept 40]
                            [--parallel 4]

A first run is killed while chunk --kept + 1 (of 5 MiB) goes out; the second
run resumes it. Prints what the second run read (rchar of /proc/<pid>/io:
every byte that read() gave it, the small answers of the server included)
and what it sent; what it read less what it sent is what it read for
hashing.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from fixtures import PROXY_VARIABLES, upload_args  # noqa: E402
from nextcloud_standin import NextcloudStandin, Rule  # noqa: E402

MIB = 1 << 20


def rchar_of(pid):
    for line in Path(f"/proc/{pid}/io").read_text().splitlines():
        if line.startswith("rchar:"):
            return int(line.split()[1])
    return 0


def run(tarvik, args, work, env):
    """Runs tarvik to its end; returns (exit status, the bytes it read)."""
    proc = subprocess.Popen([tarvik, *map(str, args)], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    last = 0
    while proc.poll() is None:
        try:
            last = rchar_of(proc.pid)
        except (FileNotFoundError, ProcessLookupError):
            break
        time.sleep(0.01)
    proc.wait()
    return proc.returncode, last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tarvik", nargs="?", default=str(ROOT / "build/src/app/tarvik"))
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--kept", type=int, default=40)
    parser.add_argument("--parallel", default="4")
    args = parser.parse_args()
    tarvik = os.path.abspath(args.tarvik)
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        env["XDG_STATE_HOME"] = str(work / "state")
        with open(work / "db.bak", "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(MIB))
        with NextcloudStandin(user="u", password="p") as nc:
            held = f"/{args.kept + 1:05d}$"
            nc.rules.append(Rule("PUT", held, hold=True))
            first = subprocess.Popen(
                [tarvik, *upload_args(nc.url, "--file", "db.bak", "--parallel", "1")],
                cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 600
            while not any(s.path.endswith(held[1:-1]) for s in nc.seen("PUT")):
                if time.monotonic() > deadline:
                    raise SystemExit("the held chunk never came")
                time.sleep(0.05)
            first.kill()
            first.wait()
            nc.release()
            sent = nc.put_bytes
            code, read = run(tarvik, upload_args(nc.url, "--file", "db.bak",
                                                 "--parallel", args.parallel), work, env)
            resent = nc.put_bytes - sent
    kept = args.kept * 5 * MIB
    size = args.mib * MIB
    print(f"file {size // MIB} MiB, kept {kept // MIB} MiB; second run: exit {code}, "
          f"read {read / MIB:.0f} MiB, sent {resent / MIB:.0f} MiB; read for hashing "
          f"{(read - resent) / MIB:.0f} MiB (the file once: {size // MIB} MiB)")


if __name__ == "__main__":
    main()
