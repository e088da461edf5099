#!/usr/bin/env python3
"""An HTTP/1.1 server on 127.0.0.1 that misbehaves on purpose, for fault
tests of the transfers: it cuts a connection in the middle of a body, answers
an error once part of a request body is in, or trickles its bytes slowly.

Each request goes to |behaviour(request)|, which answers through the request
object's helpers (read_body, reply, send_head, send, drop). Requests and the
connections accepted are counted for the test to look at; |before_body|, when
set, is called with a request that waits for "100 Continue" before it gets
it. The server stops on leaving the "with" block or by itself after
|timeout| seconds. As a plain WebDAV server does, it knows no principals:
the question which user an account is (PROPFIND of /remote.php/dav/) gets
404 and does not reach the behaviour, unless |principals| says otherwise.

    def behaviour(r):
        if r.method == "PUT":
            r.read_body(1 << 20)
            return r.reply(507, b"Insufficient Storage")
        r.reply(201)

    with FaultyHttp(behaviour) as server:
        ... server.url ...  server.connections ...
"""
import time
from http.server import ThreadingHTTPServer

from loopback_http import LoopbackHandler, LoopbackHttp


class Request(LoopbackHandler):
    # --- helpers for the behaviour ---------------------------------------

    @property
    def method(self) -> str:
        return self.command

    def read_body(self, limit: int = -1, chunk: int = 1 << 16, pause: float = 0.0) -> bytes:
        """Reads the body, at most |limit| bytes (all when negative), |chunk|
        bytes at a time with |pause| seconds between reads."""
        left = self.body_length() - self._body_read
        if limit >= 0:
            left = min(left, limit)
        data = bytearray()
        while left > 0:
            piece = self.rfile.read(min(chunk, left))
            if not piece:
                break
            data += piece
            left -= len(piece)
            self._body_read += len(piece)
            if pause:
                time.sleep(pause)
        return bytes(data)

    def send_head(self, status: int, length=None, headers=()) -> None:
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()

    def send(self, data: bytes, chunk: int = 1 << 16, pause: float = 0.0) -> None:
        for at in range(0, len(data), chunk):
            self.wfile.write(data[at:at + chunk])
            self.wfile.flush()
            if pause:
                time.sleep(pause)

    def reply(self, status: int, body: bytes = b"", headers=()) -> None:
        """A whole answer. When part of the request body is still unread, the
        rest is read and dropped after the answer, and the connection closed:
        the client may stop sending once it has the answer."""
        self.send_head(status, len(body), headers)
        if self.command != "HEAD":
            self.send(body)
        if self._body_read < self.body_length():
            self.close_connection = True
            self.connection.settimeout(10)
            try:
                self.read_body()
            except OSError:
                pass

    def send_forever(self, piece: bytes) -> None:
        """Sends |piece| again and again until the client goes away: an
        endless body, or headers that never end."""
        self.close_connection = True
        try:
            while True:
                self.wfile.write(piece)
        except OSError:
            pass

    # --- plumbing ---------------------------------------------------------

    def handle_expect_100(self):
        # A test may act once a request's headers are in, before its body is
        # asked for (FaultyHttp.before_body).
        if self.server.owner.before_body:
            self.server.owner.before_body(self)
        return super().handle_expect_100()

    def _any(self):
        self._body_read = 0
        owner = self.server.owner
        if (not owner.principals and self.command == "PROPFIND"
                and self.path.endswith("/remote.php/dav/")):
            return self.reply(404)
        self.server.owner.requests.append((self.command, self.path))
        self.server.owner.behaviour(self)
        if not self.close_connection and self._body_read < self.body_length():
            self.read_body()  # keep the connection usable

    do_HEAD = do_GET = do_PUT = do_MKCOL = do_POST = _any
    do_PROPFIND = do_MOVE = do_DELETE = _any


class _Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that leaves in the middle is what the tests play

    def process_request(self, request, client_address):
        self.owner.connections += 1
        super().process_request(request, client_address)


class FaultyHttp(LoopbackHttp):
    server_class = _Server

    def __init__(self, behaviour, timeout: float = 120.0, principals: bool = False):
        self.behaviour = behaviour
        self.principals = principals
        self.requests: list = []
        self.connections = 0
        self.before_body = None
        super().__init__(Request, timeout)
