"""Chunked upload of tarvik.exe under Wine against the Nextcloud stand-in: a
backup with a Cyrillic name goes in chunks, a run that fails midway leaves
its chunks, and the next run sends only the rest; chunks go over several
connections at once."""
import hashlib
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from nextcloud_standin import NextcloudStandin, Rule  # noqa: E402
from sample_files import make_file  # noqa: E402

MIB = 1 << 20
SIZE = 12 * MIB + 5  # chunks of 5, 5 and 2 MiB + 5 bytes
USER, PASSWORD = "alice", "s3cret-Пароль"


def test_chunked_upload_fails_midway_and_is_continued(windows):
    backup = make_file(windows.work / "Резервные копии" / "база 2024.bak", SIZE, b"wine")
    with NextcloudStandin(user=USER, password=PASSWORD) as nc:
        args = ("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                "--nextcloud-url", nc.url, "--id", "c", "--chunk-size", "5",
                "--file", "Резервные копии/база 2024.bak", "--parallel", "1")
        nc.rules.append(Rule("PUT", r"/00002$", cut=MIB))
        run = windows.run(*args, "--retries", "0")
        assert run.returncode == 1, run.stdout
        assert len(nc.upload_folders()) == 1
        sent_before = nc.put_bytes

        run = windows.run(*args)
        assert run.returncode == 0, run.stdout + (run.error_log or "")
        assert ("Продолжаем прерванную загрузку: на сервере уже есть 1 из 3 частей, "
                f"{5 * MIB} из {SIZE} байт\n") in run.stdout
        assert nc.put_bytes - sent_before == SIZE - 5 * MIB
        [stored] = nc.files.glob("KTUL/Sync/c/*/DB_backups/база 2024_latest.bak")
        assert stored.read_bytes() == backup.read_bytes()
        move = nc.seen("MOVE")[-1]
        assert move.headers["OC-Checksum"] == \
            "SHA1:" + hashlib.sha1(backup.read_bytes()).hexdigest()
        assert nc.upload_folders() == []


def test_chunks_go_over_three_connections_at_once(windows):
    backup = make_file(windows.work / "Резервные копии" / "база 2024.bak", SIZE, b"wine3")
    with NextcloudStandin(user=USER, password=PASSWORD) as nc:
        nc.gather = 3
        run = windows.run("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                          "--nextcloud-url", nc.url, "--id", "c", "--chunk-size", "5",
                          "--file", "Резервные копии/база 2024.bak", "--parallel", "3")
        assert run.returncode == 0, run.stdout + (run.error_log or "")
        assert nc.max_chunks_in_flight == 3
        assert len({p.port for p in nc.seen("PUT")}) == 3
        [stored] = nc.files.glob("KTUL/Sync/c/*/DB_backups/база 2024_latest.bak")
        assert stored.read_bytes() == backup.read_bytes()
        [move] = nc.seen("MOVE")
        assert move.headers["OC-Checksum"] == \
            "SHA1:" + hashlib.sha1(backup.read_bytes()).hexdigest()
        assert nc.upload_folders() == []
