"""--limit-rate holds uploads and downloads to the rate asked for. The rate
is measured on the server's side as the bytes that moved within a fixed
window of the transfer, well away from its start and its end, so neither
the first buffers nor the last ones count."""
import socket
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from faulty_http import FaultyHttp  # noqa: E402
from sample_files import make_file  # noqa: E402

KIB = 1024
RATE = 512 * KIB
SIZE = 3 * 1024 * KIB  # about six seconds at RATE
WINDOW = (1.0, 5.0)    # seconds after the first byte


def rate_in_window(stamps):
    """Bytes a second within WINDOW, from (time, bytes) pairs."""
    start = stamps[0][0]
    low, high = start + WINDOW[0], start + WINDOW[1]
    moved = sum(n for t, n in stamps if low < t <= high)
    return moved / (WINDOW[1] - WINDOW[0])


def assert_near_rate(stamps):
    assert stamps[-1][0] - stamps[0][0] > WINDOW[1], "the transfer ended within the window"
    measured = rate_in_window(stamps)
    print(f"measured {measured / KIB:.1f} KiB/s for {RATE / KIB:.0f} KiB/s")
    assert abs(measured - RATE) <= RATE * 0.10, f"{measured / KIB:.0f} KiB/s"


def test_upload_holds_the_rate(tarvik):
    make_file(tarvik.cwd / "db.bak", SIZE)
    stamps = []

    def behaviour(r):
        if r.method != "PUT":
            return r.reply(405 if r.method == "PROPFIND" else 201)
        left = r.body_length()
        while left:
            piece = r.rfile.read(min(16 * KIB, left))
            if not piece:
                break
            stamps.append((time.monotonic(), len(piece)))
            left -= len(piece)
        r.reply(201)

    with FaultyHttp(behaviour) as server:
        run = tarvik("nextcloud", "upload", "--login", "u", "--password", "p",
                     "--nextcloud-url", server.url, "--file", "db.bak",
                     "--limit-rate", "512K")
    assert run.returncode == 0, run.stdout
    assert sum(n for _, n in stamps) == SIZE
    assert_near_rate(stamps)


def test_download_holds_the_rate(tarvik):
    body = bytes(range(256)) * (SIZE // 256)
    stamps = []

    def behaviour(r):
        r.send_head(200, len(body))
        if r.method == "HEAD":
            return
        # Small buffers on the server's side: what it has written is what
        # the client has taken, give or take a few dozen KiB.
        r.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 32 * KIB)
        for at in range(0, len(body), 16 * KIB):
            r.wfile.write(body[at:at + 16 * KIB])
            r.wfile.flush()
            stamps.append((time.monotonic(), min(16 * KIB, len(body) - at)))

    (tarvik.cwd / "in").mkdir()
    with FaultyHttp(behaviour) as server:
        run = tarvik("nextcloud", "download", "--login", "u", "--password", "p",
                     "--url", f"{server.url}/db.bak", "--dest", "in",
                     "--limit-rate", "512k")
    assert run.returncode == 0, run.stdout
    assert (tarvik.cwd / "in" / "db.bak").read_bytes() == body
    assert_near_rate(stamps)


@pytest.mark.parametrize("command", [["upload", "--file", "db.bak"],
                                     ["download", "--url", "http://127.0.0.1:1/x", "--dest", "."]])
def test_a_rate_that_is_none_is_refused_before_anything_is_sent(tarvik, command):
    run = tarvik("nextcloud", *command, "--login", "u", "--password", "p",
                 "--nextcloud-url", "http://127.0.0.1:1", "--limit-rate", "10MB")
    assert run.returncode == 1
    assert run.stdout.endswith(
        'Неверное ограничение скорости "10MB": ожидается целое число байт в секунду '
        "больше нуля, можно с суффиксом K, M или G, например 10M\n")
    assert "[Nextcloud][Ошибка]" in run.error_log
    assert "Адрес файлообменника" not in run.stdout
