#!/usr/bin/env python3
"""A stand-in for a Nextcloud server, for tests, the demo and the benchmarks:
its WebDAV side (sabre/dav inside Nextcloud's dav app), the OCS questions a
client asks, and /status.php, answering as the server's own code does.

The account. |user| is the login a client signs in with, |user_id| the
account's ID (the same unless set: an LDAP or Active Directory account, or a
login by e-mail address, has an ID of its own). The DAV homes are keyed by
the ID: remote.php/dav/files/<id>/ and remote.php/dav/uploads/<id>/; any
other name there has no principal (PROPFIND, GET, MOVE: 404; MKCOL and PUT
below it: 409). PROPFIND of remote.php/dav/ names the ID in
<d:current-user-principal> (/remote.php/dav/principals/users/<id>/), and
GET ocs/v1.php/cloud/user gives it as ocs.data.id. remote.php/webdav/ is the
signed-in user's own tree whatever the login.

Signing in. Basic authentication with the login or the ID and |password|,
or one of |app_passwords|. With |token_auth_enforced| (the server's setting,
or two-factor authentication on the account) the account password is
refused with 401: only an app password works. Every failed login is counted
for the client's address (Nextcloud's brute-force protection): each sign-in
from that address first waits 0.1 s x 2^n for the n failures of the last
12 hours (at most 25 s, times |throttle_scale| so that tests stay fast); the
first failure waits once more after it; past 10 failures within 30 minutes
every sign-in from the address, right passwords too, gets 429 (no
Retry-After). A successful client sign-in resets nothing.

Maintenance (|maintenance|, or maintenance_for() for some seconds or
requests): WebDAV answers 503 with "System in maintenance mode." in sabre's
error body and no Retry-After, before any sign-in; OCS answers 503 with
X-Nextcloud-Maintenance-Mode: 1; /status.php says "maintenance":true.

Files (remote.php/dav/files/<id>/... and remote.php/webdav/...): MKCOL (405
when it exists, 409 without its parent, 507 with less than 4096 bytes free),
PUT (409 without the parent folder; 507 when the length it declares exceeds
the free space; an X-OC-Mtime is kept and answered "X-OC-MTime: accepted";
an OC-Checksum is stored as sent, never compared with the data, and a PUT
without one clears the stored one), GET and HEAD (a strong quoted ETag,
Last-Modified, OC-Checksum when one is stored, no Accept-Ranges; one Range
honoured, 416 past the end; If-Range as sabre compares it: a date, when it
parses as one, against Last-Modified as a time, else the exact ETag),
DELETE, PROPFIND (Depth 0 or 1, infinity and none taken as 1;
quota-available-bytes for every folder: free bytes, or -3 unlimited, -2
unknown, -1 not computed; getcontentlength for files only; oc:checksums
where one is stored; props asked for and not there in a 404 propstat).
|quota| is the account's quota in bytes (None: unlimited), or a negative
value reported as it is. lock_file() makes a file answer 423 for a while.

Chunked upload (remote.php/dav/uploads/<id>/<folder>): MKCOL makes the
folder (405 when it exists; a Destination is recorded, not demanded). A
chunk PUT into a folder that does not exist answers 409; each chunk PUT
with OC-Total-Length and Destination is checked against the free space at
the destination (507). PROPFIND of a folder lists ".file", whose size is
the sum of the chunks, then the chunks. MOVE of <folder>/.file to the
Destination checks the free space again (507) and, when OC-Total-Length is
sent, that the chunks add up to it (400 "Chunks on server do not sum up to
X but to Y bytes"), joins the chunks in natural order of their names, keeps
the OC-Checksum as sent and the X-OC-Mtime, removes the folder and answers
201 (new) or 204 (replaced) with Content-Length: 0, OC-FileId, OC-ETag,
ETag and "X-OC-MTime: accepted". MOVE or PROPFIND of a missing folder:
404 (lose_upload_folder() plays the daily job that removes folders older
than a day).

|object_storage| is the server on object storage with a distributed cache
(ChunkingV2Plugin): a MKCOL with Destination keeps a record of the upload
(for 24 hours; forget_record() plays its loss) and makes a ".target"
(unless the destination exists); chunk
names must be numbers from 1 to 10000 and are kept as parts 1, 2, ... (no
leading zeros); a chunk PUT into a folder whose record is gone answers 412
"Missing metadata for chunked upload..."; the free-space check counts what
the upload holds so far; a listing holds ".file", ".target" and the parts;
the MOVE joins the parts in their order without comparing any length and
ignores OC-Checksum, so a replaced file keeps its old checksum.

Every answer carries an X-Request-Id; an error is sabre's XML
(<d:error><s:exception>...</s:exception><s:message>...</s:message>).

OCS (ocs/v1.php/cloud/capabilities, ocs/v1.php/cloud/user): they need
"OCS-APIRequest: true" (412 "CSRF check failed" without it), answer XML
unless format=json (or Accept: application/json); the capabilities hold
files.chunked_upload.max_size (|max_chunk_size|, 100 MiB) and
max_parallel_count (|max_parallel|, 5) as from Nextcloud 31, neither for a
|version| below 31; |capabilities| False answers 404. Capabilities are
public: a wrong password there still counts as a failed login.

A link that a worker-bound server or a shaped line makes: |connection_rate|
caps the bytes a second that each connection's request bodies are read at.

Faults, one rule per request that matches (see Rule), for what the server
itself does not do: a proxy's status, a connection cut, a lost answer, a
folder or record lost, a pause, a MOVE answered 504 while the file is
joined only after a few PROPFINDs of it, a size that changes in the join.

With tls=(certificate file, key file) it serves HTTPS instead of HTTP.

Counts for tests and figures: every request (Seen: method, path, target,
headers, status, the client's port, the body bytes of a GET sent back, a
PROPFIND's body, the X-Request-Id it got), counts() by method and path,
failed_logins, the body bytes received by PUT (put_bytes) and sent by GET
(get_bytes), and the most chunk bodies coming in at once
(max_chunks_in_flight). With |gather| set, a chunk's body is not read until
that many chunk bodies have begun at once (or 30 s have passed), so that a
client that sends chunks side by side shows it whatever the timing.

    with NextcloudStandin(user="alice", password="secret") as nc:
        nc.rules.append(Rule("PUT", r"/00002$", status=503, times=1))
        ... nc.url ... nc.files / "KTUL" ... nc.put_bytes ...

As a script (for the demo and the benchmarks) it serves until stopped:

    python3 tests/support/nextcloud_standin.py --dir /tmp/nc --user u --password p

printing "listening on http://127.0.0.1:PORT"; with --fail "PUT /00003$ cut=1048576 times=1"
it applies a rule; --connection-rate 20M caps each connection, --max-parallel 2
is advertised in the capabilities, --user-id names an ID other than the
login and --object-storage joins chunks as on object storage.
"""
import argparse
import base64
import collections
import email.utils
import hashlib
import json
import os
import re
import secrets
import shutil
import signal
import string
import sys
import tempfile
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional
from xml.etree import ElementTree
from xml.sax.saxutils import escape

from loopback_http import LoopbackHandler, LoopbackHttp

MIB = 1 << 20
BUFFER = 1 << 20
DAV = "/remote.php/dav"
WEBDAV = "/remote.php/webdav"
UNLIMITED, UNKNOWN, NOT_COMPUTED = -3, -2, -1
MAINTENANCE_TEXT = "System in maintenance mode."
MISSING_METADATA = ("Missing metadata for chunked upload. The distributed cache does not "
                    "hold the information of previous requests.")
INTERNAL = ".standin-"  # the stand-in's own files in an upload folder


@dataclass
class Rule:
    """A fault for requests with |method| whose path matches |path| (a
    regular expression searched in the decoded path), |times| times (None:
    always).

    status: answer this status instead, as a proxy in front would (the body
            is read first, unless |before_body| is set, when the answer
            goes out at once);
    cut: read this many bytes of the body, then drop the connection;
    cut_answer: send this many bytes of the answer's body, then drop the
            connection (a download cut halfway);
    delay: wait this many seconds before handling;
    retry_after: send this Retry-After with |status|;
    appear_after: MOVE only: answer 504 and join the file only once its
            destination was asked for with PROPFIND this many times;
    size_change: MOVE only: store the joined file this many bytes longer
            (or shorter) than it is, as a faulty storage would;
    hold: read the body, then wait until the test calls release(), then
            drop the connection without storing anything;
    after: wait until this many chunks are stored (30 s at most) before
            handling: a chunk that finishes after later ones;
    lose_folder: remove the upload folder the request names before it is
            handled, as the daily clean-up would;
    lose_record: on object storage, forget the record of the upload folder
            the request names (the distributed cache lost it);
    lose_answer: handle the request, then drop the connection instead of
            answering (a MOVE that joined the file, its answer lost);
    call: a function called with the request's path before it is handled,
            for a test that changes something meanwhile.
    """
    method: str
    path: str
    status: Optional[int] = None
    times: Optional[int] = 1
    cut: Optional[int] = None
    cut_answer: Optional[int] = None
    delay: float = 0.0
    retry_after: Optional[str] = None
    before_body: bool = False
    appear_after: Optional[int] = None
    size_change: int = 0
    hold: bool = False
    after: int = 0
    lose_folder: bool = False
    lose_record: bool = False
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
            if name in ("status", "cut", "cut_answer", "times", "appear_after", "size_change",
                        "after"):
                setattr(rule, name, int(value))
            elif name == "delay":
                rule.delay = float(value)
            elif name in ("before_body", "hold", "lose_folder", "lose_record", "lose_answer"):
                setattr(rule, name, value.lower() in ("1", "true", "yes"))
            elif name == "retry_after":
                rule.retry_after = value
            else:
                raise ValueError(f"unknown rule setting {name}")
        return rule


class Seen:
    """One request as it came, and what it got."""

    def __init__(self, method, path, headers, port=None, target=None):
        self.method = method
        self.path = path  # decoded, without the query
        self.target = target or path  # as sent
        self.headers = headers
        self.port = port
        self.status = None
        self.sent = 0  # body bytes of the answer (a GET's file bytes)
        self.body = b""  # a PROPFIND's request body
        self.request_id = None


def http_date(seconds: float) -> str:
    return email.utils.formatdate(seconds, usegmt=True)


def encode_path(path: str) -> str:
    """A path as sabre writes it into a href: every byte but letters,
    digits and _-.~()/:@ as %xx in lower case."""
    keep = set(string.ascii_letters + string.digits + "_-.~()/:@")
    return "".join(c if c in keep else "".join(f"%{b:02x}" for b in c.encode())
                   for c in path)


def natural_key(name: str) -> list:
    """Sorts "2" before "10", as PHP's strnatcmp does."""
    return [(0, int(part), "") if part.isdigit() else (1, 0, part)
            for part in re.split(r"(\d+)", name) if part]


def sabre_error(exception: str, message: str, extra: str = "") -> bytes:
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<d:error xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns">\n'
            f"  <s:exception>{escape(exception)}</s:exception>\n"
            f"  <s:message>{escape(message)}</s:message>\n"
            f"{extra}</d:error>\n").encode()


SABRE = "Sabre\\DAV\\Exception\\"
NC_SABRE = "OCA\\DAV\\Connector\\Sabre\\Exception\\"
EXCEPTIONS = {400: SABRE + "BadRequest", 401: SABRE + "NotAuthenticated",
              404: SABRE + "NotFound", 405: SABRE + "MethodNotAllowed",
              409: SABRE + "Conflict", 412: SABRE + "PreconditionFailed",
              416: SABRE + "RequestedRangeNotSatisfiable", 423: NC_SABRE + "FileLocked",
              429: NC_SABRE + "TooManyRequests", 500: "Sabre\\DAV\\Exception",
              501: SABRE + "NotImplemented", 503: SABRE + "ServiceUnavailable",
              507: SABRE + "InsufficientStorage"}


class Throttle:
    """Nextcloud's brute-force protection for sign-ins: the failed logins of
    each address, the delay they cost the next sign-in, and the lockout."""

    MAX_ATTEMPTS = 10
    MAX_DELAY = 25.0

    def __init__(self, clock: Callable[[], float]):
        self.clock = clock
        self.failures: list = []  # (time, address, login)
        self.lock = threading.Lock()

    def count(self, address: str, hours: float) -> int:
        since = self.clock() - 3600 * hours
        with self.lock:
            return sum(1 for t, a, _ in self.failures if a == address and t > since)

    def locked_out(self, address: str) -> bool:
        return (self.count(address, 12) > self.MAX_ATTEMPTS
                and self.count(address, 0.5) > self.MAX_ATTEMPTS)

    def delay(self, address: str) -> float:
        """Seconds the next sign-in from |address| waits."""
        n = self.count(address, 12)
        if n == 0:
            return 0.0
        if n > self.MAX_ATTEMPTS:
            return self.MAX_DELAY
        return min(0.1 * 2 ** n, self.MAX_DELAY)

    def register(self, address: str, login: str) -> None:
        with self.lock:
            self.failures.append((self.clock(), address, login))


class NextcloudStandin(LoopbackHttp):
    def __init__(self, root=None, user: str = "alice", password: str = "secret",
                 timeout: float = 600.0, tls: Optional[tuple] = None,
                 user_id: Optional[str] = None, object_storage: bool = False,
                 throttle_scale: float = 1.0):
        self._own_root = root is None
        self.root = Path(root or tempfile.mkdtemp(prefix="tarvik-nextcloud-")).resolve()
        self.files = self.root / "files"
        self.uploads = self.root / "uploads"
        self.meta = self.root / "meta"  # checksums of stored files
        for folder in (self.files, self.uploads, self.meta):
            folder.mkdir(parents=True, exist_ok=True)
        # The account and how it signs in.
        self.user = user
        self.user_id = user_id or user
        self.password = password
        self.app_passwords: list = []
        self.token_auth_enforced = False
        self.throttle_scale = throttle_scale
        self.throttle = Throttle(time.time)
        # The server.
        self.object_storage = object_storage
        self.quota: Optional[int] = None
        self.version = 31
        self.capabilities = True
        self.max_parallel: Optional[object] = 5
        self.max_chunk_size: Optional[int] = 100 * MIB
        self.maintenance = False
        self._maintenance_until: Optional[float] = None
        self._maintenance_requests: Optional[int] = None
        self.locks: dict = {}  # path pattern -> [until, requests left]
        self.records: dict = {}  # object storage: upload folder -> its record
        # Faults.
        self.rules: list = []
        self.length_text: Optional[str] = None
        self.connection_rate = 0  # bytes a second per connection; 0: no cap
        self.gather = 0
        # Counts.
        self.requests: list = []
        self.put_bytes = 0
        self.get_bytes = 0
        self.lock = threading.Lock()
        self.released = threading.Event()
        self.pending: dict = {}  # destination -> (folder, PROPFINDs left, MOVE headers)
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
        return f"{self.url}{DAV}/files/{self.user_id}"

    def upload_folders(self) -> list:
        base = self.uploads / self.user_id
        return sorted(p.name for p in base.iterdir()) if base.exists() else []

    def seen(self, method=None) -> list:
        with self.lock:
            return [s for s in self.requests if method is None or s.method == method]

    def counts(self) -> collections.Counter:
        """Requests by (method, path)."""
        return collections.Counter((s.method, s.path) for s in self.seen())

    @property
    def failed_logins(self) -> int:
        return len(self.throttle.failures)

    def fail_logins(self, n: int, address: str = "127.0.0.1", login: str = "intruder") -> None:
        """Records |n| failed logins from |address| now, as if someone had tried."""
        for _ in range(n):
            self.throttle.register(address, login)

    def maintenance_for(self, seconds: Optional[float] = None,
                        requests: Optional[int] = None) -> None:
        """Maintenance mode from now on, ending after |seconds| or once
        |requests| requests got its answer (never, with neither)."""
        with self.lock:
            self.maintenance = True
            self._maintenance_until = None if seconds is None else time.monotonic() + seconds
            self._maintenance_requests = requests

    def lock_file(self, pattern: str, seconds: float = 3600,
                  requests: Optional[int] = None) -> None:
        """Files whose path in the tree matches |pattern| are locked (423)
        for |seconds| (filelocking.ttl) or for |requests| requests."""
        self.locks[pattern] = [time.monotonic() + seconds, requests]

    def lose_upload_folder(self, name: str) -> None:
        shutil.rmtree(self.uploads / self.user_id / name, ignore_errors=True)

    def forget_record(self, name: str) -> None:
        with self.lock:
            self.records.pop(name, None)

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

    # --- the server's state -------------------------------------------------

    def take_rule(self, method: str, path: str) -> Optional[Rule]:
        with self.lock:
            for rule in self.rules:
                if rule.matches(method, path):
                    rule.used += 1
                    return rule
        return None

    def in_maintenance(self, answered: bool = True) -> bool:
        """Whether the server is in maintenance mode; |answered|: a request
        gets the maintenance answer, and counts."""
        with self.lock:
            until = self._maintenance_until
            if until is not None and time.monotonic() >= until:
                self.maintenance = False
                self._maintenance_until = None
            if not self.maintenance or not answered:
                return self.maintenance
            if self._maintenance_requests is not None:
                self._maintenance_requests -= 1
                if self._maintenance_requests <= 0:
                    self.maintenance = False
                    self._maintenance_requests = None
            return True

    def locked(self, relative: str) -> bool:
        for pattern, state in list(self.locks.items()):
            until, left = state
            if time.monotonic() >= until or left == 0:
                self.locks.pop(pattern, None)
                continue
            if re.search(pattern, relative):
                if left is not None:
                    state[1] = left - 1
                return True
        return False

    def free_space(self) -> int:
        """Bytes the account may still store, or a negative special value."""
        if self.quota is None:
            return UNLIMITED
        if self.quota < 0:
            return self.quota
        used = sum(p.stat().st_size for p in self.files.rglob("*") if p.is_file())
        return max(self.quota - used, 0)

    def sign_in(self, address: str, authorization: str) -> str:
        """'ok', 'wrong', 'forbidden' (the account password where only app
        passwords count) or 'locked', after the delay the address earned."""
        if self.throttle.locked_out(address):
            return "locked"
        waited = self.throttle.delay(address)
        time.sleep(waited * self.throttle_scale)
        login, password = _basic_credentials(authorization)
        if login in (self.user, self.user_id) and password in self.app_passwords:
            return "ok"
        if login in (self.user, self.user_id) and password == self.password:
            if not self.token_auth_enforced:
                return "ok"
            outcome = "forbidden"
        else:
            outcome = "wrong"
        self.throttle.register(address, login)
        if waited == 0:
            time.sleep(self.throttle.delay(address) * self.throttle_scale)
        return outcome


def _basic_credentials(authorization: str) -> tuple:
    if not authorization.startswith("Basic "):
        return "", ""
    try:
        text = base64.b64decode(authorization[6:], validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return "", ""
    login, _, password = text.partition(":")
    return login, password


def _checksum_of(meta: Path) -> Optional[str]:
    return meta.read_text() if meta.exists() else None


class _Handler(LoopbackHandler):
    @property
    def server_owner(self) -> NextcloudStandin:
        return self.server.owner

    # --- plumbing -------------------------------------------------------------

    def handle_expect_100(self):
        # A client that waits for "100 Continue" learns of a refusal before
        # it sends the body.
        self._begin()
        self._gated = True
        if not self._gate():
            self.close_connection = True  # the body never comes
            return False
        owner = self.server_owner
        with owner.lock:
            early = next((r for r in owner.rules if r.before_body and r.status
                          and r.matches(self.command, self.decoded)), None)
            if early:
                early.used += 1
        if early:
            self.close_connection = True
            self._answer(early.status, f"fault {early.status}\n".encode())
            return False
        return super().handle_expect_100()

    def _begin(self):
        self._body_read = 0
        self._lose_answer = False
        self._cut_answer = None
        owner = self.server_owner
        split = urllib.parse.urlsplit(self.path)
        self.decoded = urllib.parse.unquote(split.path)
        self.query = urllib.parse.parse_qs(split.query)
        self._seen = Seen(self.command, self.decoded, dict(self.headers), self.client_address[1],
                          self.path)
        self._seen.request_id = "".join(secrets.choice(string.ascii_letters + string.digits)
                                        for _ in range(20))
        with owner.lock:
            owner.requests.append(self._seen)

    def _any(self):
        if not getattr(self, "_gated", False):
            self._begin()
            if not self._gate():
                return
        self._gated = False
        try:
            self._handle()
        except OSError:
            # A client that left, or an upload folder removed under a chunk
            # still coming in: the server goes on with the next request.
            self.drop()

    do_GET = do_HEAD = do_PUT = do_MKCOL = do_PROPFIND = do_MOVE = do_DELETE = _any

    def _kind(self) -> str:
        if self.decoded.startswith("/remote.php/"):
            return "dav"
        if self.decoded.startswith("/ocs/"):
            return "ocs"
        if self.decoded == "/status.php":
            return "status"
        return "other"

    def _gate(self) -> bool:
        """Maintenance and sign-in, as the server settles them before any
        route; False when the answer went out."""
        owner = self.server_owner
        kind = self._kind()
        if kind in ("dav", "ocs") and owner.in_maintenance():
            if kind == "dav":
                self._error(503, MAINTENANCE_TEXT)
            else:
                self._ocs(503, "Service unavailable", None, 503,
                          [("X-Nextcloud-Maintenance-Mode", "1")])
            return False
        if kind not in ("dav", "ocs"):
            return True
        authorization = self.headers.get("Authorization", "")
        public = self.decoded == "/ocs/v1.php/cloud/capabilities"
        if not authorization:
            if public:
                return True
            return self._refuse(kind, "wrong", sent=False)
        outcome = owner.sign_in(self.client_address[0], authorization)
        if outcome == "ok" or (public and outcome == "wrong"):
            return True
        return self._refuse(kind, outcome, sent=True)

    def _refuse(self, kind: str, outcome: str, sent: bool) -> bool:
        if kind == "ocs":
            if outcome == "locked":
                self._ocs(429, "Reached maximum delay", None, 429)
            else:
                self._ocs(997, "Current user is not logged in", None, 401)
        elif outcome == "locked":
            self._error(429, "", extra='  <o:hint xmlns:o="o:">too many requests</o:hint>\n')
        elif outcome == "forbidden":
            self._error(401, "", NC_SABRE + "PasswordLoginForbidden",
                        extra='  <o:hint xmlns:o="o:">password login forbidden</o:hint>\n')
        else:
            why = ("Username or password was incorrect" if sent else
                   "No 'Authorization: Basic' header found. Either the client didn't send "
                   "one, or the server is misconfigured")
            self._error(401, why + ", No 'Authorization: Bearer' header found. Either the "
                        "client didn't send one, or the server is mis-configured",
                        headers=[("WWW-Authenticate", 'Basic realm="Nextcloud", charset="UTF-8"')])
        return False

    def _handle(self):
        owner = self.server_owner
        rule = owner.take_rule(self.command, self.decoded)
        if rule:
            self._lose_answer = rule.lose_answer
            self._cut_answer = rule.cut_answer
        if rule and rule.call:
            rule.call(self.decoded)
        if rule and rule.delay:
            time.sleep(rule.delay)
        if rule and rule.after:
            with owner.stored:
                owner.stored.wait_for(lambda: len(owner.stored_order) >= rule.after, 30)
        if rule and (rule.lose_folder or rule.lose_record):
            name = self._upload_folder_named()
            if name and rule.lose_folder:
                owner.lose_upload_folder(name)
            if name and rule.lose_record:
                owner.forget_record(name)
        if rule and rule.cut is not None:
            self._read_body(limit=rule.cut)
            return self.drop()
        if rule and rule.hold:
            self._read_body()
            owner.released.wait(timeout=120)
            return self.drop()
        if rule and rule.status and rule.appear_after is None and not rule.size_change:
            if not rule.before_body:
                self._read_body()
            headers = [("Retry-After", rule.retry_after)] if rule.retry_after else []
            return self._answer(rule.status, f"fault {rule.status}\n".encode(), headers)
        self._route(rule)

    def _upload_folder_named(self) -> Optional[str]:
        uploads = f"{DAV}/uploads/{self.server_owner.user_id}/"
        if self.decoded.startswith(uploads):
            name = self.decoded[len(uploads):].split("/")[0]
            if name not in ("", ".", ".."):
                return name
        return None

    def _read_body(self, sink=None, limit: int = -1, count=False) -> int:
        """Reads the body (at most |limit| bytes) into |sink|; returns bytes
        read."""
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
            got += len(piece)
            left -= len(piece)
            self._body_read += len(piece)
            if count:
                with self.server_owner.lock:
                    self.server_owner.put_bytes += len(piece)
        return got

    def _head(self, status: int, length: int, headers=(), content_type=None) -> bool:
        """Sends the status line and headers; False when the answer is to
        be lost instead."""
        if self._body_read < self.body_length() and not self.close_connection:
            try:
                self._read_body()
            except OSError:
                self.close_connection = True
        self._seen.status = status
        if self._lose_answer:
            self.drop()
            return False
        self.send_response_only(status)
        self.send_header("X-Request-Id", self._seen.request_id)
        for name, value in headers:
            self.send_header(name, value)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        return True

    def _answer(self, status: int, body: bytes = b"", headers=(), content_type=None):
        if self._head(status, len(body), headers, content_type) and self.command != "HEAD":
            self.wfile.write(body)

    def _error(self, status: int, message: str, exception: Optional[str] = None,
               headers=(), extra: str = ""):
        """An error as sabre writes it."""
        self._answer(status, sabre_error(exception or EXCEPTIONS[status], message, extra),
                     headers, "application/xml; charset=utf-8")

    # --- routes ---------------------------------------------------------------

    def _route(self, rule):
        owner = self.server_owner
        path = self.decoded
        if path.rstrip("/") == DAV and self.command == "PROPFIND":
            return self._dav_root()
        for base in (f"{DAV}/files/", WEBDAV):
            if path == base.rstrip("/") or path.startswith(base.rstrip("/") + "/"):
                rest = path[len(base.rstrip("/")):].lstrip("/")
                if base == WEBDAV:
                    return self._files(self._local(owner.files, rest), rest, rule)
                name, _, rest = rest.partition("/")
                if name != owner.user_id:
                    return self._no_principal(name)
                return self._files(self._local(owner.files, rest), rest, rule)
        uploads = f"{DAV}/uploads/"
        if path.startswith(uploads):
            name, _, rest = path[len(uploads):].partition("/")
            if name != owner.user_id:
                return self._no_principal(name)
            rest = rest.strip("/")
            return self._uploads(rest.split("/") if rest else [], rule)
        if self.command == "GET" and path == "/ocs/v1.php/cloud/capabilities":
            return self._capabilities()
        if self.command == "GET" and path == "/ocs/v1.php/cloud/user":
            return self._cloud_user()
        if self.command == "GET" and path == "/status.php":
            return self._status()
        if self._kind() == "dav":
            return self._error(404, f"File with name {path} could not be located")
        self._answer(404, b"Not Found")

    def _no_principal(self, name: str):
        """A name under files/ or uploads/ that is not the signed-in user's
        ID: there is no such principal."""
        if self.command in ("MKCOL", "PUT"):
            return self._error(409, "Parent node does not exist" if self.command == "MKCOL"
                               else "Files cannot be created in non-existent collections")
        self._error(404, f"Principal with name {name} not found")

    # --- OCS and status --------------------------------------------------------

    def _format(self) -> str:
        asked = (self.query.get("format") or [""])[0]
        if asked in ("json", "xml"):
            return asked
        return "json" if "application/json" in self.headers.get("Accept", "") else "xml"

    def _ocs(self, code: int, message: str, data, status: int, headers=()):
        meta = {"status": "ok" if code == 100 else "failure", "statuscode": code,
                "message": message, "totalitems": "", "itemsperpage": ""}
        if self._format() == "json":
            body = json.dumps({"ocs": {"meta": meta, "data": data if data is not None else []}})
            return self._answer(status, body.encode(), headers, "application/json; charset=utf-8")
        xml = ['<?xml version="1.0"?>\n<ocs>\n', _xml_element("meta", meta, 1),
               _xml_element("data", data if data is not None else {}, 1), "</ocs>\n"]
        self._answer(status, "".join(xml).encode(), headers, "text/xml; charset=UTF-8")

    def _csrf_passes(self) -> bool:
        if self.headers.get("OCS-APIRequest", "") == "true":
            return True
        self._answer(412, json.dumps({"message": "CSRF check failed"}).encode(),
                     content_type="application/json; charset=utf-8")
        return False

    def _capabilities(self):
        owner = self.server_owner
        if not owner.capabilities:
            return self._answer(404, b"Not Found")
        if not self._csrf_passes():
            return
        files = {"bigfilechunking": True, "blacklisted_files": [".htaccess"],
                 "forbidden_filenames": [".htaccess"]}
        if owner.version >= 31:
            chunked = {}
            if owner.max_chunk_size is not None:
                chunked["max_size"] = owner.max_chunk_size
            if owner.max_parallel is not None:
                chunked["max_parallel_count"] = owner.max_parallel
            files["chunked_upload"] = chunked
        data = {"version": {"major": owner.version, "minor": 0, "micro": 0,
                            "string": f"{owner.version}.0.0", "edition": "",
                            "extendedSupport": False},
                "capabilities": {"core": {"pollinterval": 60, "webdav-root": "remote.php/webdav"},
                                 "files": files}}
        self._ocs(100, "OK", data, 200)

    def _cloud_user(self):
        owner = self.server_owner
        if not self._csrf_passes():
            return
        data = {"enabled": True, "id": owner.user_id, "display-name": owner.user,
                "displayname": owner.user, "email": None, "backend": "Database",
                "quota": {"free": owner.free_space(), "quota": owner.quota or UNLIMITED}}
        self._ocs(100, "OK", data, 200)

    def _status(self):
        owner = self.server_owner
        body = {"installed": True, "maintenance": owner.in_maintenance(answered=False),
                "needsDbUpgrade": False, "version": f"{owner.version}.0.0.0",
                "versionstring": f"{owner.version}.0.0",
                "edition": "", "productname": "Nextcloud", "extendedSupport": False}
        self._answer(200, json.dumps(body).encode(), content_type="application/json")

    # --- the DAV root ------------------------------------------------------

    def _dav_root(self):
        owner = self.server_owner
        principal = f"{DAV}/principals/users/{owner.user_id}/"
        entries = [(f"{DAV}/", None, True)]
        if self._depth() == 1:
            entries += [(f"{DAV}/{name}/", None, True) for name in ("principals", "files",
                                                                    "uploads")]
        self._multistatus([(href, {"resourcetype": "<d:collection/>",
                                   "current-user-principal":
                                       f"<d:href>{escape(encode_path(principal))}</d:href>"})
                           for href, _, _ in entries])

    # --- the file tree ----------------------------------------------------

    @staticmethod
    def _local(base: Path, rest: str) -> Optional[Path]:
        parts = [p for p in rest.split("/") if p]
        if any(p in (".", "..") for p in parts):
            return None
        return base.joinpath(*parts) if parts else base

    def _files(self, local: Optional[Path], relative: str, rule):
        owner = self.server_owner
        if local is None:
            return self._error(400, "Bad path")
        method = self.command
        if method in ("PUT", "MOVE", "DELETE", "GET") and local.is_file() and \
                owner.locked(relative):
            return self._error(423, f'"files/{relative}" is locked')
        if method == "MKCOL":
            if local.exists():
                return self._error(405, "The resource you tried to create already exists",
                                   headers=[("Allow", "OPTIONS, GET, HEAD, DELETE, PROPFIND, "
                                             "PUT, PROPPATCH, COPY, MOVE, REPORT")])
            if not local.parent.is_dir():
                return self._error(409, "Parent node does not exist")
            free = owner.free_space()
            if 0 <= free < 4096:
                return self._error(507, f"Insufficient space in {relative}. {free} available. "
                                   "Cannot create directory")
            local.mkdir()
            return self._answer(201)
        if method == "PUT":
            return self._put_file(local, relative)
        if method in ("GET", "HEAD"):
            return self._get(local, relative, rule)
        if method == "DELETE":
            if not local.exists():
                return self._error(404, f"File with name {relative} could not be located")
            shutil.rmtree(local) if local.is_dir() else local.unlink()
            return self._answer(204)
        if method == "PROPFIND":
            self._count_propfind(local)
            if not local.exists():
                return self._error(404, f"File with name {relative} could not be located")
            return self._propfind(local, self.decoded)
        self._error(405, f"{method} is not allowed here")

    def _declared_length(self) -> int:
        lengths = [int(v) for v in (self.headers.get(n, "") for n in (
            "X-Expected-Entity-Length", "Content-Length", "OC-Total-Length"))
            if v.isdigit()]
        return max(lengths, default=0)

    def _no_room(self, path: str, length: int) -> bool:
        free = self.server_owner.free_space()
        if length and 0 <= free < length:
            self._error(507, f"Insufficient space in {path}, {length} required, "
                        f"{free} available")
            return True
        return False

    def _put_file(self, local: Path, relative: str):
        if not local.parent.is_dir():
            return self._error(409, "Files cannot be created in non-existent collections")
        if self._no_room(relative, self._declared_length()):
            return
        existed = local.exists()
        tmp = local.with_name(f".{local.name}.upload.part")
        with open(tmp, "wb") as f:
            got = self._read_body(sink=f, count=True)
        if got < self.body_length():
            tmp.unlink(missing_ok=True)
            return self.drop()
        mtime = self.headers.get("X-OC-Mtime")
        if mtime:
            os.utime(tmp, (int(mtime), int(mtime)))
        os.replace(tmp, local)
        self._keep_checksum(local, self.headers.get("OC-Checksum"))
        headers = self._file_headers(local)
        if mtime:
            headers.append(("X-OC-MTime", "accepted"))
        self._answer(204 if existed else 201, headers=headers)

    def _meta(self, local: Path) -> Path:
        key = hashlib.sha1(str(local).encode()).hexdigest()
        return self.server_owner.meta / key

    def _keep_checksum(self, local: Path, checksum: Optional[str]) -> None:
        """Stored as sent; none sent clears the one stored."""
        meta = self._meta(local)
        if checksum:
            meta.write_text(checksum.strip())
        else:
            meta.unlink(missing_ok=True)

    @staticmethod
    def _etag(local: Path) -> str:
        st = local.stat()
        key = f"{st.st_ino}:{st.st_mtime_ns}:{st.st_size}".encode()
        return '"' + hashlib.sha1(key).hexdigest()[:13] + '"'

    def _file_headers(self, local: Path) -> list:
        etag = self._etag(local)
        return [("OC-FileId", f"{local.stat().st_ino % 10 ** 8:08d}ocstandin"),
                ("ETag", etag), ("OC-ETag", etag)]

    def _get(self, local: Path, relative: str, rule):
        if local.is_dir():
            if self.command == "HEAD":  # sabre turns a 501 on a folder into 200
                return self._answer(200, headers=[("X-Sabre-Real-Status", "501")],
                                    content_type="text/plain")
            return self._error(501, "GET is only implemented on File objects")
        if not local.is_file():
            return self._error(404, f"File with name {relative} could not be located")
        st = local.stat()
        etag = self._etag(local)
        modified = http_date(st.st_mtime)
        headers = [("ETag", etag), ("OC-ETag", etag), ("Last-Modified", modified),
                   ("Content-Disposition", "attachment; filename*=UTF-8''" +
                    urllib.parse.quote(local.name) + f'; filename="{local.name}"'),
                   ("X-Accel-Buffering", "no")]
        checksum = _checksum_of(self._meta(local))
        if checksum:
            headers.append(("OC-Checksum", checksum))
        size = st.st_size
        start, end = 0, size - 1
        span = self._range(size, etag, st.st_mtime)
        if span == "unsatisfiable":
            return self._error(416, f"The start offset ({self._range_start()}) exceeded the "
                               f"size of the entity ({size})")
        status = 200
        if span:
            start, end = span
            status = 206
            headers.append(("Content-Range", f"bytes {start}-{end}/{size}"))
        if not self._head(status, end - start + 1 if size else 0, headers,
                          "application/octet-stream"):
            return
        if self.command == "GET":
            self._send_file(local, start, end - start + 1 if size else 0)

    def _range_start(self) -> str:
        return self.headers.get("Range", "").partition("=")[2].partition("-")[0]

    def _range(self, size: int, etag: str, mtime: float):
        """(first, last) of the one range sabre honours, None for the whole
        file, "unsatisfiable" for a start past the end."""
        asked = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", ""), re.I)
        if not asked or (asked[1] == "" and asked[2] == "") or size == 0:
            return None
        if_range = self.headers.get("If-Range")
        if if_range:
            try:
                since = email.utils.parsedate_to_datetime(if_range).timestamp()
                if int(mtime) > since:
                    return None
            except (TypeError, ValueError, IndexError):
                if if_range != etag:
                    return None
        if asked[1] != "":
            start = int(asked[1])
            end = int(asked[2] or 0) or size - 1  # sabre reads an end of 0 as none
            if start >= size or end < start:
                return "unsatisfiable"
            return start, min(end, size - 1)
        return max(size - int(asked[2]), 0), size - 1

    def _send_file(self, local: Path, start: int, length: int):
        owner = self.server_owner
        limit = length if self._cut_answer is None else min(length, self._cut_answer)
        with open(local, "rb") as f:
            f.seek(start)
            while limit > 0:
                piece = f.read(min(BUFFER, limit))
                if not piece:
                    break
                self.wfile.write(piece)
                limit -= len(piece)
                self._seen.sent += len(piece)
                with owner.lock:
                    owner.get_bytes += len(piece)
        if self._cut_answer is not None:
            self.drop()

    def _count_propfind(self, local: Path):
        """A pending join (MOVE answered 504) lands after enough PROPFINDs."""
        owner = self.server_owner
        with owner.lock:
            pending = owner.pending.get(local)
            if pending is None:
                return
            folder, left, headers = pending
            if left > 1:
                owner.pending[local] = (folder, left - 1, headers)
                return
            del owner.pending[local]
        self._join(folder, local, headers, size_change=0)

    # --- upload folders ---------------------------------------------------

    def _uploads(self, parts: list, rule):
        owner = self.server_owner
        base = owner.uploads / owner.user_id
        method = self.command
        if not parts:
            if method == "PROPFIND":
                base.mkdir(parents=True, exist_ok=True)
                return self._propfind(base, self.decoded)
            return self._error(405, f"{method} is not allowed on the uploads home")
        if parts[0] in (".", "..") or len(parts) > 2:
            return self._error(400, "Bad path")
        folder = base / parts[0]
        if len(parts) == 1:
            return self._upload_folder(folder)
        name = parts[1]
        if method == "PUT":
            return self._chunk(folder, name)
        if method == "MOVE" and name == ".file":
            return self._move(folder, rule)
        if not folder.is_dir():
            return self._error(404, f"File with name {'/'.join(parts)} could not be located")
        if method == "PROPFIND":
            return self._error(404, f"File with name {name} could not be located")
        if method == "GET":
            return self._error(405, "Reading intermediate uploads is not allowed")
        self._error(405, f"{method} is not allowed here")

    def _upload_folder(self, folder: Path):
        owner = self.server_owner
        method = self.command
        if method == "MKCOL":
            if folder.exists():
                return self._error(405, "The resource you tried to create already exists")
            folder.mkdir(parents=True)
            destination = self._destination()
            if owner.object_storage and destination is not None:
                direct = destination != "missing" and destination.is_file()
                record = {"direct": direct, "target_size": 0}
                if not record["direct"]:
                    (folder / ".target").touch()
                with owner.lock:
                    owner.records[folder.name] = record
            return self._answer(201)
        if not folder.is_dir():
            return self._error(404, f"File with name {folder.name} could not be located")
        if method == "PROPFIND":
            return self._propfind(folder, self.decoded)
        if method == "DELETE":
            shutil.rmtree(folder)
            owner.forget_record(folder.name)
            return self._answer(204)
        self._error(405, f"{method} is not allowed on an upload folder")

    def _record(self, folder: Path) -> Optional[dict]:
        owner = self.server_owner
        with owner.lock:
            return owner.records.get(folder.name)

    def _chunk(self, folder: Path, name: str):
        owner = self.server_owner
        if not folder.is_dir():
            return self._error(409, "Files cannot be created in non-existent collections")
        destination = self._destination()
        if owner.object_storage and self.headers.get("Destination"):
            record = self._record(folder)
            if record is None:
                return self._error(412, MISSING_METADATA)
            if not re.fullmatch(r"\d+", name) or not 1 <= int(name) <= 10000:
                return self._error(400, "Invalid chunk name, must be numeric between 1 "
                                   "and 10000")
            length = self.body_length()
            free = owner.free_space()
            if not record["direct"] and 0 <= free < record["target_size"] + length:
                return self._error(507, f"Insufficient space in {self._destination_text()}")
            parts = folder / f"{INTERNAL}parts"
            try:
                parts.mkdir(exist_ok=True)
            except FileNotFoundError:
                return self._error(409, "Files cannot be created in non-existent collections")
            if self._store_chunk(parts, str(int(name))):
                with owner.lock:
                    record["target_size"] += length
                self._answer(201)
            return
        if destination == "missing":
            return self._error(404, f"File with name {self._destination_text()} could not "
                               "be located")
        total = self.headers.get("OC-Total-Length", "")
        if destination is not None and total.isdigit() and \
                self._no_room(self._destination_text(), int(total)):
            return
        existed = (folder / name).exists()
        if self._store_chunk(folder, name):
            self._answer(204 if existed else 201)

    def _store_chunk(self, folder: Path, name: str) -> bool:
        """Reads a chunk's body into |folder|/|name|; False when it did not
        arrive whole (the connection is dropped) or its folder went
        meanwhile (answered)."""
        owner = self.server_owner
        tmp = folder / f"{INTERNAL}{name}.part"
        owner.chunk_begins()
        began = time.monotonic()
        got = 0
        try:
            with open(tmp, "wb") as f:
                got = self._read_body(sink=f, count=True)
            if got < self.body_length():
                tmp.unlink(missing_ok=True)
                self.drop()
                return False
            os.replace(tmp, folder / name)
        except FileNotFoundError:
            # The folder went while the chunk came in: it never was stored.
            self._error(409, "Files cannot be created in non-existent collections")
            return False
        finally:
            owner.chunk_ends(began, got)
        with owner.stored:
            owner.stored_order.append(int(name) if name.isdigit() else name)
            owner.stored.notify_all()
        return True

    def _destination_text(self) -> str:
        value = self.headers.get("Destination", "")
        return urllib.parse.unquote(urllib.parse.urlsplit(value).path)[len(DAV) + 1:]

    def _destination(self):
        """The local path a Destination names in the user's tree; None
        without one, "missing" when it lies outside any folder there."""
        value = self.headers.get("Destination", "")
        if not value:
            return None
        path = urllib.parse.unquote(urllib.parse.urlsplit(value).path)
        base = f"{DAV}/files/{self.server_owner.user_id}/"
        local = self._local(self.server_owner.files, path[len(base):]) \
            if path.startswith(base) else None
        if local is None or not local.parent.is_dir():
            return "missing"
        return local

    def _chunks(self, folder: Path) -> list:
        """The chunks of an ordinary upload folder, in the order of the join."""
        return sorted((p for p in folder.iterdir() if p.is_file()
                       and not p.name.startswith(INTERNAL)),
                      key=lambda p: natural_key(p.name))

    def _parts(self, folder: Path) -> list:
        store = folder / f"{INTERNAL}parts"
        if not store.is_dir():
            return []
        return sorted((p for p in store.iterdir() if p.name.isdigit()),
                      key=lambda p: int(p.name))

    def _future_size(self, folder: Path) -> int:
        """The size of ".file": what the folder's own files hold."""
        record = self._record(folder)
        if self.server_owner.object_storage and record is not None:
            return 0 if record["direct"] else record["target_size"]
        return sum(p.stat().st_size for p in self._chunks(folder))

    def _move(self, folder: Path, rule):
        owner = self.server_owner
        destination = self._destination()
        if destination is None or destination == "missing":
            return self._error(409, "The destination node is not found")
        if not folder.is_dir():
            return self._error(404, f"File with name {folder.name} could not be located")
        relative = str(destination.relative_to(owner.files))
        if destination.exists() and owner.locked(relative):
            return self._error(423, f'"files/{relative}" is locked')
        if self._no_room(relative, self._future_size(folder)):
            return
        record = self._record(folder) if owner.object_storage else None
        if record is not None:
            joined = sum(p.stat().st_size for p in self._parts(folder))
            if self._no_room(relative, joined):
                return
        elif owner.object_storage:
            # The parts lie in the object store, out of reach without the
            # record that names them.
            return self._error(500, "Upload of the parts cannot be completed")
        else:
            size = self._future_size(folder)
            expected = self.headers.get("OC-Total-Length")
            if expected is not None and expected != str(size):
                return self._error(400, f"Chunks on server do not sum up to {expected} but "
                                   f"to {size} bytes")
        headers = dict(self.headers)
        if rule and rule.appear_after is not None:
            with owner.lock:
                owner.pending[destination] = (folder, rule.appear_after, headers)
            return self._answer(504, b"Gateway Timeout")
        existed = destination.exists()
        self._join(folder, destination, headers, rule.size_change if rule else 0)
        if rule and rule.status:
            return self._answer(rule.status, f"fault {rule.status}\n".encode())
        answer = self._file_headers(destination)
        if headers.get("X-OC-Mtime"):
            answer.append(("X-OC-MTime", "accepted"))
        self._answer(204 if existed else 201, headers=answer,
                     content_type="application/xml; charset=utf-8")

    def _join(self, folder: Path, destination: Path, headers: dict, size_change: int):
        """Joins the chunks (or, on object storage, the parts) into
        |destination| and removes the folder."""
        owner = self.server_owner
        object_storage = owner.object_storage and self._record(folder) is not None
        pieces = self._parts(folder) if object_storage else self._chunks(folder)
        tmp = destination.with_name(f".{destination.name}.upload.part")
        with open(tmp, "wb") as out:
            for piece in pieces:
                with open(piece, "rb") as f:
                    self._copy(f, out, piece.stat().st_size)
            if size_change > 0:
                out.write(b"\0" * size_change)
            elif size_change < 0:
                out.truncate(out.tell() + size_change)
        mtime = headers.get("X-OC-Mtime")
        if mtime:
            os.utime(tmp, (int(mtime), int(mtime)))
        existed = destination.exists()
        os.replace(tmp, destination)
        if not object_storage:
            self._keep_checksum(destination, headers.get("OC-Checksum"))
        elif not existed:
            self._keep_checksum(destination, None)
        shutil.rmtree(folder, ignore_errors=True)
        owner.forget_record(folder.name)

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

    def _depth(self) -> int:
        return 0 if self.headers.get("Depth", "1").strip() == "0" else 1

    def _asked_props(self) -> Optional[list]:
        """The local names of the props asked for; None for all of them."""
        body = self.rfile.read(self.body_length() - self._body_read) \
            if self._body_read < self.body_length() else b""
        self._body_read = self.body_length()
        self._seen.body = body
        if not body.strip():
            return None
        try:
            root = ElementTree.fromstring(body)
        except ElementTree.ParseError:
            return None
        prop = next((e for e in root if e.tag.endswith("}prop")), None)
        if prop is None:
            return None
        return [e.tag.rpartition("}")[2] for e in prop]

    def _propfind(self, local: Path, path: str):
        owner = self.server_owner
        entries = [(local, path)]
        upload_folder = local.parent == owner.uploads / owner.user_id
        if self._depth() == 1 and local.is_dir():
            if upload_folder:
                entries += self._upload_listing(local, path)
            else:
                for child in sorted(local.iterdir()):
                    if child.name.startswith(".") or child.name.startswith(INTERNAL):
                        continue
                    entries.append((child, path.rstrip("/") + "/" + child.name))
        responses = []
        in_tree = owner.files in [local, *local.parents]
        for item, href in entries:
            if isinstance(item, tuple):  # (size, mtime) of a listing's own entry
                size, mtime = item
                props = {"getlastmodified": http_date(mtime), "resourcetype": "",
                         "getcontentlength": str(size)}
            else:
                props = self._props(item, in_tree)
                if item.is_dir():
                    href = href.rstrip("/") + "/"
            responses.append((href, props))
        self._multistatus(responses)

    def _upload_listing(self, folder: Path, path: str) -> list:
        """".file", then ".target" and the parts on object storage, or the
        chunks."""
        base = path.rstrip("/") + "/"
        mtime = folder.stat().st_mtime
        listing = [((self._future_size(folder), mtime), base + ".file")]
        record = self._record(folder)
        if self.server_owner.object_storage and (folder / ".target").exists():
            size = record["target_size"] if record else 0
            listing.append(((size, (folder / ".target").stat().st_mtime), base + ".target"))
        for chunk in self._chunks(folder):
            if chunk.name != ".target":
                listing.append((chunk, base + chunk.name))
        if self.server_owner.object_storage and record is not None:
            listing += [((p.stat().st_size, p.stat().st_mtime), base + p.name)
                        for p in self._parts(folder)]
        return listing

    def _props(self, item: Path, in_tree: bool) -> dict:
        owner = self.server_owner
        st = item.stat()
        props = {"getlastmodified": http_date(st.st_mtime)}
        if item.is_dir():
            props["resourcetype"] = "<d:collection/>"
            if in_tree:
                free = owner.free_space()
                used = sum(p.stat().st_size for p in item.rglob("*") if p.is_file())
                props["quota-available-bytes"] = str(free)
                props["quota-used-bytes"] = str(used)
            return props
        props["resourcetype"] = ""
        props["getetag"] = escape(self._etag(item))
        length = st.st_size if owner.length_text is None else owner.length_text
        props["getcontentlength"] = escape(str(length))
        checksum = _checksum_of(self._meta(item))
        if checksum:
            props["checksums"] = f"<oc:checksum>{escape(checksum)}</oc:checksum>"
        return props

    def _multistatus(self, responses: list):
        """|responses|: (href, {local name: inner XML}); the props asked for
        and not there go into a 404 propstat, as sabre writes them."""
        asked = self._asked_props()
        prefix = {"checksums": "oc", "fileid": "oc", "size": "oc", "permissions": "oc"}
        body = ['<?xml version="1.0"?>\n<d:multistatus xmlns:d="DAV:" '
                'xmlns:s="http://sabredav.org/ns" xmlns:oc="http://owncloud.org/ns" '
                'xmlns:nc="http://nextcloud.org/ns">']
        for href, props in responses:
            names = list(props) if asked is None else asked
            found = [n for n in names if n in props]
            missing = [n for n in names if n not in props]
            body.append(f"<d:response><d:href>{escape(encode_path(href))}</d:href>")
            if found:
                inner = "".join(f"<{prefix.get(n, 'd')}:{n}>{props[n]}</{prefix.get(n, 'd')}:{n}>"
                                if props[n] else f"<{prefix.get(n, 'd')}:{n}/>" for n in found)
                body.append(f"<d:propstat><d:prop>{inner}</d:prop>"
                            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>")
            if missing:
                inner = "".join(f"<{prefix.get(n, 'd')}:{n}/>" for n in missing)
                body.append(f"<d:propstat><d:prop>{inner}</d:prop>"
                            "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>")
            body.append("</d:response>")
        body.append("</d:multistatus>\n")
        self._answer(207, "".join(body).encode(), headers=[("DAV", "1, 3, extended-mkcol")],
                     content_type="application/xml; charset=utf-8")


def _xml_element(name: str, value, depth: int) -> str:
    """OCS's XML for a JSON-like value: lists as <element> items."""
    pad = " " * depth
    if isinstance(value, dict):
        inner = "".join(_xml_element(k, v, depth + 1) for k, v in value.items())
        return f"{pad}<{name}>\n{inner}{pad}</{name}>\n"
    if isinstance(value, list):
        inner = "".join(_xml_element("element", v, depth + 1) for v in value)
        return f"{pad}<{name}>\n{inner}{pad}</{name}>\n"
    if isinstance(value, bool):  # as PHP writes them
        value = "1" if value else ""
    if value is None or value == "":
        return f"{pad}<{name}/>\n"
    text = str(value)
    return f"{pad}<{name}>{escape(text)}</{name}>\n"


def parse_rate(text: str) -> int:
    """'20M' -> 20971520; '' -> 0."""
    if not text:
        return 0
    shift = {"K": 10, "M": 20, "G": 30}.get(text[-1].upper(), 0)
    return int(text[:-1] if shift else text) << shift


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", required=True, help="folder that holds the server's data")
    parser.add_argument("--user", default="alice", help="the login")
    parser.add_argument("--user-id", default=None, help="the account's ID, when not the login")
    parser.add_argument("--password", default=os.environ.get("NEXTCLOUD_PASSWORD", "secret"))
    parser.add_argument("--timeout", type=float, default=3600)
    parser.add_argument("--fail", action="append", default=[],
                        help="a fault rule: 'METHOD PATH-REGEX name=value ...'")
    parser.add_argument("--connection-rate", default="",
                        help="bytes a second each connection's bodies are read at, "
                             "with an optional K, M or G: 20M")
    parser.add_argument("--max-parallel", type=int, default=5,
                        help="max_parallel_count in the capabilities answer")
    parser.add_argument("--object-storage", action="store_true",
                        help="join chunks as a server on object storage does")
    args = parser.parse_args()
    server = NextcloudStandin(args.dir, args.user, args.password, timeout=args.timeout,
                              user_id=args.user_id, object_storage=args.object_storage)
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
