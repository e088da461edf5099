"""sql exec-file and sql exec-query through the real unixODBC driver manager
and the real FreeTDS driver, against a SQL Server stand-in that speaks TDS
(tests/support/tds_login.py) on 127.0.0.1:1433 in a network namespace of its
own. Each case shows what the server received: the login record, the
batches, the attentions (run pytest with -rP to see them printed)."""
import json
import re
import socket
import sys

import pytest

from conftest import SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
from tds_login import listening_command  # noqa: E402

ODBC = SOURCE_DIR / "tests" / "support" / "odbc"
RECORD = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
PASSWORD = "Ночной-бэкап1"
LONG_TEXT = "Ж" * 4500 + " конец"


def result(columns, rows, **extra):
    return {"result": {"columns": columns, "rows": rows, **extra}}


def info(text, number=0):
    return {"info": text, "number": number}


def error(text, number, done=True):
    return {"error": text, "number": number, "class": 16, "done": done}


INT = [["x", "int"]]
# The server's answers, chosen by the batch text (first match).
RULES = [
    {"match": r"sys\.databases", "answer": [result([["name", "nvarchar"]], [
        ["master"], ["tempdb"], ["model"], ["msdb"], ["Бухгалтерия"]])]},
    {"match": r"INSERT INTO t VALUES \(1\), \(2\), \(3\)", "answer": [{"count": 3}]},
    {"match": r"SELECT x FROM t", "answer": [
        info("Выбираем строки"), result(INT, [[1], info("Прочитана одна строка"), [2], [3]])]},
    {"match": r"^SELECT 1\ngo", "answer": [result(INT, [[1]]), result(INT, [[2]])]},
    {"match": r"SELECT 1, 2", "answer": [result([["a", "int"], ["b", "int"]], [[1, 2]]),
                                         {"delay": 0.5}, {"count": 1}]},
    {"match": r"SELECT NULL", "answer": [result(INT, [[1], [None]]), {"delay": 0.5},
                                         {"count": 1}]},
    {"match": r"missing", "answer": [error('Недопустимое имя объекта "missing".', 208)]},
    {"match": r"1/0", "answer": [result(INT, [[1]]),
                                 error("Обнаружена ошибка: деление на ноль.", 8134)]},
    {"match": r"BACKUP DATABASE Бухгалтерия", "answer": [
        info("Обработано 10 процентов.", 3211), {"delay": 1.5},
        info("Обработано 100 процентов.", 3211),
        info("BACKUP DATABASE успешно обработал 1000 страниц за 1.500 секунд.", 3014)]},
    {"match": r"BACKUP DATABASE Склад", "answer": [
        info("Обработано 10 процентов.", 3211), info("Обработано 20 процентов.", 3211),
        error("Нет места на устройстве резервного копирования.", 3202, done=False),
        error("BACKUP DATABASE завершается с ошибкой.", 3013)]},
    {"match": r"sp_who", "answer": [result(INT, [[1]]), result(INT, [[2]]), {"close": True}]},
    {"match": r"long_text", "answer": [result([["v", "nvarchar(max)"]], [[LONG_TEXT]])]},
    {"match": r"FROM clients", "answer": [result([["name", "varchar"]], [["Ёлка"], ["ООО Ромашка"]])]},
    {"match": r"N'Привет'", "answer": [result([["v", "nvarchar"]], [["Привет"]])]},
    {"match": r"SELECT 1", "answer": [result(INT, [[1]])]},
]


@pytest.fixture
def tds(tmp_path):
    """Runs tarvik while the stand-in listens where FreeTDS connects
    (127.0.0.1:1433); returns the run and what the server received."""
    rules = tmp_path / "rules.json"
    rules.write_text(json.dumps(RULES, ensure_ascii=False), encoding="utf-8")
    record = tmp_path / "events.json"
    wrap = listening_command(str(record), str(rules), PASSWORD)
    if wrap is None:
        pytest.skip("no network namespace of our own, and 127.0.0.1:1433 is taken")

    def run(tarvik, *args):
        done = tarvik("sql", *args, env={"ODBCSYSINI": str(ODBC / "freetds")}, wrap=wrap)
        events = json.loads(record.read_text(encoding="utf-8"))
        print(json.dumps(events, ensure_ascii=False, indent=1))
        return done, Received(events)

    return run


class Received:
    def __init__(self, events):
        self.events = events
        self.logins = [e["login"] for e in events if "login" in e]
        self.batches = [e["batch"] for e in events if "batch" in e]
        self.attentions = sum(1 for e in events if "attention" in e)


def info_records(run):
    return re.findall(r"^\[MSSQL\]\[Инфо\]" + RECORD + r"(.*)$", run.output_log, re.M)


def error_records(run):
    return re.findall(r"^\[MSSQL\]\[Ошибка\]" + RECORD + r"(.*)$", run.error_log, re.M)


LOGIN = ["--user", "sa", "--sql-password", PASSWORD]
CP1251_SCRIPT = ("DELETE FROM orders -- удалить только старые заказы\n"
                 "WHERE created < '20200101'\n").encode("cp1251")
SSMS_SCRIPT = ("SET ANSI_NULLS ON\r\nGO\r\nSELECT N'Привет'\r\n").encode("utf-16")
FAILED = "При выполнении скрипта возникла ошибка "


class Fails(str):
    """The error line that ends the run (for a script, after FAILED)."""


# (case, query or script, extra flags, result text or error line, batches)
# A script is bytes, run by exec-file; a query is text, run by exec-query.
CASES = [
    ("result text, GO lines, INFO before and among the rows",
     b"CREATE TABLE t (x INT)\r\nGO\r\nINSERT INTO t VALUES (1), (2), (3)\r\n  GO  \r\n"
     b"SELECT x FROM t ORDER BY x\r\n", [], "[1 2 3]",
     ["CREATE TABLE t (x INT)\r\n", "INSERT INTO t VALUES (1), (2), (3)\r\n",
      "SELECT x FROM t ORDER BY x\r\n"]),
    ("ends with GO: the last piece is empty",
     b"SELECT x FROM t\nGO\n", [], "[]", ["SELECT x FROM t\n"]),
    ("lower-case go is no separator; only the first result set is read",
     "SELECT 1\ngo\nSELECT 2", [], "[1]", ["SELECT 1\ngo\nSELECT 2"]),
    ("the list of databases",
     "SELECT name FROM sys.databases", [], "[master tempdb model msdb Бухгалтерия]",
     ["SELECT name FROM sys.databases"]),
    ("two columns: the batch runs to its end, no attention",
     "SELECT 1, 2; INSERT INTO log VALUES (1)", [],
     Fails("Число столбцов в строке результата: 2, а должен быть ровно один"),
     ["SELECT 1, 2; INSERT INTO log VALUES (1)"]),
    ("NULL: the batch runs to its end, no attention",
     "SELECT NULL; INSERT INTO log VALUES (1)", [],
     Fails("В строке результата значение NULL: его нельзя преобразовать в текст"),
     ["SELECT NULL; INSERT INTO log VALUES (1)"]),
    ("a failing middle piece: the pieces after it are not sent",
     b"INSERT INTO t VALUES (1)\nGO\nINSERT INTO missing VALUES (2)\nGO\nINSERT INTO t VALUES (3)\n",
     [], Fails('[FreeTDS][SQL Server]Недопустимое имя объекта "missing". (SQLSTATE 42S02)'),
     ["INSERT INTO t VALUES (1)\n", "INSERT INTO missing VALUES (2)\n"]),
    ("an error after the rows",
     "SELECT 1/0", [],
     Fails("[FreeTDS][SQL Server]Обнаружена ошибка: деление на ноль. (SQLSTATE 22012)"),
     ["SELECT 1/0"]),
    ("a long BACKUP: a delayed answer, no time-out, no cancel",
     "BACKUP DATABASE Бухгалтерия TO DISK = N'D:\\backup\\buh.bak'", [], "[]",
     ["BACKUP DATABASE Бухгалтерия TO DISK = N'D:\\backup\\buh.bak'"]),
    ("a failing BACKUP: its errors without the progress lines",
     "BACKUP DATABASE Склад TO DISK = N'D:\\backup\\sklad.bak'", [],
     Fails("[FreeTDS][SQL Server]Нет места на устройстве резервного копирования. (SQLSTATE 42000); "
           "[FreeTDS][SQL Server]BACKUP DATABASE завершается с ошибкой. (SQLSTATE 42000)"),
     ["BACKUP DATABASE Склад TO DISK = N'D:\\backup\\sklad.bak'"]),
    ("the connection drops after a result set",
     "EXEC sp_who", [],
     Fails("[FreeTDS][SQL Server]Unexpected EOF from the server (SQLSTATE 01000); "
           "[FreeTDS][SQL Server]Unknown error (SQLSTATE HY000)"),
     ["EXEC sp_who"]),
    ("NVARCHAR(MAX) of Cyrillic text longer than 4000 characters",
     "SELECT v FROM long_text", [], f"[{LONG_TEXT}]", ["SELECT v FROM long_text"]),
    ("VARCHAR in windows-1251", "SELECT name FROM clients", [], "[Ёлка ООО Ромашка]",
     ["SELECT name FROM clients"]),
    ("a UTF-8 byte-order mark is kept", b"\xef\xbb\xbfSELECT 1\n", [], "[1]",
     ["\ufeffSELECT 1\n"]),
    ("a UTF-16 script (SSMS's Generate Scripts)", SSMS_SCRIPT, [], "[Привет]",
     ["SET ANSI_NULLS ON\r\n", "SELECT N'Привет'\r\n"]),
    ("a windows-1251 script arrives whole, its letters spoiled", CP1251_SCRIPT, [], "[]",
     ["DELETE FROM orders -- " + "\ufffd" * 7 + " " + "\ufffd" * 6 + " " + "\ufffd" * 6
      + " " + "\ufffd" * 6 + "\nWHERE created < '20200101'\n"]),
    ("--port plays no part", "SELECT 1", ["--port", "1"], "[1]", ["SELECT 1"]),
] + [(f"server name {name}", "SELECT 1", ["--servername", name], "[1]", ["SELECT 1"])
     for name in ["localhost", ".", "(local)", "127.0.0.1", "::1", "[::1]"]]


@pytest.mark.parametrize("case, text, flags, outcome, batches", CASES, ids=[c[0] for c in CASES])
def test_batches_on_the_wire(tarvik, tds, case, text, flags, outcome, batches):
    if isinstance(text, bytes):
        (tarvik.cwd / "script.sql").write_bytes(text)
        run, received = tds(tarvik, "exec-file", "--file-path", "script.sql", *LOGIN, *flags)
    else:
        run, received = tds(tarvik, "exec-query", "--query", text, *LOGIN, *flags)
    assert received.batches == batches
    assert received.attentions == 0
    [login] = received.logins
    assert (login["user"], login["password"], login["app"]) == ("sa", PASSWORD, "tarvik")
    assert not login["integrated"]
    if not isinstance(outcome, Fails):
        assert run.returncode == 0, run.stdout
        printed = 2 if isinstance(text, bytes) else 1  # printed, then reported
        assert run.stdout.endswith("Работаем с MSSQL\n" + (outcome + "\n") * printed) or \
            run.stdout.endswith("UTF-8\n" + (outcome + "\n") * printed)
        assert info_records(run)[0] == "Работаем с MSSQL"
        assert info_records(run)[-1] == outcome
        assert run.error_log == ""
    else:
        assert run.returncode == 1
        last = run.stdout.splitlines()[-1]
        assert last == (FAILED + outcome if isinstance(text, bytes) else outcome)
        assert error_records(run) == [last]


def test_a_script_not_in_utf8_is_named_with_its_line(tarvik, tds):
    (tarvik.cwd / "old.sql").write_bytes(b"SELECT 1\nGO\n" + CP1251_SCRIPT)
    run, received = tds(tarvik, "exec-file", "--file-path", "old.sql", *LOGIN)
    assert run.returncode == 0, run.stdout
    assert info_records(run) == [
        "Работаем с MSSQL",
        "В файле old.sql в строке 3 байт не из кодировки UTF-8: такие буквы дойдут до "
        "сервера испорченными. Сохраните файл в кодировке UTF-8", "[]"]
    assert len(received.batches) == 2


@pytest.mark.parametrize("user, password, database", [
    ("Иван", "пароль", "Бухгалтерия"),
    ("sa", "ab}c", "ZEMT_2NOL_service_db"),
    ("sa}x", "p;w{x", "base}1"),
    ("sa", " p;w ", " base;1"),
    ("sa", "{pw", "{db"),
    # Were the value read otherwise, the driver manager would load driver "Nope".
    ("sa", "pw;Driver={Nope;x", "db"),
    ("sa", "pw}Driver={Nope}x", "db"),
])
def test_login_fields_arrive_unchanged(tarvik, tmp_path, user, password, database):
    record = tmp_path / "events.json"
    wrap = listening_command(str(record), None, password)
    if wrap is None:
        pytest.skip("no network namespace of our own, and 127.0.0.1:1433 is taken")
    run = tarvik("sql", "exec-query", "--user", user, "--sql-password", password,
                 "--database", database, "--query", "SELECT 1",
                 env={"ODBCSYSINI": str(ODBC / "freetds")}, wrap=wrap)
    events = json.loads(record.read_text(encoding="utf-8"))
    print(json.dumps(events, ensure_ascii=False, indent=1))
    assert run.returncode == 0, run.stdout
    assert run.stdout.endswith("Работаем с MSSQL\n[]\n")
    [login] = [e["login"] for e in events if "login" in e]
    assert (login["user"], login["password"], login["database"]) == (user, password, database)
    assert {"batch": "SELECT 1"} in events


@pytest.mark.parametrize("user, password, message, login_fields", [
    ("sa", "неверный",
     "[FreeTDS][SQL Server]Login failed for user 'sa'. (SQLSTATE 42000); "
     "[FreeTDS][SQL Server]Unable to connect to data source (SQLSTATE 08001)",
     {"user": "sa", "password": "неверный", "integrated": False}),
    # domain\name: NTLM, recorded and refused by a server that knows no such
    # account.
    ("CORP\\Иван", "секрет",
     "[FreeTDS][SQL Server]Login failed. The login is from an untrusted domain and cannot "
     "be used with Integrated authentication. (SQLSTATE 42000); "
     "[FreeTDS][SQL Server]Unable to connect to data source (SQLSTATE 08001)",
     {"user": "", "password": "", "integrated": True, "sspi": "NTLM",
      "ntlm_user": "CORP\\Иван"}),
])
def test_refused_logins(tarvik, tds, user, password, message, login_fields):
    run, received = tds(tarvik, "exec-query", "--user", user, "--sql-password", password,
                        "--query", "SELECT 1")
    assert run.returncode == 1
    assert run.stdout.splitlines()[-1] == message
    [login] = received.logins
    assert {k: login.get(k) for k in login_fields} == login_fields
    assert received.batches == []
    assert password not in run.output_log + run.error_log


def test_integrated_login_without_a_kerberos_ticket(tarvik, tds):
    # An empty user is Windows authentication even with a password set. On
    # Linux FreeTDS asks Kerberos, which has no ticket here: no login leaves.
    run, received = tds(tarvik, "exec-query", "--user", "", "--sql-password", "x",
                        "--query", "SELECT 1")
    assert run.returncode == 1
    assert "Unable to connect to data source (SQLSTATE 08001)" in run.stdout.splitlines()[-1]
    assert received.logins == []


def test_freetds_cannot_carry_a_password_with_brace_and_semicolon(tarvik, tds):
    run, received = tds(tarvik, "exec-query", "--user", "sa", "--sql-password", "p};x",
                        "--query", "SELECT 1")
    assert run.returncode == 1
    assert run.stdout.splitlines()[-1] == (
        'Пароль MS SQL нельзя передать драйверу FreeTDS: в значении есть "}" вместе с ";" '
        'или с "{" в начале. Измените значение или установите драйвер '
        '"ODBC Driver 18 for SQL Server"')
    assert received.events == []


def test_a_remote_server_is_never_reached(tarvik, tds):
    run, received = tds(tarvik, "exec-query", *LOGIN, "--servername", "db.example.org",
                        "--query", "SELECT 1")
    assert run.returncode == 1
    assert "только к экземпляру по умолчанию на этом компьютере" in run.stdout.splitlines()[-1]
    assert received.events == []


def test_the_host_name_reaches_the_local_server(tarvik, tds):
    host = socket.gethostname()
    run, received = tds(tarvik, "exec-query", *LOGIN, "--servername", host.upper(),
                        "--query", "SELECT 1")
    assert run.returncode == 0, run.stdout
    assert received.batches == ["SELECT 1"]


def test_unreadable_script_file(tarvik):
    missing = tarvik.cwd / "нет.sql"
    run = tarvik("sql", "exec-file", "--file-path", str(missing))
    assert run.returncode == 1
    assert run.stdout.splitlines()[-1] == \
        f"При чтении файла {missing} возникла ошибка No such file or directory"


def test_no_sql_server_driver_installed(tarvik, tmp_path):
    empty = tmp_path / "no-drivers"
    empty.mkdir()
    run = tarvik("sql", "exec-query", "--query", "SELECT 1", env={"ODBCSYSINI": str(empty)})
    assert run.returncode == 1
    assert run.stdout.splitlines()[-1] == (
        'Не найден ODBC-драйвер для MS SQL: искали "ODBC Driver 18 for SQL Server", '
        '"ODBC Driver 17 for SQL Server", "FreeTDS"')
