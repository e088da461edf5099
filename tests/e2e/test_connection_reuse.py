"""Twenty backup folders sent in one run travel over one connection: the
real Apache WebDAV server logs, for each request, how many came before it on
the same connection (keepalive=0 opens a new one)."""
import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from webdav import WebDav  # noqa: E402

USER, PASSWORD = "alice", "reuse-pass-19"


def access_log(dav, puts: int) -> list:
    """The access log once it holds |puts| PUT lines: Apache writes a line
    only after its answer has gone out, so the last may still be on its way."""
    deadline = time.monotonic() + 10
    while True:
        log = (dav.root / "access.log").read_text().splitlines()
        if sum('"PUT ' in line for line in log) >= puts or time.monotonic() > deadline:
            return log
        time.sleep(0.05)


def test_twenty_folders_one_connection(tarvik):
    folders = []
    for i in range(20):
        folder = tarvik.cwd / "backups" / f"db{i:02}"
        folder.mkdir(parents=True)
        (folder / f"db{i:02}_2024.bak").write_bytes(bytes([i]) * (64 * 1024 + i))
        folders.append(f"backups/db{i:02}")
    with WebDav(user=USER, password=PASSWORD) as dav:
        run = tarvik("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                     "--nextcloud-url", dav.url, "--dir", ",".join(folders))
        log = access_log(dav, 20)
        remote = dav.data / "KTUL" / "Sync" / "tarvik" / socket.gethostname().upper() / \
            "DB_backups"
        sent = sorted(p.name for p in remote.iterdir())
    assert run.returncode == 0, run.stdout
    assert sent == [f"db{i:02}_latest.bak" for i in range(20)]
    assert sum('"PUT ' in line for line in log) == 20
    assert sum(line.endswith("keepalive=0") for line in log) == 1, log
