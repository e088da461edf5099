"""The Vault client's TLS settings from the environment, through the built
binary against the Vault stand-in serving HTTPS with a test authority."""
import json
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from vault_standin import VaultStandin  # noqa: E402

ROLE, SECRET_ID = "role-tls", "secret-id-tls-8d2e"
SERVER_NAME = "vault.test"


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch):
    for name in ("VAULT_CACERT", "VAULT_CAPATH", "VAULT_SKIP_VERIFY", "VAULT_TLS_SERVER_NAME",
                 "VAULT_CLIENT_CERT", "VAULT_CLIENT_KEY", "VAULT_MAX_RETRIES", "VAULT_ADDR"):
        monkeypatch.delenv(name, raising=False)


def run_against(tarvik, pki, env, client_ca=False):
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID,
                      mounts={"secrets": {"servers/SRV01": {"TEMP_SQL_FILE": "x.sql"}}},
                      tls_cert=str(pki / "server.pem"), tls_key=str(pki / "server.key"),
                      client_ca=str(pki / "ca.pem") if client_ca else None,
                      timeout=120) as v:
        (tarvik.cwd / "f.yaml").write_text(json.dumps({
            "url": v.url, "roleId": ROLE, "secretId": SECRET_ID,
            "serverSecrets": {"apiKeySecrets": "secrets", "secretPath": "servers/%2%",
                              "serverName": "SRV01"}}), encoding="utf-8")
        full_env = {"VAULT_MAX_RETRIES": "0"}
        full_env.update({k: v.format(pki=pki) for k, v in env.items()})
        run = tarvik("vault", "server-secrets", "-c", "f.yaml", env=full_env)
        return run, list(v.requests)


TRUSTED = {"VAULT_CACERT": "{pki}/ca.pem", "VAULT_TLS_SERVER_NAME": SERVER_NAME}
CLIENT = {"VAULT_CLIENT_CERT": "{pki}/client.pem", "VAULT_CLIENT_KEY": "{pki}/client.key"}


@pytest.mark.parametrize("env, client_ca, failure", [
    (TRUSTED, False, None),
    ({"VAULT_CAPATH": "{pki}/capath", "VAULT_TLS_SERVER_NAME": SERVER_NAME}, False, None),
    ({"VAULT_SKIP_VERIFY": "true"}, False, None),
    # The certificate names vault.test, not 127.0.0.1.
    ({"VAULT_CACERT": "{pki}/ca.pem"}, False, "127.0.0.1"),
    # An authority the client does not know.
    ({"VAULT_SKIP_VERIFY": "0", "VAULT_TLS_SERVER_NAME": SERVER_NAME}, False, "issuer"),
    ({**TRUSTED, **CLIENT}, True, None),
    # The server asks for a client certificate; how the refusal reads
    # depends on when the client notices it.
    (TRUSTED, True, ""),
])
def test_tls_settings(tarvik, pki, env, client_ca, failure):
    run, requests = run_against(tarvik, pki, env, client_ca)
    if failure is None:
        assert run.returncode == 0, run.stdout
        assert "server: {         x.sql}" in run.stdout.splitlines()
        assert len(requests) == 2
    else:
        assert run.returncode == 1
        message = run.error_log.split(" ", 2)[2]
        assert message.startswith(
            "Невозможно установить соединение с vault: Ошибка входа в vault: "
            "Не удалось зайти с помощью approle метода: не удалось выполнить PUT "
            "/v1/auth/approle/login: ")
        assert failure in message
        assert requests == []  # nothing got past the handshake
        assert SECRET_ID not in run.stdout + run.error_log
