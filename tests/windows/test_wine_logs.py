"""tarvik.exe's log folder under Wine: a failed run's logs kept in
logs/history through a later --help and --version, a log file with a second
hard link left alone and the run refused, last-run.json, the event that each
command and a refused command line write to the Application log, and a run
beside a running one that changes nothing in their folder."""
import json
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from faulty_http import FaultyHttp  # noqa: E402
from conftest import WINE_RUN  # noqa: E402

START = "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log\r?\n"
NAME = re.compile(r"^\d{4}-\d{2}-\d{2}_\d{6}_nextcloud-upload_(output|error)\.log$")
UPLOAD_ERROR = ("Для загрузки данных в nextcloud, должен быть заполнен один из параметров "
                "--dir или --file, либо существовать файл настроек")


def test_a_failed_runs_logs_survive_help_and_version(windows):
    failed = windows.run("nextcloud", "upload")
    assert failed.returncode == 1
    assert windows.run("--help").returncode == 0
    version = windows.run("--version")
    assert version.returncode == 0 and re.fullmatch(START, version.stdout)

    folder = windows.work / "logs" / "history"
    names = sorted(os.listdir(folder))
    assert len(names) == 2 and all(NAME.match(n) for n in names), names
    assert (folder / names[0]).read_text(encoding="utf-8") == failed.error_log
    record = json.loads((windows.work / "logs" / "last-run.json").read_text(encoding="utf-8"))
    assert record["command"] == "nextcloud upload"
    assert record["exitStatus"] == 1 and record["error"] == UPLOAD_ERROR


def test_a_log_file_with_a_second_name_is_left_alone_and_the_run_refused(windows):
    logs = windows.work / "logs"
    logs.mkdir()
    target = windows.work / "secret.txt"
    target.write_text("not the run's\n")
    os.link(target, logs / "output.log")
    run = windows.run("--version")
    assert run.returncode == 1
    assert run.stdout == ""
    assert "Файл лога ./logs/output.log не является обычным файлом" in run.stderr
    assert target.read_text() == "not the run's\n"


# Wine keeps no Application log; its trace shows each event handed to it:
# the call with its type and ID, then the text, escaped.
TRACE = {"WINEDEBUG": "fixme+advapi,+eventlog"}
CALL = re.compile(r"fixme:advapi:ReportEventW \([0-9A-F]+,0x(?P<type>[0-9a-f]{4}),0x[0-9a-f]{4},"
                  r"0x(?P<id>[0-9a-f]{8}),")
TEXT = re.compile(r'eventlog:ReportEventW L"(?P<text>.*)"')
ERROR_TYPE, INFORMATION_TYPE = 0x0001, 0x0004


def events(run):
    """(type, ID, the start of the text) of each event the run reported."""
    def unescape(text):
        return re.sub(r"\\(?:([0-9a-f]{4})|(.))",
                      lambda m: chr(int(m[1], 16)) if m[1] else {"n": "\n"}.get(m[2], m[2]),
                      text)
    calls = [(int(m["type"], 16), int(m["id"], 16)) for m in CALL.finditer(run.stderr)]
    texts = [unescape(m["text"]) for m in TEXT.finditer(run.stderr)]
    assert len(calls) == len(texts), run.stderr
    return [(*call, text) for call, text in zip(calls, texts)]


def test_each_command_writes_one_event_and_help_or_a_refused_line_none(windows):
    failed = windows.run("nextcloud", "upload", env=TRACE)
    assert failed.returncode == 1
    [(kind, event_id, text)] = events(failed)
    assert (kind, event_id) == (ERROR_TYPE, 1)
    assert text.startswith("Команда nextcloud upload завершилась с ошибкой (начата ")

    body = b"backup"

    def behaviour(r):
        if r.method == "HEAD":
            return r.send_head(200, len(body))
        r.reply(200, body)

    (windows.work / "in").mkdir()
    with FaultyHttp(behaviour) as server:
        done = windows.run("nextcloud", "download", "--login", "u", "--password", "p",
                           "--url", f"{server.url}/db.bak", "--dest", "in",
                           env=TRACE)
    assert done.returncode == 0, done.stdout
    [(kind, event_id, text)] = events(done)
    assert (kind, event_id) == (INFORMATION_TYPE, 0)
    assert re.fullmatch(r"Команда nextcloud download выполнена успешно \(начата "
                        r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}, рабочая папка Z:\\.*", text), text

    settings = windows.work / "s.yaml"
    settings.write_text("sql:\n  servername: db1\n", encoding="utf-8")
    found = windows.run("vault", "nextcloud-secrets", "-c", "s.yaml", env=TRACE)
    assert found.returncode == 0 and events(found) == []  # performs nothing

    for args in (["--help"], ["--version"]):
        assert events(windows.run(*args, env=TRACE)) == [], args
    # A typo in a task's arguments is a failed night too.
    refused = windows.run("nextcloud", "uplod", env=TRACE)
    [(kind, event_id, text)] = events(refused)
    assert (kind, event_id) == (ERROR_TYPE, 1)
    assert re.match(r"Запуск с неверной командной строкой \(начат \d{4}/\d{2}/\d{2} "
                    r"\d{2}:\d{2}:\d{2}, рабочая папка Z:\\", text), text


def test_a_run_beside_a_running_one_changes_nothing_and_says_who_holds_the_folder(windows):
    (windows.work / "in").mkdir()
    body = b"backup"
    arrived, release = threading.Event(), threading.Event()

    def behaviour(r):
        if r.method == "HEAD":
            return r.send_head(200, len(body))
        arrived.set()
        release.wait(120)
        r.reply(200, body)

    with FaultyHttp(behaviour) as server:
        nightly = subprocess.Popen(
            [WINE_RUN, str(windows.exe), "nextcloud", "download", "--login", "u",
             "--password", "p", "--url", f"{server.url}/db.bak", "--dest", "in"],
            cwd=windows.work, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            assert arrived.wait(120)
            logs = windows.work / "logs"
            before = {p.name: p.read_bytes() for p in logs.iterdir() if p.is_file()}
            second = windows.run("nextcloud", "upload", "--dir", "in", env=TRACE)
            version = windows.run("--version")
            after = {p.name: p.read_bytes() for p in logs.iterdir() if p.is_file()}
        finally:
            release.set()
            nightly.wait(120)
    assert nightly.returncode == 0
    assert second.returncode == 1 and second.stdout == ""
    assert "не выполнена: в рабочей папке Z:\\" in second.stderr
    assert "(nextcloud download, начат " in second.stderr
    [(kind, event_id, text)] = events(second)
    assert (kind, event_id) == (ERROR_TYPE, 1)
    assert text.startswith("Команда nextcloud upload не выполнена: в рабочей папке Z:\\")
    assert version.returncode == 0 and re.fullmatch(START, version.stdout)
    assert after == before
