"""Faults that a real WebDAV server does not produce on demand: a connection
dropped in the middle of a body, an error page after a good size query, a
file that shrinks while it is sent, redirects to another host, a proxy. A
small HTTP stand-in on 127.0.0.1 plays the server, doing what each test asks."""
import os
import socket
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

BODY = bytes(range(256)) * 4096  # 1 MiB


@dataclass
class Seen:
    method: str
    path: str
    headers: dict
    body: bytes


class Standin:
    """Answers each request with |answer(handler, seen)|; records them all.
    Stops on leaving the "with" block or by itself after a minute."""

    def __init__(self, answer):
        self.answer = answer
        self.seen: list[Seen] = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_expect_100(self):
                if getattr(outer, "before_body", None):
                    outer.before_body(self)
                return super().handle_expect_100()

            def _any(self):
                length = int(self.headers.get("Content-Length") or 0)
                try:
                    body = self.rfile.read(length) if length else b""
                except OSError:
                    body = b""
                seen = Seen(self.command, self.path, dict(self.headers), body)
                outer.seen.append(seen)
                outer.answer(self, seen)

            do_HEAD = do_GET = do_PUT = do_MKCOL = _any

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.httpd.server_address[1]}"

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.timer = threading.Timer(60, self.httpd.shutdown)
        self.timer.daemon = True
        self.timer.start()
        return self

    def __exit__(self, *exc):
        self.timer.cancel()
        self.httpd.shutdown()
        self.httpd.server_close()


def reply(h, status, body=b"", headers=(), length=None):
    h.send_response_only(status)
    for name, value in headers:
        h.send_header(name, value)
    if length is not False:
        h.send_header("Content-Length", str(len(body) if length is None else length))
    h.end_headers()
    if h.command != "HEAD":
        h.wfile.write(body)


def serve_file(h, seen):
    reply(h, 200, BODY)


def no_proxy_env(**extra):
    env = {name: "" for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY")}
    env.update(extra)
    return env


def download(tarvik, url, login="u", password="p", env=None):
    (tarvik.cwd / "in").mkdir(exist_ok=True)
    # One try: these tests look at a failure, not at the retries after it.
    return tarvik("nextcloud", "download", "--login", login, "--password", password,
                  "--url", url, "--dest", "in", "--retries", "0",
                  env=env or no_proxy_env())


def drop_mid_body(h, seen):
    if seen.method == "HEAD":
        return reply(h, 200, BODY)
    reply(h, 200, BODY[: len(BODY) // 2], length=len(BODY))
    h.wfile.flush()
    h.connection.shutdown(socket.SHUT_RDWR)
    h.close_connection = True


def error_page_on_get(h, seen):
    if seen.method == "HEAD":
        return reply(h, 200, BODY)
    reply(h, 500, b"<html>internal error</html>")


@pytest.mark.parametrize("answer, cause", [
    (drop_mid_body, "соединение оборвалось (transfer closed with 524288 bytes remaining to read)"),
    (error_page_on_get, "сервер ответил кодом 500"),
])
def test_failed_download_keeps_the_earlier_file_and_leaves_nothing_behind(
        tarvik, answer, cause):
    (tarvik.cwd / "in").mkdir()
    earlier = tarvik.cwd / "in" / "db.bak"
    earlier.write_bytes(b"yesterday's backup")
    with Standin(answer) as server:
        url = f"{server.url}/remote.php/webdav/db.bak"
        run = download(tarvik, url)
    assert run.returncode == 1
    last = run.stdout.splitlines()[-1]
    assert last.startswith(f"Не удалось загрузить файл по адресу {url} Ошибка: ")
    assert last.endswith(cause)
    assert earlier.read_bytes() == b"yesterday's backup"
    assert os.listdir(tarvik.cwd / "in") == ["db.bak"]


def test_download_without_declared_size(tarvik):
    def answer(h, seen):
        if seen.method == "HEAD":
            return reply(h, 200, length=False)
        reply(h, 200, BODY)

    with Standin(answer) as server:
        url = f"{server.url}/f.bak"
        run = download(tarvik, url)
    assert run.returncode == 0, run.stdout
    assert run.stdout.endswith(f"Файл {url} размером -1 успешно загружен по пути "
                               f"in{os.sep}f.bak\n")
    assert (tarvik.cwd / "in" / "f.bak").read_bytes() == BODY
    # The last drawing: the count alone, no fill, an unknown percentage.
    last = run.stderr.split("1.00 MiB [")[-1]
    assert last.startswith("_" * 10) and "] ?% " in last


def test_credentials_stay_with_the_first_host(tarvik):
    """HEAD with an empty login sends no credentials, GET always does (here
    an empty login and the password); a redirect within the host keeps them, one to another
    host (another port) gets none."""
    with Standin(serve_file) as other:
        def answer(h, seen):
            if seen.path == "/start.bak":
                return reply(h, 302, headers=[("Location", "/moved.bak")])
            reply(h, 307, headers=[("Location", f"{other.url}/final.bak")])

        with Standin(answer) as first:
            run = download(tarvik, f"{first.url}/start.bak", login="", password="p")
            assert run.returncode == 0, run.stdout
            auth = [(s.method, s.path, s.headers.get("Authorization")) for s in first.seen]
            assert auth == [("HEAD", "/start.bak", None), ("HEAD", "/moved.bak", None),
                            ("GET", "/start.bak", "Basic OnA="),
                            ("GET", "/moved.bak", "Basic OnA=")]
            run = download(tarvik, f"{first.url}/start.bak", login="u", password="p")
            assert run.returncode == 0, run.stdout
            assert [s.headers.get("Authorization") for s in first.seen[4:]] == \
                ["Basic dTpw"] * 4
        assert [s.headers.get("Authorization") for s in other.seen] == [None] * 4
    assert (tarvik.cwd / "in" / "start.bak").read_bytes() == BODY


def test_too_many_redirects(tarvik):
    def answer(h, seen):
        n = int(seen.path.strip("/") or 0)
        reply(h, 302, headers=[("Location", f"/{n + 1}")])

    with Standin(answer) as server:
        run = download(tarvik, f"{server.url}/0")
    assert run.returncode == 1
    assert run.stdout.endswith("Не удалось получить размер файла: HEAD "
                               f"{server.url}/0: больше 10 перенаправлений подряд\n")
    assert len(server.seen) == 11


def test_proxy_from_either_spelling_and_no_proxy(tarvik):
    with Standin(serve_file) as proxy:
        url = "http://backup-host.invalid/remote.php/webdav/db.bak"
        for name in ("HTTP_PROXY", "http_proxy"):
            run = download(tarvik, url, env=no_proxy_env(**{name: proxy.url}))
            assert run.returncode == 0, (name, run.stdout)
        assert [(s.method, s.path) for s in proxy.seen] == [("HEAD", url), ("GET", url)] * 2
        run = download(tarvik, url, env=no_proxy_env(HTTP_PROXY=proxy.url,
                                                     NO_PROXY="backup-host.invalid"))
        assert run.returncode == 1
        assert "Не удалось получить размер файла: HEAD" in run.stdout
        assert len(proxy.seen) == 4


def upload(tarvik, url, *args):
    return tarvik("nextcloud", "upload", "--login", "u", "--password", "p",
                  "--nextcloud-url", url, "--id", "c", *args, env=no_proxy_env())


def test_upload_of_a_file_that_shrinks_while_sent_fails(tarvik):
    local = tarvik.cwd / "db.bak"
    local.write_bytes(BODY * 8)

    def answer(h, seen):
        reply(h, 201)

    with Standin(answer) as server:
        # The server cuts the file short once the PUT is in, before asking
        # for the body.
        server.before_body = lambda h: h.command == "PUT" and os.truncate(local, 1000)
        run = upload(tarvik, server.url, "--file", "db.bak")
    assert run.returncode == 1
    assert run.stdout.endswith(
        "Ошибка: файл db.bak стал короче во время загрузки: прочитано 1000 байт из 8388608\n")
    assert run.stderr.endswith("Загрузка 1000 B/8.0 MiB\n\n")


@pytest.mark.parametrize("status", [207, 409])
def test_upload_answered_other_than_200_201_204_fails_with_the_body(tarvik, status):
    (tarvik.cwd / "db.bak").write_bytes(b"data")

    def answer(h, seen):
        if seen.method == "MKCOL":
            return reply(h, 405)
        reply(h, status, "конфликт\n".encode())

    with Standin(answer) as server:
        run = upload(tarvik, server.url, "--file", "db.bak")
    assert run.returncode == 1
    assert run.stdout.endswith("Ответ сервера:\nконфликт\n\n")
    put = [s for s in server.seen if s.method == "PUT"][0]
    assert put.body == b"data" and put.headers["Content-Length"] == "4"
    assert "Transfer-Encoding" not in put.headers
    mkcol = [s for s in server.seen if s.method == "MKCOL"][0]
    assert mkcol.headers["OCS-APIRequest"] == "true"


def test_upload_redirected_sends_the_body_again(tarvik):
    (tarvik.cwd / "db.bak").write_bytes(BODY)

    def answer(h, seen):
        if seen.method == "PUT" and "/moved/" not in seen.path:
            return reply(h, 307, headers=[("Location", "/moved/db.bak")])
        reply(h, 201)

    with Standin(answer) as server:
        run = upload(tarvik, server.url, "--file", "db.bak")
    assert run.returncode == 0, run.stdout
    puts = [s for s in server.seen if s.method == "PUT"]
    assert [p.path for p in puts][-1] == "/moved/db.bak"
    assert puts[-1].body == BODY
