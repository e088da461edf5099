"""nextcloud download when things go wrong, through the built binary: a
failed download ends with its error and status 1, leaves no temporary file
and keeps an earlier local file of the same name; a cut GET goes on with
Range, the server's checksum and length are checked, redirects and proxies
keep the credentials where they belong, a disk too small is seen before the
first byte, and Ctrl+C or SIGTERM leave nothing behind. The server is Apache
where it can play the part, else a stand-in that misbehaves on purpose."""
import hashlib
import os
import signal
import subprocess
import sys
import threading
from contextlib import contextmanager
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from faulty_http import FaultyHttp  # noqa: E402
from fixtures import signalled_run, wait_for  # noqa: E402
from webdav import WebDav  # noqa: E402

MIB = 1 << 20
BODY = hashlib.sha256(b"remote").digest() * (3 * MIB // 32)  # 3 MiB
EARLIER = b"yesterday's backup"
USER, PASSWORD = "alice", "secret"


def args(url, dest="in", login=USER, password=PASSWORD):
    return ["nextcloud", "download", "--login", login, "--password", password,
            "--url", url, "--dest", dest]


def download(tarvik, url, dest="in", *extra, login=USER, password=PASSWORD, env=None):
    (tarvik.cwd / "in").mkdir(exist_ok=True)
    return tarvik(*args(url, dest, login, password), *extra, env=env)


def with_earlier_file(tarvik, name="db.bak") -> Path:
    dest = tarvik.cwd / "in"
    dest.mkdir()
    (dest / name).write_bytes(EARLIER)
    return dest


def assert_earlier_file_kept(dest: Path, name="db.bak"):
    assert os.listdir(dest) == [name]
    assert (dest / name).read_bytes() == EARLIER


# --- what the server does wrong ------------------------------------------------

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


def shorter_than_announced(r):
    # Chunked, so the client cannot know from the answer alone.
    r.send_head(200, None, [("Transfer-Encoding", "chunked")])
    piece = BODY[:1000]
    r.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(piece), piece))


@contextmanager
def faulty(get):
    with FaultyHttp(serving(get)) as server:
        yield f"{server.url}/remote.php/webdav/db.bak"


@contextmanager
def apache(password=PASSWORD, holds_the_file=True):
    """Apache with the password |password|, holding db.bak or not."""
    with WebDav(user=USER, password=password) as dav:
        if holds_the_file:
            (dav.data / "db.bak").write_bytes(BODY)
        yield f"{dav.webdav_url}/db.bak"


GOT = "Не удалось загрузить файл по адресу {url} Ошибка: "
CUT = GOT + "GET {url}: соединение оборвалось (transfer closed with %d bytes remaining to read)\n"
SIZE_REFUSED = "Авторизация для получения размера файла не удалась. Код возврата: {} \n\n"
# A refused login: what the server said, and what to do about it.
LOGIN_REFUSED = ("Сервер не принял логин или пароль. Проверьте логин и пароль Nextcloud; если "
                 "для учётной записи включена двухфакторная аутентификация или сервер "
                 "принимает только пароли приложений, нужен пароль приложения (в Nextcloud: "
                 "Настройки - Безопасность - Устройства и сеансы)\n")


# server, how stdout ends, whether the run ended before the GET.
@pytest.mark.parametrize("server, ending, before_get", [
    (lambda: faulty(cut_halfway),
     CUT % (len(BODY) // 2), False),
    (lambda: faulty(lambda r: trickle(r, then_drop=True)),
     CUT % (len(BODY) - MIB), False),
    (lambda: faulty(status(500, b"<html>internal error</html>")),
     GOT + "сервер ответил кодом 500\n", False),
    (lambda: faulty(status(507, b"Insufficient Storage")), GOT + "сервер ответил кодом 507\n",
     False),
    (lambda: faulty(status(401, b"Unauthorized")),
     GOT + "GET {url}: код ответа 401\n" + LOGIN_REFUSED, False),
    (lambda: faulty(shorter_than_announced),
     GOT + f"получено 1000 байт, а сервер объявил {len(BODY)}\n", False),
    (lambda: apache(password="another"), SIZE_REFUSED.format(401)[:-1] + LOGIN_REFUSED, True),
    (lambda: apache(holds_the_file=False), SIZE_REFUSED.format(404), True),
], ids=["cut-halfway", "slow-then-cut", "500", "507", "401", "shorter-than-announced",
        "wrong-password", "missing"])
def test_a_failed_download_keeps_the_earlier_file(tarvik, server, ending, before_get):
    dest = with_earlier_file(tarvik)
    with server() as url:
        # One try: these look at a failure, not at the retries after it.
        run = download(tarvik, url, "in", "--retries", "0")
    assert run.returncode == 1, run.stdout
    assert run.stdout.endswith(ending.format(url=url)), run.stdout
    assert run.error_log.startswith("[Nextcloud][Ошибка]")
    assert "успешно загружен" not in run.stdout
    if before_get:
        assert run.stderr == ""  # no bar was started
    assert_earlier_file_kept(dest)


def test_into_a_missing_folder_the_error_names_the_full_path(tarvik):
    with apache() as url:
        run = download(tarvik, url, "nowhere/deeper")
    assert run.returncode == 1
    path = f"nowhere{os.sep}deeper{os.sep}db.bak"
    assert (f"Не удалось создать файл для сохранения данных {path}. Ошибка: open {path}: "
            "No such file or directory\n") in run.stdout
    assert not (tarvik.cwd / "nowhere").exists()


def test_onto_a_full_file_system_the_partial_file_is_removed(tarvik, small_file_system):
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
        run = download(tarvik, url, str(dest), "--retries", "0")
    assert run.returncode == 1
    last = run.stdout.splitlines()[-1]
    assert last.startswith(GOT.format(url=url)) and "No space left on device" in last
    assert_earlier_file_kept(dest)
    # The space of the partial file is given back.
    free = os.statvfs(dest)
    assert free.f_bfree * free.f_frsize > MIB // 2


def test_a_file_that_cannot_fit_is_refused_before_the_first_byte(tarvik, small_file_system):
    (small_file_system / "db.bak").write_bytes(EARLIER)
    with WebDav(user=USER, password=PASSWORD) as dav:
        (dav.data / "db.bak").write_bytes(BODY)
        run = download(tarvik, f"{dav.webdav_url}/db.bak", str(small_file_system))
        log = dav.root / "access.log"
        wait_for(lambda: '"HEAD' in log.read_text(), "Apache to log the size query")
        assert '"GET' not in log.read_text()
    assert run.returncode == 1
    free = os.statvfs(small_file_system).f_bavail * os.statvfs(small_file_system).f_frsize
    assert run.stdout.endswith(
        f"Недостаточно места на диске для файла {small_file_system}/db.bak: нужно "
        f"{len(BODY)} байт, свободно {free} байт\n")
    assert run.stderr == ""  # no bar was started
    assert_earlier_file_kept(small_file_system)


# --- the server's checksum -------------------------------------------------------

@pytest.fixture
def dav_with_checksums():
    with WebDav(user=USER, password=PASSWORD, modules=["headers"], extra_conf="""
<Location "/remote.php/webdav/good.bak">
  Header set OC-Checksum "MD5:0 SHA1:{good}"
</Location>
<Location "/remote.php/webdav/bad.bak">
  Header set OC-Checksum "SHA1:{bad}"
</Location>
""".format(good=hashlib.sha1(BODY).hexdigest(), bad="0" * 40)) as server:
        yield server


@pytest.mark.parametrize("name, ok", [("good.bak", True), ("bad.bak", False)])
def test_the_checksum_the_server_names_is_checked(tarvik, dav_with_checksums, name, ok):
    dav = dav_with_checksums
    (dav.data / name).write_bytes(BODY)
    dest = with_earlier_file(tarvik, name)
    url = f"{dav.webdav_url}/{name}"
    run = download(tarvik, url)
    assert os.listdir(dest) == [name]
    if ok:
        assert run.returncode == 0, run.stdout
        assert (dest / name).read_bytes() == BODY
        return
    assert run.returncode == 1
    assert run.stdout.endswith(
        f"Не удалось загрузить файл по адресу {url} Ошибка: контрольная сумма SHA1 "
        f"полученного файла {hashlib.sha1(BODY).hexdigest()} не совпадает с объявленной "
        f"сервером {'0' * 40}\n")
    assert_earlier_file_kept(dest, name)


# --- what arrives whole all the same -------------------------------------------

def test_a_cut_download_goes_on_from_where_it_stopped(tarvik):
    half = len(BODY) // 2
    sent = []

    def behaviour(r):
        offered = [("Accept-Ranges", "bytes"), ("ETag", '"v7"')]
        if r.method == "HEAD":
            return r.send_head(200, len(BODY), offered)
        if "Range" not in r.headers:
            r.send_head(200, len(BODY), offered)
            r.send(BODY[:half])
            sent.append(half)
            return r.drop()
        assert r.headers["Range"] == f"bytes={half}-" and r.headers["If-Range"] == '"v7"'
        r.send_head(206, len(BODY) - half,
                    [("Content-Range", f"bytes {half}-{len(BODY) - 1}/{len(BODY)}"),
                     ("ETag", '"v7"')])
        r.send(BODY[half:])
        sent.append(len(BODY) - half)

    with FaultyHttp(behaviour) as server:
        url = f"{server.url}/remote.php/webdav/db.bak"
        run = download(tarvik, url)
        requests = list(server.requests)
    assert run.returncode == 0, run.stdout
    assert (tarvik.cwd / "in" / "db.bak").read_bytes() == BODY
    assert os.listdir(tarvik.cwd / "in") == ["db.bak"]
    assert [m for m, _ in requests] == ["HEAD", "GET", "GET"]
    assert sum(sent) == len(BODY)  # no byte sent twice
    out = run.stdout
    assert "Временная ошибка: соединение оборвалось (" in out and "Повтор 1 из 3 через 1 с\n" in out
    assert f"Продолжаем загрузку с байта {half}\n" in out
    assert out.endswith(f"Файл {url} размером {len(BODY)} успешно загружен по пути "
                        f"in{os.sep}db.bak\n")


def test_a_slow_download_arrives_whole(tarvik):
    dest = with_earlier_file(tarvik)
    with FaultyHttp(serving(trickle)) as server:
        run = download(tarvik, f"{server.url}/db.bak", "in", "--retries", "0")
    assert run.returncode == 0, run.stdout
    assert os.listdir(dest) == ["db.bak"]
    assert (dest / "db.bak").read_bytes() == BODY


def test_a_download_without_declared_size(tarvik):
    def behaviour(r):
        if r.method == "HEAD":
            return r.send_head(200)
        r.reply(200, BODY)

    with FaultyHttp(behaviour) as server:
        url = f"{server.url}/f.bak"
        run = download(tarvik, url, "in", "--retries", "0")
    assert run.returncode == 0, run.stdout
    assert run.stdout.endswith(f"Файл {url} размером -1 успешно загружен по пути "
                               f"in{os.sep}f.bak\n")
    assert (tarvik.cwd / "in" / "f.bak").read_bytes() == BODY
    # The last drawing: the count alone, no fill, an unknown percentage.
    last = run.stderr.split("3.00 MiB [")[-1]
    assert last.startswith("_" * 10) and "] ?% " in last


def test_a_name_of_255_bytes_fits(tarvik):
    name = "д" * 124 + "_12.bak"  # 248 + 7 bytes
    assert len(name.encode()) == 255
    with WebDav(user=USER, password=PASSWORD) as dav:
        (dav.data / name).write_bytes(BODY[:1000])
        run = download(tarvik, f"{dav.webdav_url}/{name}")
    assert run.returncode == 0, run.stdout
    assert (tarvik.cwd / "in" / name).read_bytes() == BODY[:1000]


def test_a_replaced_file_keeps_its_mode_and_owner(tarvik):
    local = tarvik.cwd / "in" / "db.bak"
    local.parent.mkdir()
    local.write_bytes(EARLIER)
    local.chmod(0o600)
    owner = (65534, 65534) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    os.chown(local, *owner)
    with apache() as url:
        run = download(tarvik, url)
    assert run.returncode == 0, run.stdout
    st = local.stat()
    assert (oct(st.st_mode & 0o7777), st.st_uid, st.st_gid) == ("0o600", *owner)
    assert local.read_bytes() == BODY


def test_a_link_at_the_target_is_written_through(tarvik):
    store = tarvik.cwd / "store"
    store.mkdir()
    (store / "db-real.bak").write_bytes(EARLIER)
    (tarvik.cwd / "in").mkdir()
    (tarvik.cwd / "in" / "db.bak").symlink_to("../store/db-real.bak")
    with apache() as url:
        run = download(tarvik, url)
    assert run.returncode == 0, run.stdout
    assert os.readlink(tarvik.cwd / "in" / "db.bak") == "../store/db-real.bak"
    assert (store / "db-real.bak").read_bytes() == BODY
    assert os.listdir(store) == ["db-real.bak"]
    assert run.stdout.endswith(f"успешно загружен по пути in{os.sep}db.bak\n")


# --- redirects and proxies -------------------------------------------------------

def test_credentials_stay_with_the_first_host(tarvik):
    """HEAD with an empty login sends no credentials, GET always does (here
    an empty login and the password); a redirect within the host keeps them,
    one to another host (another port) gets none."""
    seen_first, seen_other = [], []

    def other_host(r):
        seen_other.append(r.headers.get("Authorization"))
        r.reply(200, BODY)

    with FaultyHttp(other_host) as other:
        def first_host(r):
            seen_first.append((r.method, r.path, r.headers.get("Authorization")))
            if r.path == "/start.bak":
                return r.reply(302, headers=[("Location", "/moved.bak")])
            r.reply(307, headers=[("Location", f"{other.url}/final.bak")])

        with FaultyHttp(first_host) as first:
            run = download(tarvik, f"{first.url}/start.bak", "in", "--retries", "0",
                           login="", password="p")
            assert run.returncode == 0, run.stdout
            assert seen_first == [("HEAD", "/start.bak", None), ("HEAD", "/moved.bak", None),
                                  ("GET", "/start.bak", "Basic OnA="),
                                  ("GET", "/moved.bak", "Basic OnA=")]
            run = download(tarvik, f"{first.url}/start.bak", "in", "--retries", "0",
                           login="u", password="p")
            assert run.returncode == 0, run.stdout
            assert [auth for _, _, auth in seen_first[4:]] == ["Basic dTpw"] * 4
        assert seen_other == [None] * 4
    assert (tarvik.cwd / "in" / "start.bak").read_bytes() == BODY


def test_too_many_redirects(tarvik):
    def behaviour(r):
        n = int(r.path.strip("/") or 0)
        r.reply(302, headers=[("Location", f"/{n + 1}")])

    with FaultyHttp(behaviour) as server:
        run = download(tarvik, f"{server.url}/0", "in", "--retries", "0")
    assert run.returncode == 1
    assert run.stdout.endswith("Не удалось получить размер файла: HEAD "
                               f"{server.url}/0: больше 10 перенаправлений подряд\n")
    assert len(server.requests) == 11


def test_proxy_from_either_spelling_and_no_proxy(tarvik):
    with FaultyHttp(lambda r: r.reply(200, BODY)) as proxy:
        url = "http://backup-host.invalid/remote.php/webdav/db.bak"
        for name in ("HTTP_PROXY", "http_proxy"):
            run = download(tarvik, url, "in", "--retries", "0", env={name: proxy.url})
            assert run.returncode == 0, (name, run.stdout)
        assert proxy.requests == [("HEAD", url), ("GET", url)] * 2
        run = download(tarvik, url, "in", "--retries", "0",
                       env={"HTTP_PROXY": proxy.url, "NO_PROXY": "backup-host.invalid"})
        assert run.returncode == 1
        assert "Не удалось получить размер файла: HEAD" in run.stdout
        assert len(proxy.requests) == 4


# --- what the user sees while it runs --------------------------------------------

def held_body(release: threading.Event, headers_sent: threading.Event):
    """HEAD declares BODY; GET sends its headers, and the body only once the
    test releases it."""
    def behaviour(r):
        if r.method == "HEAD":
            return r.send_head(200, len(BODY))
        r.send_head(200, len(BODY))
        headers_sent.set()
        if not release.wait(60):
            return r.drop()
        r.send(BODY)
    return behaviour


def test_the_bar_counts_bytes_once_the_answer_is_in(tarvik):
    """With the body held back after the headers, the bar already shows
    byte units: 0 B of the size."""
    release, headers_sent = threading.Event(), threading.Event()
    (tarvik.cwd / "in").mkdir()
    with FaultyHttp(held_body(release, headers_sent)) as server:
        proc = subprocess.Popen([os.environ["TARVIK_BIN"], *args(f"{server.url}/db.bak")],
                                cwd=tarvik.cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        shown = []
        reader = threading.Thread(
            target=lambda: shown.extend(iter(lambda: proc.stderr.read1(4096), b"")),
            daemon=True)
        reader.start()
        try:
            assert headers_sent.wait(60)
            wait_for(lambda: b"0 B / 3.00 MiB" in b"".join(shown), "a drawing in bytes")
        finally:
            release.set()
            proc.wait(60)
            reader.join(10)
    assert proc.returncode == 0
    assert b"3.00 MiB / 3.00 MiB [" in b"".join(shown)


@pytest.mark.parametrize("sig, what", [(signal.SIGINT, "Ctrl+C (SIGINT)"),
                                       (signal.SIGTERM, "SIGTERM")])
def test_an_interrupted_download_removes_its_temporary_file(tarvik, sig, what):
    release, headers_sent = threading.Event(), threading.Event()
    dest = with_earlier_file(tarvik)
    with FaultyHttp(held_body(release, headers_sent)) as server:
        url = f"{server.url}/db.bak"
        try:
            code, out = signalled_run(
                args(url), tarvik.cwd,
                lambda lines: headers_sent.is_set() and len(os.listdir(dest)) == 2, sig)
        finally:
            release.set()
    assert code == 1
    message = f"Загрузка файла по адресу {url} прервана ({what}); недокачанные данные удалены"
    assert out.endswith(message + "\n")
    assert message in (tarvik.cwd / "logs" / "error.log").read_text()
    assert_earlier_file_kept(dest)
