"""`publication` of tarvik.exe under Wine: the administrator test through
`net session`, the web server's type from a real Apache or an IIS-like
answer, stand-ins for webinst.exe, httpd.exe and iisreset.exe (this one found
on the search path), and every argument reaching them whole."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from publication_web_server import HeaderServer  # noqa: E402
from webdav import Apache  # noqa: E402

from conftest import Tool, windows_path  # noqa: E402

BIN_1C = "C:\\Program Files\\1cv8\\8.3.24.1467\\bin"
HTTPD = "C:\\Apache24\\bin\\httpd.exe"
HTTPD_CONF = "C:\\Apache24\\conf\\httpd.conf"
IIS_CONF = "C:\\Windows\\System32\\inetsrv\\config\\applicationHost.config"
TEMPLATE = "./config/templates/default.vrd"


@pytest.fixture
def server(windows):
    """An administrator's Windows server with 1C, Apache and IIS installed."""
    net = windows.tool("net.exe")  # beside tarvik.exe: found before Windows' own
    net.answer(exit_code=0)
    wmic = windows.tool("wmic.exe")
    wmic.list_processes({"rmngr.exe": f"{BIN_1C}\\rmngr.exe", "httpd.exe": HTTPD})
    tools = {"net": net, "wmic": wmic,
             "webinst": windows.tool(f"{BIN_1C}\\webinst.exe"),
             "httpd": windows.tool(HTTPD)}
    windows.put(HTTPD_CONF, '#DocumentRoot "C:/old"\n  DocumentRoot "C:/Apache24/htdocs"\n')
    windows.put(IIS_CONF, '<configuration>\r\n  <site name="Default Web Site" id="1">\r\n'
                '      <virtualDirectory path="/" physicalPath="%SystemDrive%\\inetpub\\wwwroot" />\r\n')
    return tools


def test_publication_on_apache(windows, server):
    db = "Зарплата и кадры"
    template = windows.work / TEMPLATE
    template.parent.mkdir(parents=True)
    template.write_text("<point/>\n")

    with Apache() as apache:
        run = windows.run("publication", "--db", db, "--host-url", apache.url)

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    assert server["net"].runs() == [["session"]]
    host = apache.url.replace("http:", "").replace("/", "")
    assert server["webinst"].runs() == [[
        "-publish", "-apache24", "-wsdir", db, "-dir", f"C:\\Apache24\\htdocs\\{db}",
        "-connstr", f'Srvr="{host}:1541";Ref="{db}";', "-descriptor", TEMPLATE,
        "-confpath", HTTPD_CONF]]
    assert server["httpd"].runs() == [["-k", "restart"]]
    assert "Перезапуск apache выполнен" in run.output_log


def test_removal_on_iis_restarts_it_through_the_search_path(windows, server, tmp_path):
    db = 'ЗУП "Север"'
    iisreset = windows.tool("iisreset.exe")  # moved onto the search path below
    path_dir = tmp_path / "system tools"
    path_dir.mkdir()
    for f in iisreset.path.parent.glob("iisreset.exe*"):
        f.rename(path_dir / f.name)
    iisreset.path = path_dir / "iisreset.exe"

    with HeaderServer("Microsoft-IIS/10.0") as iis:
        run = windows.run("publication", "--remove", "--db", db, "--host-url", iis.url,
                          env={"WINEPATH": windows_path(path_dir)})

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    assert server["webinst"].runs() == [[
        "-delete", "-iis", "-wsdir", db, "-dir", f"C:\\inetpub\\wwwroot\\{db}",
        "-confpath", ""]]
    assert iisreset.runs() == [["/restart"]]
    assert f"Запуск программы iisreset\n{windows_path(path_dir)}\\iisreset.exe /restart\n" \
        in run.stdout
    assert server["httpd"].runs() == []


def test_publication_needs_administrator_rights(windows, server):
    server["net"].answer(exit_code=2)
    run = windows.run("publication", "--db", "zup")
    assert run.returncode == 1
    assert server["net"].runs() == [["session"]]
    assert run.error_log.startswith("[Публикация][Ошибка]")
    assert run.error_log.endswith(" Нужны права администратора\n")
    assert server["webinst"].runs() == []


def test_files_without_an_executable_extension_never_stand_in_for_a_program(windows, server,
                                                                            tmp_path):
    # Text files named exactly like the tools beside tarvik.exe: Windows would
    # not run them, so the tools themselves must be found and run.
    (windows.bin / "net").write_text("not a program\n")
    (windows.bin / "iisreset").write_text("not a program\n")
    path_dir = tmp_path / "system tools"
    iisreset = Tool(path_dir / "iisreset.exe")

    with HeaderServer("Microsoft-IIS/10.0") as iis:
        run = windows.run("publication", "--db", "zup", "--host-url", iis.url,
                          env={"WINEPATH": windows_path(path_dir)})

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    assert server["net"].runs() == [["session"]]
    assert iisreset.runs() == [["/restart"]]


def test_a_com_file_on_the_search_path_does_not_beat_the_system_folder(windows, server,
                                                                       tmp_path):
    # Folder by folder: the system folder comes before the search path, whatever
    # extension a file further on has.
    system = windows.tool("C:\\Windows\\System32\\iisreset.exe")
    path_dir = tmp_path / "tools"
    impostor = Tool(path_dir / "iisreset.com")

    with HeaderServer("Microsoft-IIS/10.0") as iis:
        run = windows.run("publication", "--db", "zup", "--host-url", iis.url,
                          env={"WINEPATH": windows_path(path_dir)})

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    assert system.runs() == [["/restart"]]
    assert impostor.runs() == []
