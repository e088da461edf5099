"""sql exec-file and sql exec-query through the real unixODBC driver manager.

The SQLite ODBC driver stands in for SQL Server: a test-only odbcinst.ini
registers it under the FreeTDS name, and --database names the SQLite file.
The real FreeTDS driver, with no server listening, shows how a failed login
reaches the user."""
import json
import re
import socket
import sqlite3
import sys

import pytest

from conftest import SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
from tds_login import listening_command  # noqa: E402

ODBC = SOURCE_DIR / "tests" / "support" / "odbc"
RECORD = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


def sql(tarvik, *args, drivers="sqlite-as-freetds", wrap=()):
    return tarvik("sql", *args, env={"ODBCSYSINI": str(ODBC / drivers)}, wrap=wrap)


@pytest.fixture
def tds_server(tmp_path):
    """Runs tarvik while a stand-in of SQL Server's login side listens where
    FreeTDS connects (127.0.0.1:1433); .logins() gives what arrived."""
    record = tmp_path / "logins.json"
    wrap = listening_command(str(record))
    if wrap is None:
        pytest.skip("no network namespace of our own, and 127.0.0.1:1433 is taken")

    class Server:
        def run(self, tarvik, *args):
            return sql(tarvik, *args, drivers="freetds", wrap=wrap)

        def logins(self):
            return json.loads(record.read_text(encoding="utf-8"))

    return Server()


def info_records(run):
    return re.findall(r"^\[MSSQL\]\[Инфо\]" + RECORD + r"(.*)$", run.output_log, re.M)


def error_records(run):
    return re.findall(r"^\[MSSQL\]\[Ошибка\]" + RECORD + r"(.*)$", run.error_log, re.M)


@pytest.fixture
def database(tmp_path):
    return tmp_path / "service.db"


@pytest.fixture
def script(tarvik):
    def write(text):
        path = tarvik.cwd / "script.sql"
        path.write_text(text, encoding="utf-8")
        return path
    return write


@pytest.mark.parametrize("text, result", [
    # Ends with a GO line: the last batch is empty.
    ("CREATE TABLE t (x INTEGER)\nGO\nINSERT INTO t VALUES (1)\nGO\nSELECT x FROM t\nGO\n", "[]"),
    ("CREATE TABLE t (x INTEGER)\r\nGO\r\nINSERT INTO t VALUES (1), (2), (3)\r\n  GO  \r\n"
     "SELECT x FROM t ORDER BY x\r\n", "[1 2 3]"),
    # GO inside words, comments and literals cuts nothing.
    ("CREATE TABLE goods (CATEGORY TEXT, NOTE TEXT) -- GO\nGO\n"
     "/* the note spans lines\nGO\n*/\n"
     "INSERT INTO goods VALUES ('GOODS', 'one\nGO\nthree')\nGO\n"
     "SELECT CATEGORY FROM goods WHERE NOTE LIKE '%GO%'\n", "[GOODS]"),
    # A comment may follow the separator.
    ("CREATE TABLE t (x INTEGER)\nGO -- end of table\nSELECT 5\n", "[5]"),
    # The separator in lower case is no separator: one batch.
    ("SELECT 1\ngo\n", "[1]"),
    ("SELECT 'Привет, мир'", "[Привет, мир]"),
])
def test_exec_file_prints_the_last_batch_values(tarvik, database, script, text, result):
    path = script(text)
    run = sql(tarvik, "exec-file", "--database", str(database), "--file-path", str(path))
    assert run.returncode == 0, run.stdout
    # Printed once by the script run, then reported.
    assert run.stdout.endswith(f"Работаем с MSSQL\n{result}\n{result}\n")
    assert info_records(run) == ["Работаем с MSSQL", result]
    assert run.error_log == ""


def test_failing_batch_keeps_earlier_batches_and_stops(tarvik, database, script):
    path = script("CREATE TABLE t (x INTEGER)\nGO\nINSERT INTO t VALUES (1)\nGO\n"
                  "INSERT INTO missing VALUES (2)\nGO\nINSERT INTO t VALUES (3)\n")
    run = sql(tarvik, "exec-file", "--database", str(database), "--file-path", str(path))
    assert run.returncode == 1
    last = run.stdout.splitlines()[-1]
    assert last.startswith("При выполнении скрипта возникла ошибка ")
    assert "no such table: missing" in last
    assert error_records(run) == [last]
    assert info_records(run) == ["Работаем с MSSQL"]
    with sqlite3.connect(database) as db:
        assert db.execute("SELECT x FROM t").fetchall() == [(1,)]


def test_exec_query_logs_the_start_and_the_result(tarvik, database):
    run = sql(tarvik, "exec-query", "--database", str(database), "--port", "1",
              "--query", "SELECT 'a' UNION ALL SELECT 'b'")
    assert run.returncode == 0, run.stdout
    assert run.stdout.endswith("Работаем с MSSQL\n[a b]\n")
    assert info_records(run) == ["Работаем с MSSQL", "[a b]"]


@pytest.mark.parametrize("query, message", [
    ("SELECT 1, 2", "Число столбцов в строке результата: 2, а должен быть ровно один"),
    ("SELECT 1 UNION ALL SELECT NULL",
     "В строке результата значение NULL: его нельзя преобразовать в текст"),
    ("SELEC 1", None),
])
def test_exec_query_errors_end_the_run(tarvik, database, query, message):
    run = sql(tarvik, "exec-query", "--database", str(database), "--query", query)
    assert run.returncode == 1
    last = run.stdout.splitlines()[-1]
    if message:
        assert last == message
    else:
        assert "syntax error" in last
    assert error_records(run) == [last]


@pytest.mark.parametrize("password", ["pw;Driver={Nope;x", "pw}Driver={Nope}x", "{pw;Driver=Nope"])
def test_password_cannot_add_connection_attributes(tarvik, database, password):
    # Were the value read otherwise, the driver manager would load driver "Nope".
    run = sql(tarvik, "exec-query", "--database", str(database), "--user", "sa",
              "--sql-password", password, "--query", "SELECT 7")
    assert run.returncode == 0, run.stdout
    assert run.stdout.endswith("[7]\n")


@pytest.mark.parametrize("user, password, database", [
    ("sa", "ab}c", "ZEMT_2NOL_service_db"),
    ("sa}x", "p;w{x", "base}1"),
    ("sa", " p;w ", " base;1"),
    ("sa", "{pw", "{db"),
])
def test_freetds_receives_user_password_and_database_unchanged(
        tarvik, tds_server, user, password, database):
    run = tds_server.run(tarvik, "exec-query", "--user", user, "--sql-password", password,
                         "--database", database, "--query", "SELECT 1")
    assert run.returncode == 1
    [login] = tds_server.logins()
    assert (login["user"], login["password"], login["database"]) == (user, password, database)
    assert login["app"] == "tarvik"
    assert run.stdout.splitlines()[-1].startswith(
        f"[FreeTDS][SQL Server]Login failed for user '{user}'.")


def test_freetds_cannot_carry_a_password_with_brace_and_semicolon(tarvik, tds_server):
    run = tds_server.run(tarvik, "exec-query", "--user", "sa", "--sql-password", "p};x",
                         "--query", "SELECT 1")
    assert run.returncode == 1
    assert run.stdout.splitlines()[-1] == (
        'Пароль MS SQL нельзя передать драйверу FreeTDS: в значении есть "}" вместе с ";" '
        'или с "{" в начале. Измените значение или установите драйвер '
        '"ODBC Driver 18 for SQL Server"')
    assert tds_server.logins() == []


def test_a_short_password_leaves_the_drivers_message_whole(tarvik, tds_server):
    run = tds_server.run(tarvik, "exec-query", "--user", "sa", "--sql-password", "e",
                         "--query", "SELECT 1")
    assert run.returncode == 1
    assert run.stdout.splitlines()[-1] == (
        "[FreeTDS][SQL Server]Login failed for user 'sa'. (SQLSTATE 42000); "
        "[FreeTDS][SQL Server]Unable to connect to data source (SQLSTATE 08001)")


def test_unreadable_script_file(tarvik):
    missing = tarvik.cwd / "нет.sql"
    run = sql(tarvik, "exec-file", "--file-path", str(missing))
    assert run.returncode == 1
    assert run.stdout.splitlines()[-1] == \
        f"При чтении файла {missing} возникла ошибка No such file or directory"


def test_only_the_local_server_is_reached(tarvik, database):
    run = sql(tarvik, "exec-query", "--database", str(database),
              "--servername", "db.example.org", "--query", "SELECT 1")
    assert run.returncode == 1
    assert "только к экземпляру по умолчанию на этом компьютере" in run.stdout.splitlines()[-1]
    assert not database.exists()


def test_no_sql_server_driver_installed(tarvik, tmp_path):
    empty = tmp_path / "no-drivers"
    empty.mkdir()
    run = tarvik("sql", "exec-query", "--query", "SELECT 1", env={"ODBCSYSINI": str(empty)})
    assert run.returncode == 1
    assert run.stdout.splitlines()[-1] == (
        'Не найден ODBC-драйвер для MS SQL: искали "ODBC Driver 18 for SQL Server", '
        '"ODBC Driver 17 for SQL Server", "FreeTDS"')


def port_is_free(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) != 0


def test_freetds_login_failure_is_wrapped_and_keeps_the_password(tarvik, script):
    if not port_is_free(1433):
        pytest.skip("something listens on 127.0.0.1:1433")
    password = "S3cret-pa55"
    path = script("SELECT 1\n")
    run = sql(tarvik, "exec-file", "--user", "sa", "--sql-password", password,
              "--file-path", str(path), drivers="freetds")
    assert run.returncode == 1
    last = run.stdout.splitlines()[-1]
    assert last.startswith("При выполнении скрипта возникла ошибка ")
    assert "[FreeTDS]" in last
    for text in (run.stdout, run.stderr, run.output_log, run.error_log):
        assert password not in text
