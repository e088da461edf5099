"""vault server-secrets, and the Nextcloud password read from Vault, through the
built binary against the Vault API stand-in."""
import json
import socket
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from vault_standin import VaultStandin, free_port  # noqa: E402

ROLE, SECRET_ID = "role-e2e", "secret-id-7f3a9c"
SECRET_PATH = "clients/ABC/servers/SRV01"
SECRET = {
    "TARVIK_PATH": "C:\\tarvik",
    "cluster_1c_user": "cl-user",
    "CLUSTER_1C_PASS": "cl-pass-41",
    "JENKINS_USER": "jenkins-upper",
    "jenkins_user": "jenkins-lower",
    "JENKINS_PASS": None,
    "MSSQL_1C_PASS": "sql-pass-77",
    "TEMP_SQL_FILE": "t.sql",
    "port": 8080,
}
PRINTED = "server: {C:\\tarvik cl-user cl-pass-41   jenkins-lower   sql-pass-77 t.sql}"
SECRET_VALUES = ["cl-pass-41", "sql-pass-77", "jenkins-lower"]
CONNECT = "Невозможно установить соединение с vault: "
LOGIN = CONNECT + "Ошибка входа в vault: "


@pytest.fixture(autouse=True)
def no_vault_settings_from_outside(monkeypatch):
    for name in ("VAULT_ADDR", "VAULT_NAMESPACE", "VAULT_MAX_RETRIES", "VAULT_CLIENT_TIMEOUT",
                 "VAULT_CACERT", "VAULT_CAPATH", "VAULT_SKIP_VERIFY", "VAULT_TLS_SERVER_NAME",
                 "VAULT_CLIENT_CERT", "VAULT_CLIENT_KEY"):
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def vault():
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID,
                      mounts={"secrets": {SECRET_PATH: SECRET}}, timeout=120) as v:
        yield v


def write_settings(tarvik, url, **changes) -> None:
    settings = {"url": url, "roleId": ROLE, "secretId": SECRET_ID,
                "serverSecrets": {"apiKeySecrets": "secrets",
                                  "secretPath": "clients/%1%/servers/%2%",
                                  "serverName": "SRV01", "jiraKey": "ABC"}}
    for key, value in changes.items():
        if key in settings["serverSecrets"]:
            settings["serverSecrets"][key] = value
        else:
            settings[key] = value
    # JSON is YAML.
    (tarvik.cwd / "f.yaml").write_text(json.dumps(settings), encoding="utf-8")


def server_secrets(tarvik, vault_or_url, env=None, **changes):
    url = vault_or_url if isinstance(vault_or_url, str) else vault_or_url.url
    write_settings(tarvik, url, **changes)
    return tarvik("vault", "server-secrets", "-c", "f.yaml", env=env)


def logs_text(tarvik) -> str:
    return "".join(p.read_text(encoding="utf-8") for p in (tarvik.cwd / "logs").iterdir())


def assert_failed_with(run, message):
    assert run.returncode == 1, run.stdout
    assert run.stdout.endswith("\n" + message + "\n"), run.stdout
    assert run.error_log.startswith("[VAULT][Ошибка]")
    assert run.error_log.endswith(" " + message + "\n")
    assert "server:" not in run.stdout


def test_server_secrets_printed_and_logged(tarvik, vault):
    run = server_secrets(tarvik, vault)
    assert run.returncode == 0, run.stdout
    messages = [
        "Работаем с VAULT",
        "Получаем данные по серверу SRV01",
        f"Подключаемся к vault серверу по пути {vault.url}",
        f"Вход в vault с помощью аутентификации approle методом; roleId: {ROLE}",
        "Вход в vault с помощью approle метода: УСПЕХ!",
        "Подключение к vault: УСПЕХ!",
        "Путь к секрету:secrets/data/clients/ABC/servers/SRV01",
        "Получение данных по серверу: УСПЕХ!",
    ]
    done = "Vault работает, секреты сервера были успешно получены и прочитаны"
    assert run.stdout.splitlines()[1:] == [
        "Глобальные настройки из файла f.yaml загружены", *messages, PRINTED, done]
    log = run.output_log.splitlines()
    assert [line.split(" ", 2)[2] for line in log] == messages + [done]
    assert all(line.startswith("[VAULT][Инфо]") for line in log)
    assert run.error_log == ""

    # Never in a log file: the secret ID, the token, the secret's values.
    logs = logs_text(tarvik)
    for secret in [SECRET_ID, *vault.issued_tokens, *SECRET_VALUES]:
        assert secret not in logs
    assert SECRET_ID not in run.stdout + run.stderr

    login, read = vault.requests
    assert (login.method, login.path) == ("PUT", "/v1/auth/approle/login")
    assert json.loads(login.body) == {"role_id": ROLE, "secret_id": SECRET_ID}
    assert (read.method, read.path, read.query) == (
        "GET", "/v1/secrets/data/clients/ABC/servers/SRV01", "")
    assert read.headers["X-Vault-Token"] == vault.issued_tokens[0]
    assert "X-Vault-Token" not in login.headers
    assert all(r.headers["X-Vault-Request"] == "true" for r in vault.requests)


def test_without_settings_file_fails_before_any_request(tarvik, vault):
    run = tarvik("vault", "server-secrets")
    assert run.returncode == 1
    assert run.stdout.splitlines()[1] == "Работаем с VAULT"
    assert len(run.stdout.splitlines()) == 3
    assert run.error_log.startswith("[VAULT][Ошибка]")
    assert run.error_log.endswith(" " + run.stdout.splitlines()[2] + "\n")
    assert vault.requests == []


@pytest.mark.parametrize("changes, fault, message", [
    ({"secretId": "wrong-secret-id-5521"}, None,
     LOGIN + "Не удалось зайти с помощью approle метода: сервер ответил 400 на PUT "
     "/v1/auth/approle/login: invalid role or secret ID"),
    ({"roleId": ""}, None,
     LOGIN + "Не удалось инициализировать метод approle аутентификации: не указан role ID"),
    ({"secretId": ""}, None,
     LOGIN + "Не удалось инициализировать метод approle аутентификации: не указан secret ID"),
    ({}, {"match": "login", "status": 200, "body": {"auth": None}},
     LOGIN + "Не удалось зайти с помощью approle метода: в ответе сервера нет client_token"),
    ({}, {"match": "login", "status": 204, "body": None},
     LOGIN + "После входа никакой approle информации не было получено"),
])
def test_login_failures_chain_the_wrappers(tarvik, vault, changes, fault, message):
    if fault:
        vault.add_fault(**fault)
    run = server_secrets(tarvik, vault, **changes)
    assert_failed_with(run, message)
    assert "Подключение к vault: УСПЕХ!" not in run.stdout
    if "roleId" in changes or changes.get("secretId") == "":
        assert vault.requests == []  # refused before any traffic
    assert "wrong-secret-id-5521" not in logs_text(tarvik)


def test_unreachable_server_and_bad_environment(tarvik):
    closed = f"http://127.0.0.1:{free_port()}"
    run = server_secrets(tarvik, closed, env={"VAULT_MAX_RETRIES": "0"})
    assert run.returncode == 1
    assert run.error_log.split(" ", 2)[2].startswith(
        LOGIN + "Не удалось зайти с помощью approle метода: не удалось выполнить PUT "
        "/v1/auth/approle/login: ")

    run = server_secrets(tarvik, closed, env={"VAULT_CLIENT_TIMEOUT": "soon"})
    assert_failed_with(run, CONNECT + "Не удалось инициализировать vault клиент: "
                       "переменная окружения VAULT_CLIENT_TIMEOUT: "
                       "недопустимое значение \"soon\"")


def test_path_prefix_of_the_address_is_kept(tarvik):
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID, prefix="/vault/kv",
                      mounts={"secrets": {SECRET_PATH: SECRET}}, timeout=120) as v:
        run = server_secrets(tarvik, v.url + "/")
        assert run.returncode == 0, run.stdout
        assert [r.path for r in v.requests] == [
            "/vault/kv/v1/auth/approle/login",
            "/vault/kv/v1/secrets/data/clients/ABC/servers/SRV01"]


# The pauses between retries and the statuses worth one are the client's unit
# tests; here each case pays at most one real pause.
@pytest.mark.parametrize("fault, env, attempts, ok", [
    ({"match": "read", "status": 503}, {}, 2, True),
    ({"match": "login", "action": "drop"}, {}, 2, True),
    ({"match": "read", "status": 503, "times": 0}, {"VAULT_MAX_RETRIES": "1"}, 2, False),
    ({"match": "read", "status": 501, "times": 0}, {}, 1, False),
    ({"match": "read", "action": "quota"}, {}, 2, True),
    ({"match": "read", "status": 403, "body": {"errors": ["permission denied"]}}, {}, 1, False),
    ({"match": "read", "status": 503}, {"VAULT_MAX_RETRIES": "0"}, 1, False),
])
def test_retries(tarvik, vault, fault, env, attempts, ok):
    vault.add_fault(**fault)
    run = server_secrets(tarvik, vault, env=env)
    kind = fault["match"]
    sent = [r for r in vault.requests
            if (r.path == "/v1/auth/approle/login") == (kind == "login")]
    assert len(sent) == attempts
    if ok:
        assert run.returncode == 0, run.stdout
        assert PRINTED in run.stdout.splitlines()
    else:
        status = fault["status"]
        assert run.returncode == 1
        assert run.error_log.split(" ", 2)[2].startswith(
            f"Не могу прочитать секрет: сервер ответил {status} на GET "
            "/v1/secrets/data/clients/ABC/servers/SRV01")


def test_time_limit_covers_the_request(tarvik, vault):
    vault.add_fault(match="read", action="delay", seconds=8)
    run = server_secrets(tarvik, vault, env={"VAULT_CLIENT_TIMEOUT": "1s"})
    assert run.returncode == 1
    assert run.error_log.split(" ", 2)[2].startswith(
        "Не могу прочитать секрет: не удалось выполнить GET "
        "/v1/secrets/data/clients/ABC/servers/SRV01: ")
    assert len(vault.requests_to("/servers/SRV01")) == 1


READ_FAILED = "Не могу прочитать секрет: сервер ответил "


@pytest.mark.parametrize("denied, login_fault, message", [
    # The token's policy does not grant the path.
    (["secrets/data/clients/ABC/servers/SRV01"], None,
     READ_FAILED + "403 на GET /v1/secrets/data/clients/ABC/servers/SRV01: "
     "permission denied"),
    # A token the server does not know.
    ([], {"match": "login", "status": 200, "body": {"auth": {"client_token": "hvs.gone"}}},
     READ_FAILED + "403 на GET /v1/secrets/data/clients/ABC/servers/SRV01: "
     "permission denied; invalid token"),
])
def test_the_servers_error_lists_are_one_line(tarvik, denied, login_fault, message):
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID, denied=denied,
                      mounts={"secrets": {SECRET_PATH: SECRET}}, timeout=120) as v:
        if login_fault:
            v.add_fault(**login_fault)
        run = server_secrets(tarvik, v)
    assert_failed_with(run, message)
    assert len(run.error_log.splitlines()) == 1


@pytest.mark.parametrize("mount, template", [
    ("secrets/", "clients/%1%/servers/%2%"),     # the router would redirect //
    ("secrets", "clients/%1%/servers/%2%/"),     # no data route ends in /
    ("/secrets//", "/clients//%1%/servers/%2%//"),
])
def test_the_path_is_sent_clean_and_logged_as_written(tarvik, vault, mount, template):
    run = server_secrets(tarvik, vault, apiKeySecrets=mount, secretPath=template)
    assert run.returncode == 0, run.stdout
    assert PRINTED in run.stdout.splitlines()
    written = (mount + "/data/" + template).replace("%1%", "ABC").replace("%2%", "SRV01")
    assert "Путь к секрету:" + written in run.stdout.splitlines()
    assert [r.path for r in vault.requests_to("SRV01")] == [
        "/v1/secrets/data/clients/ABC/servers/SRV01"]


@pytest.mark.parametrize("fault", [
    {"match": "read", "action": "quota", "retry_after": 120},
    {"match": "read", "status": 503, "headers": {"Retry-After": "120"},
     "body": {"errors": ["Vault server temporarily overloaded"]}},
], ids=["429", "503"])
def test_a_pause_asked_beyond_the_time_limit_is_not_waited(tarvik, vault, fault):
    # The limit of a request with its retries is 60 seconds: rather than wait
    # two minutes and fail anyway, the client stops at once.
    vault.add_fault(**fault)
    run = server_secrets(tarvik, vault)
    assert run.returncode == 1
    assert len(vault.requests_to("/servers/SRV01")) == 1
    status = 429 if fault.get("action") == "quota" else 503
    why = ('request path "secrets/data/clients/ABC/servers/SRV01": rate limit quota exceeded'
           if status == 429 else "Vault server temporarily overloaded")
    assert_failed_with(run, f"{READ_FAILED}{status} на GET "
                       f"/v1/secrets/data/clients/ABC/servers/SRV01: {why}; сервер "
                       "просит повторить запрос не раньше чем через 120 с")


def test_the_quota_of_the_login_is_waited_out(tarvik, vault):
    vault.add_fault(match="login", action="quota", retry_after=1)
    run = server_secrets(tarvik, vault)
    assert run.returncode == 0, run.stdout
    assert len(vault.requests_to("/approle/login")) == 2


def test_a_standby_node_is_named_not_followed(tarvik):
    active = "https://vault-a.example:8200"
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID, active_node=active,
                      mounts={"secrets": {SECRET_PATH: SECRET}}, timeout=120) as v:
        run = server_secrets(tarvik, v)
        assert len(v.requests) == 1
    assert_failed_with(
        run, LOGIN + "Не удалось зайти с помощью approle метода: сервер ответил 307 на "
        "PUT /v1/auth/approle/login: это резервный узел (standby) кластера vault, он "
        f"отсылает запрос на активный узел \"{active}/v1/auth/approle/login\"; по "
        "перенаправлению запрос не повторяется, чтобы секреты не ушли на другой адрес: "
        "укажите в адресе vault активный узел или балансировщик нагрузки кластера")


EMPTY = "server: {         }"


@pytest.mark.parametrize("secret, fault, printed, message", [
    # Newest version deleted: 404 with data and metadata.
    (None, None, EMPTY, None),
    ("absent", None, None,
     "Не могу прочитать секрет: сервер не вернул секрет по пути "
     "secrets/data/clients/ABC/servers/SRV01"),
    ("absent", {"match": "read", "status": 404, "body": {"warnings": ["gone"]}}, EMPTY, None),
    ("absent", {"match": "read", "status": 404, "body": ""}, None,
     "Не могу прочитать секрет: сервер не вернул секрет по пути "
     "secrets/data/clients/ABC/servers/SRV01"),
    ({"JENKINS_PASS": 5}, None, None,
     "Невозможно разобрать JSON секрета: значение ключа \"JENKINS_PASS\" должно быть "
     "строкой, а не number"),
])
def test_missing_and_odd_secrets(tarvik, secret, fault, printed, message):
    mounts = {"secrets": {} if secret == "absent" else {SECRET_PATH: secret}}
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID, mounts=mounts, timeout=120) as v:
        if fault:
            v.add_fault(**fault)
        run = server_secrets(tarvik, v)
    if message:
        assert_failed_with(run, message)
    else:
        assert run.returncode == 0, run.stdout
        assert run.stdout.splitlines()[-2:] == [
            printed, "Vault работает, секреты сервера были успешно получены и прочитаны"]


def test_host_name_stands_for_an_empty_server_name(tarvik):
    host = socket.gethostname().upper()
    mounts = {"secrets": {f"clients/ABC/servers/{host}": {"TEMP_SQL_FILE": "h.sql"}}}
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID, mounts=mounts, timeout=120) as v:
        run = server_secrets(tarvik, v, serverName="")
    assert run.returncode == 0, run.stdout
    assert f"Получаем данные по серверу {host}" in run.stdout.splitlines()
    assert "server: {         h.sql}" in run.stdout.splitlines()


def test_vault_environment(tarvik, vault):
    # The address from the settings wins over VAULT_ADDR; the namespace goes
    # with every request.
    env = {"VAULT_ADDR": f"http://127.0.0.1:{free_port()}", "VAULT_NAMESPACE": "team/a"}
    run = server_secrets(tarvik, vault, env=env)
    assert run.returncode == 0, run.stdout
    assert len(vault.requests) == 2
    assert all(r.headers["X-Vault-Namespace"] == "team/a" for r in vault.requests)

    # Without an address in the settings, VAULT_ADDR is used.
    run = server_secrets(tarvik, "", env={"VAULT_ADDR": vault.url})
    assert run.returncode == 0, run.stdout


def test_proxy_from_the_environment(tarvik, vault):
    # Upper-case HTTP_PROXY counts; the stand-in plays the proxy.
    far = "http://vault.invalid:8200"
    run = server_secrets(tarvik, far, env={"HTTP_PROXY": vault.url})
    assert run.returncode == 0, run.stdout
    assert [r.proxied for r in vault.requests] == [True, True]

    run = server_secrets(tarvik, far, env={"HTTP_PROXY": vault.url, "NO_PROXY": "vault.invalid",
                                           "VAULT_MAX_RETRIES": "0"})
    assert run.returncode == 1
    assert len(vault.requests) == 2

    # ALL_PROXY is not read, here as for every other request of tarvik.
    dead = f"http://127.0.0.1:{free_port()}"
    run = server_secrets(tarvik, vault, env={"ALL_PROXY": dead, "all_proxy": dead,
                                             "VAULT_MAX_RETRIES": "0"})
    assert run.returncode == 0, run.stdout


# --- The Nextcloud password ------------------------------------------------

def nextcloud_download(tarvik, vault, secret_path="Internal/Services/Nextcloud"):
    dead = f"http://127.0.0.1:{free_port()}"
    (tarvik.cwd / "nc.yaml").write_text(json.dumps({
        "useVault": True,
        # One try at the dead server: its failure is not what is tested.
        "nextcloud": {"login": "alice", "url": dead, "retries": 0,
                      "download": {"url": dead + "/f.bak", "dest": "."}},
        "vault": {"url": vault.url, "roleId": ROLE, "secretId": SECRET_ID,
                  "nextcloudSecrets": {"apiKeySecrets": "secrets",
                                       "secretPath": secret_path,
                                       "secretKey": "zemt_sync"}},
    }), encoding="utf-8")
    return tarvik("nextcloud", "download", "-c", "nc.yaml")


@pytest.mark.parametrize("data, error", [
    ({"zemt_sync": "nc-pass-31", "other": None}, None),
    ({"other": "x"}, None),  # no key: empty password, no error
    ({"zemt_sync": "nc-pass-31", "port": 8080},
     "Невозможно разобрать JSON секрета: значение ключа \"port\" должно быть строкой, "
     "а не number"),
])
def test_nextcloud_password_from_vault(tarvik, data, error):
    # Placeholders stay as written: no values replace them.
    path = "Internal/%1%/Nextcloud"
    with VaultStandin(role_id=ROLE, secret_id=SECRET_ID,
                      mounts={"secrets": {path: data}}, timeout=120) as v:
        run = nextcloud_download(tarvik, v, secret_path=path)
    lines = run.stdout.splitlines()
    assert "Получаем данные по Nextcloud" in lines
    assert "Путь к секрету:secrets/data/Internal/%1%/Nextcloud" in lines
    assert "[VAULT][Инфо]" in run.output_log
    if error:
        assert run.returncode == 1
        assert run.error_log.endswith(" " + error + "\n")
        assert lines[-1] == error
    else:
        # The run goes on to the (unreachable) Nextcloud server.
        assert "Успешное получение пароля пользователя zemt_sync" in lines
        assert lines.index("Успешное получение пароля пользователя zemt_sync") < \
            lines.index("Пользователь: alice")
    logs = logs_text(tarvik)
    for secret in ["nc-pass-31", SECRET_ID, *v.issued_tokens]:
        assert secret not in logs
