"""Servers that break the rules of HTTP: answers that never end, that end
too soon, that redirect a PUT elsewhere, that hold a huge error page; a
download whose server ignores If-Range; a size that is no number; and a URL
that carries a password. Nothing of it may count as a success, hang the
run, or fill memory or the logs. A raw-socket server plays each."""
import hashlib
import os
import re
import socket
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from faulty_http import FaultyHttp  # noqa: E402
from nextcloud_standin import NextcloudStandin  # noqa: E402
from sample_files import make_file  # noqa: E402

MIB = 1 << 20
# The cap on the answer to a small question, such as a Depth 0 PROPFIND.
TOO_LARGE = "ответ сервера слишком велик: больше 1048576 байт"


def well_behaved(r):
    """What a server that keeps the rules answers to each method."""
    if r.method == "MKCOL":
        return r.reply(201)
    if r.method == "PROPFIND":
        return r.reply(405, b"Method Not Allowed")  # a server without it
    if r.method == "PUT":
        r.read_body()
        return r.reply(201)
    r.reply(200, b"not the file")


def page(status, size):
    """An error page of |size| bytes, sent whole unless the client leaves."""
    def answer(r):
        r.read_body()
        r.send_head(status, size)
        r.close_connection = True
        try:
            for _ in range(size // MIB):
                r.wfile.write(b"x" * MIB)
            r.wfile.write(b"x" * (size % MIB))
        except OSError:
            pass
    return answer


def endless_multistatus(r):
    r.read_body()
    r.send_head(207, None, [("Content-Type", "application/xml; charset=utf-8")])
    r.wfile.write(b'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">')
    r.send_forever(b"<d:response><d:href>/x</d:href></d:response>" * 1000)


def endless_headers(r):
    r.read_body()
    r.wfile.write(b"HTTP/1.1 200 OK\r\n")
    r.send_forever(b"X-Filler: " + b"y" * 100 + b"\r\n")


def status_line_then_close(r):
    r.read_body()
    r.wfile.write(b"HTTP/1.1 201 Created\r\n")
    r.drop()


def see_other(r):
    r.read_body()
    r.reply(303, headers=[("Location", "/elsewhere/db.bak")])


# Each case: the methods that get the hostile answer, the answer, and what
# the run's last line holds.
HOSTILE = {
    "endless-propfind": (("PROPFIND",), endless_multistatus, "PROPFIND .*: " + TOO_LARGE),
    # However large, an error page keeps its status and its start.
    "50mb-error-page": (("PUT",), page(403, 50 * MIB),
                        "^x{4096}… \\(обрезано, всего 52428800 байт\\)$"),
    "1mib-error-page": (("PUT",), page(403, MIB),
                        "^x{4096}… \\(обрезано, всего 1048576 байт\\)$"),
    "put-see-other": (("PUT",), see_other,
                      r"PUT .*: сервер перенаправил запрос \(код 303, Location: "
                      r"/elsewhere/db\.bak\)"),
    "put-endless-headers": (("PUT",), endless_headers, "PUT .*: "),
    "all-endless-headers": (("MKCOL", "PROPFIND", "PUT", "GET"), endless_headers, "MKCOL .*: "),
    "put-status-line-then-close": (("PUT",), status_line_then_close,
                                   r"PUT .*: соединение оборвалось \("),
}


@pytest.mark.parametrize("case", HOSTILE)
def test_hostile_answer_fails_the_upload(tarvik, case):
    methods, hostile, last_line = HOSTILE[case]
    make_file(tarvik.cwd / "db.bak", 4096)

    def behaviour(r):
        (hostile if r.method in methods else well_behaved)(r)

    with FaultyHttp(behaviour) as server:
        run = tarvik("nextcloud", "upload", "--login", "u", "--password", "p",
                     "--nextcloud-url", server.url, "--id", "c", "--file", "db.bak",
                     "--retries", "1",
                     wrap=("/usr/bin/time", "-f", "peak %M KiB"))
        requests = list(server.requests)
    # The figure for the record, not a limit: the run's peak memory.
    peak = re.search(r"peak (\d+) KiB", run.stderr)
    print(f"{case}: peak memory {int(peak.group(1)) // 1024} MiB")
    assert run.returncode == 1, run.stdout
    assert "Загрузка завершена" not in run.stdout
    assert "Файл db.bak загружен" not in run.stdout
    last = run.stdout.splitlines()[-1]
    assert re.search(last_line, last), last
    # The error is quoted, not written whole.
    assert len(run.error_log.encode()) < 6000, len(run.error_log)
    assert len(run.stdout.encode()) < 8000
    # Nothing is ever taken for the file that a redirect pointed at.
    assert ("GET", "/elsewhere/db.bak") not in requests


def answer_to(method, depth, status, body):
    """Answers |method| (with the header Depth: |depth|, when given) with
    |body|; False for other requests."""
    def answer(r):
        if r.method != method or (depth and r.headers.get("Depth") != depth):
            return False
        r.read_body()
        r.reply(status, body)
        return True
    return answer


JUST_WITHIN = 8 * MIB - 4096  # the cap on a kept body, less a margin
MULTISTATUS = b'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">'

# Answers within the cap on a kept body that would cost hundreds of MiB once
# parsed. Each case: the answer, and what the run's last line holds. An
# optional question unanswered leaves the upload to go on.
COSTLY = {
    "capabilities-brackets": (answer_to("GET", None, 200, b"[" * JUST_WITHIN),
                              "Загрузка завершена"),
    "capabilities-nesting": (answer_to("GET", None, 200, b'{"a":' * (JUST_WITHIN // 5)),
                             "Загрузка завершена"),
    "propfind-depth-0": (answer_to("PROPFIND", "0", 207,
                                   MULTISTATUS + b"<a>" * (JUST_WITHIN // 3)),
                         "PROPFIND .*: ответ сервера слишком велик: больше 1048576 байт"),
    # A listing of upload folders that cannot be read fails the file: it is
    # never sent another way.
    "propfind-depth-1": (answer_to("PROPFIND", "1", 207,
                                   MULTISTATUS + b"<a>" * (JUST_WITHIN // 3)),
                         "ответ PROPFIND не разобран: в нём слишком много элементов"),
}


@pytest.mark.parametrize("case", COSTLY)
def test_answer_built_to_cost_memory_is_refused_or_passed_over(tarvik, case):
    costly, last_line = COSTLY[case]
    make_file(tarvik.cwd / "db.bak", 6 * MIB)  # two chunks, sent side by side

    def behaviour(r):
        costly(r) or well_behaved(r)

    with FaultyHttp(behaviour) as server:
        run = tarvik("nextcloud", "upload", "--login", "u", "--password", "p",
                     "--nextcloud-url", server.url, "--id", "c", "--file", "db.bak",
                     "--chunk-size", "5", "--retries", "0",
                     wrap=("/usr/bin/time", "-f", "peak %M KiB"))
    # The figure for the record, not a limit: bench/hostile_answers.sh
    # measures it.
    peak = re.search(r"peak (\d+) KiB", run.stderr)
    print(f"{case}: peak memory {int(peak.group(1)) // 1024} MiB")
    last = run.stdout.splitlines()[-1]
    assert re.search(last_line, last), run.stdout


def test_size_past_64_bits_is_no_unknown_size(tarvik):
    def behaviour(r):
        r.send_head(200, None, [("Content-Length", "18446744073709551616")])
        r.close_connection = True

    (tarvik.cwd / "in").mkdir()
    with FaultyHttp(behaviour) as server:
        run = tarvik("nextcloud", "download", "--login", "u", "--password", "p",
                     "--url", f"{server.url}/db.bak", "--dest", "in", "--retries", "0")
    assert run.returncode == 1
    assert run.stdout.endswith(
        "Не удалось получить размер файла: сервер сообщил неверный размер "
        "(Content-Length: 18446744073709551616)\n")
    assert "размером -1" not in run.stdout
    assert os.listdir(tarvik.cwd / "in") == []


@pytest.mark.parametrize("new_size", [3 * MIB, 3 * MIB + 100], ids=["same-size", "other-size"])
def test_download_of_a_file_that_changed_midway_is_never_a_mix(tarvik, new_size):
    """The server honours Range but ignores If-Range: after the first GET is
    cut, the file changes, and the server sends the rest of the new one."""
    old = hashlib.sha256(b"old").digest() * (3 * MIB // 32)
    new = (hashlib.sha256(b"new").digest() * (new_size // 32 + 1))[:new_size]
    half = len(old) // 2

    def behaviour(r):
        if r.method == "HEAD":
            return r.send_head(200, len(old), [("Accept-Ranges", "bytes"), ("ETag", '"v1"')])
        if r.headers.get("Range") is None and half_sent == []:
            r.send_head(200, len(old), [("Accept-Ranges", "bytes"), ("ETag", '"v1"')])
            r.send(old[:half])
            half_sent.append(True)
            return r.drop()
        offered = [("Accept-Ranges", "bytes"), ("ETag", '"v2"')]
        start = int(r.headers["Range"][6:-1]) if r.headers.get("Range") else 0
        if start:
            return r.reply(206, new[start:], offered + [
                ("Content-Range", f"bytes {start}-{len(new) - 1}/{len(new)}")])
        r.reply(200, new, offered)

    half_sent = []
    (tarvik.cwd / "in").mkdir()
    with FaultyHttp(behaviour) as server:
        run = tarvik("nextcloud", "download", "--login", "u", "--password", "p",
                     "--url", f"{server.url}/db.bak", "--dest", "in")
        requests = [m for m, _ in server.requests]
    assert run.returncode == 0, run.stdout
    assert (tarvik.cwd / "in" / "db.bak").read_bytes() == new
    assert requests == ["HEAD", "GET", "GET", "GET"]
    assert "Загружаем файл заново с начала" in run.stdout


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_password_in_the_url_is_never_shown(tarvik):
    secret = "S3cret-pw"
    make_file(tarvik.cwd / "db.bak", 4096)

    def run(*words):
        return tarvik("nextcloud", *words, "--login", "u", "--password", secret)

    (tarvik.cwd / "in").mkdir()
    with NextcloudStandin(user="u", password=secret) as nc:
        url = nc.url.replace("http://", f"http://u:{secret}@")
        runs = [run("upload", "--nextcloud-url", url, "--id", "c", "--file", "db.bak")]
        assert runs[-1].returncode == 0, runs[-1].stdout
        link = re.search(r"Ссылка на файл: (\S+)", runs[-1].stdout).group(1)
        assert link.startswith("http://u:***@127.0.0.1:")
        runs.append(run("download", "--url", link.replace("***", secret), "--dest", "in"))
        assert runs[-1].returncode == 0, runs[-1].stdout
        # Failures that name the URL.
        nc.length_text = "-1"
        runs.append(run("upload", "--nextcloud-url", url, "--id", "c", "--file", "db.bak",
                        "--force"))
        assert runs[-1].returncode == 1
        runs.append(run("download", "--url", f"http://u:{secret}@127.0.0.1:{closed_port()}/f",
                        "--dest", "in", "--retries", "0"))
        assert runs[-1].returncode == 1
    for done in runs:
        for text in (done.stdout, done.stderr, done.output_log, done.error_log or ""):
            assert secret not in text
    assert "http://u:***@" in runs[2].error_log and "http://u:***@" in runs[3].error_log
