#!/usr/bin/env python3
"""A real Apache 2 (Debian's apache2 package) for tests, the demo and the
benchmarks, started with its own configuration in a folder of its own.

- Apache: the bare server on 127.0.0.1 and a free port; extra configuration
  lines of the caller's choice; its "Server" header shows the full version
  ("Apache/2.4.x (Debian)"). Use it where a real web server must answer.
- WebDav: Apache with mod_dav, mod_dav_fs and Basic authentication, laid out
  as a Nextcloud server: remote.php/dav/files/<user>/ and remote.php/webdav/
  both serve one folder (|data|) that the test reads back.

Either serves HTTPS instead of HTTP (mod_ssl) when given tls=(certificate
file, key file); its url then begins with https://.

Both listen on 127.0.0.1 only and stop on leaving the "with" block, on
stop(), or by themselves after |timeout| seconds whatever happens to the
test. Their folder is a fresh one in the system's temporary folder, removed
when they stop, unless the caller names one (which the server's user must be
able to reach: run as root, Apache's workers run as www-data).

    with WebDav(user="alice", password="secret") as dav:
        ... dav.url ...            # http://127.0.0.1:PORT
        ... dav.files_url ...      # http://127.0.0.1:PORT/remote.php/dav/files/alice
        ... dav.data / "KTUL" ...  # what the server holds

As a script (for the demo and the benchmarks), it serves until it is stopped
(SIGTERM or SIGINT) or times out:

    WEBDAV_PASSWORD=p python3 tests/support/webdav.py --dir /tmp/dav --user u

printing "listening on http://127.0.0.1:PORT" once Apache accepts
connections.
"""
import argparse
import base64
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Optional

APACHE_BIN = os.environ.get("TARVIK_APACHE_BIN", "/usr/sbin/apache2")
MODULE_DIR = Path(os.environ.get("TARVIK_APACHE_MODULES", "/usr/lib/apache2/modules"))

BASE_MODULES = ["mpm_event", "authz_core", "mime"]
DAV_MODULES = ["alias", "authn_core", "authn_file", "auth_basic", "authz_user",
               "dav", "dav_fs"]


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Apache:
    """Apache on 127.0.0.1 with |extra_conf| added to a minimal configuration.

    |root| is its folder (created if missing; a fresh temporary one, removed
    on stop, when not given): the configuration, logs and run files live
    there. |docroot| (default root/htdocs) is served at "/".
    """

    def __init__(self, root=None, extra_conf: str = "", modules=(),
                 timeout: float = 600.0, docroot: Optional[Path] = None,
                 tls: Optional[tuple] = None):
        self._own_root = root is None
        if root is None:
            root = tempfile.mkdtemp(prefix="tarvik-apache-")
            os.chmod(root, 0o755)
        self.root = Path(root).resolve()
        self.extra_conf = extra_conf
        self.tls = tls
        if tls:
            modules = list(modules) + ["ssl"]
        self.modules = list(BASE_MODULES) + [m for m in modules if m not in BASE_MODULES]
        self.timeout = timeout
        self.docroot = Path(docroot) if docroot else self.root / "htdocs"
        self.port = 0
        self._proc: Optional[subprocess.Popen] = None

    @property
    def url(self) -> str:
        scheme = "https" if self.tls else "http"
        return f"{scheme}://127.0.0.1:{self.port}"

    @property
    def error_log(self) -> str:
        path = self.root / "error.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def _config(self) -> str:
        loads = "\n".join(f"LoadModule {m}_module {MODULE_DIR}/mod_{m}.so"
                          for m in self.modules)
        tls = ""
        if self.tls:
            cert, key = self.tls
            tls = f"""SSLEngine on
SSLCertificateFile "{cert}"
SSLCertificateKeyFile "{key}"
"""
        # Apache refuses to serve as root: its workers then run as www-data.
        user = "User www-data\nGroup www-data\n" if os.geteuid() == 0 else ""
        return f"""{loads}
ServerRoot "{self.root}"
DefaultRuntimeDir "{self.root}/run"
PidFile "{self.root}/run/apache.pid"
Mutex file:{self.root}/run default
Listen 127.0.0.1:{self.port}
ServerName 127.0.0.1
ServerTokens Full
{tls}{user}ErrorLog "{self.root}/error.log"
LogLevel warn
LogFormat "%h \\"%r\\" %>s %b keepalive=%k" short
CustomLog "{self.root}/access.log" short
TypesConfig /etc/mime.types
KeepAlive On
MaxKeepAliveRequests 0
Timeout 300
DocumentRoot "{self.docroot}"
<Directory />
  AllowOverride None
  Require all denied
</Directory>
<Directory "{self.docroot}">
  Require all granted
</Directory>
{self.extra_conf}
"""

    def start(self) -> "Apache":
        (self.root / "run").mkdir(parents=True, exist_ok=True)
        self.docroot.mkdir(parents=True, exist_ok=True)
        if os.geteuid() == 0:
            for path in (self.root, self.root / "run"):
                os.chmod(path, 0o777)
        last_error = ""
        for _ in range(5):  # another process may take the port meanwhile
            self.port = free_port()
            conf = self.root / "apache.conf"
            conf.write_text(self._config())
            # timeout(1) ends Apache even when the test dies without stopping it.
            self._proc = subprocess.Popen(
                ["timeout", "--kill-after=5", str(int(self.timeout)), APACHE_BIN,
                 "-d", str(self.root), "-f", str(conf), "-D", "FOREGROUND"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE, start_new_session=True)
            if self._wait_ready():
                return self
            last_error = self._proc.stderr.read().decode(errors="replace") if \
                self._proc.poll() is not None else "not answering"
            self.stop()
        raise RuntimeError(f"Apache did not start: {last_error}\n{self.error_log}")

    def _wait_ready(self) -> bool:
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self._proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def stop(self) -> None:
        if self._proc and self._proc.poll() is None:
            # TERM to the whole group: timeout(1) and Apache with its workers.
            try:
                os.killpg(self._proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self._proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self._proc.pid, signal.SIGKILL)
                self._proc.wait()
        if self._proc and self._proc.stderr:
            self._proc.stderr.close()
        self._proc = None
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class WebDav(Apache):
    """Apache serving WebDAV under the paths of a Nextcloud server, with Basic
    authentication for one user; everything lands in |data|."""

    def __init__(self, root=None, user: str = "alice", password: str = "secret",
                 timeout: float = 600.0, extra_conf: str = "", modules=(),
                 tls: Optional[tuple] = None):
        if root is None:
            root = tempfile.mkdtemp(prefix="tarvik-webdav-")
            os.chmod(root, 0o755)
            own_root = True
        else:
            own_root = False
        root = Path(root).resolve()
        self.user = user
        self.password = password
        self.data = root / "data"
        dav_conf = f"""
DavLockDB "{root}/run/davlock"
Alias "/remote.php/dav/files/{user}" "{self.data}"
Alias "/remote.php/webdav" "{self.data}"
<Directory "{self.data}">
  Dav On
  AuthType Basic
  AuthName "tarvik tests"
  AuthBasicProvider file
  AuthUserFile "{root}/htpasswd"
  Require valid-user
</Directory>
LimitRequestBody 0
{extra_conf}
"""
        super().__init__(root, extra_conf=dav_conf, modules=DAV_MODULES + list(modules),
                         timeout=timeout, tls=tls)
        self._own_root = own_root

    @property
    def files_url(self) -> str:
        return f"{self.url}/remote.php/dav/files/{self.user}"

    @property
    def webdav_url(self) -> str:
        return f"{self.url}/remote.php/webdav"

    def start(self) -> "WebDav":
        self.data.mkdir(parents=True, exist_ok=True)
        digest = base64.b64encode(hashlib.sha1(self.password.encode()).digest()).decode()
        (self.root / "htpasswd").write_text(f"{self.user}:{{SHA}}{digest}\n")
        if os.geteuid() == 0:
            shutil.chown(self.data, "www-data", "www-data")
        super().start()
        return self


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", required=True,
                        help="folder of the server (reachable by www-data when run as root)")
    parser.add_argument("--user", default="alice")
    parser.add_argument("--password", default=os.environ.get("WEBDAV_PASSWORD", "secret"),
                        help="default: $WEBDAV_PASSWORD, else secret")
    parser.add_argument("--timeout", type=float, default=3600)
    args = parser.parse_args()
    dav = WebDav(args.dir, args.user, args.password, timeout=args.timeout)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    dav.start()
    print(f"listening on {dav.url}", flush=True)
    try:
        while not stop and dav._proc and dav._proc.poll() is None:
            time.sleep(0.2)
    finally:
        dav.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
