"""The nightly upload: a backup the server already holds unchanged is not
sent again, a folder whose newest backup is too old fails the night after
the fresh ones arrived, and a table of what happened ends the run."""
import hashlib
import os
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fixtures import stored, upload  # noqa: E402
from nextcloud_standin import Rule  # noqa: E402
from sample_files import make_file  # noqa: E402
from webdav import WebDav  # noqa: E402

MIB = 1 << 20
SMALL = 3 * MIB + 1  # one PUT
LARGE = 12 * MIB + 7  # chunks of 5 MiB
HOUR = 3600
DAY = 24 * HOUR


def backups(root: Path) -> dict:
    """Two backup folders as a 1C server's job leaves them: a small and a
    large newest file, written an hour ago, and an older one beside each."""
    made = {}
    for name, size in (("db1", SMALL), ("db2", LARGE)):
        old = make_file(root / name / f"{name}_old.bak", 1000, b"old")
        os.utime(old, (time.time() - 2 * DAY,) * 2)
        newest = make_file(root / name / f"{name}_new.bak", size, name.encode())
        os.utime(newest, (time.time() - HOUR,) * 2)
        made[name] = newest
    return made


def summary(stdout: str) -> list:
    """The rows of the summary table (its heading and totals left out)."""
    lines = stdout.splitlines()
    start = lines.index("Итоги загрузки:")
    end = next(i for i in range(start, len(lines)) if lines[i].startswith("Всего: "))
    return lines[start + 2:end]


def row(path, size, outcome) -> str:
    """A row's pattern: the file, its size, what happened, time and speed."""
    return rf"{re.escape(str(path))}\s+{re.escape(size)}\s+{outcome}\s+\d+:\d\d:\d\d\s+(-|[\d.]+ \S+/с)"


def test_second_night_over_unchanged_backups_sends_no_body_byte(tarvik, nc):
    made = backups(tarvik.cwd / "backups")
    first = upload(tarvik, nc.url, "--dir", "backups/db1,backups/db2")
    assert first.returncode == 0, first.stdout
    assert nc.put_bytes == SMALL + LARGE
    # The one PUT keeps the local time on the server, as the chunked MOVE does.
    put = next(p for p in nc.seen("PUT") if p.path.endswith("/db1_latest.bak"))
    assert put.headers["X-OC-Mtime"] == str(int(made["db1"].stat().st_mtime))
    assert int(stored(nc.files, "db1_latest.bak").stat().st_mtime) == \
        int(made["db1"].stat().st_mtime)
    assert "Итоги загрузки:" in first.stdout  # two files

    before = len(nc.requests)
    second = upload(tarvik, nc.url, "--dir", "backups/db1,backups/db2")
    assert second.returncode == 0, second.stdout
    night = nc.requests[before:]
    print(f"second night: {nc.put_bytes - SMALL - LARGE} body bytes received by PUT, "
          f"{len(night)} requests: " + ", ".join(sorted({s.method for s in night})))
    assert nc.put_bytes == SMALL + LARGE
    assert not [s for s in night if s.method in ("PUT", "MOVE")]
    for name, path in made.items():
        assert (f"Файл {path.relative_to(tarvik.cwd)} не изменился и уже есть на сервере, "
                "пропускаем") in second.stdout
    rows = summary(second.stdout)
    assert re.fullmatch(row("backups/db1/db1_new.bak", "3.0 MiB", "не изменился, пропущен"),
                        rows[0]), rows
    assert re.fullmatch(row("backups/db2/db2_new.bak", "12 MiB", "не изменился, пропущен"),
                        rows[1]), rows
    assert second.stdout.endswith("; пропущено без изменений 2\nЗагрузка завершена\n")
    assert "Итоги загрузки:" in second.output_log


def test_changed_byte_is_sent_and_force_sends_regardless(tarvik, nc):
    made = backups(tarvik.cwd / "backups")
    dirs = ("--dir", "backups/db1,backups/db2")
    assert upload(tarvik, nc.url, *dirs).returncode == 0

    # One byte changed in each. The small file has no checksum on the server:
    # its new time tells. The large one keeps its size and time, and its SHA1
    # tells.
    for name, path in made.items():
        times = path.stat()
        with open(path, "r+b") as f:
            f.seek(1000)
            byte = f.read(1)
            f.seek(1000)
            f.write(bytes([byte[0] ^ 0xFF]))
        if name == "db1":
            os.utime(path, (times.st_atime + 60, times.st_mtime + 60))
        else:
            os.utime(path, (times.st_atime, times.st_mtime))
    sent = nc.put_bytes
    run = upload(tarvik, nc.url, *dirs)
    assert run.returncode == 0, run.stdout
    assert nc.put_bytes - sent == SMALL + LARGE
    assert "не изменился" not in run.stdout
    large = made["db2"].read_bytes()
    assert stored(nc.files, "db2_latest.bak").read_bytes() == large
    assert stored(nc.files, "db1_latest.bak").read_bytes() == made["db1"].read_bytes()
    # The SHA1 read for the comparison goes with the upload.
    assert nc.seen("MOVE")[-1].headers["OC-Checksum"] == \
        "SHA1:" + hashlib.sha1(large).hexdigest()

    sent = nc.put_bytes
    before = len(nc.requests)
    run = upload(tarvik, nc.url, *dirs, "--force")
    assert run.returncode == 0, run.stdout
    assert nc.put_bytes - sent == SMALL + LARGE
    # Nothing asked of the destinations before their upload.
    destinations = [s for s in nc.requests[before:]
                    if s.method == "PROPFIND" and s.path.endswith("_latest.bak")]
    assert all(s.headers.get("Depth") == "0" for s in destinations)
    # The size checks after each upload, and the large file's destination
    # as it was before its assembly.
    assert len(destinations) == 3


def test_stale_folder_fails_the_night_after_the_fresh_ones_arrived(tarvik, nc):
    made = backups(tarvik.cwd / "backups")
    stale = make_file(tarvik.cwd / "backups" / "db3" / "db3_new.bak", 2048, b"3")
    os.utime(stale, (time.time() - 3 * DAY - 30,) * 2)
    (tarvik.cwd / "backups" / "db4").mkdir()
    run = upload(tarvik, nc.url, "--dir", "backups/db1,backups/db3,backups/db4,backups/db2",
                 "--max-age", "26h")
    assert run.returncode == 1
    # The fresh ones arrived; the stale one was not sent.
    assert stored(nc.files, "db1_latest.bak").read_bytes() == made["db1"].read_bytes()
    assert stored(nc.files, "db2_latest.bak").read_bytes() == made["db2"].read_bytes()
    assert not list(nc.files.glob("KTUL/Sync/c/*/DB_backups/db3_latest.bak"))
    assert "Загрузка завершена" not in run.stdout
    error = ("Резервные копии не обновляются: самый актуальный файл старше 26h\n"
             r"Папка backups/db3: файл backups/db3/db3_new\.bak, возраст 3 д( \d+ мин)?\n"
             "Папка backups/db4: нет ни одного файла\n")
    assert re.search(error + r"\Z", run.stdout), run.stdout
    assert run.error_log.startswith("[Nextcloud][Ошибка]")
    assert re.search(error, run.error_log)
    rows = summary(run.stdout)
    assert [r.split()[0] for r in rows] == ["backups/db1/db1_new.bak", "backups/db3/db3_new.bak",
                                            "backups/db4", "backups/db2/db2_new.bak"]
    assert re.search(r"устарел \(возраст 3 д( \d+ мин)?\), не отправлен", rows[1])
    assert "устарел: в папке нет файлов" in rows[2]
    # Stale folders are named as they are found, before anything is sent.
    assert run.stdout.index("Файл старше 26h (возраст 3 д") < run.stdout.index("Создали папку")


def test_fresh_backups_pass_the_age_check(tarvik, nc):
    backups(tarvik.cwd / "backups")
    run = upload(tarvik, nc.url, "--dir", "backups/db1,backups/db2", "--max-age", "1d")
    assert run.returncode == 0, run.stdout
    assert "устарел" not in run.stdout and "не обновляются" not in run.stdout


def test_malformed_age_is_refused_before_anything_is_sent(tarvik, nc):
    backups(tarvik.cwd / "backups")
    run = upload(tarvik, nc.url, "--dir", "backups/db1", "--max-age", "3 days")
    assert run.returncode == 1
    assert run.stdout.endswith(
        'Неверный допустимый возраст копий --max-age (nextcloud.upload.maxAge) "3 days": '
        "укажите целое число больше нуля с единицей m (минуты), h (часы) или d (сутки), "
        "например 26h, 3d или 1d12h; пусто - не проверять\n")
    assert nc.requests == []


def test_summary_rows_for_sent_resumed_and_skipped_files(tarvik, nc):
    data = tarvik.cwd / "data"
    same = make_file(data / "same.bak", 4096, b"same")
    new = make_file(data / "new.bak", SMALL, b"new")
    cut = make_file(data / "cut.bak", LARGE, b"cut")
    assert upload(tarvik, nc.url, "--file", "data/same.bak").returncode == 0
    nc.rules.append(Rule("PUT", r"/00002$", cut=MIB))
    # One chunk at a time, so that the first is on the server when the second is cut.
    assert upload(tarvik, nc.url, "--file", "data/cut.bak", "--retries", "0",
                  "--parallel", "1").returncode == 1

    run = upload(tarvik, nc.url, "--file", "data/same.bak,data/new.bak,data/cut.bak")
    assert run.returncode == 0, run.stdout
    rows = summary(run.stdout)
    assert len(rows) == 3, rows
    assert re.fullmatch(row("data/same.bak", "4.0 KiB", "не изменился, пропущен"), rows[0])
    assert re.fullmatch(row("data/new.bak", "3.0 MiB", "отправлен"), rows[1])
    assert re.fullmatch(row("data/cut.bak", "12 MiB",
                            "докачан, на сервере уже было 5.0 MiB"), rows[2])
    totals = run.stdout.splitlines()[-2]
    assert totals.startswith("Всего: файлов 3, время ")
    assert totals.endswith("; докачано 1; пропущено без изменений 1")
    for path in (same, new, cut):
        assert stored(nc.files, path.stem + "_latest.bak").read_bytes() == path.read_bytes()


def test_a_retry_brings_the_summary_to_a_single_file(tarvik, nc):
    make_file(tarvik.cwd / "db.bak", 4096)
    nc.rules.append(Rule("PUT", r"db_latest\.bak$", status=503))
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 0, run.stdout
    assert re.fullmatch(row("db.bak", "4.0 KiB", "отправлен, повторов: 1"),
                        summary(run.stdout)[0])


def test_one_file_simply_sent_ends_with_the_usual_lines(tarvik, nc):
    local = make_file(tarvik.cwd / "db.bak", 4096)
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 0, run.stdout
    folder = f"KTUL/Sync/c/{stored(nc.files, 'db_latest.bak').parts[-3]}/DB_backups"
    assert run.stdout.endswith("Используем файл: db.bak\n"
                               f"Загрузка по URL: {nc.files_url}/{folder}/db_latest.bak\n"
                               "Файл db.bak загружен\n"
                               f"Ссылка на файл: {nc.url}/remote.php/webdav/{folder}/"
                               "db_latest.bak\n"
                               "Загрузка завершена\n")
    assert stored(nc.files, "db_latest.bak").read_bytes() == local.read_bytes()


def test_server_that_refuses_propfind_gets_the_file(tarvik, nc):
    make_file(tarvik.cwd / "db.bak", 4096)
    assert upload(tarvik, nc.url, "--file", "db.bak").returncode == 0
    nc.rules.append(Rule("PROPFIND", r"db_latest\.bak$", status=405, times=None))
    sent = nc.put_bytes
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 0, run.stdout
    assert nc.put_bytes - sent == 4096


def test_apache_keeps_no_time_so_the_file_is_sent_again(tarvik):
    local = make_file(tarvik.cwd / "db.bak", SMALL)
    os.utime(local, (time.time() - HOUR,) * 2)
    with WebDav(user="u", password="p") as dav:
        for night in (1, 2):
            run = upload(tarvik, dav.url, "--file", "db.bak")
            assert run.returncode == 0, run.stdout
            assert "не изменился" not in run.stdout
            assert "Итоги загрузки:" not in run.stdout
            assert run.stdout.endswith("Загрузка завершена\n")
        log = (dav.root / "access.log").read_text().splitlines()
        puts = [line for line in log if '"PUT ' in line and "db_latest.bak" in line]
        assert len(puts) == 2, log
        # Asked first: nothing there on the first night, a file of another
        # time on the second.
        asks = [line for line in log if '"PROPFIND ' in line and "db_latest.bak" in line]
        assert [a.split('" ')[1].split()[0] for a in asks][:1] == ["404"]
        remote = stored(dav.data, "db_latest.bak")
        assert remote.read_bytes() == local.read_bytes()
        assert int(remote.stat().st_mtime) != int(local.stat().st_mtime)
