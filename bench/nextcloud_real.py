#!/usr/bin/env python3
"""Figures of tarvik against a Nextcloud that answers as the real server
does (the stand-in of the tests, tests/support/nextcloud_standin.py):

  a  the requests of an upload in chunks for an account whose login
     ("ivan") is not its ID ("ivan petrov@corp");
  b  the failed logins of an upload of 12 files with a wrong password, with
     the server's brute-force delays (times --throttle-scale);
  c  the bytes fetched again when a download of 64 MiB is cut at half by a
     server that, as Nextcloud, sends no Accept-Ranges;
  d  a maintenance window of --minutes minutes (3) that begins in the middle
     of an upload in chunks.

    bench/nextcloud_real.py [path/to/tarvik] [--only a,b,c,d] [--minutes 3]
                            [--throttle-scale 1]

tarvik is build/src/app/tarvik unless named. Each part prints tarvik's exit
status and what the server saw.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from fixtures import PROXY_VARIABLES, upload_args  # noqa: E402
from nextcloud_standin import NextcloudStandin, Rule  # noqa: E402

MIB = 1 << 20


class Runner:
    """Runs tarvik in a fresh folder, with its own state folder and no
    proxy of the machine."""

    def __init__(self, tarvik: str, work: Path):
        self.tarvik = tarvik
        self.work = work
        self.env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        self.env["XDG_STATE_HOME"] = str(work / "state")

    def __call__(self, *args) -> subprocess.CompletedProcess:
        began = time.monotonic()
        done = subprocess.run([self.tarvik, *map(str, args)], cwd=self.work, env=self.env,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        done.seconds = time.monotonic() - began
        print(f"tarvik {' '.join(map(str, args[:2]))}: exit status {done.returncode} after "
              f"{done.seconds:.1f} s")
        return done

    def file(self, name: str, size: int) -> Path:
        path = self.work / name
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "wb") as f:
            for _ in range(size // MIB):
                f.write(os.urandom(MIB))
            f.write(os.urandom(size % MIB))
        return path


def last_lines(done, n=3) -> str:
    return "\n".join("    " + line for line in done.stdout.splitlines()[-n:])


def login_is_not_the_id(run: Runner, _):
    print("\na) an account whose login is not its ID, a file of 12 MiB in chunks of 5 MiB")
    run.file("a/db.bak", 12 * MIB)
    with NextcloudStandin(user="ivan", password="p", user_id="ivan petrov@corp") as nc:
        done = run(*upload_args(nc.url, "--file", "a/db.bak", login="ivan"))
        print(last_lines(done))
        print(f"  requests: {len(nc.requests)}")
        for s in nc.requests:
            print(f"    {s.method} {s.target} -> {s.status}")
        print(f"  stored: {[str(p.relative_to(nc.files)) for p in nc.files.rglob('*.bak')]}")


def wrong_password(run: Runner, args):
    print("\nb) 12 files with a wrong password")
    folders = []
    for i in range(12):
        run.file(f"b/db{i:02}/db{i:02}.bak", 4096)
        folders.append(f"b/db{i:02}")
    with NextcloudStandin(user="u", password="p", throttle_scale=args.throttle_scale) as nc:
        done = run(*upload_args(nc.url, "--dir", ",".join(folders), password="wrong"))
        print(last_lines(done))
        statuses = [s.status for s in nc.requests]
        print(f"  failed logins: {nc.failed_logins}; requests: {len(statuses)} "
              f"(401: {statuses.count(401)}, 429: {statuses.count(429)})")
        print(f"  a later sign-in with the right password from this address: "
              f"{'429, locked out' if nc.throttle.locked_out('127.0.0.1') else 'allowed'}")


def download_cut_at_half(run: Runner, _):
    print("\nc) a download of 64 MiB cut at half, no Accept-Ranges")
    size = 64 * MIB
    with NextcloudStandin(user="u", password="p") as nc:
        (nc.files / "db.bak").write_bytes(os.urandom(size))
        nc.rules.append(Rule("GET", r"db\.bak$", cut_answer=size // 2))
        (run.work / "in").mkdir(exist_ok=True)
        done = run("nextcloud", "download", "--login", "u", "--password", "p",
                   "--url", f"{nc.url}/remote.php/webdav/db.bak", "--dest", "in")
        print(last_lines(done, 2))
        for s in nc.seen("GET"):
            print(f"    GET Range: {s.headers.get('Range', '-')} If-Range: "
                  f"{s.headers.get('If-Range', '-')} -> {s.status}, {s.sent} bytes")
        print(f"  bytes fetched again after the cut: {nc.get_bytes - size // 2} "
              f"(the file: {size}, the rest: {size - size // 2})")


def maintenance_window(run: Runner, args):
    print(f"\nd) a maintenance window of {args.minutes} minutes from the third of 6 chunks")
    backup = run.file("d/db.bak", 6 * 5 * MIB)
    with NextcloudStandin(user="u", password="p", timeout=args.minutes * 60 + 3600) as nc:
        nc.rules.append(Rule("PUT", r"/00003$", call=lambda _: nc.maintenance_for(
            seconds=args.minutes * 60)))
        done = run(*upload_args(nc.url, "--file", "d/db.bak", "--parallel", "1"))
        for line in done.stdout.splitlines():
            if "обслуживан" in line or "503" in line:
                print("    " + line)
        print(last_lines(done, 2))
        waited = [s for s in nc.requests if s.status == 503]
        print(f"  requests answered 503: {len(waited)}")
        arrived = [p for p in nc.files.rglob("db_latest.bak")]
        whole = bool(arrived) and arrived[0].read_bytes() == backup.read_bytes()
        print(f"  the file arrived whole: {'yes' if whole else 'no'}")


PARTS = {"a": login_is_not_the_id, "b": wrong_password, "c": download_cut_at_half,
         "d": maintenance_window}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("tarvik", nargs="?", default=str(ROOT / "build/src/app/tarvik"))
    parser.add_argument("--only", default="a,b,c,d", help="the parts to run: a,b,c,d")
    parser.add_argument("--minutes", type=float, default=3,
                        help="the maintenance window of part d")
    parser.add_argument("--throttle-scale", type=float, default=1.0,
                        help="the brute-force delays of part b, times this")
    args = parser.parse_args()
    tarvik = os.path.realpath(args.tarvik)
    if not os.access(tarvik, os.X_OK):
        print(f"no tarvik at {tarvik}: build it first", file=sys.stderr)
        return 1
    for part in args.only.split(","):
        with tempfile.TemporaryDirectory(prefix="tarvik-nextcloud-real-") as work:
            PARTS[part](Runner(tarvik, Path(work)), args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
