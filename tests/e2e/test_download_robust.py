"""Downloads that arrive whole or not at all, through the built binary: a GET
cut mid-body goes on with Range, the server's checksum and length are
checked, the local file keeps its mode and its link, a name of up to 255
bytes fits, a disk too small is seen before the first byte, and Ctrl+C or
SIGTERM leave nothing behind."""
import hashlib
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from faulty_http import FaultyHttp  # noqa: E402
from sample_files import make_file  # noqa: E402
from webdav import WebDav  # noqa: E402

MIB = 1 << 20
BODY = hashlib.sha256(b"remote").digest() * (3 * MIB // 32)  # 3 MiB
EARLIER = b"yesterday's backup"
USER, PASSWORD = "alice", "secret"
NO_PROXY = {name: "" for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY")}


def args(url, dest="in"):
    return ["nextcloud", "download", "--login", USER, "--password", PASSWORD,
            "--url", url, "--dest", dest]


def download(tarvik, url, dest="in", *extra):
    (tarvik.cwd / "in").mkdir(exist_ok=True)
    return tarvik(*args(url, dest), *extra, env=NO_PROXY)


def wait_for(condition, what, seconds=60):
    """Waits until |condition()| holds; fails the test after |seconds|."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"waited in vain for {what}")
        time.sleep(0.05)


# --- a cut GET goes on ---------------------------------------------------------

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


def test_a_body_shorter_than_announced_fails_and_keeps_the_earlier_file(tarvik):
    def behaviour(r):
        if r.method == "HEAD":
            return r.send_head(200, len(BODY))
        # Chunked, so the client cannot know from the answer alone.
        r.send_head(200, None, [("Transfer-Encoding", "chunked")])
        piece = BODY[:1000]
        r.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(piece), piece))

    (tarvik.cwd / "in").mkdir()
    (tarvik.cwd / "in" / "db.bak").write_bytes(EARLIER)
    with FaultyHttp(behaviour) as server:
        url = f"{server.url}/db.bak"
        run = download(tarvik, url)
    assert run.returncode == 1
    assert run.stdout.endswith(f"Не удалось загрузить файл по адресу {url} Ошибка: "
                               f"получено 1000 байт, а сервер объявил {len(BODY)}\n")
    assert os.listdir(tarvik.cwd / "in") == ["db.bak"]
    assert (tarvik.cwd / "in" / "db.bak").read_bytes() == EARLIER


# --- against Apache ------------------------------------------------------------

@pytest.fixture
def dav():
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
def test_the_checksum_the_server_names_is_checked(tarvik, dav, name, ok):
    (dav.data / name).write_bytes(BODY)
    (tarvik.cwd / "in").mkdir()
    (tarvik.cwd / "in" / name).write_bytes(EARLIER)
    url = f"{dav.webdav_url}/{name}"
    run = download(tarvik, url)
    assert os.listdir(tarvik.cwd / "in") == [name]
    if ok:
        assert run.returncode == 0, run.stdout
        assert (tarvik.cwd / "in" / name).read_bytes() == BODY
        return
    assert run.returncode == 1
    assert run.stdout.endswith(
        f"Не удалось загрузить файл по адресу {url} Ошибка: контрольная сумма SHA1 "
        f"полученного файла {hashlib.sha1(BODY).hexdigest()} не совпадает с объявленной "
        f"сервером {'0' * 40}\n")
    assert (tarvik.cwd / "in" / name).read_bytes() == EARLIER


def test_a_name_of_255_bytes_fits(tarvik, dav):
    name = "д" * 124 + "_12.bak"  # 248 + 7 bytes
    assert len(name.encode()) == 255
    (dav.data / name).write_bytes(BODY[:1000])
    run = download(tarvik, f"{dav.webdav_url}/{name}")
    assert run.returncode == 0, run.stdout
    assert (tarvik.cwd / "in" / name).read_bytes() == BODY[:1000]


def test_a_replaced_file_keeps_its_mode_and_owner(tarvik, dav):
    (dav.data / "db.bak").write_bytes(BODY)
    local = tarvik.cwd / "in" / "db.bak"
    local.parent.mkdir()
    local.write_bytes(EARLIER)
    local.chmod(0o600)
    owner = (65534, 65534) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    os.chown(local, *owner)
    run = download(tarvik, f"{dav.webdav_url}/db.bak")
    assert run.returncode == 0, run.stdout
    st = local.stat()
    assert (oct(st.st_mode & 0o7777), st.st_uid, st.st_gid) == ("0o600", *owner)
    assert local.read_bytes() == BODY


def test_a_link_at_the_target_is_written_through(tarvik, dav):
    (dav.data / "db.bak").write_bytes(BODY)
    store = tarvik.cwd / "store"
    store.mkdir()
    (store / "db-real.bak").write_bytes(EARLIER)
    (tarvik.cwd / "in").mkdir()
    (tarvik.cwd / "in" / "db.bak").symlink_to("../store/db-real.bak")
    run = download(tarvik, f"{dav.webdav_url}/db.bak")
    assert run.returncode == 0, run.stdout
    assert os.readlink(tarvik.cwd / "in" / "db.bak") == "../store/db-real.bak"
    assert (store / "db-real.bak").read_bytes() == BODY
    assert os.listdir(store) == ["db-real.bak"]
    assert run.stdout.endswith(f"успешно загружен по пути in{os.sep}db.bak\n")


@pytest.fixture
def small_file_system(tmp_path):
    """A 1 MiB tmpfs, where the machine lets the test mount one."""
    mount = tmp_path / "small"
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


def test_a_file_that_cannot_fit_is_refused_before_the_first_byte(tarvik, dav, small_file_system):
    (dav.data / "db.bak").write_bytes(BODY)
    (small_file_system / "db.bak").write_bytes(EARLIER)
    run = download(tarvik, f"{dav.webdav_url}/db.bak", str(small_file_system))
    assert run.returncode == 1
    free = os.statvfs(small_file_system).f_bavail * os.statvfs(small_file_system).f_frsize
    assert run.stdout.endswith(
        f"Недостаточно места на диске для файла {small_file_system}/db.bak: нужно "
        f"{len(BODY)} байт, свободно {free} байт\n")
    assert run.stderr == ""  # no bar was started
    log = dav.root / "access.log"
    wait_for(lambda: '"HEAD' in log.read_text(), "Apache to log the size query")
    assert '"GET' not in log.read_text()
    assert os.listdir(small_file_system) == ["db.bak"]


# --- what the user sees --------------------------------------------------------

def held_body(release: threading.Event, headers_sent: threading.Event):
    """HEAD declares BODY; GET sends its headers and half the body, and the
    rest only once the test releases it."""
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
                                cwd=tarvik.cwd, env={**os.environ, **NO_PROXY},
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
    dest = tarvik.cwd / "in"
    dest.mkdir()
    (dest / "db.bak").write_bytes(EARLIER)
    with FaultyHttp(held_body(release, headers_sent)) as server:
        url = f"{server.url}/db.bak"
        proc = subprocess.Popen([os.environ["TARVIK_BIN"], *args(url)], cwd=tarvik.cwd,
                                env={**os.environ, **NO_PROXY}, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            assert headers_sent.wait(60)
            wait_for(lambda: len(os.listdir(dest)) == 2, "the temporary file")
            proc.send_signal(sig)
            out, _ = proc.communicate(timeout=60)
        finally:
            release.set()
            if proc.poll() is None:
                proc.kill()
    assert proc.returncode == 1
    message = f"Загрузка файла по адресу {url} прервана ({what}); недокачанные данные удалены"
    assert out.decode().endswith(message + "\n")
    assert message in (tarvik.cwd / "logs" / "error.log").read_text()
    assert os.listdir(dest) == ["db.bak"]
    assert (dest / "db.bak").read_bytes() == EARLIER
