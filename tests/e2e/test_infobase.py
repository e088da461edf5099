"""Infobase creation through the built binary: `onec createdb` and
`rac createdb` on a machine without 1C services end in orderly errors, and no
password reaches the console or the log files."""
import re

import pytest

RECORD = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "


def single_error(run, prefix, text):
    """The run failed with exactly one error record holding |text|."""
    assert run.returncode == 1, run.stdout + run.stderr
    assert re.fullmatch(re.escape(prefix + "[Ошибка]") + RECORD + re.escape(text) + "\n",
                        run.error_log, re.S), run.error_log


@pytest.mark.parametrize("command, prefix", [
    (["onec", "createdb", "--db-name", "Base", "--db-pass", "P"], "[1C создание базы]"),
    (["rac", "createdb", "--cluster-uid", "U", "--db-name", "Base", "--db-pass", "P"],
     "[RAC создание базы]"),
])
def test_unknown_dbms_is_refused_before_anything_else(tarvik, command, prefix):
    run = tarvik(*command, "--dbms", "mssqlserver")
    single_error(run, prefix, "Неправильно указан параметр dbms")
    assert run.output_log == ""


def test_rac_of_a_missing_version_names_the_path(tarvik):
    run = tarvik("rac", "createdb", "--cluster-uid", "U", "--db-name", "Base",
                 "--db-pass", "P", "--ver", "8.3.20.2180")
    single_error(run, "[RAC создание базы]",
                 "Ошибка создания базы: Не найден файл rac.exe по пути "
                 "C:\\Program Files\\1cv8\\8.3.20.2180\\bin\\rac.exe")
    assert "Работаем с RAC, создаём базу 1С" in run.output_log
    assert "Начало создания базы" not in run.output_log
    assert "Запуск создания базы" not in run.output_log


def test_onec_without_a_cluster_manager_ends_in_an_orderly_error(tarvik):
    run = tarvik("onec", "createdb", "--db-name", "Base", "--db-pass", "Secret-db-1",
                 "--cluster-pass", "Secret-cl-2")
    assert run.returncode == 1
    assert run.error_log.startswith("[1C создание базы][Ошибка]")
    assert "rmngr.exe" in run.error_log
    assert run.error_log.count("\n") == 1
    for secret in ("Secret-db-1", "Secret-cl-2"):
        assert secret not in run.stdout + run.output_log + run.error_log


def test_rac_echo_masks_passwords_and_logs_only_the_program(tarvik):
    # Off Windows there is no process list: the client's path is empty and
    # cannot be started, after the command has been echoed.
    run = tarvik("rac", "createdb", "--cluster-uid", "U", "--db-name", "Base",
                 "--db-pass", "Secret-db-1", "--cluster-user", "admin",
                 "--cluster-pass", "Secret-cl-2", "--server", "srv1c")
    assert run.returncode == 1
    assert ("--db-pwd=******** --dbms=MSSQLServer srv1c:1545 --cluster=U "
            "--cluster-user=admin --cluster-pwd=******** --date-offset=2000\n") in run.stdout
    assert "Ошибка создания базы: Вывод команды: \nОшибка: " in run.error_log
    assert "Запуск программы" in run.output_log
    assert "--db-pwd" not in run.output_log + run.error_log
    for secret in ("Secret-db-1", "Secret-cl-2"):
        assert secret not in run.stdout + run.stderr + run.output_log + run.error_log
