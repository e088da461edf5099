"""An unlucky Nextcloud: a gateway that gives up on the assembly while the
server loses the chunks, a MOVE whose answer is lost, an upload folder that
expires mid-run or is left by last night, a quota too small, sizes that are
no sizes, a file rewritten while it goes, a run stopped by SIGTERM, and a
night in which one of several files fails. Each ends as an administrator
who reads the log the next morning would expect: nothing false reported,
nothing kept that differs from the local file, the other files sent."""
import hashlib
import os
import re
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fixtures import signalled_run, stored, upload, upload_args  # noqa: E402
from nextcloud_standin import Rule  # noqa: E402
from sample_files import make_file  # noqa: E402

MIB = 1 << 20
SIZE = 17 * MIB + 3  # four chunks of 5 MiB
SMALL = 3 * MIB + 1  # one PUT
DAY = 24 * 3600


def chunk_puts(nc) -> list:
    return [p.path.rsplit("/", 1)[1] for p in nc.seen("PUT") if "/uploads/" in p.path]


# --- the assembly ---------------------------------------------------------------

def test_older_file_of_the_same_size_is_not_taken_for_the_assembled_one(tarvik, nc):
    """The MOVE is answered 504 while the server drops the chunks without
    assembling them; the destination holds last week's file of the same
    size, without a SHA1. The run fails at once instead of reporting it."""
    backup = make_file(tarvik.cwd / "db.bak", SIZE, b"last week")
    assert upload(tarvik, nc.url, "--file", "db.bak").returncode == 0
    for meta in nc.meta.iterdir():
        meta.unlink()
    os.utime(stored(nc.files), (time.time() - 7 * DAY,) * 2)
    make_file(backup, SIZE, b"tonight")

    nc.rules.append(Rule("MOVE", r"/\.file$", lose_folder=True, status=504))
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 1
    assert run.stdout.endswith(
        "Сервер не собрал файл из частей: папки загрузки больше нет, а на месте файла "
        f"{nc.files_url}/KTUL/Sync/c/{stored(nc.files).parts[-3]}/DB_backups/db_latest.bak "
        "другой файл или ничего (сервер ответил кодом 504)\n")
    assert len(nc.seen("MOVE")) == 2  # one each night
    assert hashlib.sha1(stored(nc.files).read_bytes()).digest() != \
        hashlib.sha1(backup.read_bytes()).digest()


def test_move_whose_answer_is_lost_is_settled_by_the_check_not_sent_again(tarvik, nc):
    backup = make_file(tarvik.cwd / "db.bak", SIZE)
    nc.rules.append(Rule("MOVE", r"/\.file$", lose_answer=True))
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 0, run.stdout
    assert "Файл собран на сервере" in run.stdout
    assert len(nc.seen("MOVE")) == 1
    assert stored(nc.files).read_bytes() == backup.read_bytes()


# --- upload folders -------------------------------------------------------------

def test_upload_folder_lost_mid_run_starts_one_fresh_session(tarvik, nc):
    backup = make_file(tarvik.cwd / "db.bak", SIZE)
    nc.rules.append(Rule("PUT", r"/00003$", lose_folder=True))
    run = upload(tarvik, nc.url, "--file", "db.bak", "--parallel", "1")
    assert run.returncode == 0, run.stdout
    assert "Папка загрузки пропала с сервера, начинаем загрузку частями заново" in run.stdout
    assert chunk_puts(nc) == ["00001", "00002", "00003", "00001", "00002", "00003", "00004"]
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    assert nc.upload_folders() == []


def test_last_nights_session_of_the_destination_is_deleted(tarvik, nc):
    """Last night's file lay elsewhere; its unfinished session names the
    same destination, and goes when tonight's session starts."""
    make_file(tarvik.cwd / "n1" / "db.bak", SIZE, b"last night")
    nc.rules.append(Rule("PUT", r"/00002$", cut=MIB))
    assert upload(tarvik, nc.url, "--file", "n1/db.bak", "--retries", "0").returncode == 1
    left = nc.upload_folders()
    assert len(left) == 1

    tonight = make_file(tarvik.cwd / "n2" / "db.bak", SIZE + 5, b"tonight")
    run = upload(tarvik, nc.url, "--file", "n2/db.bak")
    assert run.returncode == 0, run.stdout
    assert f"Удаляем незавершённую загрузку прежней версии файла: {left[0]}" in run.stdout
    assert nc.upload_folders() == []
    assert stored(nc.files).read_bytes() == tonight.read_bytes()


GIB = 1 << 30
# What another local account, or an accident, may leave at the journal's
# name: a FIFO that would hold an opening for ever, a folder, links that
# would have the records written elsewhere or read without end, a journal
# larger than any run writes.
PLANTED = {
    "fifo": lambda path, other: os.mkfifo(path),
    "folder": lambda path, other: path.mkdir(),
    "link-to-a-file": lambda path, other: path.symlink_to(other),
    "link-to-dev-zero": lambda path, other: path.symlink_to("/dev/zero"),
    "3-gib": lambda path, other: os.truncate(path, 3 * GIB),
}


@pytest.mark.parametrize("planted", PLANTED)
def test_anything_planted_at_the_journal_leaves_the_upload_to_go_whole(tarvik, nc, planted):
    backup = make_file(tarvik.cwd / "db.bak", SIZE)
    nc.rules.append(Rule("PUT", r"/00002$", cut=MIB))
    # One connection: chunk 1 is in the journal when the run fails.
    assert upload(tarvik, nc.url, "--file", "db.bak", "--retries", "0",
                  "--parallel", "1").returncode == 1
    nc.rules.clear()
    [folder] = nc.upload_folders()
    [journal] = Path(os.environ["XDG_STATE_HOME"]).rglob(f"{folder}.journal")
    other = tarvik.cwd / "other.txt"
    other.write_text("not a journal\n")
    if planted != "3-gib":
        journal.unlink()
    PLANTED[planted](journal, other)

    run = tarvik(*upload_args(nc.url, "--file", "db.bak"), timeout=120)
    assert run.returncode == 0, run.stdout
    warnings = [line for line in run.stdout.splitlines()
                if line.startswith("Журнал отправленных частей недоступен")]
    assert len(warnings) == 1, run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    # No chunk kept on the server is taken without the journal's word.
    assert sorted(chunk_puts(nc)[-4:]) == ["00001", "00002", "00003", "00004"]
    assert other.read_text() == "not a journal\n"


def test_sigterm_ends_an_upload_as_a_failure_and_keeps_the_chunks(tarvik, nc):
    backup = make_file(tarvik.cwd / "db.bak", SIZE)
    nc.rules.append(Rule("PUT", r"/00002$", hold=True))
    try:
        code, out = signalled_run(
            upload_args(nc.url, "--file", "db.bak", "--parallel", "1"), tarvik.cwd,
            lambda lines: "00002" in chunk_puts(nc))
    finally:
        nc.release()
    assert code == 1
    message = ("Загрузка прервана (SIGTERM); отправленные части останутся на сервере "
               "для следующего запуска")
    assert out.endswith(message + "\n")
    error_log = (tarvik.cwd / "logs" / "error.log").read_text()
    assert error_log.startswith("[Nextcloud][Ошибка]") and message in error_log
    assert len(nc.upload_folders()) == 1

    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 0, run.stdout
    assert ("Продолжаем прерванную загрузку: на сервере уже есть 1 из 4 частей, "
            f"{5 * MIB} из {SIZE} байт") in run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()


# --- what the server says of the file -----------------------------------------

@pytest.mark.parametrize("length", ["-5", "9223372036854775808", "12abc"])
def test_size_after_upload_that_is_no_size_fails(tarvik, nc, length):
    make_file(tarvik.cwd / "db.bak", 4096)
    nc.length_text = length
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 1
    assert re.search(r"Сервер сообщил неверный размер файла \S+/db_latest\.bak: \"" +
                     re.escape(length) + "\"\n\\Z", run.stdout), run.stdout
    assert "Загрузка завершена" not in run.stdout


@pytest.mark.parametrize("how", ["quota", "507"])
def test_no_room_fails_the_file_naming_both_sizes(tarvik, nc, how):
    make_file(tarvik.cwd / "db.bak", SIZE)
    if how == "quota":
        nc.quota = MIB
        tail = f"доступно {MIB} байт"
    else:
        nc.rules.append(Rule("MOVE", r"/\.file$", status=507))
        tail = "сервер ответил, что места нет (код 507)"
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 1
    assert run.stdout.endswith(
        f"Недостаточно места на сервере для файла db.bak: нужно {SIZE} байт, {tail}\n")
    if how == "quota":
        assert nc.seen("PUT") == []


def test_checksum_goes_with_a_file_up_to_the_chunk_size(tarvik, nc):
    small = make_file(tarvik.cwd / "small" / "db.bak", SMALL, b"small")
    large = make_file(tarvik.cwd / "large" / "db.bak", 6 * MIB, b"large")
    assert upload(tarvik, nc.url, "--file", "small/db.bak").returncode == 0
    assert upload(tarvik, nc.url, "--file", "large/db.bak", "--chunk-size", "0",
                  "--force").returncode == 0
    first, second = nc.seen("PUT")
    assert first.headers["OC-Checksum"] == \
        "SHA1:" + hashlib.sha1(small.read_bytes()).hexdigest()
    assert "OC-Checksum" not in second.headers
    assert stored(nc.files).read_bytes() == large.read_bytes()


def test_file_rewritten_while_it_is_sent_fails(tarvik, nc):
    backup = make_file(tarvik.cwd / "db.bak", 8 * MIB, b"before")

    def rewrite(_path):
        # In place, as a backup job that reuses its file: never shorter.
        with open(backup, "r+b") as f:
            f.write(hashlib.sha256(b"after").digest() * (8 * MIB // 32))
        os.utime(backup, (time.time() + 60,) * 2)

    nc.rules.append(Rule("PUT", r"db_latest\.bak$", call=rewrite))
    run = upload(tarvik, nc.url, "--file", "db.bak", "--chunk-size", "0")
    assert run.returncode == 1
    assert run.stdout.endswith("Ошибка: файл db.bak изменился во время отправки\n")
    assert "Файл db.bak загружен" not in run.stdout


# --- a night of several files ----------------------------------------------------

def test_a_failed_file_leaves_the_others_to_be_sent(tarvik, nc):
    for name in ("db1", "db2"):
        make_file(tarvik.cwd / "backups" / name / f"{name}.bak", 4096, name.encode())
    nc.rules.append(Rule("PUT", r"db1_latest\.bak$", status=403, times=None))
    run = upload(tarvik, nc.url, "--dir", "backups/db1,backups/db2")
    assert run.returncode == 1
    assert stored(nc.files, "db2_latest.bak").read_bytes() == \
        (tarvik.cwd / "backups" / "db2" / "db2.bak").read_bytes()
    rows = [line for line in run.stdout.splitlines() if re.match(r"backups/\S+  ", line)]
    assert len(rows) == 2 and "код ответа 403 X-Request-Id: " in rows[0] \
        and "Ответ сервера: fault 403" in rows[0], rows
    assert "Не удалось отправить файлов: 1\nbackups/db1/db1.bak: PUT " in run.stdout
    assert run.stdout.endswith(" Ответ сервера: fault 403\n")
    assert "Загрузка завершена" not in run.stdout

    # One file fails as it always has: with its own message, no table.
    run = upload(tarvik, nc.url, "--dir", "backups/db1")
    assert run.returncode == 1
    assert run.stdout.endswith("Ответ сервера:\nfault 403\n\n")
    assert "Итоги загрузки:" not in run.stdout


def test_two_files_with_one_remote_name_are_refused_before_any_request(tarvik, nc):
    folder = tarvik.cwd / "Backup"
    other = make_file(folder / "other.zip", 100)
    os.utime(other, (time.time() - 3600,) * 2)
    make_file(folder / "config.zip", 100)
    run = upload(tarvik, nc.url, "--dir", "Backup", "--file", "Backup/other.zip")
    assert run.returncode == 1
    assert run.stdout.endswith(
        "Файлы Backup/other.zip и Backup/config.zip получили бы на сервере одно имя "
        "Backup_latest.zip: один затёр бы другой. Ничего не отправлено; укажите их в разных "
        "запусках или с разными настройками\n")
    assert nc.requests == []


# --- downloads ------------------------------------------------------------------

def test_download_removes_part_files_older_than_a_day(tarvik, nc):
    (nc.files / "db.bak").write_bytes(b"the backup")
    dest = tarvik.cwd / "in"
    dest.mkdir()
    old = dest / ".tarvik-0badf00d.part"
    old.write_bytes(b"x" * 1000)
    os.utime(old, (time.time() - DAY - 60,) * 2)
    fresh = dest / ".tarvik-0000cafe.part"
    fresh.write_bytes(b"y" * 1000)
    run = tarvik("nextcloud", "download", "--login", "u", "--password", "p",
                 "--url", f"{nc.url}/remote.php/webdav/db.bak", "--dest", "in")
    assert run.returncode == 0, run.stdout
    assert sorted(os.listdir(dest)) == [fresh.name, "db.bak"]
