"""Large files go to Nextcloud in chunks through its chunked upload API: the
chunks arrive whole and in order, a run that was killed or failed is
continued by the next one, transient answers are retried, what the server
assembled is checked, and a server without the API gets one PUT."""
import hashlib
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fixtures import signalled_run, stored, upload, upload_args, wait_for  # noqa: E402
from nextcloud_standin import NextcloudStandin, Rule  # noqa: E402
from sample_files import make_file  # noqa: E402
from webdav import WebDav  # noqa: E402

MIB = 1 << 20
SIZE = 17 * MIB + 3  # four chunks of 5 MiB: 5, 5, 5 and 2 MiB + 3 bytes


@pytest.fixture
def backup(tmp_path) -> Path:
    return make_file(tmp_path / "data" / "db.bak", SIZE, b"backup")


def test_chunked_upload_arrives_whole(tarvik, nc, backup):
    run = upload(tarvik, nc.url, "--file", backup)
    assert run.returncode == 0, run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    assert nc.put_bytes == SIZE
    assert nc.upload_folders() == []

    # Side by side (four at a time by default), in whatever order they end.
    puts = sorted(nc.seen("PUT"), key=lambda p: p.path)
    assert [p.path.rsplit("/", 1)[1] for p in puts] == ["00001", "00002", "00003", "00004"]
    host = stored(nc.files).parts[-3]
    destination = f"{nc.files_url}/KTUL/Sync/c/{host}/DB_backups/db_latest.bak"
    mkcol = [s for s in nc.seen("MKCOL") if "/uploads/" in s.path]
    assert len(mkcol) == 1 and mkcol[0].headers["Destination"] == destination
    for put in puts:
        assert put.headers["Destination"] == destination
        assert put.headers["OC-Total-Length"] == str(SIZE)
        assert "Transfer-Encoding" not in put.headers
    assert [int(p.headers["Content-Length"]) for p in puts] == [5 * MIB] * 3 + [2 * MIB + 3]
    move = nc.seen("MOVE")[0]
    assert move.path.endswith("/.file")
    assert move.headers["Destination"] == destination
    assert move.headers["X-OC-Mtime"] == str(int(backup.stat().st_mtime))
    assert move.headers["OC-Checksum"] == "SHA1:" + hashlib.sha1(backup.read_bytes()).hexdigest()
    assert int(stored(nc.files).stat().st_mtime) == int(backup.stat().st_mtime)

    lines = run.stdout.splitlines()
    assert "Загружаем частями по 5 МиБ, частей: 4" in lines
    assert lines[-3:-2] == [f"Файл {backup} загружен"]
    # One line for the whole file across its chunks.
    drawings = [d.rstrip() for d in run.stderr.split("\n") if d]
    assert drawings[0] == "Загрузка 0 B/17 MiB" and drawings[-1] == "Загрузка 17 MiB/17 MiB"
    assert run.stderr.endswith("\n\n") and run.stderr.count("\n\n") == 1


def test_killed_run_is_continued_from_another_folder(tarvik, nc, backup, tmp_path):
    """The first run is killed while its third chunk goes out; the next one,
    started from another working folder, sends only the third and fourth."""
    nc.rules.append(Rule("PUT", r"/00003$", hold=True))
    first = tmp_path / "first"
    first.mkdir()
    proc = subprocess.Popen([os.environ["TARVIK_BIN"],
                             *upload_args(nc.url, "--file", "../data/db.bak",
                                          "--parallel", "1")],
                            cwd=first,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: any(p.path.endswith("/00003") for p in nc.seen("PUT")))
        proc.send_signal(signal.SIGKILL)
    finally:
        proc.wait(timeout=30)
        nc.release()
    assert len(nc.upload_folders()) == 1
    sent_before = nc.put_bytes

    second = tmp_path / "second"
    second.mkdir()
    tarvik.cwd = second
    run = upload(tarvik, nc.url, "--file", "../data/db.bak", "--parallel", "1")
    assert run.returncode == 0, run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    assert ("Продолжаем прерванную загрузку: на сервере уже есть 2 из 4 частей, "
            f"{10 * MIB} из {SIZE} байт") in run.stdout.splitlines()
    assert nc.put_bytes - sent_before == SIZE - 10 * MIB
    assert [p.path[-5:] for p in nc.seen("PUT")][-2:] == ["00003", "00004"]
    assert nc.upload_folders() == []
    # The line starts from what the server already had.
    assert run.stderr.startswith("Загрузка 10 MiB/17 MiB\n")


def test_changed_file_starts_afresh_and_drops_the_stale_upload(tarvik, nc, backup):
    nc.rules.append(Rule("PUT", r"/00002$", cut=MIB))
    # One connection: no other chunk's bytes still arrive once the run ends.
    run = upload(tarvik, nc.url, "--file", backup, "--retries", "0", "--parallel", "1")
    assert run.returncode == 1
    stale = nc.upload_folders()
    assert len(stale) == 1

    make_file(backup, SIZE, b"the next night")
    os.utime(backup, (time.time() + 60, time.time() + 60))
    sent_before = nc.put_bytes
    run = upload(tarvik, nc.url, "--file", backup)
    assert run.returncode == 0, run.stdout
    assert f"Удаляем незавершённую загрузку прежней версии файла: {stale[0]}" in run.stdout
    assert "Продолжаем" not in run.stdout
    assert nc.put_bytes - sent_before == SIZE
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    assert nc.upload_folders() == []


def test_resume_sends_again_the_chunks_the_file_no_longer_holds(tarvik, nc, backup):
    """The file is rewritten in place between the runs, keeping its size and
    time: the chunk on the server that no longer matches it goes again, the
    one that still does is kept."""
    nc.rules.append(Rule("PUT", r"/00003$", cut=MIB))
    run = upload(tarvik, nc.url, "--file", backup, "--retries", "0", "--parallel", "1")
    assert run.returncode == 1
    times = (backup.stat().st_atime, backup.stat().st_mtime)
    with open(backup, "r+b") as f:
        f.write(b"changed in place")
    os.utime(backup, times)

    sent_before = nc.put_bytes
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", "1")
    assert run.returncode == 0, run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    lines = run.stdout.splitlines()
    assert ("Части на сервере, не подтверждённые журналом отправки или не совпадающие "
            "с файлом, отправим заново: 1") in lines
    assert ("Продолжаем прерванную загрузку: на сервере уже есть 1 из 4 частей, "
            f"{5 * MIB} из {SIZE} байт") in lines
    assert [p.path[-5:] for p in nc.seen("PUT")][-3:] == ["00001", "00003", "00004"]
    assert nc.put_bytes - sent_before == SIZE - 5 * MIB


# The same destination, however the second run spells the server's address.
@pytest.mark.parametrize("spelling", [lambda url: url, lambda url: url.upper() + "//"],
                         ids=["as-the-first", "upper-case-trailing-slashes"])
def test_a_second_run_to_the_same_destination_is_refused_at_once(tarvik, nc, backup, tmp_path,
                                                                 spelling):
    nc.rules.append(Rule("PUT", r"/00002$", hold=True))
    first = tmp_path / "first"
    first.mkdir()
    proc = subprocess.Popen([os.environ["TARVIK_BIN"], *upload_args(nc.url, "--file", backup)],
                            cwd=first,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: any(p.path.endswith("/00002") for p in nc.seen("PUT")))
        run = upload(tarvik, spelling(nc.url), "--file", backup)
    finally:
        nc.release()
        proc.wait(timeout=60)
    assert run.returncode == 1
    refused = (f"Файл {backup} не отправлен: другой запуск tarvik на этом компьютере уже "
               "отправляет файл по адресу ")
    assert refused in run.stdout
    assert run.stdout.endswith(
        f"{refused}{spelling(nc.url)}/remote.php/dav/files/u/KTUL/Sync/c/"
        f"{stored_host(nc)}/DB_backups/db_latest.bak\n")


def test_anything_but_a_file_at_the_locks_name_leaves_the_upload_unlocked(tarvik, nc, backup):
    """Every local user may plant something at the lock's name in the
    temporary folder: the upload neither waits on it nor fails."""
    host = __import__("socket").gethostname().upper()
    destination = f"{nc.url}/remote.php/dav/files/u/KTUL/Sync/c/{host}/DB_backups/db_latest.bak"
    key = hashlib.sha1(destination.encode()).hexdigest()[:16]
    lock = Path(os.environ["TMPDIR"]) / f"tarvik-{key}.lock"
    os.mkfifo(lock)
    try:
        run = upload(tarvik, nc.url, "--file", backup)
    finally:
        lock.unlink()
    assert run.returncode == 0, run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    assert (f"Не удалось взять блокировку отправки (open {lock}: not a regular file), "
            "отправляем без неё\n") in run.stdout


def stored_host(nc: NextcloudStandin) -> str:
    return next(nc.files.glob("KTUL/Sync/c/*")).name


def test_transient_answer_on_a_chunk_is_retried(tarvik, nc, backup):
    nc.rules.append(Rule("PUT", r"/00002$", status=503, retry_after="1"))
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", "1")
    assert run.returncode == 0, run.stdout
    assert "Временная ошибка: сервер ответил кодом 503. Повтор 1 из 3 через 1 с" in run.stdout
    assert [p.path[-5:] for p in nc.seen("PUT")] == ["00001", "00002", "00002", "00003", "00004"]
    assert stored(nc.files).read_bytes() == backup.read_bytes()


@pytest.mark.parametrize("rule, message", [
    (Rule("PUT", r"/00002$", status=507, times=None),
     f"нужно {SIZE} байт, сервер ответил, что места нет (код 507)\n"),
    (Rule("PUT", r"/00002$", status=503, times=None), "Ответ сервера:\nfault 503\n\n"),
    (Rule("MOVE", r"/\.file$", status=403), "Ответ сервера:\nfault 403\n\n"),
], ids=["507-final", "503-spent", "403-on-move"])
def test_refused_chunked_upload_fails_with_the_answer(tarvik, nc, backup, rule, message):
    nc.rules.append(rule)
    run = upload(tarvik, nc.url, "--file", backup, "--retries", "1")
    assert run.returncode == 1
    assert run.stdout.endswith(message)
    assert run.error_log.startswith("[Nextcloud][Ошибка]")
    assert "Загрузка завершена" not in run.stdout


def test_size_mismatch_after_assembly_fails(tarvik, nc, backup):
    nc.rules.append(Rule("MOVE", r"/\.file$", size_change=1))
    run = upload(tarvik, nc.url, "--file", backup)
    assert run.returncode == 1
    assert run.stdout.endswith(
        "Размер файла на сервере не совпадает с отправленным: "
        f"{nc.url}/remote.php/dav/files/u/KTUL/Sync/c/{stored(nc.files).parts[-3]}/DB_backups/"
        f"db_latest.bak на сервере {SIZE + 1} байт, отправлено {SIZE} байт\n")


def test_gateway_timeout_on_assembly_then_the_file_appears(tarvik, nc, backup):
    nc.rules.append(Rule("MOVE", r"/\.file$", appear_after=2))
    run = upload(tarvik, nc.url, "--file", backup)
    assert run.returncode == 0, run.stdout
    assert ("Сборка файла не подтверждена (сервер ответил кодом 504), "
            "ждём файл на сервере до 10 минут") in run.stdout
    assert "Файл собран на сервере" in run.stdout
    assert len(nc.seen("MOVE")) == 1
    assert stored(nc.files).read_bytes() == backup.read_bytes()


@pytest.mark.parametrize("extra", [("--chunk-size", "0"), ("--chunk-size", "20")],
                         ids=["chunking-off", "file-below-chunk-size"])
def test_single_put_when_chunking_is_off_or_the_file_is_small(tarvik, nc, backup, extra):
    run = upload(tarvik, nc.url, "--file", backup, *extra, chunk_size=None)
    assert run.returncode == 0, run.stdout
    assert [p.path.rsplit("/", 1)[1] for p in nc.seen("PUT")] == ["db_latest.bak"]
    assert not [s for s in nc.requests if "/uploads/" in s.path]
    assert "част" not in run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()


def test_plain_webdav_server_gets_a_single_put(tarvik, backup):
    with WebDav(user="u", password="p") as dav:
        run = upload(tarvik, dav.url, "--file", backup)
        assert run.returncode == 0, run.stdout
        found = list(dav.data.glob("KTUL/Sync/c/*/DB_backups/db_latest.bak"))
        assert found and found[0].read_bytes() == backup.read_bytes()
    notes = [line for line in run.stdout.splitlines() if "частями" in line]
    assert len(notes) == 1 and notes[0].startswith(
        "Сервер не поддерживает загрузку частями (код ответа ")
    assert notes[0].endswith(" на создание папки загрузки), отправляем файл одним запросом")


@pytest.mark.parametrize("value", ["1", "4", "-1", "5121"])
def test_chunk_size_out_of_bounds_is_refused(tarvik, nc, backup, value):
    run = upload(tarvik, nc.url, "--file", backup, chunk_size=value)
    assert run.returncode == 1
    assert run.stdout.endswith(
        f"Неверный размер части --chunk-size: {value} МиБ. Допустимы 0 (загружать файл "
        "одним запросом) или от 5 до 5120 МиБ: сервер не принимает части меньше 5 МиБ и "
        "больше 5 ГиБ\n")
    assert nc.requests == []


@pytest.mark.parametrize("flag, value, message", [
    ("--limit-rate", "10MB", 'Неверное ограничение скорости "10MB": ожидается целое число байт '
                             "в секунду больше нуля, можно с суффиксом K, M или G, например 10M\n"),
    ("--retries", "-1", "Неверное число повторов (--retries, nextcloud.retries) -1: укажите 0 "
                        "или больше; 0 - не повторять запросы\n"),
])
def test_transfer_settings_are_checked_before_anything_is_sent(tarvik, nc, backup, flag, value,
                                                               message):
    run = upload(tarvik, nc.url, "--file", backup, flag, value)
    assert run.returncode == 1
    assert run.stdout.endswith(message)
    assert nc.requests == []


def test_upload_line_stands_when_the_server_refuses_before_the_body(tarvik, nc, tmp_path):
    small = make_file(tmp_path / "data" / "db.bak", 4 * MIB)
    nc.rules.append(Rule("PUT", r"db_latest\.bak$", status=507, before_body=True))
    run = upload(tarvik, nc.url, "--file", small)
    assert run.returncode == 1
    assert run.stdout.endswith(f"Недостаточно места на сервере для файла {small}: нужно "
                               f"{4 * MIB} байт, сервер ответил, что места нет (код 507)\n")
    assert nc.put_bytes == 0
    assert run.stderr == "Загрузка 0 B/4.0 MiB\n\n"


def test_a_stop_ends_the_wait_for_the_assembly(nc, backup):
    """SIGTERM while the server may still be assembling (its proxy answered
    504): the wait ends at once, with what was sent kept."""
    nc.rules.append(Rule("MOVE", r"/\.file$", appear_after=10000))
    code, out = signalled_run(
        upload_args(nc.url, "--file", backup), backup.parent,
        lambda lines: any(s.startswith("Сборка файла не подтверждена") for s in lines))
    assert code == 1
    assert out.endswith("Загрузка прервана (SIGTERM); отправленные части останутся на "
                        "сервере для следующего запуска\n"), out
    assert len(nc.seen("MOVE")) == 1


def test_a_503_to_the_move_is_sent_again_after_the_pause_it_asks_for(tarvik, nc, backup):
    """A 503 says the MOVE was not done: no wait for an assembly."""
    nc.rules.append(Rule("MOVE", r"/\.file$", status=503, retry_after="1"))
    run = upload(tarvik, nc.url, "--file", backup)
    assert run.returncode == 0, run.stdout
    assert "Временная ошибка: сервер ответил кодом 503. Повтор 1 из 3 через 1 с" in run.stdout
    assert "Сборка файла не подтверждена" not in run.stdout
    assert len(nc.seen("MOVE")) == 2
    assert stored(nc.files).read_bytes() == backup.read_bytes()


def test_an_older_file_of_the_same_size_and_time_is_no_proof(tarvik, nc, backup):
    """The MOVE's answer is lost, the upload folder goes, and the
    destination holds an older file of the same size and time without a
    checksum: the file did not arrive."""
    older = nc.files / "KTUL" / "Sync" / "c" / os.uname().nodename.upper() / "DB_backups"
    older.mkdir(parents=True)
    (older / "db_latest.bak").write_bytes(b"o" * SIZE)
    os.utime(older / "db_latest.bak", (backup.stat().st_mtime,) * 2)
    nc.rules.append(Rule("MOVE", r"/\.file$", status=504, lose_folder=True))
    run = upload(tarvik, nc.url, "--file", backup, "--force")
    assert run.returncode == 1, run.stdout
    assert "Сервер не собрал файл из частей: папки загрузки больше нет" in run.stdout
    assert "Загрузка завершена" not in run.stdout


def test_capabilities_that_never_come_delay_nothing_but_their_short_wait(tarvik, nc, backup):
    """An optional question: one try with a short limit, then the settings
    as they are."""
    nc.rules.append(Rule("GET", r"/ocs/v1\.php/cloud/capabilities", hold=True))
    try:
        run = upload(tarvik, nc.url, "--file", backup, "--parallel", "2")
    finally:
        nc.release()
    assert run.returncode == 0, run.stdout
    assert len([s for s in nc.seen("GET") if "/ocs/" in s.path]) == 1
    assert stored(nc.files).read_bytes() == backup.read_bytes()
