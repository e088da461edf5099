"""What a real Nextcloud server does, read from its code (Nextcloud's dav app
on sabre/dav, its security middleware and brute-force throttler), and what
tarvik does against it: one row of FACTS for each thing the server does.

A row's answer shows the stand-in answering as the server does, through
plain requests; its client runs tarvik against that answer and says what
tarvik must do. A row whose client waits for a change of tarvik is marked
with the item of issue 26 ("The real Nextcloud") that brings it."""
import base64
import http.client
import json
import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional
from urllib.parse import quote, unquote
from xml.etree import ElementTree

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fixtures import stored, upload  # noqa: E402
from nextcloud_standin import NextcloudStandin, Rule  # noqa: E402
from sample_files import make_file  # noqa: E402

MIB = 1 << 20
SIZE = 17 * MIB + 3  # four chunks of 5 MiB
DAV = "/remote.php/dav"
ID = "ivan petrov@corp"  # an account whose login is "ivan"
PRINCIPAL = (b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop>'
             b"<d:current-user-principal/></d:prop></d:propfind>")
LISTING = (b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/>'
           b"<d:getcontentlength/><d:quota-available-bytes/></d:prop></d:propfind>")


@dataclass
class Answer:
    status: int
    headers: http.client.HTTPMessage
    body: bytes

    @property
    def text(self) -> str:
        return self.body.decode("utf-8")

    def sabre(self) -> tuple:
        """(exception, message) of sabre's error body."""
        root = ElementTree.fromstring(self.body)
        ns = {"s": "http://sabredav.org/ns"}
        return root.findtext("s:exception", namespaces=ns), root.findtext("s:message",
                                                                           namespaces=ns)

    def entries(self) -> dict:
        """{name: {prop: text}} of a multistatus, the entry asked for first
        as ""."""
        found = {}
        for response in ElementTree.fromstring(self.body):
            href = unquote(response.findtext("{DAV:}href"))
            props = {}
            for propstat in response.findall("{DAV:}propstat"):
                if " 200 " in propstat.findtext("{DAV:}status"):
                    for prop in propstat.find("{DAV:}prop"):
                        props[prop.tag.rpartition("}")[2]] = prop.text or ""
            found[href.rstrip("/").rpartition("/")[2] if found else ""] = props
        return found


class Probe:
    """Plain requests to the stand-in, signed in as its user unless |auth|
    says otherwise (None: not signed in)."""

    def __init__(self, nc: NextcloudStandin):
        self.nc = nc

    def __call__(self, method, path, body=b"", headers=None, auth="") -> Answer:
        login, password = (self.nc.user, self.nc.password) if auth == "" else (auth or ("", ""))
        sent = dict(headers or {})
        if auth is not None:
            sent["Authorization"] = "Basic " + base64.b64encode(
                f"{login}:{password}".encode()).decode()
        connection = http.client.HTTPConnection("127.0.0.1", self.nc.httpd.server_address[1],
                                                timeout=60)
        try:
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            return Answer(response.status, response.headers, response.read())
        finally:
            connection.close()

    def upload_folder(self, name="s", destination="db.bak", chunks=(b"0123456789",)) -> str:
        """An upload folder with |chunks| named 00001, 00002, ..."""
        folder = f"{DAV}/uploads/{quote(self.nc.user_id)}/{name}"
        headers = self.chunk_headers(destination, sum(len(c) for c in chunks))
        assert self("MKCOL", folder, headers={"Destination": headers["Destination"]}).status \
            == 201
        for n, chunk in enumerate(chunks, 1):
            assert self("PUT", f"{folder}/{n:05d}", chunk, headers).status == 201
        return folder

    def chunk_headers(self, destination="db.bak", total=10) -> dict:
        return {"Destination": f"{self.nc.files_url}/{quote(destination)}",
                "OC-Total-Length": str(total)}


@dataclass
class Fact:
    """A row: |answer(nc, probe)| asserts what the stand-in answers,
    |client(tarvik, nc)| runs tarvik against it; |waits_for| names the
    client item of issue 26 the client row waits for."""
    id: str
    answer: Optional[Callable] = None
    client: Optional[Callable] = None
    waits_for: Optional[int] = None
    standin: dict = field(default_factory=dict)


def refused_chunks(tarvik, nc, *rules):
    """A chunked upload whose chunks from the third on are refused or cut:
    one connection, no retries, so that only chunks 1 and 2 stay."""
    backup = make_file(tarvik.cwd / "db.bak", SIZE)
    nc.rules.append(Rule("PUT", r"/00003$", cut=MIB))
    assert upload(tarvik, nc.url, "--file", "db.bak", "--retries", "0", "--parallel",
                  "1").returncode == 1
    nc.rules.extend(rules)
    return backup


def chunk_names(requests) -> list:
    return [s.path.rpartition("/")[2] for s in requests
            if s.method == "PUT" and "/uploads/" in s.path]


def advises_an_app_password(run) -> bool:
    return "пароль приложения" in run.stdout


# --- 1. DAV homes are keyed by the user ID, not the login --------------------
# apps/dav/lib/Files/RootCollection.php (getChildForPrincipal), Upload/RootCollection.php,
# sabre's Server::createCollection and createFile (409 without a parent).

def user_id_answer(nc, probe):
    principal = probe("PROPFIND", f"{DAV}/", PRINCIPAL, {"Depth": "0"})
    assert principal.status == 207
    assert f"<d:href>{DAV}/principals/users/ivan%20petrov@corp/</d:href>" in principal.text
    user = probe("GET", "/ocs/v1.php/cloud/user?format=json", headers={"OCS-APIRequest": "true"})
    assert json.loads(user.body)["ocs"]["data"]["id"] == ID
    assert probe("PROPFIND", f"{DAV}/files/ivan/").status == 404
    assert probe("MKCOL", f"{DAV}/files/ivan/KTUL").status == 409
    assert probe("PUT", f"{DAV}/files/ivan/db.bak", b"x").status == 409
    assert probe("PROPFIND", f"{DAV}/uploads/ivan/").status == 404
    assert probe("MKCOL", f"{DAV}/uploads/ivan/s").status == 409
    assert probe("PROPFIND", f"{DAV}/files/{quote(ID)}/").status == 207
    assert probe("MKCOL", f"{DAV}/files/{quote(ID)}/KTUL").status == 201


def user_id_client(tarvik, nc):
    backup = make_file(tarvik.cwd / "db.bak", SIZE)
    run = upload(tarvik, nc.url, "--file", "db.bak", login="ivan")
    assert run.returncode == 0, run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()
    dav = [s for s in nc.requests if s.path.startswith(DAV)]
    asked = [s for s in dav if s.path == f"{DAV}/"]
    assert len(asked) == 1 and dav[0] is asked[0] and b"current-user-principal" in asked[0].body
    assert {s.path.split("/")[4] for s in dav[1:]} == {ID}
    assert re.search(r"\nСсылка на файл: http://127\.0\.0\.1:\d+/remote\.php/webdav/KTUL/Sync/c/"
                     r"[^/]+/DB_backups/db_latest\.bak\n", run.stdout), run.stdout


# --- 2. Upload folders that are gone, or are there -----------------------------
# sabre's createFile (409 in a missing collection), apps/dav/lib/Upload/ChunkingV2Plugin.php
# (412 once the record is gone), sabre's Server::createCollection (405 when it exists).

def lost_folder_answer(nc, probe):
    folder = probe.upload_folder()
    assert probe("MKCOL", folder).status == 405
    nc.lose_upload_folder("s")
    put = probe("PUT", f"{folder}/00002", b"x", probe.chunk_headers())
    assert (put.status, put.sabre()) == (409, ("Sabre\\DAV\\Exception\\Conflict",
                                               "Files cannot be created in non-existent "
                                               "collections"))
    assert probe("MOVE", f"{folder}/.file", headers=probe.chunk_headers()).status == 404
    assert probe("PROPFIND", folder).status == 404


def lost_record_answer(nc, probe):
    folder = probe.upload_folder()
    nc.forget_record("s")
    put = probe("PUT", f"{folder}/00002", b"x", probe.chunk_headers())
    assert put.status == 412
    assert put.sabre()[1].startswith("Missing metadata for chunked upload")


def fresh_session_after(**rule):
    def client(tarvik, nc):
        backup = make_file(tarvik.cwd / "db.bak", SIZE)
        nc.rules.append(Rule("PUT", r"/00003$", **rule))
        run = upload(tarvik, nc.url, "--file", "db.bak", "--parallel", "1")
        assert run.returncode == 0, run.stdout
        assert stored(nc.files).read_bytes() == backup.read_bytes()
        assert len([s for s in nc.seen("MKCOL") if "/uploads/" in s.path]) == 2
        assert nc.upload_folders() == []
    return client


def existing_folder_client(tarvik, nc):
    """The listing of upload folders said nothing (404), so the client makes
    its folder: the 405 says it is there, and the client goes on in it."""
    backup = refused_chunks(tarvik, nc, Rule("PROPFIND", r"/uploads/u/?$", status=404))
    before = len(nc.requests)
    run = upload(tarvik, nc.url, "--file", "db.bak", "--parallel", "1")
    assert run.returncode == 0, run.stdout
    assert chunk_names(nc.requests[before:]) == ["00003", "00004"]
    assert [s for s in nc.seen("PUT") if "/files/" in s.path] == []
    assert stored(nc.files).read_bytes() == backup.read_bytes()


def unlisted_folders_client(tarvik, nc):
    """The listing of upload folders fails (a 5xx after the retries): the
    file fails, nothing of it is sent."""
    make_file(tarvik.cwd / "db.bak", SIZE)
    nc.rules.append(Rule("PROPFIND", r"/uploads/u/?$", status=500, times=None))
    run = upload(tarvik, nc.url, "--file", "db.bak", "--retries", "1")
    assert run.returncode == 1, run.stdout
    assert nc.seen("PUT") == []


# --- 3. What a listing of an upload folder holds ---------------------------------
# apps/dav/lib/Upload/UploadFolder.php (.file first; parts from the object store),
# FutureFile.php (its size), PartFile.php (plain part numbers), ChunkingV2Plugin.php
# (names checked on object storage only), AssemblyStream.php (natural order).

def listing_answer(nc, probe):
    folder = probe.upload_folder(chunks=(b"0123456789", b"abcde"))
    assert probe("PUT", f"{folder}/any%20name", b"!", probe.chunk_headers()).status == 201
    listing = probe("PROPFIND", folder, LISTING, {"Depth": "1"}).entries()
    assert list(listing) == ["", ".file", "00001", "00002", "any name"]
    assert listing[".file"]["getcontentlength"] == "16"


def object_listing_answer(nc, probe):
    folder = probe.upload_folder(chunks=(b"0123456789", b"abcde"))
    listing = probe("PROPFIND", folder, LISTING, {"Depth": "1"}).entries()
    assert list(listing) == ["", ".file", ".target", "1", "2"]
    assert [listing[n]["getcontentlength"] for n in (".file", "1", "2")] == ["15", "10", "5"]
    bad = probe("PUT", f"{folder}/0", b"x", probe.chunk_headers())
    assert (bad.status, bad.sabre()[1]) == (400, "Invalid chunk name, must be numeric between "
                                                 "1 and 10000")


def resume_client(tarvik, nc):
    backup = refused_chunks(tarvik, nc)
    before = len(nc.requests)
    run = upload(tarvik, nc.url, "--file", "db.bak", "--parallel", "1")
    assert run.returncode == 0, run.stdout
    assert ("Продолжаем прерванную загрузку: на сервере уже есть 2 из 4 частей, "
            f"{10 * MIB} из {SIZE} байт") in run.stdout.splitlines()
    assert chunk_names(nc.requests[before:]) == ["00003", "00004"]
    assert stored(nc.files).read_bytes() == backup.read_bytes()


# --- 4. Free space, on every chunk and on the MOVE; chunks that do not add up ----
# apps/dav/lib/Connector/Sabre/QuotaPlugin.php (beforeCreateFile, beforeMove),
# apps/dav/lib/Upload/ChunkingPlugin.php (verifySize).

def room_answer(nc, probe):
    folder = probe.upload_folder()
    nc.quota = 100
    put = probe("PUT", f"{folder}/00002", b"x", probe.chunk_headers(total=1000))
    assert (put.status, put.sabre()[1]) == (507, "Insufficient space in files/u/db.bak, 1000 "
                                                 "required, 100 available")
    unsized = probe.chunk_headers()
    del unsized["OC-Total-Length"]
    assert probe("PUT", f"{folder}/00002", b"x", unsized).status == 201
    nc.quota = 5
    assert probe("MOVE", f"{folder}/.file", headers=probe.chunk_headers(total=11)).status == 507


def no_room_client(method, path):
    def client(tarvik, nc):
        backup = make_file(tarvik.cwd / "db.bak", SIZE)
        nc.rules.append(Rule(method, path, call=lambda _: setattr(nc, "quota", MIB)))
        run = upload(tarvik, nc.url, "--file", "db.bak", "--parallel", "1")
        assert run.returncode == 1
        assert run.stdout.endswith(f"Недостаточно места на сервере для файла {backup.name}: "
                                   f"нужно {SIZE} байт, сервер ответил, что места нет "
                                   "(код 507)\n"), run.stdout
        assert list(nc.files.glob("**/db_latest.bak")) == []
    return client


def sum_answer(nc, probe):
    folder = probe.upload_folder(chunks=())
    for name, data in (("2", b"b"), ("10", b"c"), ("1", b"a")):
        assert probe("PUT", f"{folder}/{name}", data, probe.chunk_headers()).status == 201
    wrong = probe("MOVE", f"{folder}/.file", headers=probe.chunk_headers(total=4))
    assert (wrong.status, wrong.sabre()[1]) == (400, "Chunks on server do not sum up to 4 "
                                                     "but to 3 bytes")
    assert probe("MOVE", f"{folder}/.file", headers=probe.chunk_headers(total=3)).status == 201
    assert (nc.files / "db.bak").read_bytes() == b"abc"  # "10" after "2"


def shortened_chunk(nc):
    def shorten(path):
        folder = path.split("/")[-2]
        os.truncate(nc.uploads / nc.user_id / folder / "00002", MIB)
    return Rule("MOVE", r"/\.file$", call=shorten)


def sum_client(tarvik, nc):
    """A chunk that the storage shortened: the MOVE is refused, nothing is
    reported done, the chunks are dropped."""
    make_file(tarvik.cwd / "db.bak", SIZE)
    nc.rules.append(shortened_chunk(nc))
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 1
    assert "Chunks on server do not sum up to" in run.stdout
    assert "Загрузка завершена" not in run.stdout
    assert list(nc.files.glob("**/db_latest.bak")) == []
    assert nc.upload_folders() == []


# --- 5. OC-Checksum: stored as sent, never compared; object storage ignores it ----
# apps/dav/lib/Connector/Sabre/File.php (put: setChecksum), FilesPlugin.php
# (OC-Checksum on GET and HEAD), ChunkingV2Plugin.php (beforeMove: no checksum).

WRONG_SUM = "SHA1:" + "0" * 40


def checksum_answer(nc, probe):
    path = f"{DAV}/files/u/db.bak"
    assert probe("PUT", path, b"data", {"OC-Checksum": WRONG_SUM}).status == 201
    assert f"<oc:checksum>{WRONG_SUM}</oc:checksum>" in probe("PROPFIND", path).text
    assert probe("HEAD", path).headers["OC-Checksum"] == WRONG_SUM
    assert probe("PUT", path, b"data").status == 204
    assert "OC-Checksum" not in probe("HEAD", path).headers


def checksum_client(tarvik, nc):
    """A file stored with a checksum that is not its own: the download
    does not keep it."""
    (tarvik.cwd / "in").mkdir()
    Probe(nc)("PUT", f"{DAV}/files/u/db.bak", b"the backup", {"OC-Checksum": WRONG_SUM})
    run = tarvik("nextcloud", "download", "--login", "u", "--password", "p",
                 "--url", f"{nc.url}/remote.php/webdav/db.bak", "--dest", "in")
    assert run.returncode == 1
    assert "контрольная сумма SHA1 полученного файла" in run.stdout
    assert os.listdir(tarvik.cwd / "in") == []


def old_checksum_answer(nc, probe):
    assert probe("PUT", f"{DAV}/files/u/db.bak", b"old", {"OC-Checksum": "SHA1:aaa"}).status \
        == 201
    folder = probe.upload_folder(chunks=(b"new data",))
    headers = {**probe.chunk_headers(total=8), "OC-Checksum": "SHA1:bbb"}
    assert probe("MOVE", f"{folder}/.file", headers=headers).status == 204
    assert (nc.files / "db.bak").read_bytes() == b"new data"
    assert "SHA1:aaa" in probe("PROPFIND", f"{DAV}/files/u/db.bak", headers={"Depth": "0"}).text


def old_checksum_client(tarvik, nc):
    """Last night's file went in one PUT with its SHA1; tonight's, larger,
    replaces it in chunks and the MOVE's answer is lost: the server holds
    tonight's file under last night's checksum."""
    make_file(tarvik.cwd / "db.bak", 4 * MIB, b"last night")
    assert upload(tarvik, nc.url, "--file", "db.bak").returncode == 0
    backup = make_file(tarvik.cwd / "db.bak", SIZE, b"tonight")
    os.utime(backup, (backup.stat().st_mtime + 60,) * 2)
    nc.rules.append(Rule("MOVE", r"/\.file$", lose_answer=True))
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 0, run.stdout
    assert "Файл собран на сервере" in run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()


# --- 6. The MOVE's answer, and a join that goes on behind a proxy's 504 ---------
# apps/dav/lib/Upload/ChunkingPlugin.php (performMove), CopyEtagHeaderPlugin.php,
# FilesPlugin.php (OC-FileId), apps/dav/appinfo/v2/remote.php (the client's leaving
# is ignored).

def move_answer(nc, probe):
    for status in (201, 204):
        folder = probe.upload_folder(name=f"s{status}")
        headers = {**probe.chunk_headers(), "X-OC-Mtime": "1700000000"}
        moved = probe("MOVE", f"{folder}/.file", headers=headers)
        assert moved.status == status
        assert moved.headers["Content-Length"] == "0"
        assert moved.headers["X-OC-MTime"] == "accepted"
        assert re.fullmatch(r"\d{8}oc\w+", moved.headers["OC-FileId"])
        assert re.fullmatch(r'"\w+"', moved.headers["ETag"])
        assert moved.headers["OC-ETag"] == moved.headers["ETag"]
    assert int((nc.files / "db.bak").stat().st_mtime) == 1700000000


def move_client(tarvik, nc):
    backup = make_file(tarvik.cwd / "db.bak", SIZE)
    for _ in range(2):
        run = upload(tarvik, nc.url, "--file", "db.bak", "--force")
        assert run.returncode == 0, run.stdout
    assert [s.status for s in nc.seen("MOVE")] == [201, 204]
    assert stored(nc.files).read_bytes() == backup.read_bytes()


def late_join_client(tarvik, nc):
    backup = make_file(tarvik.cwd / "db.bak", SIZE)
    nc.rules.append(Rule("MOVE", r"/\.file$", appear_after=2))
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 0, run.stdout
    assert "Файл собран на сервере" in run.stdout
    assert len(nc.seen("MOVE")) == 1
    assert stored(nc.files).read_bytes() == backup.read_bytes()


# --- 7. GET and HEAD: no Accept-Ranges, one Range, If-Range as sabre compares it --
# sabre/dav lib/DAV/CorePlugin.php (httpGet, httpHead, httpOptions), Server.php
# (getHTTPRange), apps/dav/lib/Connector/Sabre/File.php (strong quoted ETags).

def download_answer(nc, probe):
    (nc.files / "db.bak").write_bytes(b"0123456789")
    path = f"{DAV}/files/u/db.bak"
    whole = probe("GET", path)
    assert whole.status == 200 and "Accept-Ranges" not in whole.headers
    etag, modified = whole.headers["ETag"], whole.headers["Last-Modified"]
    assert re.fullmatch(r'"\w+"', etag)
    part = probe("GET", path, headers={"Range": "bytes=4-"})
    assert (part.status, part.body, part.headers["Content-Range"]) == (206, b"456789",
                                                                        "bytes 4-9/10")
    for if_range, status in ((etag, 206), ('"another"', 200), (modified, 206),
                             ("Mon, 01 Jan 2001 00:00:00 GMT", 200),
                             ("Fri, 01 Jan 2100 00:00:00 GMT", 206)):
        assert probe("GET", path, headers={"Range": "bytes=4-", "If-Range": if_range}).status \
            == status, if_range
    assert probe("GET", path, headers={"Range": "bytes=0-1,4-5"}).status == 200
    assert probe("GET", path, headers={"Range": "bytes=10-"}).status == 416
    assert "Accept-Ranges" not in probe("HEAD", path).headers


def download_client(tarvik, nc):
    """The download is cut at half: the rest is asked for with If-Range."""
    body = os.urandom(4 * MIB)
    (nc.files / "db.bak").write_bytes(body)
    nc.rules.append(Rule("GET", r"db\.bak$", cut_answer=2 * MIB))
    (tarvik.cwd / "in").mkdir()
    run = tarvik("nextcloud", "download", "--login", "u", "--password", "p",
                 "--url", f"{nc.url}/remote.php/webdav/db.bak", "--dest", "in")
    assert run.returncode == 0, run.stdout
    assert (tarvik.cwd / "in" / "db.bak").read_bytes() == body
    first, second = nc.seen("GET")
    assert second.headers.get("Range") == f"bytes={2 * MIB}-"
    assert second.headers.get("If-Range") == Probe(nc)("HEAD", f"{DAV}/files/u/db.bak") \
        .headers["ETag"]
    assert nc.get_bytes == len(body)


# --- 8. PROPFIND: quota of every folder, lengths of files, Depth infinity as 1 ----
# sabre's CorePlugin (propFind: IQuota, getcontentlength of IFile; Depth),
# apps/dav/lib/Connector/Sabre/Directory.php (getQuotaInfo: -3, -2, -1).

def quota_answer(nc, probe):
    (nc.files / "a" / "b").mkdir(parents=True)
    (nc.files / "a" / "db.bak").write_bytes(b"x" * 7)
    for value in (-3, -2, -1, 1000):
        nc.quota = value
        listing = probe("PROPFIND", f"{DAV}/files/u/a/", LISTING,
                        {"Depth": "infinity"}).entries()
        assert list(listing) == ["", "b", "db.bak"]
        assert listing[""]["quota-available-bytes"] == str(value if value < 0 else 993)
        assert listing["b"]["quota-available-bytes"] == listing[""]["quota-available-bytes"]
        assert "getcontentlength" not in listing["b"]
        assert listing["db.bak"] == {"resourcetype": "", "getcontentlength": "7"}


def quota_client(tarvik, nc):
    make_file(tarvik.cwd / "db.bak", 4096)
    for value in (-3, -2, -1):
        nc.quota = value
        run = upload(tarvik, nc.url, "--file", "db.bak", "--force")
        assert run.returncode == 0, (value, run.stdout)


# --- 9. Capabilities ---------------------------------------------------------------
# lib/private/AppFramework/Middleware/Security/SecurityMiddleware.php and
# Exceptions/CrossSiteRequestForgeryException.php (412 without OCS-APIRequest),
# ocs/v1.php (XML unless format=json), apps/files/lib/Capabilities.php (max_size,
# max_parallel_count from Nextcloud 31).

def capabilities_answer(nc, probe):
    path = "/ocs/v1.php/cloud/capabilities"
    csrf = probe("GET", path + "?format=json")
    assert (csrf.status, json.loads(csrf.body)) == (412, {"message": "CSRF check failed"})
    assert probe("GET", path, headers={"OCS-APIRequest": "true"}).text.startswith(
        '<?xml version="1.0"?>\n<ocs>')
    answer = json.loads(probe("GET", path + "?format=json", auth=None,
                              headers={"OCS-APIRequest": "true"}).body)
    assert answer["ocs"]["data"]["capabilities"]["files"]["chunked_upload"] == {
        "max_size": 100 * MIB, "max_parallel_count": 5}
    nc.version = 30
    older = json.loads(probe("GET", path + "?format=json", headers={"OCS-APIRequest": "true"})
                       .body)
    assert "chunked_upload" not in older["ocs"]["data"]["capabilities"]["files"]


def capabilities_client(tarvik, nc):
    backup = make_file(tarvik.cwd / "db.bak", 6 * 5 * MIB)
    run = upload(tarvik, nc.url, "--file", "db.bak", "--parallel", "8")
    assert run.returncode == 0, run.stdout
    [asked] = [s for s in nc.seen("GET") if s.path.startswith("/ocs/")]
    assert asked.headers["OCS-APIRequest"] == "true" and "format=json" in asked.target
    assert "Сервер принимает одновременно не больше 5 частей файла" in run.stdout
    assert nc.max_chunks_in_flight <= 5
    assert stored(nc.files).read_bytes() == backup.read_bytes()


def max_size_client(tarvik, nc):
    nc.max_chunk_size = 6 * MIB
    backup = make_file(tarvik.cwd / "db.bak", SIZE)
    run = upload(tarvik, nc.url, "--file", "db.bak", chunk_size="10")
    assert run.returncode == 0, run.stdout
    lengths = [int(s.headers["Content-Length"]) for s in nc.seen("PUT")]
    assert max(lengths) == 6 * MIB and sum(lengths) == SIZE
    assert stored(nc.files).read_bytes() == backup.read_bytes()


# --- 10. Maintenance mode ----------------------------------------------------------
# apps/dav/lib/Connector/Sabre/MaintenancePlugin.php (503 "System in maintenance
# mode.", before sign-in), ocs/v1.php (503, X-Nextcloud-Maintenance-Mode: 1),
# status.php; lib/base.php's checkMaintenanceMode adds Retry-After: 120 to pages only.

def maintenance_answer(nc, probe):
    nc.maintenance = True
    dav = probe("PROPFIND", f"{DAV}/files/u/", auth=("u", "wrong"))
    assert (dav.status, dav.sabre()) == (503, ("Sabre\\DAV\\Exception\\ServiceUnavailable",
                                               "System in maintenance mode."))
    assert "Retry-After" not in dav.headers and nc.failed_logins == 0
    ocs = probe("GET", "/ocs/v1.php/cloud/capabilities", headers={"OCS-APIRequest": "true"})
    assert ocs.status == 503 and ocs.headers["X-Nextcloud-Maintenance-Mode"] == "1"
    assert json.loads(probe("GET", "/status.php", auth=None).body)["maintenance"] is True
    nc.maintenance_for(requests=1)
    assert probe("PROPFIND", f"{DAV}/files/u/").status == 503
    assert probe("PROPFIND", f"{DAV}/files/u/").status == 207
    assert json.loads(probe("GET", "/status.php", auth=None).body)["maintenance"] is False


def maintenance_client(tarvik, nc):
    """--maintenance-wait 0: a maintenance answer fails the run at once,
    naming it, after one request."""
    nc.maintenance = True
    make_file(tarvik.cwd / "db.bak", 4096)
    (tarvik.cwd / "in").mkdir()
    runs = [upload(tarvik, nc.url, "--file", "db.bak", "--maintenance-wait", "0"),
            tarvik("nextcloud", "download", "--login", "u", "--password", "p", "--url",
                   f"{nc.url}/remote.php/webdav/db.bak", "--dest", "in",
                   "--maintenance-wait", "0")]
    for run in runs:
        assert run.returncode == 1
        assert "обслуживани" in run.stdout.splitlines()[-1], run.stdout
    # The HEAD's 503 has no body to tell: the status page does.
    assert [(s.method, s.path) for s in nc.requests[1:]] == [
        ("HEAD", "/remote.php/webdav/db.bak"), ("GET", "/status.php")]


# --- 11. Brute-force protection, and passwords that only an app may use ------------
# lib/private/Security/Bruteforce/Throttler.php (0.1 s x 2^n up to 25 s; past 10
# failures in 30 minutes MaxDelayReached), lib/private/User/Session.php (logClientIn:
# the delay before every sign-in, token_auth_enforced and two-factor refuse the
# account password), apps/dav/lib/Connector/Sabre/Auth.php (429).

def throttle_answer(nc, probe):
    for n in range(10):
        assert probe("PROPFIND", f"{DAV}/files/u/", auth=("u", "wrong")).status == 401
    assert nc.throttle.delay("127.0.0.1") == 25  # 0.1 s x 2^10, at most 25 s
    assert probe("PROPFIND", f"{DAV}/files/u/").status == 207  # ten are not past ten
    assert probe("PROPFIND", f"{DAV}/files/u/", auth=("u", "wrong")).status == 401
    locked = probe("PROPFIND", f"{DAV}/files/u/")
    assert (locked.status, locked.sabre()[0]) == (
        429, "OCA\\DAV\\Connector\\Sabre\\Exception\\TooManyRequests")
    assert "Retry-After" not in locked.headers
    assert probe("GET", "/ocs/v1.php/cloud/capabilities",
                 headers={"OCS-APIRequest": "true"}).status == 429
    assert nc.failed_logins == 11
    nc.throttle.failures.clear()
    nc.fail_logins(3)
    assert nc.throttle.delay("127.0.0.1") == pytest.approx(0.8)
    # Capabilities are public, and a wrong password there still counts.
    assert probe("GET", "/ocs/v1.php/cloud/capabilities", auth=("u", "wrong"),
                 headers={"OCS-APIRequest": "true"}).status == 200
    assert nc.failed_logins == 4


def wrong_password_client(tarvik, nc):
    """Twelve folders and a wrong password: one failed login ends the run."""
    folders = []
    for i in range(12):
        make_file(tarvik.cwd / "backups" / f"db{i:02}" / f"db{i:02}.bak", 4096)
        folders.append(f"backups/db{i:02}")
    run = upload(tarvik, nc.url, "--dir", ",".join(folders), password="wrong")
    assert run.returncode == 1
    assert nc.failed_logins == 1
    assert [s.status for s in nc.requests][-1] == 401
    assert advises_an_app_password(run), run.stdout


def lockout_client(tarvik, nc):
    """This address is locked out: the first 429 ends the run, saying why."""
    nc.fail_logins(11)
    make_file(tarvik.cwd / "db.bak", 4096)
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 1
    assert len(nc.requests) == 1
    assert "30 минут" in run.stdout, run.stdout


def app_password_answer(nc, probe):
    nc.token_auth_enforced = True
    nc.app_passwords = ["app-pass"]
    refused = probe("PROPFIND", f"{DAV}/files/u/")
    assert (refused.status, refused.sabre()[0]) == (
        401, "OCA\\DAV\\Connector\\Sabre\\Exception\\PasswordLoginForbidden")
    assert nc.failed_logins == 1
    assert probe("PROPFIND", f"{DAV}/files/u/", auth=("u", "app-pass")).status == 207


def app_password_client(password: str):
    def client(tarvik, nc):
        nc.token_auth_enforced = True
        nc.app_passwords = ["app-pass"]
        make_file(tarvik.cwd / "db.bak", 4096)
        run = upload(tarvik, nc.url, "--file", "db.bak", password=password)
        if password == "app-pass":
            assert run.returncode == 0, run.stdout
            return
        assert run.returncode == 1
        assert nc.failed_logins == 1
        assert advises_an_app_password(run), run.stdout
    return client


# --- 12. Locked files -----------------------------------------------------------
# apps/dav/lib/Connector/Sabre/File.php (LockedException -> FileLocked, 423),
# lib/private/Lock (filelocking.ttl, 3600 s).

def lock_answer(nc, probe):
    path = f"{DAV}/files/u/db.bak"
    assert probe("PUT", path, b"v1").status == 201
    nc.lock_file(r"^db\.bak$", requests=2)
    locked = probe("PUT", path, b"v2")
    assert (locked.status, locked.sabre()) == (
        423, ("OCA\\DAV\\Connector\\Sabre\\Exception\\FileLocked", '"files/db.bak" is locked'))
    assert probe("GET", path).status == 423
    assert probe("PUT", path, b"v2").status == 204


def lock_client(tarvik, nc):
    make_file(tarvik.cwd / "db.bak", 4096, b"v1")
    assert upload(tarvik, nc.url, "--file", "db.bak").returncode == 0
    backup = make_file(tarvik.cwd / "db.bak", 4096, b"v2")
    nc.lock_file(r"db_latest\.bak$", requests=1)
    run = upload(tarvik, nc.url, "--file", "db.bak", "--force")
    assert run.returncode == 0, run.stdout
    assert stored(nc.files).read_bytes() == backup.read_bytes()


# --- 13. X-Request-Id on every answer; errors as sabre's XML ------------------------
# sabre/dav lib/DAV/Server.php (exec: d:error with s:exception and s:message),
# lib/private/AppFramework/Http/Request.php (the request ID).

def request_id_answer(nc, probe):
    missing = probe("GET", f"{DAV}/files/u/nothing.bak")
    assert missing.status == 404
    assert missing.headers["Content-Type"] == "application/xml; charset=utf-8"
    assert missing.sabre() == ("Sabre\\DAV\\Exception\\NotFound",
                               "File with name nothing.bak could not be located")
    ids = {probe("PROPFIND", f"{DAV}/files/u/").headers["X-Request-Id"] for _ in range(3)}
    ids.add(missing.headers["X-Request-Id"])
    assert len(ids) == 4 and all(re.fullmatch(r"[A-Za-z0-9]{20}", i) for i in ids)


def request_id_client(tarvik, nc):
    """A refused MOVE: the error names the request ID and sabre's message."""
    make_file(tarvik.cwd / "db.bak", SIZE)
    nc.rules.append(shortened_chunk(nc))
    run = upload(tarvik, nc.url, "--file", "db.bak")
    assert run.returncode == 1
    [move] = nc.seen("MOVE")
    for text in (run.stdout, run.error_log):
        assert move.request_id in text
        assert f"Chunks on server do not sum up to {SIZE} but to" in text


OBJECT = {"object_storage": True}
FACTS = [
    Fact("user-id", user_id_answer, user_id_client, 1, {"user": "ivan", "user_id": ID}),
    Fact("lost-folder", lost_folder_answer),
    Fact("lost-folder-object-storage", lost_folder_answer,
         fresh_session_after(lose_folder=True), 4, OBJECT),
    Fact("lost-record-object-storage", lost_record_answer,
         fresh_session_after(lose_record=True), 4, OBJECT),
    Fact("existing-folder", None, existing_folder_client, 4),
    Fact("unlisted-folders", None, unlisted_folders_client, 5),
    Fact("listing", listing_answer, resume_client),
    Fact("listing-object-storage", object_listing_answer, resume_client, 6, OBJECT),
    Fact("no-room-for-a-chunk", room_answer, no_room_client("PUT", r"/00002$")),
    Fact("no-room-for-the-join", None, no_room_client("MOVE", r"/\.file$")),
    Fact("chunks-that-do-not-add-up", sum_answer, sum_client),
    Fact("checksum-as-sent", checksum_answer, checksum_client),
    Fact("old-checksum-object-storage", old_checksum_answer, old_checksum_client, 7, OBJECT),
    Fact("move-answer", move_answer, move_client),
    Fact("move-answer-object-storage", move_answer, move_client, None, OBJECT),
    Fact("join-after-504-object-storage", None, late_join_client, None, OBJECT),
    Fact("download", download_answer, download_client, 9),
    Fact("quota", quota_answer, quota_client),
    Fact("capabilities", capabilities_answer, capabilities_client),
    Fact("capabilities-max-size", None, max_size_client, 8),
    Fact("maintenance", maintenance_answer, maintenance_client, 3),
    Fact("wrong-password", throttle_answer, wrong_password_client, 2),
    Fact("locked-out", None, lockout_client, 2),
    Fact("app-password", app_password_answer, app_password_client("app-pass")),
    Fact("account-password-refused", None, app_password_client("p"), 2),
    Fact("locked-file", lock_answer, lock_client, 7),
    Fact("request-id", request_id_answer, request_id_client, 10),
]


def standin(fact: Fact) -> NextcloudStandin:
    settings = {"user": "u", **fact.standin}
    return NextcloudStandin(password="p", throttle_scale=0.01, **settings)


@pytest.mark.parametrize("fact", [pytest.param(f, id=f.id) for f in FACTS if f.answer])
def test_the_standin_answers_as_the_server(fact):
    with standin(fact) as nc:
        fact.answer(nc, Probe(nc))


@pytest.mark.parametrize("fact", [pytest.param(f, id=f.id) for f in FACTS if f.client])
def test_the_client_against_it(tarvik, fact):
    with standin(fact) as nc:
        fact.client(tarvik, nc)
