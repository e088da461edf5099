"""Settings files of every awkward kind, read by the built binary: each one
either loads or ends the run in order, with one error record naming the
file ("в файле ..."), status 1 and nothing else run; never a crash, a hang
or a partial record."""
import os

import pytest

START = "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log\n"
LOADED = "Глобальные настройки из файла s.yaml загружены\n"
NOT_FOUND = "Команда vault nextcloud-secrets не найдена\n"

# Every settings key, by type.
TEXT_KEYS = [
    "configfile",
    "nextcloud.login", "nextcloud.password", "nextcloud.url",
    "nextcloud.upload.id", "nextcloud.upload.postfix", "nextcloud.upload.dir",
    "nextcloud.upload.dirname", "nextcloud.upload.file",
    "nextcloud.download.url", "nextcloud.download.dest",
    "publication.db", "publication.url", "publication.clusterPort",
    "publication.webserver", "publication.publicdir", "publication.publicfile",
    "rac.clusteruser", "rac.clusterpass", "rac.clusteruid", "rac.rasport", "rac.ver",
    "rac.server", "rac.createdb.dbname", "rac.createdb.dbms", "rac.createdb.dbserver",
    "rac.createdb.dbuser", "rac.createdb.dbpass",
    "onec.clusteruser", "onec.clusterpass", "onec.server", "onec.port",
    "onec.createdb.dbname", "onec.createdb.dbms", "onec.createdb.dbserver",
    "onec.createdb.dbuser", "onec.createdb.dbpass",
    "sql.user", "sql.sqlpassword", "sql.database", "sql.servername",
    "sql.execfile.filepath", "sql.execquery.query",
    "vault.url", "vault.roleId", "vault.secretId",
    "vault.serverSecrets.apiKeySecrets", "vault.serverSecrets.secretPath",
    "vault.serverSecrets.serverName", "vault.serverSecrets.jiraKey",
    "vault.nextcloudSecrets.apiKeySecrets", "vault.nextcloudSecrets.secretPath",
    "vault.nextcloudSecrets.secretKey",
]
BOOL_KEYS = ["useVault", "version", "publication.remove", "rac.createdb.jobsunblock",
             "onec.createdb.jobsunblock"]
INT_KEYS = ["sql.port"]
ALL_KEYS = TEXT_KEYS + BOOL_KEYS + INT_KEYS
# Every mapping that holds settings.
LEVELS = sorted({k.rsplit(".", 1)[0] for k in ALL_KEYS if "." in k}) + [""]


def nested(key: str, value: str) -> str:
    """key a.b.c with a YAML value, written as block mappings."""
    parts = key.split(".")
    lines = [" " * (2 * i) + p + ":" for i, p in enumerate(parts[:-1])]
    lines.append(" " * (2 * (len(parts) - 1)) + parts[-1] + ": " + value)
    return "\n".join(lines) + "\n"


def load(tarvik, content):
    path = tarvik.cwd / "s.yaml"
    if isinstance(content, str):
        content = content.encode("utf-8")
    path.write_bytes(content)
    return tarvik("vault", "nextcloud-secrets", "-c", "s.yaml", timeout=120)


def assert_loaded(run):
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout == START + LOADED + NOT_FOUND
    assert run.error_log == "" and run.stderr == ""


def assert_refused(run, *parts):
    assert run.returncode == 1, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 2 and lines[1].startswith('в файле "s.yaml": '), run.stdout
    for part in parts:
        assert part in lines[1], lines[1]
    assert run.error_log.startswith("[Загрузка настроек][Ошибка]")
    assert run.error_log.count("\n") == 1 and run.error_log.endswith(lines[1] + "\n")
    assert run.output_log == "" and run.stderr == ""


@pytest.mark.parametrize("value", ["[a, b]", "{a: b}"])
def test_a_collection_for_any_key_is_refused_naming_it(tarvik, value):
    for key in ALL_KEYS:
        assert_refused(load(tarvik, nested(key, value)), key)


@pytest.mark.parametrize("key, value", [
    *[(k, v) for k in BOOL_KEYS for v in ("maybe", "1", '"true"')],
    *[("sql.port", v) for v in ("abc", "1.5", '"1433"', "99999999999999999999", "0x")],
])
def test_a_scalar_of_the_wrong_type_is_refused_naming_the_key(tarvik, key, value):
    assert_refused(load(tarvik, nested(key, value)), key)


def test_duplicate_keys_are_refused_at_every_level(tarvik):
    for level in LEVELS:
        key = next(k for k in ALL_KEYS
                   if k.rsplit(".", 1)[0] == level or (not level and "." not in k))
        last = key.rsplit(".", 1)[-1]
        indent = " " * (2 * key.count("."))
        text = nested(key, "first") + indent + last + ": second\n"
        assert_refused(load(tarvik, text), "задан дважды")


ANSI_REFUSED = ("не из кодировки UTF-8: файл сохранён в другой кодировке (например, ANSI). "
                "Сохраните его в кодировке UTF-8")


@pytest.mark.parametrize("content, parts", [
    (b"nextcloud:\n  login: \xff\xfe\n", ["строка 2, столбец 10: байт 0xFF " + ANSI_REFUSED]),
    (b"\xef\xbb\xbfsql: {user: u\xc3}\n", ["строка 1, столбец 14: байт 0xC3 "]),
    ("nextcloud:\n  download:\n    url: http://127.0.0.1:1/Бэкап.bak\n".encode("cp1251"),
     ["строка 3, столбец 29: байт 0xC1 " + ANSI_REFUSED]),
    ("nextcloud:\n\tlogin: u\n", ["line 2"]),
    ("[" * 100000, []),
    ("{a: " * 100000, []),
    ("".join("  " * i + "k:\n" for i in range(3000)), []),
    ("sql: &s {user: u}\nvault: *s\n", []),
    ("sql: {user: u, user: u}\n", ["задан дважды"]),
], ids=["invalid-utf8", "invalid-utf8-after-bom", "windows-1251", "tab-indent", "deep-flow-sequence",
        "deep-flow-mapping", "deep-block-mapping", "alias-of-a-record", "duplicate-in-flow"])
def test_malformed_files_end_in_order(tarvik, content, parts):
    run = load(tarvik, content)
    if parts or run.returncode != 0:
        assert_refused(run, *parts)
    else:
        assert_loaded(run)


def test_aliases_resolve_once_and_may_hold_themselves(tarvik):
    laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n" + "".join(
        f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]\n" for i in range(1, 13))
    assert_loaded(load(tarvik, laughs + "sql: {user: u}\n"))
    assert_loaded(load(tarvik, "nextcloud: &n\n  login: u\n  upload: *n\n"))
    assert_loaded(load(tarvik, "login: &l u\nnextcloud: {login: *l, password: *l}\n"))


def test_a_50_mb_file_is_refused_unread(tarvik):
    """Read as YAML, this one would take gigabytes of memory."""
    content = b"junk: [" + b"x," * (25 * 1024 * 1024) + b"x]\n"
    assert_refused(load(tarvik, content), "файл больше 1048576 байт")


def test_vault_reader_refuses_wrong_types_at_the_top_level(tarvik):
    """vault server-secrets reads the Vault keys from the top level with a
    reader of its own."""
    (tarvik.cwd / "s.yaml").write_text(
        "url: http://127.0.0.1:1\nserverSecrets:\n  secretPath: [a]\n", encoding="utf-8")
    run = tarvik("vault", "server-secrets", "-c", "s.yaml")
    assert run.returncode == 1
    last = run.stdout.splitlines()[-1]
    assert last.startswith('в файле "s.yaml": ') and "secretPath" in last, run.stdout
    assert run.error_log.startswith("[VAULT][Ошибка]")


def test_a_fifo_or_a_link_to_one_is_refused_without_waiting(tarvik):
    """Reading a FIFO would wait for a writer for ever."""
    os.mkfifo(tarvik.cwd / "s.fifo")
    (tarvik.cwd / "link.yaml").symlink_to("s.fifo")
    for name in ("s.fifo", "link.yaml"):
        run = tarvik("vault", "nextcloud-secrets", "-c", name, timeout=60)
        message = f'Файл настроек "{name}" не является обычным файлом'
        assert run.returncode == 1, name
        assert run.stdout == START + message + "\n"
        assert run.error_log.startswith("[Загрузка настроек][Ошибка]")
        assert run.error_log.endswith(" " + message + "\n")
