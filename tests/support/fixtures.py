"""What several test files share: no proxy of the machine, waiting for a
condition, a small file system, a test certificate authority with the
certificates the tests serve and present, the upload of the Nextcloud
tests, and a run stopped by a signal. The conftest.py of each test folder
imports the fixtures; test files import the helpers."""
import os
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY", "no_proxy", "NO_PROXY")


@pytest.fixture(autouse=True)
def no_proxy_of_the_machine(monkeypatch):
    """The test servers are on loopback: a proxy set on the machine must not
    carry the requests. A test that plays a proxy names it itself."""
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)


def upload_args(url, *extra, login="u", password="p", chunk_size="5") -> list:
    """nextcloud upload of the tests: as client "c", in chunks of 5 MiB
    unless |chunk_size| says otherwise (None: the setting's default)."""
    size = ["--chunk-size", chunk_size] if chunk_size is not None else []
    return ["nextcloud", "upload", "--login", login, "--password", password,
            "--nextcloud-url", url, "--id", "c", *size, *map(str, extra)]


def upload(tarvik, url, *extra, **account):
    return tarvik(*upload_args(url, *extra, **account))


def stored(files: Path, name: str = "db_latest.bak") -> Path:
    """The one file |name| that client "c" stored under the tree |files|."""
    found = list(files.glob(f"KTUL/Sync/c/*/DB_backups/{name}"))
    assert len(found) == 1, found
    return found[0]


def wait_for(condition, what="the condition", seconds=60):
    """Waits until |condition()| holds; fails the test after |seconds|."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"waited in vain for {what}")
        time.sleep(0.05)


def signalled_run(args, cwd, ready, sig=signal.SIGTERM, timeout=60):
    """Runs tarvik with |args| in |cwd|, sends it |sig| once |ready(lines)|
    holds (|lines|: what it printed so far), and returns its exit status and
    all it printed."""
    proc = subprocess.Popen([os.environ["TARVIK_BIN"], *map(str, args)], cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    lines = []

    def read():
        for line in proc.stdout:
            lines.append(line)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        wait_for(lambda: ready(lines), "the moment to stop tarvik")
        proc.send_signal(sig)
        proc.wait(timeout=timeout)
        reader.join(timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return proc.returncode, "".join(lines)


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


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def _issue(cwd: Path, name: str, subject: str, ext: str) -> None:
    """Key and certificate |name| signed by the test authority."""
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
            "-subj", f"/CN={subject}", "-out", f"{name}.csr", cwd=cwd)
    (cwd / f"{name}.ext").write_text(ext)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext",
            "-out", f"{name}.pem", cwd=cwd)


@pytest.fixture(scope="session")
def pki(tmp_path_factory) -> Path:
    """A test authority (ca.pem, also as the hashed folder capath/) and keys
    and certificates of it: local (127.0.0.1 and localhost), other (a name
    no test server has), server (vault.test) and client (for TLS client
    authentication)."""
    d = tmp_path_factory.mktemp("pki")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
            "-subj", "/CN=tarvik test CA", "-days", "2", "-out", "ca.pem", cwd=d)
    _issue(d, "local", "127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    _issue(d, "other", "other", "subjectAltName=DNS:other.test\n")
    _issue(d, "server", "vault.test", "subjectAltName=DNS:vault.test\n")
    _issue(d, "client", "tarvik", "extendedKeyUsage=clientAuth\n")
    for path in d.iterdir():
        path.chmod(0o644)  # Apache's workers read the key too
    (d / "capath").mkdir()
    (d / "capath" / "ca.pem").write_bytes((d / "ca.pem").read_bytes())
    openssl("rehash", "capath", cwd=d)
    return d
