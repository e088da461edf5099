"""Publication of an infobase on Apache or IIS.

tarvik itself publishes only with administrator rights on Windows; here it
shows the refusal. The publication is exercised through
publication_test_driver, which runs the same code on a stand-in machine: the
running cluster manager and Apache are paths in a scratch folder, webinst.exe,
httpd.exe and iisreset are copies of the tool stand-in that record their
arguments, and the web server is a real Apache or a small stand-in on
127.0.0.1.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from publication_web_server import HeaderServer  # noqa: E402
from webdav import Apache  # noqa: E402

EXE = ".exe" if os.name == "nt" else ""
DRIVER = Path(os.environ.get("TARVIK_PUBLICATION_DRIVER", ""))
TOOL_STANDIN = Path(os.environ.get("TARVIK_STANDIN_EXE", ""))

START = "Логирую работу в файл ./logs/output.log, ошибки в ./logs/error.log\n"
RECORD = re.compile(r"^\[Публикация\]\[(Инфо|Ошибка)\]\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ",
                    re.M)
TEMPLATE = "./config/templates/default.vrd"
NO_TEMPLATE = ("Файл ./config/templates/default.vrd не существует. Используем стандартный "
               "файл публикации 1С, при необходимости замените самостоятельно")


def test_publication_needs_administrator_rights(tarvik):
    run = tarvik("publication", "--db", "zup")
    assert run.returncode == 1
    assert run.stdout == START + "Нужны права администратора\n"
    assert run.output_log == ""
    assert RECORD.sub("", run.error_log) == "Нужны права администратора\n"
    assert run.error_log.startswith("[Публикация][Ошибка]")


class Tool:
    """A copy of the tool stand-in: what it prints, how it ends, what it got."""

    def __init__(self, path: Path):
        self.path = path
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(TOOL_STANDIN, path)

    def result(self, out: str = "", exit_code: int = 0):
        Path(f"{self.path}.stdout").write_text(out, encoding="utf-8")
        Path(f"{self.path}.exit").write_text(str(exit_code))

    @property
    def args(self):
        """The arguments of the last run; None when the copy never ran."""
        record = Path(f"{self.path}.args")
        if not record.exists():
            return None
        last = record.read_bytes().decode("utf-8").split("\n")[-2]
        return last.split("\0")[:-1]


@dataclass
class Result:
    returncode: int
    stdout: str
    output_log: str
    error_log: str

    @property
    def failure(self) -> str:
        """The text of the error record, which must be the run's last line."""
        assert self.returncode == 1
        text = RECORD.sub("", self.error_log)
        assert self.stdout.endswith(text)
        return text[:-1]


class Machine:
    """A Windows server with 1C 8.3.20.2180, Apache 2.4 and IIS, in a folder."""

    def __init__(self, root: Path):
        self.root = root
        self.work = root / "work"
        self.work.mkdir()
        bin_1c = root / "Program Files" / "1cv8" / "8.3.20.2180" / "bin"
        self.rmngr = bin_1c / "rmngr.exe"
        self.webinst = Tool(bin_1c / "webinst.exe")
        self.apache = root / "Apache24"
        self.httpd = Tool(self.apache / "bin" / "httpd.exe")
        self.httpd_conf = self.apache / "conf" / "httpd.conf"
        self.httpd_conf.parent.mkdir(parents=True)
        self.httpd_conf.write_text('Define SRVROOT "C:/Apache24"\n'
                                   '#DocumentRoot "C:/old"\n'
                                   'DocumentRoot "${SRVROOT}/htdocs"\n')
        self.iis_conf = root / "inetsrv" / "applicationHost.config"
        self.iis_conf.parent.mkdir(parents=True)
        self.iis_conf.write_text(
            '<configuration>\r\n  <site name="Default Web Site" id="1">\r\n'
            '    <application path="/">\r\n'
            '      <virtualDirectory path="/" physicalPath="%SystemDrive%\\inetpub\\wwwroot" />\r\n')
        self.path_dir = root / "path"
        self.iisreset = Tool(self.path_dir / f"iisreset{EXE}")
        # As the process list prints them: trailing blanks and a carriage return.
        self.processes = {"rmngr.exe": f"{self.rmngr}  \r", "httpd.exe": f"{self.httpd.path}  \r"}

    def add_template(self):
        template = self.work / TEMPLATE
        template.parent.mkdir(parents=True, exist_ok=True)
        template.write_text("<point/>\n")

    def publish(self, url: str, *flags: str) -> Result:
        cmd = [str(DRIVER)]
        for name, path in self.processes.items():
            cmd += ["--process", f"{name}={path}"]
        cmd += ["--iis-config", str(self.iis_conf), "publication", "--db", "zup",
                "--host-url", url, *flags]
        env = dict(os.environ)
        env["PATH"] = f"{self.path_dir}{os.pathsep}{env.get('PATH', '')}"
        proc = subprocess.run(cmd, cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        assert proc.stderr == b""

        def log(name):
            return (self.work / "logs" / name).read_bytes().decode("utf-8")

        return Result(proc.returncode, proc.stdout.decode("utf-8"),
                      log("output.log"), log("error.log"))


@pytest.fixture
def machine(tmp_path) -> Machine:
    if not DRIVER.is_file() or not TOOL_STANDIN.is_file():
        pytest.fail("TARVIK_PUBLICATION_DRIVER and TARVIK_STANDIN_EXE are not set; "
                    "run the tests through ctest")
    return Machine(tmp_path)


def connstr(url: str) -> str:
    host = url.replace("http:", "").replace("/", "")
    return f'Srvr="{host}:1541";Ref="zup";'


# --- the web server's type ---------------------------------------------------

@pytest.mark.parametrize("header,status,server_type", [
    ("Apache/2.4.57 (Win64)", 200, "apache24"),
    ("Apache/2.2.34 (Win32)", 404, "apache22"),
    ("Apache/2.0.65 (Win32)", 200, "apache2"),
    ("Microsoft-IIS/10.0", 403, "iis"),
])
def test_server_header_gives_the_tools_server_type(machine, header, status, server_type):
    with HeaderServer(header, status=status) as srv:
        run = machine.publish(srv.url)
    assert run.returncode == 0, run.stdout
    assert f"По адресу {srv.url} используется web сервер {header}\n" in run.stdout
    assert f"URL: {srv.url}\nПредполагаемый webserver: {server_type}\n" in run.stdout
    assert srv.methods == ["HEAD"]
    assert machine.webinst.args[:2] == ["-publish", f"-{server_type}"]


@pytest.mark.parametrize("header", ["Apache", "nginx/1.24.0"])
def test_other_servers_are_left_alone(machine, header):
    with HeaderServer(header) as srv:
        run = machine.publish(srv.url)
    assert run.returncode == 0
    assert f"Предполагаемый webserver: {header}\n" in run.stdout
    assert machine.webinst.args is None and machine.httpd.args is None
    assert machine.iisreset.args is None
    assert run.error_log == ""


def test_type_comes_from_the_answer_after_redirects(machine):
    with HeaderServer("Apache/2.2.34 (Win32)") as target, \
            HeaderServer("nginx/1.24.0", status=302, redirect_to=target.url + "/1c") as front:
        run = machine.publish(front.url)
    assert run.returncode == 0
    assert "Предполагаемый webserver: apache22\n" in run.stdout
    assert target.methods == ["HEAD"]


def test_real_apache_is_apache24(machine):
    with Apache() as apache:
        run = machine.publish(apache.url)
    assert run.returncode == 0, run.stdout
    assert re.search(r"используется web сервер Apache/2\.4\.\d+ \(Debian\)\n", run.stdout)
    assert "Предполагаемый webserver: apache24\n" in run.stdout


@pytest.mark.parametrize("header, reason", [
    (None, "в ответе нет заголовка Server"),
    ("", "заголовок Server в ответе пуст"),
    ("  ", "заголовок Server в ответе пуст"),
])
def test_answer_without_server_header_fails_naming_the_url(machine, header, reason):
    with HeaderServer(header) as srv:
        run = machine.publish(srv.url)
    assert run.failure == f"Не удалось определить web сервер по адресу {srv.url}: {reason}"
    assert machine.webinst.args is None


def test_no_server_at_the_url_fails(machine):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        url = f"http://127.0.0.1:{s.getsockname()[1]}"
    run = machine.publish(url)
    assert run.failure.startswith(
        f"Возможно не найден или не запущен вэб сервер по адресу {url} Ошибка: ")
    assert len(run.failure) > len(f"Возможно не найден или не запущен вэб сервер по адресу {url} Ошибка: ")
    assert run.output_log == ""


# --- the publishing tool's arguments -------------------------------------------

APACHE_DIR = "C:\\Apache24\\htdocs\\zup"
IIS_DIR = "C:\\inetpub\\wwwroot\\zup"


@pytest.mark.parametrize("header,flags,template", [
    ("Apache/2.4.57 (Win64)", [], True),
    ("Apache/2.4.57 (Win64)", [], False),
    ("Apache/2.4.57 (Win64)", ["--remove"], False),
    ("Apache/2.4.57 (Win64)", ["--public-dir", "D:\\pub"], True),
    ("Microsoft-IIS/10.0", [], True),
    ("Microsoft-IIS/10.0", [], False),
    ("Microsoft-IIS/10.0", ["--remove"], True),
    ("Microsoft-IIS/10.0", ["--public-dir", "D:\\pub"], False),
], ids=["apache", "apache-no-template", "apache-remove", "apache-public-dir",
        "iis", "iis-no-template", "iis-remove", "iis-public-dir"])
def test_publishing_tool_gets_the_argument_list(machine, header, flags, template):
    if template:
        machine.add_template()
    apache = header.startswith("Apache")
    remove = "--remove" in flags
    public_dir = flags[1] if "--public-dir" in flags else None
    with HeaderServer(header) as srv:
        run = machine.publish(srv.url, *flags)
    assert run.returncode == 0, run.stdout
    assert run.error_log == ""

    folder = public_dir or (APACHE_DIR if apache else IIS_DIR)
    expected = ["-delete" if remove else "-publish", "-apache24" if apache else "-iis",
                "-wsdir", "zup", "-dir", folder]
    if not remove:
        expected += ["-connstr", connstr(srv.url)]
        if template:
            expected += ["-descriptor", TEMPLATE]
    if apache:
        expected += ["-confpath", str(machine.httpd_conf)]
    elif remove:
        expected += ["-confpath", ""]
    assert machine.webinst.args == expected

    assert (NO_TEMPLATE in run.stdout) == (not remove and not template)
    webinst = machine.webinst.path
    assert f"Путь до программы публикации 1С: {webinst}\n" in run.stdout
    if apache:
        assert machine.httpd.args == ["-k", "restart"]
        assert machine.iisreset.args is None
        assert f"Путь до бинариника apache: {machine.httpd.path}  \r\n" in run.stdout
        assert f"Папка apache: {machine.apache}\n" in run.stdout
        assert run.stdout.endswith("Выполняю перезапуск apache\n"
                                   f"Запуск программы {machine.httpd.path}\n"
                                   f"{machine.httpd.path} -k restart\n"
                                   "Перезапуск apache выполнен\n")
    else:
        assert machine.iisreset.args == ["/restart"]
        assert machine.httpd.args is None
        assert "Публикация через IIS\n" in run.stdout
        assert run.stdout.endswith("Перезапуск IIS выполнен\n")
    folder_line = f"Папка публикаций {'apache' if apache else 'IIS'}: {folder}\n"
    assert (folder_line in run.stdout) == (public_dir is None)
    # Every message is logged, the command echo excepted.
    assert RECORD.sub("", run.output_log) == run.stdout.replace(START, "").replace(
        f"{machine.httpd.path} -k restart\n", "").replace(
        f"{webinst} {' '.join(expected)}\n", "").replace(
        f"{machine.iisreset.path} /restart\n", "")


# --- failures ----------------------------------------------------------------

APACHE = "Apache/2.4.57 (Win64)"
IIS = "Microsoft-IIS/10.0"


def test_missing_publishing_tool(machine):
    machine.webinst.path.unlink()
    with HeaderServer(APACHE) as srv:
        run = machine.publish(srv.url)
    assert run.failure == (f"Программа для публикации не найдена по пути {machine.webinst.path} "
                           "Проверьте установку")
    assert machine.httpd.args is None


def test_apache_not_running(machine):
    del machine.processes["httpd.exe"]
    with HeaderServer(APACHE) as srv:
        run = machine.publish(srv.url)
    assert run.failure == "Ошибка: Процесс httpd.exe не найден"
    assert machine.webinst.args is None


@pytest.mark.parametrize("flags", [[], ["--public-dir", "D:\\pub"]])
def test_missing_apache_configuration(machine, flags):
    machine.httpd_conf.unlink()
    with HeaderServer(APACHE) as srv:
        run = machine.publish(srv.url, *flags)
    assert run.failure == (f"Конфиг файл apache не найден по пути {machine.httpd_conf} "
                           "Попробуйте указать вручную через параметры запуска программы")
    assert machine.webinst.args is None


@pytest.mark.parametrize("flags", [[], ["--public-dir", "D:\\pub"]])
def test_missing_iis_configuration(machine, flags):
    machine.iis_conf.unlink()
    with HeaderServer(IIS) as srv:
        run = machine.publish(srv.url, *flags)
    assert run.failure == (f"Конфиг файл IIS не найден по пути {machine.iis_conf} "
                           "Не могу определить папку для создания публикаций")
    assert machine.webinst.args is None


@pytest.mark.parametrize("header", [APACHE, IIS])
def test_failing_publishing_tool_gives_its_output_and_no_restart(machine, header):
    machine.webinst.result("Ошибка публикации: нет доступа\n", exit_code=3)
    with HeaderServer(header) as srv:
        run = machine.publish(srv.url)
    assert run.failure == "Вывод команды: Ошибка публикации: нет доступа\n\nОшибка: exit status 3"
    assert machine.httpd.args is None and machine.iisreset.args is None


def test_failing_apache_restart(machine):
    machine.httpd.result("httpd: could not restart\n", exit_code=1)
    with HeaderServer(APACHE) as srv:
        run = machine.publish(srv.url, "--remove")
    assert run.failure == ("Вывод команды: httpd: could not restart\n"
                           "\nОшибка перезапуска apache: exit status 1")
    assert machine.webinst.args[0] == "-delete"


def test_failing_iis_restart(machine):
    machine.iisreset.result("Restart attempt failed.\n", exit_code=1)
    with HeaderServer(IIS) as srv:
        run = machine.publish(srv.url)
    assert run.failure == ("Вывод команды: Restart attempt failed.\n"
                           "\nОшибка перезапуска IIS: exit status 1")
    assert machine.webinst.args[0] == "-publish"
