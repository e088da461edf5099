"""Vault misbehaving, seen through the built binary: errors that pass and
are retried, answers that are no JSON or nested beyond reason. Each run ends
with its error and status 1, or succeeds after the retries; nothing of a
secret or a half-read answer reaches the console or the logs."""
import json
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from vault_standin import VaultStandin, free_port  # noqa: E402

ROLE, SECRET_ID = "role-faults", "secret-id-faults-5e1d"
PATH = "servers/SRV01"
SECRET = {"CLUSTER_1C_PASS": "cluster-pass-8c2f", "TEMP_SQL_FILE": "t.sql"}
READ = "Не могу прочитать секрет: "
LOGIN = ("Невозможно установить соединение с vault: Ошибка входа в vault: "
         "Не удалось зайти с помощью approle метода: ")
NESTED = "[" * 100000 + "]" * 100000


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch):
    for name in ("VAULT_ADDR", "VAULT_MAX_RETRIES", "VAULT_CLIENT_TIMEOUT", "VAULT_NAMESPACE"):
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def vault():
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID,
                      mounts={"secrets": {PATH: SECRET}}, timeout=120) as v:
        yield v


def server_secrets(tarvik, url):
    settings = {"url": url, "roleId": ROLE, "secretId": SECRET_ID,
                "serverSecrets": {"apiKeySecrets": "secrets", "secretPath": PATH}}
    (tarvik.cwd / "v.yaml").write_text(json.dumps(settings), encoding="utf-8")
    return tarvik("vault", "server-secrets", "-c", "v.yaml")


def everything(run) -> str:
    return run.stdout + run.stderr + run.output_log + run.error_log


def test_two_unavailable_answers_then_the_secret(tarvik, vault):
    vault.add_fault(match="read", status=503, times=2)
    run = server_secrets(tarvik, vault.url)
    assert run.returncode == 0, run.stdout
    assert "server: {  cluster-pass-8c2f       t.sql}" in run.stdout.splitlines()
    assert len(vault.requests_to(PATH)) == 3
    assert run.error_log == ""


@pytest.mark.parametrize("match, status, body, message", [
    # A body cut short in the middle of the secret.
    ("read", 200, '{"data": {"data": {"CLUSTER_1C_PASS": "half-read-secret-4410',
     READ + "ответ сервера не является JSON (ошибка в байте "),
    ("login", 200, "<html>maintenance</html>",
     LOGIN + "ответ сервера не является JSON (ошибка в байте "),
    ("read", 200, '{"data": {"data": {"k": ' + NESTED + "}}}",
     READ + "ответ сервера вложен глубже 256 уровней"),
    ("read", 404, '{"data": ' + NESTED + "}",
     READ + "ответ сервера вложен глубже 256 уровней"),
], ids=["cut-short-secret", "html-login-answer", "deep-secret", "deep-404"])
def test_malformed_answers_fail_in_order(tarvik, vault, match, status, body, message):
    vault.add_fault(match=match, status=status, body=body)
    run = server_secrets(tarvik, vault.url)
    assert run.returncode == 1, run.stdout
    last = run.stdout.splitlines()[-1]
    assert last.startswith(message), last
    assert run.error_log.startswith("[VAULT][Ошибка]")
    assert run.error_log.rstrip("\n").endswith(last)
    assert "server:" not in run.stdout
    assert "half-read-secret-4410" not in everything(run)
    assert SECRET_ID not in everything(run)


def test_nextcloud_stops_at_a_failed_vault_read(tarvik, vault):
    """The password read fails, so the transfer never starts: the Nextcloud
    address is a closed port that would fail with a message of its own."""
    vault.add_fault(match="read", status=200, body="{")
    settings = {"useVault": True,
                "nextcloud": {"login": "alice", "url": f"http://127.0.0.1:{free_port()}",
                              "upload": {"id": "c", "file": "db.bak"}},
                "vault": {"url": vault.url, "roleId": ROLE, "secretId": SECRET_ID,
                          "nextcloudSecrets": {"apiKeySecrets": "secrets",
                                               "secretPath": PATH, "secretKey": "alice"}}}
    (tarvik.cwd / "n.yaml").write_text(json.dumps(settings), encoding="utf-8")
    (tarvik.cwd / "db.bak").write_bytes(b"backup")
    run = tarvik("nextcloud", "upload", "-c", "n.yaml")
    assert run.returncode == 1, run.stdout
    assert run.stdout.splitlines()[-1].startswith(
        READ + "ответ сервера не является JSON (ошибка в байте ")
    assert "Загрузка по URL" not in run.stdout
    assert (tarvik.cwd / "db.bak").read_bytes() == b"backup"
