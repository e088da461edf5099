"""Nextcloud over HTTPS as users run it: Apache with mod_ssl and a certificate
of a private authority that the tests make. The authority is named with
CURL_CA_BUNDLE or SSL_CERT_FILE; a certificate that is not trusted or names
another host fails with Russian words that say what to do."""
import hashlib
import socket
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from nextcloud_standin import NextcloudStandin  # noqa: E402
from sample_files import make_file  # noqa: E402
from webdav import WebDav  # noqa: E402

USER, PASSWORD = "alice", "secret"
HOST = socket.gethostname().upper()
CLEAN = {name: "" for name in ("CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR")}


def serve(pki, cert="local"):
    return WebDav(user=USER, password=PASSWORD,
                  tls=(str(pki / f"{cert}.pem"), str(pki / f"{cert}.key")))


def upload(tarvik, dav, env):
    return tarvik("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                  "--nextcloud-url", dav.url, "--file", "db.bak", env={**CLEAN, **env})


def download(tarvik, url, env):
    (tarvik.cwd / "in").mkdir(exist_ok=True)
    return tarvik("nextcloud", "download", "--login", USER, "--password", PASSWORD,
                  "--url", url, "--dest", "in", env={**CLEAN, **env})


@pytest.mark.parametrize("variable", ["CURL_CA_BUNDLE", "SSL_CERT_FILE"])
def test_upload_and_download_over_https_with_a_private_authority(tarvik, pki, variable):
    env = {variable: str(pki / "ca.pem")}
    local = make_file(tarvik.cwd / "db.bak", 3 * 2**20 + 5, b"tls")
    with serve(pki) as dav:
        up = upload(tarvik, dav, env)
        assert up.returncode == 0, up.stdout
        link = up.stdout.split("Ссылка на файл: ")[1].splitlines()[0]
        assert link == f"{dav.url}/remote.php/webdav/KTUL/Sync/tarvik/{HOST}/DB_backups/db_latest.bak"
        down = download(tarvik, link, env)
    assert down.returncode == 0, down.stdout
    digest = hashlib.sha256(local.read_bytes()).hexdigest()
    assert hashlib.sha256((tarvik.cwd / "in" / "db_latest.bak").read_bytes()).hexdigest() == digest


def test_chunked_upload_over_https(tarvik, pki):
    local = make_file(tarvik.cwd / "db.bak", 11 * 2**20 + 7, b"chunks")
    with NextcloudStandin(user=USER, password=PASSWORD,
                          tls=(str(pki / "local.pem"), str(pki / "local.key"))) as nc:
        run = tarvik("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                     "--nextcloud-url", nc.url, "--file", "db.bak", "--chunk-size", "5",
                     env={**CLEAN, "CURL_CA_BUNDLE": str(pki / "ca.pem")})
        stored = list(nc.files.glob("KTUL/Sync/tarvik/*/DB_backups/db_latest.bak"))
        chunks = [s for s in nc.seen("PUT") if "/uploads/" in s.path]
        assert run.returncode == 0, run.stdout
        assert len(chunks) == 3
        assert [p.read_bytes() for p in stored] == [local.read_bytes()]


UNTRUSTED = ("сертификат сервера 127.0.0.1 не заверен доверенным центром сертификации: "
             "если сервер использует сертификат своего центра сертификации, укажите файл "
             "корневого сертификата этого центра (PEM) в переменной окружения "
             "CURL_CA_BUNDLE или SSL_CERT_FILE (")
OTHER_NAME = ("сертификат сервера выдан не на имя 127.0.0.1: укажите в адресе то имя "
              "сервера, на которое выдан его сертификат (")


@pytest.mark.parametrize("cert, trusted, advice", [
    ("local", False, UNTRUSTED),
    ("other", True, OTHER_NAME),
], ids=["untrusted", "other-name"])
def test_a_certificate_that_does_not_verify_says_what_to_do(tarvik, pki, cert, trusted, advice):
    env = {"CURL_CA_BUNDLE": str(pki / "ca.pem")} if trusted else {}
    make_file(tarvik.cwd / "db.bak", 1000)
    with serve(pki, cert) as dav:
        url = f"{dav.url}/remote.php/webdav/db.bak"
        (dav.data / "db.bak").write_bytes(b"x")
        down = download(tarvik, url, env)
        up = upload(tarvik, dav, env)
    assert down.returncode == 1
    assert down.stdout.splitlines()[-1].startswith(
        f'Не удалось получить размер файла: HEAD {url}: {advice}'), down.stdout
    assert up.returncode == 1
    assert up.stdout.splitlines()[-1].startswith(
        f'PROPFIND {dav.url}/remote.php/dav/: {advice}'), up.stdout
    assert "[Nextcloud][Ошибка]" in up.error_log
