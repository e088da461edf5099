"""The command line, the log files and the settings file, as a user meets them."""
import os
import re
import stat

START = "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log\n"
RECORD = re.compile(r"^\[(?P<prefix>[^\]]+)\]\[(?P<tag>Инфо|Ошибка)\]"
                    r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (?P<text>.*)$")


def test_parse_failures_print_one_line_and_leave_logs_empty(tarvik):
    cases = [
        ([], 'expected one of "nextcloud",  "publication",  "rac",  "onec",  "sql",  ...'),
        (["rac"], "missing flags: --cluster-uid=STRING"),
        (["rac", "--cluster-uid", "X"], 'expected "createdb"'),
        (["--bogus"], "unknown flag --bogus"),
        (["nextcloud", "uplod"], 'unexpected argument uplod, did you mean "upload"?'),
    ]
    for args, message in cases:
        (tarvik.cwd / "logs").mkdir(exist_ok=True)
        (tarvik.cwd / "logs" / "output.log").write_text("old run\n")
        run = tarvik(*args)
        assert run.returncode == 1, args
        assert run.stdout == START
        assert run.stderr == f"tarvik: error: {message}\n"
        assert run.output_log == "" and run.error_log == ""


def test_help_is_context_sensitive_and_exits_zero(tarvik):
    run = tarvik("--help")
    assert run.returncode == 0
    assert run.stdout.startswith(START + "Usage: tarvik <command> [flags]\n")
    assert 'Run "tarvik <command> --help" for more information on a command.' in run.stdout

    run = tarvik("nextcloud", "upload", "--help")
    assert run.returncode == 0
    assert "Usage: tarvik nextcloud upload [flags]" in run.stdout
    assert "Загрузка данных в Nextcloud" in run.stdout
    assert '--postfix="latest"' in run.stdout
    assert "--login=STRING" in run.stdout

    # Help comes before the required-flag check.
    assert tarvik("rac", "createdb", "-h").returncode == 0


def test_log_files_are_created_writable_by_their_owner_only(tarvik):
    # Even where the umask allows everything, nobody else may add records.
    old = os.umask(0)
    try:
        run = tarvik("vault", "nextcloud-secrets")
    finally:
        os.umask(old)
    assert run.returncode == 0
    for name in ("output.log", "error.log"):
        assert stat.S_IMODE((tarvik.cwd / "logs" / name).stat().st_mode) == 0o644, name


def test_command_without_handler_is_reported_and_not_an_error(tarvik):
    run = tarvik("vault", "nextcloud-secrets")
    assert run.returncode == 0
    assert run.stdout == START + "Команда vault nextcloud-secrets не найдена\n"
    assert run.output_log == "" and run.error_log == ""


def test_version_alone_prints_a_dated_line(tarvik):
    run = tarvik("-v")
    assert run.returncode == 0
    assert re.fullmatch(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Версия программы: 0\.0\.1\n",
                        run.stderr)


def test_settings_file_replaces_the_command_line(tarvik):
    (tarvik.cwd / "s.yaml").write_text("sql:\n  servername: db1\n", encoding="utf-8")
    run = tarvik("vault", "nextcloud-secrets", "-c", "s.yaml")
    assert run.returncode == 0
    assert run.stdout == (START + "Глобальные настройки из файла s.yaml загружены\n"
                          "Команда vault nextcloud-secrets не найдена\n")


def test_missing_settings_file_is_silently_ignored(tarvik):
    run = tarvik("vault", "nextcloud-secrets", "--config-file", "missing.yaml")
    assert run.returncode == 0
    assert "Глобальные настройки" not in run.stdout


def test_a_settings_path_that_cannot_be_read_as_given_ends_the_run(tarvik):
    # "ok.yaml/" names a file where a folder should be: not a missing file, so
    # the command line's settings must not silently stand in for it.
    (tarvik.cwd / "ok.yaml").write_text("sql:\n  user: u\n", encoding="utf-8")
    (tarvik.cwd / "folder.yaml").mkdir()
    for path, message in [("ok.yaml/", "open ok.yaml/: Not a directory"),
                          ("folder.yaml", "read folder.yaml: Is a directory")]:
        run = tarvik("vault", "nextcloud-secrets", "-c", path)
        assert run.returncode == 1, path
        assert run.stdout == START + message + "\n"
        record = RECORD.match(run.error_log)
        assert record["prefix"] == "Загрузка настроек" and record["tag"] == "Ошибка"
        assert record["text"] == message


def test_invalid_settings_file_ends_the_run_with_one_error_record(tarvik):
    (tarvik.cwd / "bad.yaml").write_text("sql:\n  port: abc\n", encoding="utf-8")
    run = tarvik("vault", "nextcloud-secrets", "-c", "bad.yaml")
    assert run.returncode == 1
    assert run.output_log == ""
    lines = run.error_log.splitlines()
    assert len(lines) == 1
    record = RECORD.match(lines[0])
    assert record and record["prefix"] == "Загрузка настроек" and record["tag"] == "Ошибка"
    assert record["text"].startswith('в файле "bad.yaml": строка 2, столбец 9: ')
    assert run.stdout == START + record["text"] + "\n"


def test_info_and_error_records_go_to_their_own_files(tarvik):
    # The upload guard fails before any network traffic: one error record only.
    run = tarvik("nextcloud", "upload")
    assert run.returncode == 1
    assert run.output_log == ""
    record = RECORD.match(run.error_log.splitlines()[0])
    assert record["prefix"] == "Nextcloud" and record["tag"] == "Ошибка"
    assert record["text"].startswith("Для загрузки данных в nextcloud")
    assert run.stderr == ""


def test_logs_folder_that_cannot_be_created_ends_with_one_stderr_line(tarvik):
    (tarvik.cwd / "logs").write_text("a file where the folder should be")
    run = tarvik("vault", "nextcloud-secrets")
    assert run.returncode == 1
    assert run.stdout == ""
    assert len(run.stderr.splitlines()) == 1
    assert re.match(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ", run.stderr)
