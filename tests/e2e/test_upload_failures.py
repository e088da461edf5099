"""nextcloud upload against a server that fails on purpose, through the
built binary: a connection cut in the middle of a PUT, an error answer after
part of the body, a server that reads slowly, an answer other than the ones
that mean stored, a redirect, a file that shrinks while it is sent. A failed
run ends with its error and status 1 and leaves the local file as it was; a
slow one still arrives whole."""
import hashlib
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from faulty_http import FaultyHttp  # noqa: E402

MIB = 1 << 20
BODY = hashlib.sha256(b"remote").digest() * (4 * MIB // 32)  # 4 MiB


def folders_then(put):
    """MKCOL creates; PROPFIND is not known (a plain server); PUT does
    |put|."""
    def behaviour(r):
        if r.method == "MKCOL":
            return r.reply(201)
        if r.method == "PROPFIND":
            return r.reply(405)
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
                  "--nextcloud-url", url, "--file", "db.bak", "--retries", "0")


@pytest.mark.parametrize("put, message, then", [
    (put_cut_halfway, "Ошибка: ", ""),
    (lambda r: put_slowly(r, then_drop=True), "Ошибка: ", ""),
    (put_status(500, "внутренняя ошибка".encode()), "PUT http",
     ": код ответа 500\nОтвет сервера:\nвнутренняя ошибка"),
    (put_status(507, b"Insufficient Storage"), "Недостаточно места на сервере для файла db.bak",
     ""),
    (put_status(401, b"Unauthorized"), "Ошибка: PUT http",
     ": код ответа 401\nСервер не принял логин или пароль"),
], ids=["cut-halfway", "slow-then-cut", "500", "507", "401"])
def test_failed_upload_ends_with_the_error(tarvik, put, message, then):
    local = tarvik.cwd / "db.bak"
    local.write_bytes(BODY)
    with FaultyHttp(folders_then(put)) as server:
        run = upload(tarvik, server.url)
    assert run.returncode == 1, run.stdout
    error = run.error_log.split(" ", 2)[2]
    assert error.startswith(message), error
    assert then in error
    assert run.stdout.endswith(error)
    assert "Загрузка завершена" not in run.stdout
    assert local.read_bytes() == BODY
    assert sorted(os.listdir(tarvik.cwd)) == ["db.bak", "logs"]


# What the server holds after it acknowledged the file is asked once more: a
# server that acknowledged and stored nothing is no success.
@pytest.mark.parametrize("check, code, says", [
    (lambda r: r.reply(404, b"Not Found"), 1, "на нём нет (PROPFIND: код ответа 404)"),
    (lambda r: r.reply(403, b"Forbidden"), 1, ": код ответа 403\nОтвет сервера:\nForbidden"),
    (lambda r: r.reply(405), 0, "Сервер не отвечает на PROPFIND: файл db.bak на сервере не проверен"),
    (lambda r: r.reply(501), 0, "Сервер не отвечает на PROPFIND: файл db.bak на сервере не проверен"),
], ids=["404", "403", "405", "501"])
def test_the_file_is_looked_for_after_it_was_acknowledged(tarvik, check, code, says):
    (tarvik.cwd / "db.bak").write_bytes(b"data")
    puts = []

    def behaviour(r):
        if r.method == "PROPFIND":
            return (check if puts else lambda r: r.reply(404))(r)
        if r.method == "PUT":
            puts.append(r.read_body())
        r.reply(201)

    with FaultyHttp(behaviour) as server:
        run = upload(tarvik, server.url)
    assert run.returncode == code, run.stdout
    assert says in run.stdout
    assert ("Загрузка завершена" in run.stdout) == (code == 0)


def test_slow_upload_arrives_whole(tarvik):
    (tarvik.cwd / "db.bak").write_bytes(BODY)
    with FaultyHttp(folders_then(put_slowly)) as server:
        run = upload(tarvik, server.url)
    assert run.returncode == 0, run.stdout
    assert run.stdout.endswith("Загрузка завершена\n")


def test_a_file_that_shrinks_while_sent_fails(tarvik):
    local = tarvik.cwd / "db.bak"
    local.write_bytes(BODY * 2)
    with FaultyHttp(folders_then(lambda r: r.reply(201))) as server:
        # The server cuts the file short once the PUT is in, before asking
        # for the body.
        server.before_body = lambda r: r.command == "PUT" and os.truncate(local, 1000)
        run = upload(tarvik, server.url)
    assert run.returncode == 1
    assert run.stdout.endswith(
        "Ошибка: файл db.bak стал короче во время загрузки: прочитано 1000 байт из 8388608\n")
    assert run.stderr.endswith("Загрузка 1000 B/8.0 MiB\n\n")


@pytest.mark.parametrize("status", [207, 409])
def test_an_answer_other_than_200_201_204_fails_with_its_body(tarvik, status):
    (tarvik.cwd / "db.bak").write_bytes(b"data")
    seen = []

    def behaviour(r):
        seen.append((r.method, dict(r.headers), r.read_body()))
        if r.method != "PUT":
            return r.reply(405)  # the folders are there; no PROPFIND
        r.reply(status, "конфликт\n".encode())

    with FaultyHttp(behaviour) as server:
        run = upload(tarvik, server.url)
    assert run.returncode == 1
    assert run.stdout.endswith("Ответ сервера:\nконфликт\n\n")
    put = [(headers, body) for method, headers, body in seen if method == "PUT"][0]
    assert put[1] == b"data" and put[0]["Content-Length"] == "4"
    assert "Transfer-Encoding" not in put[0]
    mkcol = [headers for method, headers, _ in seen if method == "MKCOL"][0]
    assert mkcol["OCS-APIRequest"] == "true"


def test_a_redirected_upload_sends_the_body_again(tarvik):
    (tarvik.cwd / "db.bak").write_bytes(BODY)
    puts = []

    def behaviour(r):
        if r.method != "PUT":
            return r.reply(405 if r.method == "PROPFIND" else 201)
        puts.append((r.path, r.read_body()))
        if "/moved/" not in r.path:
            return r.reply(307, headers=[("Location", "/moved/db.bak")])
        r.reply(201)

    with FaultyHttp(behaviour) as server:
        run = upload(tarvik, server.url)
    assert run.returncode == 0, run.stdout
    assert puts[-1] == ("/moved/db.bak", BODY)
