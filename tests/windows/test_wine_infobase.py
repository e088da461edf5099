"""`onec createdb` and `rac createdb` of tarvik.exe under Wine, against
stand-ins for wmic and the 1C tools: the running services are found through
the process list, the tool is started from the platform's folder, and every
item reaches it as exactly one argument, blanks and quotes included."""
import socket

import pytest

NAMES = ["Бухгалтерия предприятия", 'Склад "Север"']
DB_PASS = 'p a"ss\\'
CLUSTER_PASS = "кластер 1"
ONEC_VERSION = "8.3.20.2180"
RAC_VERSION = "8.3.22.1709"


def bin_folder(version):
    return f"C:\\Program Files\\1cv8\\{version}\\bin"


def install_platform(windows, version, service):
    """The 1C platform's bin folder with its programs, and a process list in
    which |service| runs from there."""
    folder = bin_folder(version)
    tools = {name: windows.tool(f"{folder}\\{name}")
             for name in ("rmngr.exe", "ras.exe", "1cv8.exe", "rac.exe")}
    wmic = windows.tool("wmic.exe")
    wmic.list_processes({service: f"{folder}\\{service}"})
    return tools, wmic


def no_secret_shown(run):
    seen = run.stdout + run.stderr + (run.output_log or "") + (run.error_log or "")
    for secret in (DB_PASS, CLUSTER_PASS):
        assert secret not in seen


# Without --server the machine's own name, in upper case, stands for the server.
@pytest.mark.parametrize("name, server", [
    (NAMES[0], "srv1c"),
    (NAMES[1], None),
])
def test_onec_createdb_passes_each_item_as_one_argument(windows, name, server):
    tools, wmic = install_platform(windows, ONEC_VERSION, "rmngr.exe")
    client = tools["1cv8.exe"]
    client.write_out_log("Создание информационной базы успешно завершено\r\n")

    run = windows.run("onec", "createdb", "--db-name", name, "--db-pass", DB_PASS,
                      "--cluster-user", "admin", "--cluster-pass", CLUSTER_PASS,
                      *(["--server", server] if server else []))

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    server = server or socket.gethostname().split(".")[0].upper()
    assert wmic.runs()[0] == ["process", "where", "name='rmngr.exe'", "get", "executablepath"]
    log_file = windows.temp_dir() + "\\onec.log"
    assert client.runs() == [[
        "CREATEINFOBASE", f"Srvr=tcp://{server}:1541;", "SUsr=admin;",
        f"SPwd={CLUSTER_PASS};", "SQLYOffs=2000;", "SchJobDn=Y;", f"Ref={name};",
        "LicDstr=Y;", "DBMS=MSSQLServer;", "DBSrvr=localhost;", f"DB={name};",
        "DBUID=_1CSrvUsr1;", f"DBPwd={DB_PASS};", "CrSQLDB=Y;", "Locale=ru_RU",
        f"/Out {log_file}"]]
    assert client.command_line().startswith(
        f'"{bin_folder(ONEC_VERSION)}\\1cv8.exe" CREATEINFOBASE ')
    assert "База успешно создалась" in run.output_log
    assert "Версия 1С: " + ONEC_VERSION in run.output_log
    no_secret_shown(run)


def test_onec_createdb_failure_reports_the_clients_log(windows):
    tools, _ = install_platform(windows, ONEC_VERSION, "rmngr.exe")
    tools["1cv8.exe"].write_out_log("Ошибка СУБД: нет доступа\r\n")

    run = windows.run("onec", "createdb", "--db-name", NAMES[0], "--db-pass", DB_PASS,
                      "--server", "srv1c")

    assert run.returncode == 1
    assert "Ошибка создания базы: Ошибка СУБД: нет доступа" in run.error_log
    no_secret_shown(run)


@pytest.mark.parametrize("name", NAMES)
def test_rac_createdb_runs_the_client_beside_the_administration_server(windows, name):
    tools, wmic = install_platform(windows, RAC_VERSION, "ras.exe")
    client = tools["rac.exe"]
    client.answer("infobase : 1d6d2a5e-4c1b-4d6f-9a43-3c1c2f7e0b9a\r\n")

    run = windows.run("rac", "createdb", "--cluster-uid", "U-1", "--db-name", name,
                      "--db-pass", DB_PASS, "--cluster-user", "admin",
                      "--cluster-pass", CLUSTER_PASS, "--server", "srv1c")

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    assert wmic.runs() == [["process", "where", "name='ras.exe'", "get", "executablepath"]]
    assert client.runs() == [[
        "infobase", "create", "--create-database", "--license-distribution=allow",
        "--locale=ru", "--scheduled-jobs-deny=on", f"--name={name}",
        "--db-server=localhost", f"--db-name={name}", "--db-user=_1CSrvUsr1",
        f"--db-pwd={DB_PASS}", "--dbms=MSSQLServer", "srv1c:1545", "--cluster=U-1",
        "--cluster-user=admin", f"--cluster-pwd={CLUSTER_PASS}", "--date-offset=2000"]]
    assert tools["ras.exe"].runs() == [] and tools["rmngr.exe"].runs() == []
    assert "--db-pwd=********" in run.stdout
    no_secret_shown(run)


def test_rac_createdb_fails_when_the_client_reports_no_infobase(windows):
    tools, _ = install_platform(windows, RAC_VERSION, "ras.exe")
    tools["rac.exe"].answer("Ошибка соединения с сервером\r\n", exit_code=0)

    run = windows.run("rac", "createdb", "--cluster-uid", "U-1", "--db-name", NAMES[0],
                      "--db-pass", DB_PASS, "--server", "srv1c")

    assert run.returncode == 1
    assert ("Ошибка создания базы: Вывод команды: Ошибка соединения с сервером\r\n"
            "\nОшибка: ") in run.error_log
