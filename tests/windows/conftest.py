"""Fixtures for the end-to-end tests of the Windows build: tarvik.exe runs
under Wine in a fresh working folder, next to stand-ins for the Windows
programs it drives (see tests/support/standin.cc), and the test reads what each stand-in
received."""
import fcntl
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import termios
from dataclasses import dataclass
from pathlib import Path, PureWindowsPath

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from fixtures import no_proxy_of_the_machine, pki  # noqa: E402,F401
from terminal import read_until_closed  # noqa: E402
EXE = os.environ.get("TARVIK_EXE", "")
STANDIN = os.environ.get("TARVIK_STANDIN_EXE", "")
WINE_RUN = os.environ.get("TARVIK_WINE") or str(HERE / "wine-run.sh")


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str
    output_log: str
    error_log: str


def windows_path(path: Path) -> str:
    """The Windows name of a Unix path: Wine shows the Unix root as Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Tool:
    """A copy of the stand-in at a Unix path; see tests/support/standin.cc for the files."""

    def __init__(self, path: Path):
        self.path = path
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(STANDIN, path)

    def _file(self, suffix: str) -> Path:
        return self.path.with_name(self.path.name + suffix)

    def answer(self, stdout: str = "", exit_code: int = 0):
        self._file(".stdout").write_bytes(stdout.encode("utf-8"))
        self._file(".exit").write_text(str(exit_code))

    def write_out_log(self, text: str):
        """What the copy writes to the file named by its "/Out <file>" argument."""
        self._file(".outlog").write_bytes(text.encode("utf-8"))

    def list_processes(self, processes: dict):
        """Makes the copy answer wmic's process query with these paths."""
        self._file(".processes").write_text(
            "".join(f"{name}={path}\n" for name, path in processes.items()), encoding="utf-8")

    def runs(self) -> list:
        """The argument lists of every run, as the C runtime split them."""
        record = self._file(".args")
        if not record.exists():
            return []
        return [run.split("\0")[:-1] for run in record.read_text(encoding="utf-8").split("\n")[:-1]]

    def command_line(self) -> str:
        """The command line of the last run, exactly as received."""
        return self._file(".cmdline").read_text(encoding="utf-8")


class Windows:
    """One test's Windows machine: the Wine prefix's drive C:, a folder with
    tarvik.exe and the programs Windows finds first beside it, and a working
    folder."""

    def __init__(self, prefix: Path, root: Path):
        self.prefix = prefix
        self.bin = root / "bin"
        self.work = root / "work"
        self.bin.mkdir()
        (self.work).mkdir()
        self.exe = self.bin / "tarvik.exe"
        shutil.copyfile(EXE, self.exe)
        self._installed = []

    def unix_path(self, path: str) -> Path:
        """Where a C: path of the Wine machine lies on this side. Names are
        matched without regard to case, as Windows does (C:\\Windows is the
        prefix's drive_c/windows)."""
        win = PureWindowsPath(path)
        assert win.drive.upper() == "C:", path
        unix = self.prefix / "drive_c"
        for part in win.parts[1:]:
            same = [p for p in unix.iterdir() if p.name.lower() == part.lower()] \
                if unix.is_dir() else []
            unix = same[0] if same else unix / part
        return unix

    def temp_dir(self) -> str:
        """The user's temporary folder as Windows programs see it."""
        return windows_path(self.prefix / "tmp")

    def tool(self, path: str) -> Tool:
        """A stand-in at |path|: a C: path, or a bare name put beside tarvik.exe."""
        if "\\" not in path:
            return Tool(self.bin / path)
        unix = self.unix_path(path)
        self._installed.append(unix)
        return Tool(unix)

    def put(self, path: str, text: str) -> Path:
        """Writes a file at a C: path (UTF-8), removed after the test."""
        unix = self.unix_path(path)
        unix.parent.mkdir(parents=True, exist_ok=True)
        unix.write_bytes(text.encode("utf-8"))
        self._installed.append(unix)
        return unix

    def run(self, *args, env=None, timeout=300) -> Run:
        env = dict(os.environ, **(env or {}))
        proc = subprocess.run([WINE_RUN, str(self.exe), *args], cwd=self.work, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        logs = self.work / "logs"

        def read(name):
            path = logs / name
            return path.read_bytes().decode("utf-8") if path.exists() else None

        return Run(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                   proc.stderr.decode("utf-8", "replace"), read("output.log"),
                   read("error.log"))

    def run_on_console(self, *args, columns=123, timeout=300):
        """Runs tarvik.exe with its standard streams on a terminal of |columns|
        columns, which Wine turns into a Windows console; returns the exit code
        and what the terminal showed, escape sequences removed."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
        proc = subprocess.Popen([WINE_RUN, str(self.exe), *args], cwd=self.work,
                                stdin=slave, stdout=slave, stderr=slave,
                                env=dict(os.environ, LANG="C.UTF-8"))
        os.close(slave)
        shown = read_until_closed(master).decode("utf-8")
        code = proc.wait(timeout=timeout)
        return code, re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shown)

    def cleanup(self):
        for path in self._installed:
            for f in path.parent.glob(path.name + "*"):
                f.unlink()


@pytest.fixture(scope="session")
def wine_prefix(tmp_path_factory):
    """The Wine prefix that scripts/test-windows.sh made, or else a throwaway
    one for this session."""
    if not EXE or not STANDIN:
        pytest.fail("TARVIK_EXE and TARVIK_STANDIN_EXE are not set; run the tests through ctest")
    own = "WINEPREFIX" not in os.environ
    if own:
        os.environ["WINEPREFIX"] = str(tmp_path_factory.mktemp("wine") / "prefix")
    prefix = Path(os.environ["WINEPREFIX"])
    # The first program run makes the prefix.
    subprocess.run([WINE_RUN, "cmd", "/c", "exit"], check=True, capture_output=True,
                   stdin=subprocess.DEVNULL, timeout=300)
    yield prefix
    if own:
        wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        subprocess.run([wineserver, "-k"], env=dict(os.environ), capture_output=True)
        del os.environ["WINEPREFIX"]


@pytest.fixture
def windows(wine_prefix, tmp_path) -> Windows:
    machine = Windows(wine_prefix, tmp_path)
    yield machine
    machine.cleanup()
