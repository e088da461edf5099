"""nextcloud upload and download of tarvik.exe under Wine against the local
Apache WebDAV: Cyrillic folders, files and password on the Windows side, the
newest backup found in a folder tree, and what a Windows console shows."""
import os
import re
import sys
from pathlib import Path
from urllib.parse import quote

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from sample_files import make_file  # noqa: E402
from fixtures import openssl  # noqa: E402
from webdav import WebDav  # noqa: E402
from conftest import windows_path  # noqa: E402

USER, PASSWORD = "alice", "s3cret-Пароль"


@pytest.fixture
def dav():
    with WebDav(user=USER, password=PASSWORD) as server:
        yield server


def uploaded(dav) -> list:
    return [p for p in dav.data.rglob("*") if p.is_file()]


def test_upload_of_the_newest_backup_and_download_back(windows, dav):
    folder = windows.work / "Резервные копии" / "База 1"
    old = make_file(folder / "старая.bak", 1000, b"old")
    os.utime(old, (1_600_000_000, 1_600_000_000))
    newest = make_file(folder / "подпапка" / "база 2024.bak", 3 * 2**20 + 17, b"new")

    run = windows.run("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                      "--nextcloud-url", dav.url, "--dir", "Резервные копии/База 1")

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    assert "Используем файл: Резервные копии\\База 1\\подпапка\\база 2024.bak\n" in run.stdout
    [remote] = uploaded(dav)
    assert remote.read_bytes() == newest.read_bytes()
    assert PASSWORD not in run.stdout + run.output_log

    url = dav.files_url + "/" + quote(str(remote.relative_to(dav.data)))
    (windows.work / "Загрузки" / "сегодня").mkdir(parents=True)
    run = windows.run("nextcloud", "download", "--login", USER, "--password", PASSWORD,
                      "--url", url, "--dest", "Загрузки/сегодня")

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    local = windows.work / "Загрузки" / "сегодня" / remote.name
    assert local.read_bytes() == newest.read_bytes()
    assert f"по пути Загрузки\\сегодня\\{remote.name}\n" in run.stdout


def test_console_shows_russian_and_the_bar_fills_its_width(windows, dav):
    """On a console the texts go out as UTF-16 and read correctly (UTF-8
    bytes written to a console would show as mojibake), and the download bar
    takes the console's width less one column."""
    served = make_file(dav.data / "KTUL" / "db.bak", 2 * 2**20, b"db")
    (windows.work / "in").mkdir()

    code, shown = windows.run_on_console("nextcloud", "download", "--login", USER,
                                         "--password", PASSWORD, "--url",
                                         f"{dav.webdav_url}/KTUL/db.bak", "--dest", "in")

    assert code == 0, shown
    assert (windows.work / "in" / "db.bak").read_bytes() == served.read_bytes()
    assert "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log" in shown
    assert "успешно загружен по пути in\\db.bak" in shown
    drawings = [d for d in re.split(r"[\r\n]+", shown) if d.startswith("2.00 MiB / 2.00 MiB [")]
    assert drawings, shown
    assert len(drawings[-1].rstrip(" ")) == 122, drawings[-1]


# --- HTTPS ---------------------------------------------------------------------

@pytest.fixture
def tls_dav(pki):
    with WebDav(user=USER, password=PASSWORD,
                tls=(str(pki / "local.pem"), str(pki / "local.key"))) as server:
        yield server


def https_url(dav) -> str:
    """The server by name: Schannel's check of a private authority's
    certificate matches host names only, not IP addresses."""
    return dav.url.replace("127.0.0.1", "localhost")


def test_over_https_with_the_authority_in_curl_ca_bundle(windows, tls_dav, pki):
    local = make_file(windows.work / "db.bak", 2 * 2**20 + 3, b"tls")
    env = {"CURL_CA_BUNDLE": windows_path(pki / "ca.pem")}
    run = windows.run("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                      "--nextcloud-url", https_url(tls_dav), "--file", "db.bak", env=env)
    assert run.returncode == 0, run.stdout
    link = run.stdout.split("Ссылка на файл: ")[1].splitlines()[0]
    (windows.work / "in").mkdir()
    run = windows.run("nextcloud", "download", "--login", USER, "--password", PASSWORD,
                      "--url", link, "--dest", "in", env=env)
    assert run.returncode == 0, run.stdout
    assert (windows.work / "in" / "db_latest.bak").read_bytes() == local.read_bytes()


def test_a_certificate_of_another_authority_names_the_windows_store(windows, tls_dav, pki):
    (windows.work / "in").mkdir()
    url = f"{https_url(tls_dav)}/remote.php/webdav/db.bak"
    other = windows.work / "other.pem"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key",
            "-subj", "/CN=another CA", "-days", "2", "-out", str(other), cwd=windows.work)
    run = windows.run("nextcloud", "download", "--login", USER, "--password", PASSWORD,
                      "--url", url, "--dest", "in",
                      env={"CURL_CA_BUNDLE": windows_path(other)})
    assert run.returncode == 1
    last = run.stdout.splitlines()[-1]
    assert last.startswith(f'Не удалось получить размер файла: HEAD {url}: сертификат '
                           "сервера localhost не заверен доверенным центром сертификации: "), last
    assert "CURL_CA_BUNDLE или SSL_CERT_FILE или добавьте этот сертификат в хранилище " \
        "Windows «Доверенные корневые центры сертификации» (schannel: " in last
