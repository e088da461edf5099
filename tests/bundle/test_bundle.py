"""The Windows release bundle that scripts/build-windows.sh packs, as an
administrator receives it: what it holds and in which order, checksums that
match, texts for Notepad, a Task Scheduler task that schtasks reads, and a
program without the build machine's folders in it. scripts/test-windows.sh
runs this after the build, naming the bundle in TARVIK_BUNDLE."""
import hashlib
import os
import time
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUNDLE = Path(os.environ.get("TARVIK_BUNDLE", ""))
TASK_NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}


@pytest.fixture(scope="module")
def bundle():
    if not BUNDLE.is_file():
        pytest.fail("TARVIK_BUNDLE does not name the bundle; run scripts/test-windows.sh")
    with zipfile.ZipFile(BUNDLE) as z:
        yield z


def test_holds_program_guide_examples_and_checksums_in_a_fixed_order(bundle):
    examples = sorted("examples/" + p.name for p in (ROOT / "docs" / "examples").iterdir())
    assert bundle.namelist() == ["tarvik.exe", "guide.ru.md", "reference.ru.md", *examples,
                                 "SHA256SUMS"]
    assert bundle.read("tarvik.exe") == (BUNDLE.parent / "tarvik.exe").read_bytes()


def test_every_entry_has_the_commits_time_and_no_extra_fields(bundle):
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # DOS times count in steps of two seconds.
    expected = time.gmtime(epoch + epoch % 2)[:6]
    for info in bundle.infolist():
        assert info.date_time == expected, info.filename
        assert info.extra == b"", info.filename


def test_checksums_match(bundle):
    lines = bundle.read("SHA256SUMS").decode("ascii").splitlines()
    sums = dict(reversed(line.split("  ", 1)) for line in lines)
    assert sorted(sums) == sorted(n for n in bundle.namelist() if n != "SHA256SUMS")
    for name, digest in sums.items():
        assert hashlib.sha256(bundle.read(name)).hexdigest() == digest, name


def test_texts_are_the_committed_ones_with_windows_line_ends(bundle):
    for name, source in [("guide.ru.md", "docs/guide.ru.md"),
                         ("reference.ru.md", "docs/reference.ru.md"),
                         ("examples/nextcloud-upload.yaml", "docs/examples/nextcloud-upload.yaml")]:
        text = bundle.read(name)
        assert text.count(b"\r\n") == text.count(b"\n"), name
        assert text.replace(b"\r\n", b"\n") == (ROOT / source).read_bytes(), name


def test_task_is_utf16_as_schtasks_reads_it_and_runs_the_upload(bundle):
    raw = bundle.read("examples/nightly-upload.xml")
    assert raw.startswith(b"\xff\xfe")
    text = raw[2:].decode("utf-16-le")
    assert text.startswith('<?xml version="1.0" encoding="UTF-16"?>')
    task = ET.fromstring(raw)
    command = task.find("t:Actions/t:Exec/t:Command", TASK_NS).text
    arguments = task.find("t:Actions/t:Exec/t:Arguments", TASK_NS).text
    assert command == r"C:\tarvik\tarvik.exe"
    assert arguments == r"nextcloud upload -c C:\tarvik\nextcloud-upload.yaml"
    assert "examples/nextcloud-upload.yaml" in bundle.namelist()
    assert task.find("t:Actions/t:Exec/t:WorkingDirectory", TASK_NS).text == r"C:\tarvik"


def test_program_names_no_folder_of_the_build_machine(bundle):
    exe = bundle.read("tarvik.exe")
    folders = {str(ROOT), os.environ.get("TARVIK_WINDOWS_BUILD_DIR", ""),
               "/var/cache/tarvik-windows-deps", "/tmp/"}
    for folder in filter(None, folders):
        for encoding in ("utf-8", "utf-16-le"):
            assert folder.encode(encoding) not in exe, folder
