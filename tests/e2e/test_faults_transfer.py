"""Transfers against a server that fails on purpose, through the built
binary: a connection cut in the middle of a PUT or a GET, an error answer
after part of the body, a server that answers slowly, a destination on a full
file system. A failed run ends with its error, status 1, no temporary file
left and an earlier local file of the same name unchanged; a slow one still
arrives whole."""
import hashlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from faulty_http import FaultyHttp  # noqa: E402

MIB = 1 << 20
BODY = hashlib.sha256(b"remote").digest() * (4 * MIB // 32)  # 4 MiB
EARLIER = b"yesterday's backup"
NO_PROXY = {name: "" for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY")}


# --- download ----------------------------------------------------------------

def serving(get):
    """HEAD declares BODY; GET does |get|."""
    def behaviour(r):
        if r.method == "HEAD":
            return r.send_head(200, len(BODY))
        get(r)
    return behaviour


def cut_halfway(r):
    r.send_head(200, len(BODY))
    r.send(BODY[:len(BODY) // 2])
    r.drop()


def trickle(r, then_drop=False):
    r.send_head(200, len(BODY))
    part = BODY[:MIB] if then_drop else BODY
    r.send(part, chunk=256 * 1024, pause=0.1)
    if then_drop:
        r.drop()


def status(code, body):
    return lambda r: r.reply(code, body)


def download(tarvik, url, dest="in"):
    # One try: these tests look at a failure, not at the retries after it.
    return tarvik("nextcloud", "download", "--login", "u", "--password", "p",
                  "--url", url, "--dest", dest, "--retries", "0", env=NO_PROXY)


def assert_download_failed(run, url, dest: Path, cause=""):
    assert run.returncode == 1, run.stdout
    last = run.stdout.splitlines()[-1]
    assert last.startswith(f"Не удалось загрузить файл по адресу {url} Ошибка: "), last
    assert last.endswith(cause), last
    assert run.error_log.startswith("[Nextcloud][Ошибка]")
    assert "успешно загружен" not in run.stdout
    assert os.listdir(dest) == ["db.bak"]
    assert (dest / "db.bak").read_bytes() == EARLIER


@pytest.mark.parametrize("get, cause", [
    (cut_halfway, ""),
    (lambda r: trickle(r, then_drop=True), ""),
    (status(500, b"<html>internal error</html>"), "сервер ответил кодом 500"),
    (status(507, b"Insufficient Storage"), "сервер ответил кодом 507"),
    (status(401, b"Unauthorized"), "сервер ответил кодом 401"),
], ids=["cut-halfway", "slow-then-cut", "500", "507", "401"])
def test_failed_download_leaves_the_earlier_file(tarvik, get, cause):
    dest = tarvik.cwd / "in"
    dest.mkdir()
    (dest / "db.bak").write_bytes(EARLIER)
    with FaultyHttp(serving(get)) as server:
        url = f"{server.url}/remote.php/webdav/db.bak"
        run = download(tarvik, url)
    assert_download_failed(run, url, dest, cause)


def test_slow_download_arrives_whole(tarvik):
    dest = tarvik.cwd / "in"
    dest.mkdir()
    (dest / "db.bak").write_bytes(EARLIER)
    with FaultyHttp(serving(trickle)) as server:
        run = download(tarvik, f"{server.url}/db.bak")
    assert run.returncode == 0, run.stdout
    assert os.listdir(dest) == ["db.bak"]
    assert (dest / "db.bak").read_bytes() == BODY


@pytest.fixture
def small_file_system(tmp_path):
    """A 1 MiB tmpfs, where the machine lets the test mount one."""
    mount = tmp_path / "full"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip("a small tmpfs cannot be mounted here (needs root with "
                    f"CAP_SYS_ADMIN): {done.stderr.strip()}")
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)


def test_download_onto_a_full_file_system_removes_its_partial_file(tarvik, small_file_system):
    dest = small_file_system
    (dest / "db.bak").write_bytes(EARLIER)

    def unsized(r):
        # No size declared: the room is not checked before the body comes.
        if r.method == "HEAD":
            return r.send_head(200)
        r.send_head(200, len(BODY))
        r.send(BODY)

    with FaultyHttp(unsized) as server:
        url = f"{server.url}/db.bak"
        run = download(tarvik, url, dest=str(dest))
    assert_download_failed(run, url, dest)
    assert "No space left on device" in run.stdout.splitlines()[-1]
    # The space of the partial file is given back.
    free = os.statvfs(dest)
    assert free.f_bfree * free.f_frsize > MIB // 2


# --- upload ------------------------------------------------------------------

def folders_then(put):
    """MKCOL creates; PUT does |put|."""
    def behaviour(r):
        if r.method == "MKCOL":
            return r.reply(201)
        put(r)
    return behaviour


def put_cut_halfway(r):
    r.read_body(len(BODY) // 2)
    r.drop()


def put_slowly(r, then_drop=False):
    r.read_body(MIB if then_drop else -1, chunk=256 * 1024, pause=0.1)
    if then_drop:
        return r.drop()
    r.reply(201)


def put_status(code, body):
    def answer(r):
        r.read_body(MIB)
        r.reply(code, body)
    return answer


def upload(tarvik, url):
    # Final failures: retrying them is shown elsewhere.
    return tarvik("nextcloud", "upload", "--login", "u", "--password", "p",
                  "--nextcloud-url", url, "--file", "db.bak", "--retries", "0",
                  env=NO_PROXY)


@pytest.mark.parametrize("put, message", [
    (put_cut_halfway, "Ошибка: "),
    (lambda r: put_slowly(r, then_drop=True), "Ошибка: "),
    (put_status(500, "внутренняя ошибка".encode()), "Ответ сервера:\nвнутренняя ошибка"),
    (put_status(507, b"Insufficient Storage"), "Недостаточно места на сервере для файла db.bak"),
    (put_status(401, b"Unauthorized"), "Ответ сервера:\nUnauthorized"),
], ids=["cut-halfway", "slow-then-cut", "500", "507", "401"])
def test_failed_upload_ends_with_the_error(tarvik, put, message):
    local = tarvik.cwd / "db.bak"
    local.write_bytes(BODY)
    with FaultyHttp(folders_then(put)) as server:
        run = upload(tarvik, server.url)
    assert run.returncode == 1, run.stdout
    error = run.error_log.split(" ", 2)[2]
    assert error.startswith(message), error
    assert run.stdout.endswith(error)
    assert "Загрузка завершена" not in run.stdout
    assert local.read_bytes() == BODY
    assert sorted(os.listdir(tarvik.cwd)) == ["db.bak", "logs"]


def test_slow_upload_arrives_whole(tarvik):
    (tarvik.cwd / "db.bak").write_bytes(BODY)
    with FaultyHttp(folders_then(put_slowly)) as server:
        run = upload(tarvik, server.url)
    assert run.returncode == 0, run.stdout
    assert run.stdout.endswith("Загрузка завершена\n")
