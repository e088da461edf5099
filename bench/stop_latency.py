#!/usr/bin/env python3
"""How long tarvik takes to end after SIGTERM where it used to keep going:

  assembly  while it waits for the server to assemble a chunked upload
            whose MOVE was answered 504 (the stand-in never assembles it);
  hashing   while it reads a file of --gib GiB (4) for its SHA-1 before
            sending it whole (a chunk size above the file's size).

    bench/stop_latency.py [path/to/tarvik] [--only assembly,hashing] [--gib 4]

Prints, for each, the seconds from the signal to the end of the process and
the process's CPU seconds meanwhile. tarvik is build/src/app/tarvik unless
named. The file to hash is sparse, so its reading costs the disk nothing.
"""
import argparse
import os
import resource
import signal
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


def stop_when(tarvik, args, work, ready, settle=1.0):
    """Runs tarvik, sends SIGTERM |settle| seconds after a line for which
    |ready| holds, and returns (seconds to exit, CPU seconds from the signal
    on, the last line)."""
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    env["XDG_STATE_HOME"] = str(work / "state")
    proc = subprocess.Popen([tarvik, *map(str, args)], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    lines, seen = [], threading.Event()

    def read():
        for line in proc.stdout:
            lines.append(line)
            if ready(line):
                seen.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    if not seen.wait(600):
        proc.kill()
        raise SystemExit("the moment to stop never came:\n" + "".join(lines))
    time.sleep(settle)
    before = cpu_of(proc.pid)
    sent = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    _, status, usage = os.wait4(proc.pid, 0)
    took = time.monotonic() - sent
    proc.returncode = os.waitstatus_to_exitcode(status)
    reader.join(10)
    cpu = usage.ru_utime + usage.ru_stime - before
    return took, cpu, lines[-1].strip() if lines else ""


def cpu_of(pid):
    """The CPU seconds process |pid| has used so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def assembly(tarvik, work, _):
    (work / "db.bak").write_bytes(os.urandom(12 * MIB))
    with NextcloudStandin(user="u", password="p") as nc:
        nc.rules.append(Rule("MOVE", r"/\.file$", appear_after=10 ** 9))
        took, cpu, last = stop_when(
            tarvik, upload_args(nc.url, "--file", "db.bak"), work,
            lambda line: line.startswith("Сборка файла не подтверждена"), settle=5)
    print(f"assembly wait: {took:.2f} s from SIGTERM to exit, {cpu:.2f} s of CPU\n"
          f"  {last}")


def hashing(tarvik, work, gib):
    big = work / "big.bak"
    with open(big, "wb") as f:
        f.truncate(gib << 30)
    with NextcloudStandin(user="u", password="p") as nc:
        took, cpu, last = stop_when(
            tarvik, upload_args(nc.url, "--file", "big.bak", chunk_size="5120"), work,
            lambda line: line.startswith("Создали папку: DB_backups"), settle=1)
    print(f"hashing of {gib} GiB: {took:.2f} s from SIGTERM to exit, {cpu:.2f} s of CPU\n"
          f"  {last}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tarvik", nargs="?", default=str(ROOT / "build/src/app/tarvik"))
    parser.add_argument("--only", default="assembly,hashing")
    parser.add_argument("--gib", type=int, default=4)
    args = parser.parse_args()
    parts = {"assembly": assembly, "hashing": hashing}
    for name in args.only.split(","):
        with tempfile.TemporaryDirectory() as work:
            parts[name](os.path.abspath(args.tarvik), Path(work), args.gib)


if __name__ == "__main__":
    main()
