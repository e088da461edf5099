"""The chunks of a large file go over several connections at once
(--parallel): they arrive whole whatever order they finish in, the server's
advertised limit is kept, a failed chunk stops the others, a run killed
with chunks in flight is continued by sending only what is missing, and
--limit-rate holds for the sum of the connections, never leaving one too
little to live on."""
import hashlib
import os
import random
import signal
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fixtures import signalled_run, stored, upload, upload_args, wait_for  # noqa: E402
from nextcloud_standin import NextcloudStandin, Rule  # noqa: E402

MIB = 1 << 20
CHUNK = 5 * MIB
SIZE = 5 * CHUNK + 2 * MIB + 3  # six chunks, the last of 2 MiB + 3 bytes


def make_backup(path: Path, size: int = SIZE, seed: int = 1) -> Path:
    """Bytes that differ from chunk to chunk, so that a chunk in the wrong
    place shows."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(random.Random(seed).randbytes(size))
    return path


@pytest.fixture
def backup(tmp_path) -> Path:
    return make_backup(tmp_path / "data" / "db.bak")


def chunk_puts(nc: NextcloudStandin, since: int = 0) -> list:
    return [s for s in nc.seen("PUT")[since:] if "/uploads/" in s.path]


def numbers(puts) -> list:
    return sorted(int(p.path[-5:]) for p in puts)


def length(n: int) -> int:
    return min(CHUNK, SIZE - (n - 1) * CHUNK)


def journal(nc: NextcloudStandin) -> set:
    """The chunks that the client's journal of the one upload folder holds."""
    [folder] = nc.upload_folders()
    path = Path(os.environ["XDG_STATE_HOME"]).rglob(f"{folder}.journal")
    found = list(path)
    try:
        lines = found[0].read_text().splitlines() if found else []
    except FileNotFoundError:
        # A new upload folder starts its journal afresh: between the
        # listing and the reading, the old file may be gone.
        return set()
    return {int(line.split()[0]) for line in lines if len(line.split()) == 4}


def test_chunks_go_side_by_side_and_the_file_arrives_whole(tarvik, nc, backup):
    nc.gather = 3
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", "3")
    assert run.returncode == 0, run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    assert nc.put_bytes == SIZE
    assert nc.upload_folders() == []
    # Three chunk bodies were coming in at once, over three connections.
    assert nc.max_chunks_in_flight == 3
    puts = chunk_puts(nc)
    assert numbers(puts) == [1, 2, 3, 4, 5, 6]
    assert len({p.port for p in puts}) == 3
    [move] = nc.seen("MOVE")
    assert move.headers["OC-Checksum"] == "SHA1:" + hashlib.sha1(backup.read_bytes()).hexdigest()
    [capabilities] = [s for s in nc.seen("GET") if "/ocs/" in s.path]
    assert capabilities.headers["OCS-APIRequest"] == "true"

    lines = run.stdout.splitlines()
    assert "Загружаем частями по 5 МиБ, частей: 6" in lines
    assert "Одновременно отправляем частей: до 3" in lines
    # One line for the file, summing the connections.
    drawings = [d.rstrip() for d in run.stderr.split("\n") if d]
    assert drawings[0] == "Загрузка 0 B/27 MiB" and drawings[-1] == "Загрузка 27 MiB/27 MiB"
    assert run.stderr.endswith("\n\n") and run.stderr.count("\n\n") == 1


def test_chunks_that_finish_out_of_order_are_assembled_in_order(tarvik, nc, backup):
    """The first chunk is held back until the five others are stored."""
    nc.rules.append(Rule("PUT", r"/uploads/.*/00001$", after=5))
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", "3")
    assert run.returncode == 0, run.stdout
    assert nc.stored_order[-1] == 1
    assert stored(nc.files).read_bytes() == backup.read_bytes()


@pytest.mark.parametrize("advertised, asked, used", [
    (2, "4", 2),
    (8, "3", 3),
    (0, "3", 3),
    (None, "3", 3),
    ("none", "3", 3),
], ids=["smaller", "larger", "zero", "absent", "no-answer"])
def test_the_servers_limit_is_taken_when_smaller(tarvik, nc, backup, advertised, asked, used):
    if advertised == "none":
        nc.capabilities = False
    else:
        nc.max_parallel = advertised
    nc.gather = used
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", asked)
    assert run.returncode == 0, run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    assert nc.max_chunks_in_flight == used
    told = "Сервер принимает одновременно не больше 2 частей файла"
    assert (told in run.stdout.splitlines()) == (advertised == 2)


def test_capabilities_are_asked_once_a_run_and_only_for_chunks(tarvik, nc, tmp_path):
    """Whatever --parallel is: the server may also cap the chunk size."""
    make_backup(tmp_path / "data" / "a.bak", seed=2)
    make_backup(tmp_path / "data" / "b.bak", seed=3)
    make_backup(tmp_path / "data" / "small.bak", 3 * MIB, seed=4)
    asked = lambda: len([s for s in nc.seen("GET") if "/ocs/" in s.path])  # noqa: E731
    files = ",".join(str(tmp_path / "data" / n) for n in ("small.bak", "a.bak", "b.bak"))
    assert upload(tarvik, nc.url, "--file", files, "--force").returncode == 0
    assert asked() == 1
    assert upload(tarvik, nc.url, "--file", files, "--force", "--parallel", "1").returncode == 0
    assert asked() == 2
    small = tmp_path / "data" / "small.bak"
    assert upload(tarvik, nc.url, "--file", small, "--force").returncode == 0
    assert asked() == 2


def test_a_failed_chunk_stops_the_others_and_the_next_run_sends_what_is_missing(
        tarvik, nc, backup):
    """Chunk 3 is in flight (its answer held back) when chunk 4 is refused:
    the run stops, chunk 3 is not counted, and the next run sends every chunk
    that the first did not have acknowledged, and no other. Two connections,
    so that no chunk after 4 is still arriving when the first run has ended."""
    nc.rules.append(Rule("PUT", r"/00003$", hold=True))
    nc.rules.append(Rule("PUT", r"/00004$", status=403))
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", "2", "--retries", "0")
    nc.release()
    assert run.returncode == 1
    assert f"Часть 4 из 6 файла {backup}: PUT {nc.url}/remote.php/dav/uploads/" in run.stdout
    assert "/00004: код ответа 403\nX-Request-Id: " in run.stdout
    assert "\nОтвет сервера:\nfault 403\n" in run.stdout
    acknowledged = journal(nc)
    assert {1, 2} <= acknowledged and not {3, 4} & acknowledged
    assert "Собираем файл" not in run.stdout and nc.seen("MOVE") == []

    before, sent_before = len(nc.seen("PUT")), nc.put_bytes
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", "3")
    assert run.returncode == 0, run.stdout
    missing = sorted(set(range(1, 7)) - acknowledged)
    assert numbers(chunk_puts(nc, before)) == missing
    assert nc.put_bytes - sent_before == sum(length(n) for n in missing)
    assert stored(nc.files).read_bytes() == backup.read_bytes()


def test_a_run_killed_with_chunks_in_flight_is_continued(tarvik, nc, backup):
    """Chunks 2 and 3 are in flight, the others acknowledged, when the run is
    killed: the next run sends chunks 2 and 3 only."""
    nc.rules.append(Rule("PUT", r"/00002$", hold=True))
    nc.rules.append(Rule("PUT", r"/00003$", hold=True))
    proc = subprocess.Popen([os.environ["TARVIK_BIN"],
                             *upload_args(nc.url, "--file", backup, "--parallel", "3")],
                            cwd=tarvik.cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: nc.upload_folders() and journal(nc) == {1, 4, 5, 6})
        assert len(nc.seen("PUT")) == 6
        proc.send_signal(signal.SIGKILL)
    finally:
        proc.wait(timeout=30)
        nc.release()

    before, sent_before = len(nc.seen("PUT")), nc.put_bytes
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", "3")
    assert run.returncode == 0, run.stdout
    assert ("Продолжаем прерванную загрузку: на сервере уже есть 4 из 6 частей, "
            f"{4 * CHUNK - CHUNK + length(6)} из {SIZE} байт") in run.stdout.splitlines()
    assert numbers(chunk_puts(nc, before)) == [2, 3]
    assert nc.put_bytes - sent_before == 2 * CHUNK
    assert stored(nc.files).read_bytes() == backup.read_bytes()


def test_the_rate_limit_holds_for_the_sum_of_the_connections(tarvik, nc, tmp_path):
    """Three chunks at once under --limit-rate 3M take no less than the
    whole file takes at 3 MiB/s (each connection getting a third)."""
    backup = make_backup(tmp_path / "data" / "db.bak", 3 * CHUNK)
    nc.gather = 3
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", "3", "--limit-rate", "3M")
    assert run.returncode == 0, run.stdout
    assert nc.max_chunks_in_flight == 3
    began = min(span[0] for span in nc.chunk_spans)
    ended = max(span[1] for span in nc.chunk_spans)
    rate = sum(span[2] for span in nc.chunk_spans) / (ended - began)
    print(f"{rate / MIB:.2f} MiB/s over three connections for 3 MiB/s")
    assert rate <= 3 * MIB * 1.15


def test_a_rate_too_low_for_every_connection_uses_fewer_and_a_stop_ends_the_waits(nc, backup):
    """At 2 KiB/s each of four connections would trickle 512 B/s, which a
    server takes for a dead body: two go, each with at least 1 KiB/s, and a
    line says so. A SIGTERM while both wait for their bytes ends the run."""
    code, out = signalled_run(
        upload_args(nc.url, "--file", backup, "--parallel", "4", "--limit-rate", "2K"),
        backup.parent, lambda lines: nc.chunks_in_flight == 2)
    assert code == 1, out
    assert ("Части файла отправляются одновременно не больше чем по 2: при ограничении скорости "
            "2048 байт/с каждому соединению нужно не меньше 1024 байт/с") in out.splitlines()
    assert "Загрузка прервана (" in out
    assert nc.max_chunks_in_flight == 2


@pytest.mark.parametrize("value", ["0", "17", "-1"])
def test_parallel_out_of_bounds_is_refused_before_anything_is_sent(tarvik, nc, backup, value):
    run = upload(tarvik, nc.url, "--file", backup, "--parallel", value)
    assert run.returncode == 1
    assert run.stdout.endswith(
        f"Неверное число одновременно отправляемых частей --parallel: {value}. Допустимо от 1 "
        "до 16; 1 - отправлять части по одной\n")
    assert nc.requests == []
