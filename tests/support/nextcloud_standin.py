#!/usr/bin/env python3
"""A stand-in for a Nextcloud server's WebDAV side, for tests, the demo and
the benchmarks: the per-user file tree and the chunked upload API (version
2) as Nextcloud's public developer documentation describes them.

- remote.php/dav/files/<user>/... and remote.php/webdav/...: one file tree
  (|files|) with MKCOL, PUT, GET, HEAD, PROPFIND (Depth 0 and 1), DELETE.
- remote.php/dav/uploads/<user>/<upload-id>: an upload folder. MKCOL needs a
  Destination header naming the final file's URL; chunks are PUT as numbers
  1 to 10000, each with the same Destination and an OC-Total-Length; MOVE of
  <upload-id>/.file to the Destination assembles the chunks in the order of
  their names (each but the last at least 5 MiB, the total equal to
  OC-Total-Length, the SHA-1 equal to an OC-Checksum "SHA1:<hex>"), sets the
  modification time from X-OC-Mtime and removes the folder. PROPFIND lists
  upload folders and their chunks with getcontentlength; DELETE drops one.
  Upload folders live on disk, so they outlast a run of the client.
- A PUT of a file keeps the time of an X-OC-Mtime header (answering
  "X-OC-MTime: accepted") and an OC-Checksum "SHA1:<hex>", which must match
  the body, as the file's checksum.
- PROPFIND answers carry getcontentlength, getlastmodified, resourcetype and,
  for files stored with an OC-Checksum, oc:checksums.
- |quota|, when set, is the quota-available-bytes of every folder in
  PROPFIND answers; |length_text|, when set, replaces every file's
  getcontentlength, as a broken server would write it.
- Basic authentication for one user; a request with wrong credentials gets
  401 before its body is read (with "Expect: 100-continue", no body is sent).
- ocs/v1.php/cloud/capabilities?format=json (with "OCS-APIRequest: true"):
  the capabilities answer, with files.chunked_upload.max_parallel_count when
  |max_parallel| is set; |capabilities| False answers 404 instead.

A link that a worker-bound server or a shaped line makes: |connection_rate|
caps the bytes a second that each connection's request bodies are read at.

Faults, one rule per request that matches (see Rule): an answer status, a
connection cut after some bytes of the body, a pause, a MOVE answered 504
while the file is assembled only after a few PROPFINDs of it, a size that
does not match after assembly, or a request held until the test lets go.

With tls=(certificate file, key file) it serves HTTPS instead of HTTP.

Counts for the tests: every request (method, path, status, the client's
port of its connection), the body bytes received by PUT, and the most chunk
bodies that were coming in at once (|max_chunks_in_flight|). With |gather|
set, a chunk's body is not read until that many chunk bodies have begun at
once (or 30 s have passed), so that a client that sends chunks side by side
shows it whatever the timing.

    with NextcloudStandin(user="alice", password="secret") as nc:
        nc.rules.append(Rule("PUT", r"/00002$", status=503, times=1))
        ... nc.url ... nc.files / "KTUL" ... nc.put_bytes ...

As a script (for the demo and the benchmarks) it serves until stopped:

    python3 tests/support/nextcloud_standin.py --dir /tmp/nc --user u --password p

printing "listening on http://127.0.0.1:PORT"; with --fail "PUT /00003$ cut=1048576 times=1"
it applies a rule; --connection-rate 20M caps each connection, and
--max-parallel 2 is advertised in the capabilities.
"""
import argparse
import base64
import email.utils
import hashlib
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional
from xml.sax.saxutils import escape

from loopback_http import LoopbackHandler, LoopbackHttp

MIN_CHUNK = 5 << 20
BUFFER = 1 << 20


@dataclass
class Rule:
    """A fault for requests with |method| whose path matches |path| (a
    regular expression searched in the decoded path), |times| times (None:
    always).

    status: answer this status instead (the body is read first, unless
            |before_body| is set, when the answer goes out at once);
    cut: read this many bytes of the body, then drop the connection;
    delay: wait this many seconds before handling;
    retry_after: send this Retry-After with |status|;
    appear_after: MOVE only: answer 504 and assemble the file only once its
            destination was asked for with PROPFIND this many times;
    size_change: MOVE only: store the assembled file this many bytes longer
            (or shorter) than it is, as a faulty storage would;
    hold: read the body, then wait until the test calls release(), then
            drop the connection without storing anything;
    after: wait until this many chunks are stored (30 s at most) before
            handling: a chunk that finishes after later ones;
    lose_folder: remove the upload folder the request names before it is
            handled, as a server that expired it would (a chunk PUT then
            gets 404; with |status|, that status answers instead);
    lose_answer: handle the request, then drop the connection instead of
            answering (a MOVE that assembled the file, its answer lost);
    call: a function called with the request's path before it is handled,
            for a test that changes something meanwhile.
    """
    method: str
    path: str
    status: Optional[int] = None
    times: Optional[int] = 1
    cut: Optional[int] = None
    delay: float = 0.0
    retry_after: Optional[str] = None
    before_body: bool = False
    appear_after: Optional[int] = None
    size_change: int = 0
    hold: bool = False
    after: int = 0
    lose_folder: bool = False
    lose_answer: bool = False
    call: Optional[Callable] = None
    used: int = field(default=0)

    def matches(self, method: str, path: str) -> bool:
        if self.times is not None and self.used >= self.times:
            return False
        return method == self.method and re.search(self.path, path) is not None

    @staticmethod
    def parse(text: str) -> "Rule":
        """'PUT /00003$ cut=1048576 times=1' -> Rule."""
        words = text.split()
        rule = Rule(words[0], words[1])
        for word in words[2:]:
            name, value = word.split("=", 1)
            if name in ("status", "cut", "times", "appear_after", "size_change", "after"):
                setattr(rule, name, int(value))
            elif name == "delay":
                rule.delay = float(value)
            elif name in ("before_body", "hold", "lose_folder", "lose_answer"):
                setattr(rule, name, value.lower() in ("1", "true", "yes"))
            elif name == "retry_after":
                rule.retry_after = value
            else:
                raise ValueError(f"unknown rule setting {name}")
        return rule


class Seen:
    def __init__(self, method, path, headers, port=None):
        self.method = method
        self.path = path
        self.headers = headers
        self.port = port
        self.status = None


def http_date(seconds: float) -> str:
    return email.utils.formatdate(seconds, usegmt=True)


class NextcloudStandin(LoopbackHttp):
    def __init__(self, root=None, user: str = "alice", password: str = "secret",
                 timeout: float = 600.0, tls: Optional[tuple] = None):
        self._own_root = root is None
        self.root = Path(root or tempfile.mkdtemp(prefix="tarvik-nextcloud-")).resolve()
        self.files = self.root / "files"
        self.uploads = self.root / "uploads"
        self.meta = self.root / "meta"  # checksums of stored files
        for folder in (self.files, self.uploads, self.meta):
            folder.mkdir(parents=True, exist_ok=True)
        self.user = user
        self.password = password
        self.rules: list = []
        self.quota: Optional[int] = None
        self.length_text: Optional[str] = None
        self.requests: list = []
        self.put_bytes = 0
        self.lock = threading.Lock()
        self.released = threading.Event()
        self.pending: dict = {}  # destination path -> (upload folder, propfinds left)
        # upload folder -> (next chunk number, SHA-1 of the chunks before it):
        # chunks that arrive in order are hashed on the way in, so that the
        # checksum of a large assembly costs no second pass.
        self.running: dict = {}
        self.capabilities = True
        self.max_parallel: Optional[object] = None
        self.connection_rate = 0  # bytes a second per connection; 0: no cap
        self.gather = 0
        self.gathered = threading.Event()
        self.chunks_in_flight = 0
        self.max_chunks_in_flight = 0
        self.chunk_spans: list = []  # (began, ended, bytes) of each chunk body
        self.stored_order: list = []  # chunk numbers as they were stored
        self.stored = threading.Condition(self.lock)
        super().__init__(_Handler, timeout, tls)

    # --- for the tests ------------------------------------------------------

    @property
    def files_url(self) -> str:
        return f"{self.url}/remote.php/dav/files/{self.user}"

    def upload_folders(self) -> list:
        base = self.uploads / self.user
        return sorted(p.name for p in base.iterdir()) if base.exists() else []

    def seen(self, method=None) -> list:
        with self.lock:
            return [s for s in self.requests if method is None or s.method == method]

    def release(self) -> None:
        self.released.set()

    def chunk_begins(self) -> None:
        with self.lock:
            self.chunks_in_flight += 1
            self.max_chunks_in_flight = max(self.max_chunks_in_flight, self.chunks_in_flight)
            if self.gather and self.chunks_in_flight >= self.gather:
                self.gathered.set()
        if self.gather:
            self.gathered.wait(timeout=30)

    def chunk_ends(self, began: float, got: int) -> None:
        with self.lock:
            self.chunks_in_flight -= 1
            self.chunk_spans.append((began, time.monotonic(), got))

    def stop(self) -> None:
        self.released.set()
        super().stop()
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    # --- rules --------------------------------------------------------------

    def take_rule(self, method: str, path: str) -> Optional[Rule]:
        with self.lock:
            for rule in self.rules:
                if rule.matches(method, path):
                    rule.used += 1
                    return rule
        return None


class _Handler(LoopbackHandler):
    @property
    def server_owner(self) -> NextcloudStandin:
        return self.server.owner

    # --- plumbing -------------------------------------------------------------

    def handle_expect_100(self):
        # A client that waits for "100 Continue" learns of a refusal before
        # it sends the body.
        if not self._authorized():
            self._begin()
            self.close_connection = True  # the body never comes
            self._answer(401, b"Unauthorized")
            return False
        owner = self.server_owner
        decoded = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        with owner.lock:
            early = next((r for r in owner.rules if r.before_body and r.status
                          and r.matches(self.command, decoded)), None)
            if early:
                early.used += 1
        if early:
            self._begin()
            self.close_connection = True
            self._answer(early.status, f"fault {early.status}\n".encode())
            return False
        return super().handle_expect_100()

    def _begin(self):
        self._body_read = 0
        owner = self.server_owner
        self.decoded = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        self._seen = Seen(self.command, self.decoded, dict(self.headers), self.client_address[1])
        with owner.lock:
            owner.requests.append(self._seen)

    def _authorized(self) -> bool:
        owner = self.server_owner
        expected = base64.b64encode(f"{owner.user}:{owner.password}".encode()).decode()
        return self.headers.get("Authorization", "") == f"Basic {expected}"

    def _any(self):
        self._begin()
        owner = self.server_owner
        if not self._authorized():
            return self._answer(401, b"Unauthorized")
        rule = owner.take_rule(self.command, self.decoded)
        self._lose_answer = bool(rule and rule.lose_answer)
        if rule and rule.call:
            rule.call(self.decoded)
        if rule and rule.delay:
            time.sleep(rule.delay)
        if rule and rule.after:
            with owner.stored:
                owner.stored.wait_for(lambda: len(owner.stored_order) >= rule.after, 30)
        if rule and rule.lose_folder:
            self._lose_upload_folder()
        if rule and rule.cut is not None:
            self._read_body(limit=rule.cut)
            return self.drop()
        if rule and rule.hold:
            self._read_body(sink=None)
            owner.released.wait(timeout=120)
            return self.drop()
        if rule and rule.status and rule.appear_after is None and not rule.size_change:
            if not rule.before_body:
                self._read_body()
            headers = [("Retry-After", rule.retry_after)] if rule.retry_after else []
            return self._answer(rule.status, f"fault {rule.status}\n".encode(), headers)
        self._route(rule)

    do_GET = do_HEAD = do_PUT = do_MKCOL = do_PROPFIND = do_MOVE = do_DELETE = _any

    def _lose_upload_folder(self):
        owner = self.server_owner
        uploads = f"/remote.php/dav/uploads/{owner.user}/"
        if self.decoded.startswith(uploads):
            name = self.decoded[len(uploads):].split("/")[0]
            if name not in ("", ".", ".."):
                shutil.rmtree(owner.uploads / owner.user / name, ignore_errors=True)

    def _read_body(self, sink=None, limit: int = -1, count=False, sha=None) -> int:
        """Reads the body (at most |limit| bytes) into |sink| (and |sha|);
        returns bytes read."""
        left = self.body_length() - self._body_read
        if limit >= 0:
            left = min(left, limit)
        got = 0
        rate = self.server_owner.connection_rate
        start = time.monotonic()
        while left > 0:
            if rate:
                ahead = start + got / rate - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
            piece = self.rfile.read(min(BUFFER, rate // 10 or BUFFER, left))
            if not piece:
                break
            if sink is not None:
                sink.write(piece)
            if sha is not None:
                sha.update(piece)
            got += len(piece)
            left -= len(piece)
            self._body_read += len(piece)
            if count:
                with self.server_owner.lock:
                    self.server_owner.put_bytes += len(piece)
        return got

    def _answer(self, status: int, body: bytes = b"", headers=(), content_type=None):
        if self._body_read < self.body_length() and not self.close_connection:
            try:
                self._read_body()
            except OSError:
                self.close_connection = True
        if self._seen is not None:
            self._seen.status = status
        if getattr(self, "_lose_answer", False):
            return self.drop()
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    # --- routes ---------------------------------------------------------------

    def _route(self, rule):
        owner = self.server_owner
        files = f"/remote.php/dav/files/{owner.user}"
        uploads = f"/remote.php/dav/uploads/{owner.user}"
        path = self.decoded
        for base in (files, "/remote.php/webdav"):
            if path == base or path.startswith(base + "/"):
                return self._files(self._local(owner.files, path[len(base):]), path, rule)
        if path == uploads or path.startswith(uploads + "/"):
            rest = path[len(uploads):].strip("/")
            return self._uploads(rest.split("/") if rest else [], rule)
        if path == "/ocs/v1.php/cloud/capabilities" and self.command == "GET":
            return self._capabilities()
        self._answer(404, b"Not Found")

    def _capabilities(self):
        owner = self.server_owner
        if not owner.capabilities:
            return self._answer(404, b"Not Found")
        if self.headers.get("OCS-APIRequest", "").lower() != "true":
            return self._answer(401, b'{"message":"CSRF check failed"}')
        chunked = {"max_size": 100 << 20}
        if owner.max_parallel is not None:
            chunked["max_parallel_count"] = owner.max_parallel
        answer = {"ocs": {"meta": {"status": "ok", "statuscode": 100, "message": "OK"},
                          "data": {"version": {"major": 30, "string": "30.0.0"},
                                   "capabilities": {"files": {"chunked_upload": chunked,
                                                              "bigfilechunking": True}}}}}
        self._answer(200, json.dumps(answer).encode(), content_type="application/json")

    @staticmethod
    def _local(base: Path, rest: str) -> Optional[Path]:
        parts = [p for p in rest.split("/") if p]
        if any(p in (".", "..") for p in parts):
            return None
        return base.joinpath(*parts) if parts else base

    def _destination(self) -> Optional[Path]:
        owner = self.server_owner
        value = self.headers.get("Destination", "")
        path = urllib.parse.unquote(urllib.parse.urlsplit(value).path)
        base = f"/remote.php/dav/files/{owner.user}/"
        if not path.startswith(base):
            return None
        return self._local(owner.files, path[len(base):])

    # --- the file tree ----------------------------------------------------

    def _files(self, local: Optional[Path], path: str, rule):
        owner = self.server_owner
        if local is None:
            return self._answer(400, b"Bad path")
        method = self.command
        if method == "MKCOL":
            if local.exists():
                return self._answer(405, b"Method Not Allowed")
            if not local.parent.is_dir():
                return self._answer(409, b"Conflict")
            local.mkdir()
            return self._answer(201)
        if method == "PUT":
            if not local.parent.is_dir():
                return self._answer(409, b"Conflict")
            existed = local.exists()
            tmp = local.with_name(f".{local.name}.part")
            sha = hashlib.sha1()
            with open(tmp, "wb") as f:
                got = self._read_body(sink=f, count=True, sha=sha)
            if got < self.body_length():
                tmp.unlink(missing_ok=True)
                return self.drop()
            checksum = self.headers.get("OC-Checksum")
            if (checksum and checksum.upper().startswith("SHA1:")
                    and checksum[5:].lower() != sha.hexdigest()):
                tmp.unlink(missing_ok=True)
                return self._answer(400, b"Checksum does not match")
            mtime = self.headers.get("X-OC-Mtime")
            if mtime:
                os.utime(tmp, (int(mtime), int(mtime)))
            os.replace(tmp, local)
            meta = self._meta(local)
            if checksum:
                meta.write_text(checksum)
            else:
                meta.unlink(missing_ok=True)
            headers = [("X-OC-MTime", "accepted")] if mtime else []
            return self._answer(204 if existed else 201, headers=headers)
        if method in ("GET", "HEAD"):
            if not local.is_file():
                return self._answer(404, b"Not Found")
            size = local.stat().st_size
            if self._seen is not None:
                self._seen.status = 200
            self.send_response_only(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if method == "GET":
                with open(local, "rb") as f:
                    shutil.copyfileobj(f, self.wfile, BUFFER)
            return
        if method == "DELETE":
            if not local.exists():
                return self._answer(404, b"Not Found")
            shutil.rmtree(local) if local.is_dir() else local.unlink()
            return self._answer(204)
        if method == "PROPFIND":
            self._count_propfind(local)
            if not local.exists():
                return self._answer(404, b"Not Found")
            return self._propfind(local, path)
        self._answer(405, b"Method Not Allowed")

    def _meta(self, local: Path) -> Path:
        owner = self.server_owner
        key = hashlib.sha1(str(local).encode()).hexdigest()
        return owner.meta / key

    def _count_propfind(self, local: Path):
        """A pending assembly (MOVE answered 504) lands after enough PROPFINDs."""
        owner = self.server_owner
        with owner.lock:
            pending = owner.pending.get(local)
            if pending is None:
                return
            folder, left, checksum, mtime = pending
            left -= 1
            if left > 0:
                owner.pending[local] = (folder, left, checksum, mtime)
                return
            del owner.pending[local]
        self._assemble(folder, local, checksum=checksum, mtime=mtime, size_change=0)

    # --- upload folders ---------------------------------------------------

    def _uploads(self, parts: list, rule):
        owner = self.server_owner
        base = owner.uploads / owner.user
        method = self.command
        if not parts:
            if method == "PROPFIND":
                base.mkdir(parents=True, exist_ok=True)
                return self._propfind(base, self.decoded)
            return self._answer(405, b"Method Not Allowed")
        if parts[0] in (".", "..") or len(parts) > 2:
            return self._answer(400, b"Bad path")
        folder = base / parts[0]
        destination = self._destination()
        if len(parts) == 1:
            if method == "MKCOL":
                if destination is None:
                    return self._answer(400, b"Destination header missing or wrong")
                if folder.exists():
                    return self._answer(405, b"Method Not Allowed")
                folder.mkdir(parents=True)
                (folder / ".destination").write_text(str(destination))
                return self._answer(201)
            if method == "PROPFIND":
                if not folder.is_dir():
                    return self._answer(404, b"Not Found")
                return self._propfind(folder, self.decoded)
            if method == "DELETE":
                if not folder.is_dir():
                    return self._answer(404, b"Not Found")
                shutil.rmtree(folder)
                return self._answer(204)
            return self._answer(405, b"Method Not Allowed")
        name = parts[1]
        if not folder.is_dir():
            return self._answer(404, b"Upload folder not found")
        if destination is None or str(destination) != (folder / ".destination").read_text():
            return self._answer(400, b"Destination does not match the upload folder")
        try:
            total = int(self.headers.get("OC-Total-Length", ""))
        except ValueError:
            return self._answer(400, b"OC-Total-Length missing")
        if method == "PUT":
            if not re.fullmatch(r"\d+", name) or not 1 <= int(name) <= 10000:
                return self._answer(400, b"Chunk names are numbers from 1 to 10000")
            n = int(name)
            with owner.lock:
                state = owner.running.pop(folder, None)
            if n == 1:
                state = (1, hashlib.sha1())
            in_order = state is not None and state[0] == n and not (folder / name).exists()
            sha = state[1] if in_order else None
            tmp = folder / f".{name}.part"
            owner.chunk_begins()
            began = time.monotonic()
            got = 0
            try:
                with open(tmp, "wb") as f:
                    got = self._read_body(sink=f, count=True, sha=sha)
            finally:
                owner.chunk_ends(began, got)
            if got < self.body_length():
                tmp.unlink(missing_ok=True)
                return self.drop()
            os.replace(tmp, folder / name)
            with owner.stored:
                owner.stored_order.append(n)
                owner.stored.notify_all()
            if in_order:
                with owner.lock:
                    owner.running[folder] = (n + 1, sha)
            return self._answer(201)
        if method == "MOVE" and name == ".file":
            return self._move(folder, destination, total, rule)
        self._answer(405, b"Method Not Allowed")

    def _chunks(self, folder: Path) -> list:
        return sorted((p for p in folder.iterdir() if not p.name.startswith(".")),
                      key=lambda p: p.name)

    def _move(self, folder: Path, destination: Path, total: int, rule):
        owner = self.server_owner
        chunks = self._chunks(folder)
        sizes = [c.stat().st_size for c in chunks]
        if any(s < MIN_CHUNK for s in sizes[:-1]):
            return self._answer(400, b"Chunks but the last must be at least 5 MiB")
        if sum(sizes) != total:
            return self._answer(400, f"Chunks sum up to {sum(sizes)}, not {total}".encode())
        if not destination.parent.is_dir():
            return self._answer(409, b"Conflict")
        checksum = self.headers.get("OC-Checksum")
        mtime = self.headers.get("X-OC-Mtime")
        if rule and rule.appear_after is not None:
            with owner.lock:
                owner.pending[destination] = (folder, rule.appear_after, checksum, mtime)
            return self._answer(504, b"Gateway Timeout")
        existed = destination.exists()
        if not self._assemble(folder, destination, checksum, mtime,
                              rule.size_change if rule else 0):
            return self._answer(400, b"Checksum does not match")
        if rule and rule.status:
            return self._answer(rule.status, f"fault {rule.status}\n".encode())
        self._answer(204 if existed else 201)

    def _assemble(self, folder: Path, destination: Path, checksum, mtime,
                  size_change) -> bool:
        """Joins the chunks in name order into |destination|, checking an
        OC-Checksum "SHA1:<hex>" on the way; False (nothing stored) when it
        does not match."""
        owner = self.server_owner
        chunks = self._chunks(folder)
        with owner.lock:
            running = owner.running.pop(folder, None)
        hashed = running is not None and running[0] == len(chunks) + 1 and \
            all(c.name == f"{i:05d}" for i, c in enumerate(chunks, 1))
        sha = None
        if checksum and checksum.upper().startswith("SHA1:"):
            sha = running[1] if hashed else hashlib.sha1()
        tmp = destination.with_name(f".{destination.name}.assembling")
        with open(tmp, "wb") as out:
            for chunk in chunks:
                with open(chunk, "rb") as f:
                    if sha is None or hashed:
                        self._copy(f, out, chunk.stat().st_size)
                        continue
                    while piece := f.read(BUFFER):
                        sha.update(piece)
                        out.write(piece)
            if size_change > 0:
                out.write(b"\0" * size_change)
            elif size_change < 0:
                out.truncate(out.tell() + size_change)
        if sha and sha.hexdigest() != checksum[5:].lower():
            tmp.unlink()
            return False
        if mtime:
            os.utime(tmp, (int(mtime), int(mtime)))
        os.replace(tmp, destination)
        meta = self._meta(destination)
        if checksum:
            meta.write_text(checksum)
        else:
            meta.unlink(missing_ok=True)
        shutil.rmtree(folder, ignore_errors=True)
        return True

    @staticmethod
    def _copy(src, dst, size: int) -> None:
        """Copies |size| bytes from |src| to the end of |dst| in the kernel
        where it can."""
        try:
            dst.flush()
            while size > 0:
                done = os.copy_file_range(src.fileno(), dst.fileno(), size)
                if done == 0:
                    break
                size -= done
            dst.seek(0, os.SEEK_END)
        except (AttributeError, OSError):
            shutil.copyfileobj(src, dst, BUFFER)

    # --- PROPFIND ---------------------------------------------------------

    def _propfind(self, local: Path, path: str):
        owner = self.server_owner
        depth = self.headers.get("Depth", "infinity")
        entries = [(local, path)]
        if depth == "1" and local.is_dir():
            for child in sorted(local.iterdir()):
                if child.name.startswith("."):
                    continue
                entries.append((child, path.rstrip("/") + "/" + child.name))
        body = ['<?xml version="1.0"?>\n<d:multistatus xmlns:d="DAV:" '
                'xmlns:s="http://sabredav.org/ns" xmlns:oc="http://owncloud.org/ns" '
                'xmlns:nc="http://nextcloud.org/ns">']
        for item, href in entries:
            st = item.stat()
            props = [f"<d:getlastmodified>{http_date(st.st_mtime)}</d:getlastmodified>"]
            if item.is_dir():
                props.append("<d:resourcetype><d:collection/></d:resourcetype>")
                if owner.quota is not None:
                    props.append(f"<d:quota-available-bytes>{owner.quota}"
                                 "</d:quota-available-bytes>")
                href = href.rstrip("/") + "/"
            else:
                props.append("<d:resourcetype/>")
                length = st.st_size if owner.length_text is None else owner.length_text
                props.append(f"<d:getcontentlength>{escape(str(length))}</d:getcontentlength>")
                meta = self._meta(item)
                if meta.exists():
                    props.append("<oc:checksums><oc:checksum>"
                                 f"{escape(meta.read_text())}</oc:checksum></oc:checksums>")
            body.append(f"<d:response><d:href>{escape(urllib.parse.quote(href))}</d:href>"
                        f"<d:propstat><d:prop>{''.join(props)}</d:prop>"
                        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
        body.append("</d:multistatus>\n")
        self._answer(207, "".join(body).encode(), content_type="application/xml; charset=utf-8")


def parse_rate(text: str) -> int:
    """'20M' -> 20971520; '' -> 0."""
    if not text:
        return 0
    shift = {"K": 10, "M": 20, "G": 30}.get(text[-1].upper(), 0)
    return int(text[:-1] if shift else text) << shift


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", required=True, help="folder that holds the server's data")
    parser.add_argument("--user", default="alice")
    parser.add_argument("--password", default=os.environ.get("NEXTCLOUD_PASSWORD", "secret"))
    parser.add_argument("--timeout", type=float, default=3600)
    parser.add_argument("--fail", action="append", default=[],
                        help="a fault rule: 'METHOD PATH-REGEX name=value ...'")
    parser.add_argument("--connection-rate", default="",
                        help="bytes a second each connection's bodies are read at, "
                             "with an optional K, M or G: 20M")
    parser.add_argument("--max-parallel", type=int, default=None,
                        help="max_parallel_count in the capabilities answer")
    args = parser.parse_args()
    server = NextcloudStandin(args.dir, args.user, args.password, timeout=args.timeout)
    server.rules = [Rule.parse(text) for text in args.fail]
    server.connection_rate = parse_rate(args.connection_rate)
    server.max_parallel = args.max_parallel
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    with server:
        print(f"listening on {server.url}", flush=True)
        deadline = time.monotonic() + args.timeout
        while not stop.is_set() and time.monotonic() < deadline:
            stop.wait(0.2)
        print(f"body bytes received by PUT: {server.put_bytes}", flush=True)
        print(f"most chunk bodies in flight at once: {server.max_chunks_in_flight}",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
