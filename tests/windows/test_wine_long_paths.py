"""Paths past 260 characters under Wine: a backup deep in a folder chain of
more than 300 characters is found, uploaded and downloaded back into that
chain, and the 1C client's log file lies in a temporary folder as deep."""
import os
import subprocess
import sys
from pathlib import Path, PureWindowsPath
from urllib.parse import quote

import pytest

from conftest import WINE_RUN, windows_path
from test_wine_infobase import install_platform

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from sample_files import make_file  # noqa: E402
from webdav import WebDav  # noqa: E402

USER, PASSWORD = "alice", "s3cret"


def deep_chain(base: Path, length: int) -> Path:
    """A folder below |base| whose Windows path is longer than |length|."""
    path = base
    level = 0
    while len(windows_path(path)) <= length:
        level += 1
        path = path / f"Резервные копии сервера 1С уровень {level}"
    path.mkdir(parents=True)
    return path


@pytest.fixture
def dav():
    with WebDav(user=USER, password=PASSWORD) as server:
        yield server


def test_backup_deep_in_a_long_chain_goes_up_and_comes_back(windows, dav):
    chain = deep_chain(windows.work / "Копии", 300)
    old = make_file(chain / "старая.bak", 1000, b"old")
    os.utime(old, (1_600_000_000, 1_600_000_000))
    newest = make_file(chain / "глубже" / "база.bak", 2 * 2**20 + 5, b"new")
    folder = str(PureWindowsPath(chain.relative_to(windows.work)))

    run = windows.run("nextcloud", "upload", "--login", USER, "--password", PASSWORD,
                      "--nextcloud-url", dav.url, "--dir", folder)

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    # Shown as the user wrote it, never in the \\?\ form.
    assert f"Используем файл: {folder}\\глубже\\база.bak\n" in run.stdout
    assert "\\\\?\\" not in run.stdout
    [remote] = [p for p in dav.data.rglob("*") if p.is_file()]
    assert remote.read_bytes() == newest.read_bytes()

    dest = chain / "скачано"
    dest.mkdir()
    url = dav.files_url + "/" + quote(str(remote.relative_to(dav.data)))
    run = windows.run("nextcloud", "download", "--login", USER, "--password", PASSWORD,
                      "--url", url, "--dest", windows_path(dest))

    assert run.returncode == 0, run.stdout + (run.error_log or "")
    assert [p.name for p in dest.iterdir()] == [remote.name]  # no temporary file left
    assert (dest / remote.name).read_bytes() == newest.read_bytes()


def test_onec_log_file_in_a_deep_temporary_folder(windows):
    temp = deep_chain(windows.work / "Temp", 280)
    # A version no other test installs: the tests share drive C: and may run
    # at the same time.
    tools, _ = install_platform(windows, "8.3.26.1521", "rmngr.exe")
    tools["1cv8.exe"].write_out_log("Создание информационной базы успешно завершено\r\n")

    # Wine gives a program started from Linux the temporary folder of its
    # registry; one started by cmd inherits what cmd was told. (No quotes:
    # they would reach cmd escaped.)
    folder = windows_path(temp)
    command = (f"set TMP={folder}&& set TEMP={folder}&& {windows_path(windows.exe)} "
               "onec createdb --db-name buh --db-pass p --server srv1c")
    proc = subprocess.run([WINE_RUN, "cmd", "/c", command], cwd=windows.work,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    output_log = (windows.work / "logs" / "output.log").read_text(encoding="utf-8")

    assert proc.returncode == 0, proc.stdout.decode("utf-8", "replace")
    log_file = folder + "\\onec.log"
    assert tools["1cv8.exe"].runs()[0][-1] == f"/Out {log_file}"
    assert f"Лог файл {log_file} удалён" in output_log
    assert list(temp.iterdir()) == []
