"""The Windows release bundle that scripts/build-windows.sh packs, as an
administrator receives it: what it holds and in which order, checksums that
match, texts for Notepad, HTML pages that a server's browser shows without
the network, a Task Scheduler task that schtasks reads, and a program without
the build machine's folders in it. scripts/test-windows.sh runs this after
the build, naming the bundle in TARVIK_BUNDLE, and then builds the bundle
again from `git archive` to compare."""
import hashlib
import html
import io
import os
import re
import subprocess
import tarfile
import time
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUNDLE = Path(os.environ.get("TARVIK_BUNDLE", ""))
TASK_NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
BOM = b"\xef\xbb\xbf"
# What the bundle's text files are made from.
TEXTS = {"README.txt": "docs/README.txt",
         "guide.ru.md": "docs/guide.ru.md",
         "reference.ru.md": "docs/reference.ru.md",
         **{"examples/" + p.name: "docs/examples/" + p.name
            for p in (ROOT / "docs" / "examples").glob("*.yaml")}}
PAGES = {"guide.ru.html": "docs/guide.ru.md", "reference.ru.html": "docs/reference.ru.md"}


@pytest.fixture(scope="module")
def bundle():
    if not BUNDLE.is_file():
        pytest.fail("TARVIK_BUNDLE does not name the bundle; run scripts/test-windows.sh")
    with zipfile.ZipFile(BUNDLE) as z:
        yield z


def test_holds_readme_program_guides_examples_and_checksums_in_a_fixed_order(bundle):
    examples = sorted("examples/" + p.name for p in (ROOT / "docs" / "examples").iterdir())
    assert bundle.namelist() == ["README.txt", "tarvik.exe",
                                 "guide.ru.html", "guide.ru.md",
                                 "reference.ru.html", "reference.ru.md",
                                 *examples, "SHA256SUMS"]
    assert bundle.read("tarvik.exe") == (BUNDLE.parent / "tarvik.exe").read_bytes()


def test_every_entry_has_the_commits_time_and_no_extra_fields(bundle):
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # DOS times count in steps of two seconds.
    expected = time.gmtime(epoch + epoch % 2)[:6]
    for info in bundle.infolist():
        assert info.date_time == expected, info.filename
        assert info.extra == b"", info.filename


def test_checksums_match(bundle):
    raw = bundle.read("SHA256SUMS")
    assert raw.count(b"\r\n") == raw.count(b"\n")
    lines = raw.decode("ascii").splitlines()
    sums = dict(reversed(line.split("  ", 1)) for line in lines)
    assert sorted(sums) == sorted(n for n in bundle.namelist() if n != "SHA256SUMS")
    for name, digest in sums.items():
        assert hashlib.sha256(bundle.read(name)).hexdigest() == digest, name


def test_texts_are_the_committed_ones_for_notepad_with_a_bom_and_crlf(bundle):
    for name, source in TEXTS.items():
        text = bundle.read(name)
        assert text.startswith(BOM), name
        assert text.count(b"\r\n") == text.count(b"\n"), name
        assert text[len(BOM):].replace(b"\r\n", b"\n") == (ROOT / source).read_bytes(), name
    assert {n for n in bundle.namelist() if n.endswith((".txt", ".md", ".yaml"))} == set(TEXTS)


def test_readme_says_what_each_file_is(bundle):
    readme = bundle.read("README.txt")[len(BOM):].decode("utf-8")
    for name in bundle.namelist():
        if name.startswith("examples/"):
            continue
        assert re.search(r"^  " + re.escape(name) + r"\s", readme, re.M), name
    assert re.search(r"^  examples\\\s", readme, re.M)
    assert "guide.ru.html" in readme.split("\r\n\r\n")[1], "where to start"


def _text_of(markup):
    return " ".join(html.unescape(re.sub(r"<[^>]*>", "", markup)).split())


def test_html_pages_are_self_contained_and_made_from_the_markdown(bundle):
    names = set(bundle.namelist())
    for name, source in PAGES.items():
        page = bundle.read(name).decode("utf-8")
        markdown = (ROOT / source).read_text(encoding="utf-8")
        assert page.startswith("<!DOCTYPE html>"), name
        assert '<meta charset="utf-8">' in page, name
        assert "<style>" in page, name
        # Nothing from outside: no style sheet, script, image or frame to fetch.
        assert not re.search(r"<(link|script|img|iframe|object|embed)\b", page, re.I), name
        assert not re.search(r"""(src|href)\s*=\s*["']?(https?:|//|file:)""", page, re.I), name
        assert "@import" not in page and "url(" not in page, name
        # Every link leads to a file of the bundle (the .md twin's .html) or its examples.
        for target in re.findall(r'href="([^"]*)"', page):
            assert target in names or target == "examples", (name, target)
        # Every heading of the text, and every table as a table.
        headings = [_text_of(h) for h in re.findall(r"<h[1-6]>(.*?)</h[1-6]>", page)]
        assert headings == [" ".join(line.lstrip("#").replace("`", "").split())
                            for line in markdown.splitlines()
                            if re.match(r"#{1,6} ", line)], name
        tables = len(re.findall(r"^ *\|(?:-{3,}\|)+$", markdown, re.M))
        assert tables > 0 and page.count("<table>") == tables, name
        assert not re.search(r"^ *\|", page, re.M), name


def test_program_carries_the_company_and_the_release_years_copyright(bundle):
    exe = bundle.read("tarvik.exe")
    year = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"])).tm_year
    for name, value in [("CompanyName", "tarvik"),
                        ("LegalCopyright", "\u00a9 %d tarvik" % year)]:
        assert (name + "\0").encode("utf-16-le") in exe, name
        assert (value + "\0").encode("utf-16-le") in exe, name


def test_a_tree_from_git_archive_takes_the_commits_time(tmp_path):
    git = ["git", "-C", str(ROOT)]
    if subprocess.run(git + ["rev-parse", "--git-dir"], capture_output=True).returncode:
        pytest.skip("not a git checkout")
    archive = subprocess.run(git + ["archive", "--format=tar", "HEAD", "scripts"],
                             check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        tar.extractall(tmp_path)
    env = {k: v for k, v in os.environ.items()
           if k != "SOURCE_DATE_EPOCH" and not k.startswith("GIT_")}
    # Outside any git work tree, so that only the file can answer.
    env["GIT_CEILING_DIRECTORIES"] = str(tmp_path.parent)
    got = subprocess.run([str(tmp_path / "scripts" / "source-date.sh")], env=env,
                         check=True, capture_output=True, text=True).stdout.strip()
    commit_time = subprocess.run(git + ["log", "-1", "--format=%ct", "HEAD"], check=True,
                                 capture_output=True, text=True).stdout.strip()
    assert got == commit_time


def test_task_is_utf16_as_schtasks_reads_it_and_runs_the_upload(bundle):
    raw = bundle.read("examples/nightly-upload.xml")
    assert raw.startswith(b"\xff\xfe")
    text = raw[2:].decode("utf-16-le")
    assert text.startswith('<?xml version="1.0" encoding="UTF-16"?>')
    task = ET.fromstring(raw)
    command = task.find("t:Actions/t:Exec/t:Command", TASK_NS).text
    arguments = task.find("t:Actions/t:Exec/t:Arguments", TASK_NS).text
    assert command == r'"C:\Program Files\tarvik\tarvik.exe"'
    assert arguments == r"nextcloud upload -c C:\ProgramData\tarvik\nextcloud-upload.yaml"
    assert "examples/nextcloud-upload.yaml" in bundle.namelist()
    assert task.find("t:Actions/t:Exec/t:WorkingDirectory", TASK_NS).text == \
        r"C:\ProgramData\tarvik\nightly-upload"
    # Long enough for a large upload over a slow link.
    assert task.find("t:Settings/t:ExecutionTimeLimit", TASK_NS).text == "PT20H"


def test_program_names_no_folder_of_the_build_machine(bundle):
    exe = bundle.read("tarvik.exe")
    folders = {str(ROOT), os.environ.get("TARVIK_WINDOWS_BUILD_DIR", ""),
               "/var/cache/tarvik-windows-deps", "/tmp/"}
    for folder in filter(None, folders):
        for encoding in ("utf-8", "utf-16-le"):
            assert folder.encode(encoding) not in exe, folder
