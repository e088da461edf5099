"""nextcloud upload and download against a real Apache WebDAV server laid out
as a Nextcloud server, and the Nextcloud password taken from Vault."""
import hashlib
import os
import pty
import re
import socket
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from sample_files import make_file  # noqa: E402
from terminal import read_until_closed  # noqa: E402
from vault_standin import VaultStandin  # noqa: E402
from webdav import WebDav  # noqa: E402

USER, PASSWORD = "alice", "s3cret-Пароль"
HOST = socket.gethostname().upper()
START = "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log\n"


@pytest.fixture
def dav():
    with WebDav(user=USER, password=PASSWORD) as server:
        yield server


def sha(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def upload(tarvik, dav, *args, password=PASSWORD):
    return tarvik("nextcloud", "upload", "--login", USER, "--password", password,
                  "--nextcloud-url", dav.url, *args)


def requests_in(dav) -> list:
    return (dav.root / "access.log").read_text().splitlines()


def remote(dav, *parts) -> Path:
    return dav.data.joinpath("KTUL", "Sync", "tarvik", HOST, *parts)


def test_upload_sends_named_file_and_newest_of_folder_through_the_folder_chain(tarvik, dav):
    db1 = tarvik.cwd / "backups" / "db1"
    make_file(db1 / "db1_old.bak", 1000, b"old")
    os.utime(db1 / "db1_old.bak", (1_600_000_000, 1_600_000_000))
    newest = make_file(db1 / "sub" / "db1_2024_01_01.bak", 3 * 2**20 + 17, b"new")
    named = make_file(tarvik.cwd / "extra" / "notes.txt", 5, b"n")

    run = upload(tarvik, dav, "--file", "extra/notes.txt", "--dir", "backups/db1")

    assert run.returncode == 0, run.stdout
    # With --dir set, every file is named after its folder.
    assert sha(remote(dav, "DB_backups", "extra_latest.txt")) == sha(named)
    assert sha(remote(dav, "DB_backups", "sub_latest.bak")) == sha(newest)
    url = f"{dav.files_url}/KTUL/Sync/tarvik/{HOST}/DB_backups/sub_latest.bak"
    sep = os.sep
    # Two files: a summary of both comes just before the last line.
    assert run.stdout.endswith("Загрузка завершена\n")
    lines, table = run.stdout.split("Итоги загрузки:\n")
    rows = table.splitlines()
    assert len(rows) == 5 and rows[0].split() == ["Файл", "Размер", "Итог", "Время", "Скорость"]
    assert rows[1].split()[:3] == [f"extra{sep}notes.txt", "5", "B"] and "отправлен" in rows[1]
    assert rows[2].split()[:3] == [f"backups{sep}db1{sep}sub{sep}db1_2024_01_01.bak", "3.0",
                                   "MiB"] and "отправлен" in rows[2]
    assert rows[3].startswith("Всего: файлов 2, время ")
    # The folder chain is created once, for the first file.
    assert lines.count("Создаваемый путь: ") == 1
    assert lines.endswith(
        f"Имя файла для файлообменника: sub_latest.bak\n"
        f"Загрузка файла по URL: {url}\n"
        f"Используем файл: backups{sep}db1{sep}sub{sep}db1_2024_01_01.bak\n"
        f"Загрузка по URL: {url}\n"
        f"Файл backups{sep}db1{sep}sub{sep}db1_2024_01_01.bak загружен\n"
        f"Ссылка на файл: {dav.webdav_url}/KTUL/Sync/tarvik/{HOST}/DB_backups/sub_latest.bak\n")
    # Folders searched before anything is sent; one chain of five levels.
    out = run.stdout
    assert out.index("Самый актуальный файл: ") < out.index("Создали папку: KTUL")
    log = requests_in(dav)
    assert sum('"MKCOL' in line for line in log) == 5
    # One connection for the whole run.
    assert all("keepalive=0" not in line for line in log[1:]), log
    # Redirected progress: one line per drawing, an empty line after each file.
    assert run.stderr.startswith("Загрузка 0 B/5 B\nЗагрузка 5 B/5 B\nЗагрузка 5 B/5 B\n\n")
    assert run.stderr.endswith("Загрузка 3.0 MiB/3.0 MiB\n\n")
    assert PASSWORD not in run.stdout + run.output_log + run.stderr


def test_upload_replaces_remote_file_and_handles_names_that_need_escaping(tarvik, dav):
    local = make_file(tarvik.cwd / "база 1#.bak", 70_000, b"a")
    dirname = "Копии 50%/x?y#z"
    first = upload(tarvik, dav, "--file", "база 1#.bak", "--dirname", dirname,
                   "--postfix", "")
    assert first.returncode == 0, first.stdout
    make_file(local, 1234, b"b")
    second = upload(tarvik, dav, "--file", "база 1#.bak", "--dirname", dirname,
                    "--postfix", "")
    assert second.returncode == 0, second.stdout
    target = remote(dav, "Копии 50%", "x?y#z", "база 1#.bak")
    assert sha(target) == sha(local)
    # The messages show the names as built; the link escapes what a URL
    # cannot carry, keeps Cyrillic readable, and fetches the same file.
    assert "Создали папку: x?y#z\n" in second.stdout
    link = (f"{dav.webdav_url}/KTUL/Sync/tarvik/{HOST}/Копии%2050%25/x%3Fy%23z/"
            "база%201%23.bak")
    assert f"Ссылка на файл: {link}\n" in second.stdout
    (tarvik.cwd / "in").mkdir()
    run = download(tarvik, link, "in")
    assert run.returncode == 0, run.stdout
    assert sha(tarvik.cwd / "in" / "база 1#.bak") == sha(local)


def test_upload_of_an_empty_file(tarvik, dav):
    (tarvik.cwd / "empty.bak").write_bytes(b"")
    run = upload(tarvik, dav, "--file", "empty.bak")
    assert run.returncode == 0, run.stdout
    assert remote(dav, "DB_backups", "empty_latest.bak").read_bytes() == b""
    assert run.stderr == "Загрузка 0 B/0 B\nЗагрузка 0 B/0 B\n\n"


def test_wrong_password_ends_at_the_first_folder_with_advice(tarvik, dav):
    make_file(tarvik.cwd / "db.bak", 100)
    run = upload(tarvik, dav, "--file", "db.bak", password="wrong")
    assert run.returncode == 1
    assert "Создали папку" not in run.stdout
    assert run.stdout.split("Создаваемый путь: ")[1].split("\n", 1)[1].startswith(
        f"MKCOL {dav.url}/remote.php/dav/files/alice/KTUL: код ответа 401\n"
        "Сервер не принял логин или пароль. Проверьте логин и пароль Nextcloud;")
    assert "[Nextcloud][Ошибка]" in run.error_log and "пароль приложения" in run.error_log
    assert not any('"PUT' in line for line in requests_in(dav))
    assert not (dav.data / "KTUL").exists()


def test_upload_of_a_file_that_grows_while_sent_fails(tarvik, dav):
    # The size the file system reports (0) is less than what reading gives.
    run = upload(tarvik, dav, "--file", "/proc/version")
    assert run.returncode == 1
    assert run.stdout.endswith(
        "Ошибка: файл /proc/version стал длиннее во время загрузки: больше 0 байт\n")
    # The byte found past the declared length was read, and counts.
    assert run.stderr == "Загрузка 0 B/0 B\nЗагрузка 1 B/0 B\n"


@pytest.mark.parametrize("args, message", [
    ([], "Для загрузки данных в nextcloud, должен быть заполнен один из параметров "
         "--dir или --file, либо существовать файл настроек"),
    (["--file", "x.bak"], "Не указан пароль для Nextcloud и не указано "
                          "использование vault для получения пароля"),
    (["--file", "missing.bak", "--password", PASSWORD],
     "Ошибка открытия файла: open missing.bak: No such file or directory"),
])
def test_upload_refusals(tarvik, dav, args, message):
    run = tarvik("nextcloud", "upload", "--nextcloud-url", dav.url, "--login", USER, *args)
    assert run.returncode == 1
    assert run.stdout.endswith(message + "\n")


def test_upload_with_password_from_vault(tarvik, dav):
    make_file(tarvik.cwd / "db.bak", 4096)
    mounts = {"secrets": {"Internal/Services/Nextcloud": {"zemt_sync": PASSWORD}}}
    with VaultStandin(role_id="role", secret_id="secret-id-value", mounts=mounts) as vault:
        (tarvik.cwd / "s.yaml").write_text(f"""
useVault: true
nextcloud:
  login: {USER}
  url: {dav.url}
  upload:
    file: db.bak
    id: tarvik
    postfix: latest
    dirname: DB_backups
vault:
  url: {vault.url}
  roleId: role
  secretId: secret-id-value
  nextcloudSecrets:
    apiKeySecrets: secrets
    secretPath: Internal/Services/Nextcloud
    secretKey: zemt_sync
""", encoding="utf-8")
        run = tarvik("nextcloud", "upload", "-c", "s.yaml")
    assert run.returncode == 0, run.stdout
    assert sha(remote(dav, "DB_backups", "db_latest.bak")) == sha(tarvik.cwd / "db.bak")
    out = run.stdout
    assert out.index("Указано использование Vault, получаем логин и пароль из него\n") \
        < out.index("Успешное получение пароля пользователя zemt_sync\n") \
        < out.index(f"Адрес файлообменника: {dav.url}\n")
    assert "[Vault][Инфо]" in run.output_log
    for secret in (PASSWORD, "secret-id-value"):
        assert secret not in run.stdout + run.output_log + run.stderr


def test_vault_without_settings_file_is_refused(tarvik, dav):
    run = tarvik("nextcloud", "upload", "--use-vault", "--file", "x.bak",
                 "--nextcloud-url", dav.url)
    assert run.returncode == 1
    assert run.stdout == (START + "Загружаем данные в Nextcloud\n"
                          "Указано использование Vault, получаем логин и пароль из него\n"
                          "Не указан путь до файла настроек Vault для работы\n")


# ---- download ----------------------------------------------------------------

def put_remote(dav, name: str, size: int) -> Path:
    return make_file(dav.data / "KTUL" / name, size, name.encode())


def download(tarvik, url, dest, password=PASSWORD, login=USER):
    return tarvik("nextcloud", "download", "--login", login, "--password", password,
                  "--url", url, "--dest", dest)


def test_download_arrives_whole_and_replaces_an_existing_file(tarvik, dav):
    served = put_remote(dav, "db 1_latest.bak", 5 * 2**20 + 3)
    dest = tarvik.cwd / "in"
    dest.mkdir()
    (dest / "db 1_latest.bak").write_bytes(b"old copy")
    url = f"{dav.webdav_url}/KTUL/db%201_latest.bak"

    run = download(tarvik, url, "in")

    assert run.returncode == 0, run.stdout
    local = dest / "db 1_latest.bak"
    assert sha(local) == sha(served)
    assert os.listdir(dest) == ["db 1_latest.bak"]
    assert run.stdout == (
        START + "Получаем данные из Nextcloud\n"
        "Адрес файлообменника: \nПользователь: alice\n"
        f"Скачиваем файл по URL: {url}\nСохраняем в папку: in\n"
        f"Файл {url} размером {5 * 2**20 + 3} успешно загружен по пути "
        f"in{os.sep}db 1_latest.bak\n")
    # Redirected: drawings run together, the last one complete.
    assert "\n" not in run.stderr and "\r" not in run.stderr
    assert re.search(r"5\.00 MiB / 5\.00 MiB \[-+\] 100\.00% [^\[]* p/s$", run.stderr)


def test_progress_on_a_console(tarvik, dav):
    """With standard error on a terminal the upload line is redrawn in place
    and the download bar fills the 100 columns used when standard output is
    no console, its final drawing ending the line."""
    make_file(tarvik.cwd / "db.bak", 2 * 2**20)
    (tarvik.cwd / "in").mkdir()

    def on_terminal(*args):
        master, slave = pty.openpty()
        proc = subprocess.Popen([os.environ["TARVIK_BIN"], *args], cwd=tarvik.cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=slave)
        os.close(slave)
        shown = read_until_closed(master)
        assert proc.wait(timeout=120) == 0
        return shown.decode()

    up = on_terminal("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                     "--nextcloud-url", dav.url, "--file", "db.bak")
    # The terminal turns "\n" into "\r\n".
    assert up.startswith("Загрузка 0 B/2.0 MiB\r")
    assert up.endswith("Загрузка 2.0 MiB/2.0 MiB\r\r\n")
    url = f"{dav.webdav_url}/KTUL/Sync/tarvik/{HOST}/DB_backups/db_latest.bak"
    down = on_terminal("nextcloud", "download", "--login", USER, "--password", PASSWORD,
                       "--url", url, "--dest", "in")
    last = down.split("\r")[-2]
    assert last.startswith("2.00 MiB / 2.00 MiB [---")
    assert len(last) == 100 and down.endswith("\r\n")
