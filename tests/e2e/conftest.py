"""Shared fixtures for the end-to-end tests: run the built tarvik binary the
way a user would, in a fresh working folder, and read what it left behind."""
import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fixtures import no_proxy_of_the_machine, pki, small_file_system  # noqa: E402,F401
from nextcloud_standin import NextcloudStandin  # noqa: E402

TARVIK = os.environ.get("TARVIK_BIN", "")
SOURCE_DIR = Path(os.environ.get("TARVIK_SOURCE_DIR", Path(__file__).resolve().parents[2]))


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str
    output_log: str
    error_log: str


class Tarvik:
    """Runs tarvik in |cwd| and collects its console output and log files."""

    def __init__(self, cwd: Path):
        self.cwd = cwd

    def __call__(self, *args, env=None, timeout=300, stdin=subprocess.DEVNULL,
                 wrap=()) -> Run:
        """|wrap|: words put before the command, for a program that runs
        tarvik itself."""
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        proc = subprocess.run([*wrap, TARVIK, *args], cwd=self.cwd, env=full_env,
                              stdin=stdin, capture_output=True, timeout=timeout)
        logs = self.cwd / "logs"

        def read(name):
            path = logs / name
            return path.read_text(encoding="utf-8") if path.exists() else None

        return Run(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                   proc.stderr.decode("utf-8", "replace"),
                   read("output.log"), read("error.log"))


@pytest.fixture
def tarvik(tmp_path) -> Tarvik:
    if not TARVIK:
        pytest.fail("TARVIK_BIN is not set; run the tests through ctest")
    work = tmp_path / "work"
    work.mkdir()
    return Tarvik(work)


@pytest.fixture
def nc():
    """The Nextcloud stand-in with the login "u" and password "p", its
    brute-force delays a hundredth of the server's."""
    with NextcloudStandin(user="u", password="p", throttle_scale=0.01) as server:
        yield server


@pytest.fixture(autouse=True, scope="session")
def own_state_and_temp_folders(tmp_path_factory):
    """The journals of unfinished uploads and the locks of destinations go to
    folders of the test session, not to the user's own."""
    state = tmp_path_factory.mktemp("state")
    temp = tmp_path_factory.mktemp("temp")
    saved = {name: os.environ.get(name) for name in ("XDG_STATE_HOME", "TMPDIR")}
    os.environ["XDG_STATE_HOME"] = str(state)
    os.environ["TMPDIR"] = str(temp)
    yield
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value
