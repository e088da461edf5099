"""What the log folder keeps beyond one run: the previous runs' logs in
logs/history, last-run.json for monitoring (a success, a failure, a run
killed outright), and log files that are no ordinary files left alone."""
import json
import os
import re
import signal
import subprocess
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from faulty_http import FaultyHttp  # noqa: E402

START = "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log\n"
NAME = re.compile(r"^\d{4}-\d{2}-\d{2}_\d{6}_(?P<command>.+)_(?P<file>output\.log|error\.log|"
                  r"interrupted\.txt)$")
UPLOAD_ERROR = ("Для загрузки данных в nextcloud, должен быть заполнен один из параметров "
                "--dir или --file, либо существовать файл настроек")


def history(tarvik):
    folder = tarvik.cwd / "logs" / "history"
    return sorted(os.listdir(folder)) if folder.exists() else []


def last_run(tarvik):
    return json.loads((tarvik.cwd / "logs" / "last-run.json").read_text(encoding="utf-8"))


def download_args(url):
    return ["nextcloud", "download", "--login", "u", "--password", "p", "--url", url,
            "--dest", "in"]


def test_a_failed_runs_logs_survive_help_and_version(tarvik):
    failed = tarvik("nextcloud", "upload")
    assert failed.returncode == 1
    help_run = tarvik("--help")
    version = tarvik("--version")

    # Their own console and log files are as they always were.
    assert help_run.returncode == 0 and help_run.stdout.startswith(START + "Usage: tarvik")
    assert version.returncode == 0 and version.stdout == START
    assert help_run.stderr == ""
    assert version.output_log == "" and version.error_log == ""

    names = history(tarvik)
    assert [NAME.match(n).group("command", "file") for n in names] == [
        ("nextcloud-upload", "error.log"), ("nextcloud-upload", "output.log")]
    kept = tarvik.cwd / "logs" / "history"
    assert (kept / names[0]).read_text(encoding="utf-8") == failed.error_log
    assert (kept / names[1]).read_text(encoding="utf-8") == ""
    assert UPLOAD_ERROR in failed.error_log
    # Looking into the failure does not hide it from monitoring.
    assert last_run(tarvik)["command"] == "nextcloud upload"
    assert last_run(tarvik)["exitStatus"] == 1


def test_runs_of_the_same_second_and_command_keep_their_own_files(tarvik):
    logs = tarvik.cwd / "logs"
    (logs / "history").mkdir(parents=True)
    (logs / ".last-run").write_text(
        '{"command": "sql exec-query", "start": "2026-05-18T02:30:00+03:00"}')
    (logs / "error.log").write_text("second\n")
    (logs / "history" / "2026-05-18_023000_sql-exec-query_error.log").write_text("first\n")
    assert tarvik("--version").returncode == 0
    assert history(tarvik) == ["2026-05-18_023000_sql-exec-query_2_error.log",
                               "2026-05-18_023000_sql-exec-query_error.log"]
    assert (logs / "history" / history(tarvik)[0]).read_text() == "second\n"


def test_the_history_keeps_the_newest_hundred_runs(tarvik):
    folder = tarvik.cwd / "logs" / "history"
    folder.mkdir(parents=True)
    for day in range(1, 31):
        for hour in range(4):
            run = f"2026-04-{day:02d}_0{hour}0000_nextcloud-upload"
            (folder / f"{run}_output.log").write_text("")
            (folder / f"{run}_error.log").write_text("")
    (folder / "notes.txt").write_text("the administrator's own file")
    tarvik("nextcloud", "upload")
    tarvik("--version")  # files the upload's logs: 121 runs, 21 too many
    names = history(tarvik)
    assert "notes.txt" in names
    runs = sorted({n.rsplit("_", 1)[0] for n in names if NAME.match(n)})
    assert len(runs) == 100
    assert runs[0] == "2026-04-06_010000_nextcloud-upload"
    assert runs[-1].endswith("_nextcloud-upload") and runs[-1] > "2026-04-30"


def test_a_history_that_cannot_be_kept_is_one_line_on_stderr_and_nothing_else(tarvik):
    (tarvik.cwd / "logs").mkdir()
    (tarvik.cwd / "logs" / "history").write_text("a file where the folder should be")
    (tarvik.cwd / "logs" / "output.log").write_text("yesterday\n")
    run = tarvik("vault", "nextcloud-secrets")
    assert run.returncode == 0
    assert run.stdout == START + "Команда vault nextcloud-secrets не найдена\n"
    assert run.output_log == "" and run.error_log == ""
    assert re.fullmatch(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Не удалось сохранить историю "
                        r"логов: mkdir \./logs/history: .+\n", run.stderr)


def test_log_files_that_are_no_ordinary_files_are_left_alone_and_refused(tarvik):
    logs = tarvik.cwd / "logs"
    target = tarvik.cwd / "secret.txt"

    def symlink(path):
        path.symlink_to(target)

    def hard_link(path):
        os.link(target, path)

    for name in ("output.log", "error.log"):
        for plant in (symlink, hard_link, os.mkfifo):
            logs.mkdir(exist_ok=True)
            target.write_text("not the run's\n")
            (logs / "output.log").write_text("yesterday\n")
            (logs / "error.log").write_text("")
            (logs / name).unlink()
            plant(logs / name)
            # Not through the fixture, which would read from the FIFO.
            run = subprocess.run([os.environ["TARVIK_BIN"], "--version"], cwd=tarvik.cwd,
                                 capture_output=True, text=True, timeout=60)
            case = (name, plant.__name__)
            assert run.returncode == 1, case
            assert run.stdout == "", case
            assert re.fullmatch(
                rf"\d{{4}}/\d{{2}}/\d{{2}} \d{{2}}:\d{{2}}:\d{{2}} Файл лога \./logs/{name} не "
                r"является обычным файлом \(это ссылка, канал, устройство или файл с "
                r"несколькими жёсткими ссылками\); удалите его и запустите программу снова\n",
                run.stderr), case
            assert target.read_text() == "not the run's\n", case
            assert history(tarvik) == [], case
            if plant is symlink:
                assert os.readlink(logs / name) == str(target), case
            (logs / name).unlink()


def test_a_command_that_cannot_open_its_logs_still_records_its_failure(tarvik):
    logs = tarvik.cwd / "logs"
    logs.mkdir()
    night = {"command": "nextcloud upload", "start": "2026-05-18T02:30:00+03:00",
             "end": "2026-05-18T02:41:00+03:00", "exitStatus": 0, "error": None,
             "interrupted": False}
    (logs / "last-run.json").write_text(json.dumps(night))
    (logs / "output.log").mkdir()  # a folder where a log file should be

    def bare(*args):  # not through the fixture, which would read the folder
        return subprocess.run([os.environ["TARVIK_BIN"], *args], cwd=tarvik.cwd,
                              capture_output=True, text=True, timeout=60)

    # Help, --version and a refused command line leave the record alone.
    for args in (["--version"], ["--help"], ["nextcloud", "uplod"]):
        assert bare(*args).returncode == 1, args
        assert last_run(tarvik) == night, args

    run = bare("nextcloud", "upload")
    assert run.returncode == 1 and run.stdout == ""
    assert re.fullmatch(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} open \./logs/output\.log: .+",
                        run.stderr.splitlines()[-1])
    record = last_run(tarvik)
    assert record["command"] == "nextcloud upload" and record["exitStatus"] == 1
    assert record["end"] >= record["start"] > night["start"]
    assert record["error"].startswith("open ./logs/output.log: ")


def test_last_run_json_after_a_success_a_failure_and_a_kill(tarvik):
    (tarvik.cwd / "in").mkdir()
    body = b"backup"
    arrived, release = threading.Event(), threading.Event()

    def behaviour(r):
        if r.path.endswith("/held.bak"):
            arrived.set()
            release.wait(60)
            return r.drop()
        if r.method == "HEAD":
            return r.send_head(200, len(body))
        r.reply(200, body)

    with FaultyHttp(behaviour) as server:
        ok = tarvik(*download_args(f"{server.url}/db.bak"))
        assert ok.returncode == 0, ok.stdout
        record = last_run(tarvik)
        assert record["command"] == "nextcloud download"
        assert record["exitStatus"] == 0 and record["error"] is None
        assert record["end"] >= record["start"] and not record["interrupted"]
        assert re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2}",
                            record["start"])

        failed = tarvik("nextcloud", "upload")
        record = last_run(tarvik)
        assert record["command"] == "nextcloud upload"
        assert record["exitStatus"] == 1 == failed.returncode
        assert record["error"] == UPLOAD_ERROR

        proc = subprocess.Popen([os.environ["TARVIK_BIN"],
                                 *download_args(f"{server.url}/held.bak")],
                                cwd=tarvik.cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            assert arrived.wait(60)
            # A run under way is no killed run.
            looking = tarvik("--version")
            assert looking.stdout == START
            proc.send_signal(signal.SIGKILL)
            proc.wait(60)
        finally:
            release.set()
            if proc.poll() is None:
                proc.kill()

    killed = last_run(tarvik)
    assert killed["command"] == "nextcloud download"
    assert killed["end"] is None and killed["exitStatus"] is None

    after = tarvik("--version")
    started = killed["start"][:19].replace("-", "/").replace("T", " ")
    line = f"Команда nextcloud download, начатая {started}, прервана без завершения"
    assert after.returncode == 0
    assert after.stdout == START + line + "\n"
    assert re.fullmatch(r"\[Инициализация логов\]\[Инфо\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} " +
                        re.escape(line) + "\n", after.output_log)
    recorded = [n for n in history(tarvik) if n.endswith("_interrupted.txt")]
    assert len(recorded) == 1 and NAME.match(recorded[0])["command"] == "nextcloud-download"
    text = (tarvik.cwd / "logs" / "history" / recorded[0]).read_text(encoding="utf-8")
    assert text.startswith(line + ": ")
    # --version leaves last-run.json alone; the next command marks the kill
    # there, and nobody tells it twice.
    assert last_run(tarvik) == killed
    found = tarvik("vault", "nextcloud-secrets")
    assert found.stdout == START + "Команда vault nextcloud-secrets не найдена\n"
    assert last_run(tarvik) == {**killed, "interrupted": True}
    assert tarvik("--version").stdout == START


def folder_contents(folder: Path) -> dict:
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file()}


def test_a_second_run_beside_a_nightly_leaves_its_logs_alone(tarvik):
    """The nightly download holds the working folder; a command, help,
    --version and a refused command line started beside it change nothing
    there, and the nightly's logs are its own when it ends."""
    (tarvik.cwd / "in").mkdir()
    body = b"backup"
    arrived, release = threading.Event(), threading.Event()

    def behaviour(r):
        if r.method == "HEAD":
            return r.send_head(200, len(body))
        arrived.set()
        release.wait(60)
        r.reply(200, body)

    failed = tarvik("nextcloud", "upload")  # the night before, for the history
    assert failed.returncode == 1
    with FaultyHttp(behaviour) as server:
        nightly = subprocess.Popen([os.environ["TARVIK_BIN"], *download_args(f"{server.url}/db.bak")],
                                   cwd=tarvik.cwd,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            assert arrived.wait(60)
            logs = tarvik.cwd / "logs"
            before = folder_contents(logs)
            holder = json.loads(before[".running"])
            assert holder["command"] == "nextcloud download"
            started = holder["start"][:19].replace("-", "/").replace("T", " ")

            second = tarvik("nextcloud", "upload", "--dir", "in")
            assert second.returncode == 1 and second.stdout == ""
            assert re.fullmatch(
                r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} " + re.escape(
                    f"Команда nextcloud upload не выполнена: в рабочей папке {tarvik.cwd} уже "
                    f"идёт другой запуск tarvik (nextcloud download, начат {started}), а журналы "
                    "в её папке logs у запусков общие. Дождитесь его окончания или запустите "
                    "команду из другой папки; у каждого задания планировщика должна быть своя "
                    "рабочая папка") + "\n", second.stderr), second.stderr

            # The rest show what they always show.
            help_run = tarvik("--help")
            assert help_run.returncode == 0 and help_run.stdout.startswith(START + "Usage: tarvik")
            version = tarvik("--version")
            assert version.returncode == 0 and version.stdout == START
            assert "Версия программы: " in version.stderr
            refused = tarvik("nextcloud", "uplod")
            assert refused.returncode == 1 and refused.stdout == START
            assert refused.stderr.startswith("tarvik: error: ")

            assert folder_contents(logs) == before
        finally:
            release.set()
            out, _ = nightly.communicate(timeout=60)

    assert nightly.returncode == 0, out.decode()
    run = tarvik.cwd / "logs"
    assert (run / "error.log").read_text(encoding="utf-8") == ""
    output = (run / "output.log").read_text(encoding="utf-8")
    assert "[Nextcloud][Инфо]" in output and "Команда" not in output
    assert output.count("\n") == out.decode().count("\n") - 1  # all but the start line
    assert json.loads((run / ".last-run").read_text(encoding="utf-8"))["command"] == \
        "nextcloud download"
    assert last_run(tarvik)["exitStatus"] == 0
    # Only the failed upload of the night before was filed.
    assert [NAME.match(n)["command"] for n in history(tarvik)] == ["nextcloud-upload"] * 2
