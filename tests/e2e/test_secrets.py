"""No secret ever reaches the console or the log files: every command that
takes one runs with recognisable values, on its way to success and on its
ways to failure, and none of the values may show anywhere in what the run
leaves behind. The one exception is the record that `vault server-secrets`
prints, whose job is to show the server's secrets: it goes to the console
only, never to a log file."""
import json
import socket
import sys
from pathlib import Path

import pytest

from conftest import SOURCE_DIR

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from faulty_http import FaultyHttp  # noqa: E402
from vault_standin import VaultStandin, free_port  # noqa: E402
from webdav import WebDav  # noqa: E402

USER = "alice"
NC_PASS = "nc-Пароль-5f1a"
ROLE, SECRET_ID = "role-7f2c", "vault-secret-id-7c3e"
CLUSTER_PASS = "cluster-pass-2b9d"
DB_PASS = "db-pass-8e4f"
SQL_PASS = "sql-pass-6a0c"
SERVER_SECRETS = {"CLUSTER_1C_PASS": "srv-cluster-9f2e", "MSSQL_1C_PASS": "srv-sql-1d5b",
                  "JENKINS_PASS": "srv-jenkins-4a8c", "COMMON_1C_USER_PASSWORD": "srv-common-0e6f"}
# What must never show: the wrong guesses of the failing runs are secrets too.
SECRETS = [NC_PASS, "wrong-" + NC_PASS, SECRET_ID, "wrong-" + SECRET_ID, CLUSTER_PASS,
           DB_PASS, SQL_PASS, *SERVER_SECRETS.values()]
NC_PATH, SERVER_PATH = "Internal/Services/Nextcloud", "servers/SRV01"
ODBC = SOURCE_DIR / "tests" / "support" / "odbc"


@pytest.fixture(scope="module")
def dav():
    with WebDav(user=USER, password=NC_PASS, timeout=300) as server:
        yield server


@pytest.fixture(scope="module")
def vault():
    mounts = {"secrets": {NC_PATH: {USER: NC_PASS}, SERVER_PATH: SERVER_SECRETS}}
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID, mounts=mounts, timeout=300) as v:
        yield v


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch):
    for name in ("VAULT_ADDR", "VAULT_MAX_RETRIES"):
        monkeypatch.delenv(name, raising=False)


def vault_settings(vault, secret_id=SECRET_ID):
    return {"url": vault.url, "roleId": ROLE, "secretId": secret_id,
            "serverSecrets": {"apiKeySecrets": "secrets", "secretPath": SERVER_PATH},
            "nextcloudSecrets": {"apiKeySecrets": "secrets", "secretPath": NC_PATH,
                                 "secretKey": USER}}


def settings(tarvik, content: dict) -> str:
    (tarvik.cwd / "s.yaml").write_text(json.dumps(content), encoding="utf-8")
    return "s.yaml"


def backup(tarvik) -> str:
    (tarvik.cwd / "db.bak").write_bytes(b"backup" * 1000)
    return "db.bak"


def upload_with_password(tarvik, dav, vault, password=NC_PASS):
    return tarvik("nextcloud", "upload", "--login", USER, "--password", password,
                  "--nextcloud-url", dav.url, "--file", backup(tarvik))


def upload_with_wrong_password(tarvik, dav, vault):
    return upload_with_password(tarvik, dav, vault, "wrong-" + NC_PASS)


def download(tarvik, dav, vault, name="db.bak", password=NC_PASS):
    (dav.data / "db.bak").write_bytes(b"remote backup")
    (tarvik.cwd / "in").mkdir(exist_ok=True)
    return tarvik("nextcloud", "download", "--login", USER, "--password", password,
                  "--url", f"{dav.webdav_url}/{name}", "--dest", "in")


def download_missing(tarvik, dav, vault):
    return download(tarvik, dav, vault, name="missing.bak")


def download_cut_short(tarvik, dav, vault):
    def behaviour(r):
        if r.method == "HEAD":
            return r.send_head(200, 1000)
        r.send_head(200, 1000)
        r.send(b"x" * 10)
        r.drop()
    with FaultyHttp(behaviour) as server:
        (tarvik.cwd / "in").mkdir()
        return tarvik("nextcloud", "download", "--login", USER, "--password", NC_PASS,
                      "--url", f"{server.url}/db.bak", "--dest", "in")


def upload_with_vault(tarvik, dav, vault, secret_id=SECRET_ID):
    path = settings(tarvik, {"useVault": True,
                             "nextcloud": {"login": USER, "url": dav.url,
                                           "upload": {"id": "v", "file": backup(tarvik)}},
                             "vault": vault_settings(vault, secret_id)})
    return tarvik("nextcloud", "upload", "-c", path)


def upload_with_vault_refused(tarvik, dav, vault):
    return upload_with_vault(tarvik, dav, vault, "wrong-" + SECRET_ID)


def download_with_vault(tarvik, dav, vault):
    (dav.data / "db.bak").write_bytes(b"remote backup")
    path = settings(tarvik, {"useVault": True,
                             "nextcloud": {"login": USER, "download": {
                                 "url": f"{dav.webdav_url}/db.bak", "dest": "."}},
                             "vault": vault_settings(vault)})
    return tarvik("nextcloud", "download", "-c", path)


def server_secrets(tarvik, dav, vault, secret_id=SECRET_ID):
    path = settings(tarvik, vault_settings(vault, secret_id))
    return tarvik("vault", "server-secrets", "-c", path)


def server_secrets_refused(tarvik, dav, vault):
    return server_secrets(tarvik, dav, vault, "wrong-" + SECRET_ID)


def onec_createdb(tarvik, dav, vault):
    return tarvik("onec", "createdb", "--db-name", "Base", "--db-pass", DB_PASS,
                  "--cluster-user", "admin", "--cluster-pass", CLUSTER_PASS)


def rac_createdb(tarvik, dav, vault):
    return tarvik("rac", "createdb", "--cluster-uid", "U", "--db-name", "Base",
                  "--db-pass", DB_PASS, "--cluster-user", "admin",
                  "--cluster-pass", CLUSTER_PASS, "--server", "srv1c")


def rac_createdb_from_settings(tarvik, dav, vault):
    path = settings(tarvik, {"rac": {"clusteruid": "U", "clusteruser": "admin",
                                     "clusterpass": CLUSTER_PASS, "server": "srv1c",
                                     "createdb": {"dbname": "Base", "dbms": "MSSQLServer",
                                                  "dbpass": DB_PASS}}})
    return tarvik("rac", "createdb", "--cluster-uid", "x", "--db-name", "x",
                  "--db-pass", "x", "-c", path)


def sql_query(tarvik, dav, vault, drivers="sqlite-as-freetds", query="SELECT 7"):
    return tarvik("sql", "exec-query", "--user", "sa", "--sql-password", SQL_PASS,
                  "--database", str(tarvik.cwd / "service.db"), "--query", query,
                  env={"ODBCSYSINI": str(ODBC / drivers)})


def sql_query_failing(tarvik, dav, vault):
    return sql_query(tarvik, dav, vault, query="SELECT * FROM missing")


def sql_login_refused(tarvik, dav, vault):
    with socket.socket() as probe:
        if probe.connect_ex(("127.0.0.1", 1433)) == 0:
            pytest.skip("something listens on 127.0.0.1:1433")
    return sql_query(tarvik, dav, vault, drivers="freetds")


def sql_file_from_settings(tarvik, dav, vault):
    (tarvik.cwd / "s.sql").write_text("SELECT 1\nGO\nSELECT 2\n", encoding="utf-8")
    path = settings(tarvik, {"sql": {"user": "sa", "sqlpassword": SQL_PASS,
                                     "servername": ".",
                                     "database": str(tarvik.cwd / "service.db"),
                                     "execfile": {"filepath": "s.sql"}}})
    return tarvik("sql", "exec-file", "--file-path", "x", "-c", path,
                  env={"ODBCSYSINI": str(ODBC / "sqlite-as-freetds")})


def parse_failure(tarvik, dav, vault):
    return tarvik("nextcloud", "upload", "--password", NC_PASS, "--db-pass", DB_PASS)


RECORD = "server: {  srv-cluster-9f2e  srv-common-0e6f  srv-jenkins-4a8c  srv-sql-1d5b }"


@pytest.mark.parametrize("command, status", [
    (upload_with_password, 0), (upload_with_wrong_password, 1),
    (download, 0), (download_missing, 1), (download_cut_short, 1),
    (upload_with_vault, 0), (upload_with_vault_refused, 1), (download_with_vault, 0),
    (server_secrets, 0), (server_secrets_refused, 1),
    (onec_createdb, 1), (rac_createdb, 1), (rac_createdb_from_settings, 1),
    (sql_query, 0), (sql_query_failing, 1), (sql_login_refused, 1),
    (sql_file_from_settings, 0), (parse_failure, 1),
], ids=lambda v: v.__name__ if callable(v) else None)
def test_no_secret_is_shown_or_logged(tarvik, dav, vault, command, status):
    run = command(tarvik, dav, vault)
    assert run.returncode == status, run.stdout + run.stderr
    console = run.stdout
    if command is server_secrets:
        # The record's job is to show them: on the console, and only there.
        assert RECORD in console.splitlines()
        console = console.replace(RECORD, "")
    shown = {"console": console + run.stderr, "output.log": run.output_log or "",
             "error.log": run.error_log or ""}
    for secret in SECRETS + vault.issued_tokens:
        for where, text in shown.items():
            assert secret not in text, f"{secret!r} in {where}:\n{text}"
