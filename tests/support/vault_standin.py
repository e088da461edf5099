#!/usr/bin/env python3
"""A small stand-in for a Vault server, for tests and the demo.

It speaks the part of Vault's public HTTP API that tarvik uses:

- AppRole login: PUT (or POST) /v1/auth/approle/login with a JSON body
  {"role_id": ..., "secret_id": ...}; a known pair gets 200 and
  {"auth": {"client_token": ...}}, anything else 400 {"errors": [...]}.
- Key/value version 2 reads: GET /v1/<mount>/data/<path> with a token from a
  login in X-Vault-Token; 200 with {"data": {"data": {...}, "metadata": {...}}}.
  A path that holds no secret answers 404 {"errors": []}; a secret whose
  newest version was deleted answers 404 with data null and the version's
  metadata, as Vault does.
- Errors of the server's core come as its error lists, over several lines:
  a missing token, or a path the token's policy does not grant ("denied"),
  answers 403 {"errors": ["1 error occurred:\n\t* permission denied\n\n"]};
  an unknown token adds "\t* invalid token" to the list ("2 errors
  occurred:"). Errors of the login stay one line, as the server sends them.
- A path that is not clean (repeated slashes, "." or "..") answers 301 with
  the cleaned path as Location, as the server's HTTP router does; a data path
  that ends in "/" matches no route of the key/value engine and answers 404
  with the list of "unsupported path".
- As a standby node that cannot forward requests ("active_node" set), every
  request answers 307 with the active node's address and the request's path
  as Location, and no body.
- Like a Vault agent listener with require_request_header, a request without
  "X-Vault-Request: true" answers 412.

Faults make it misbehave on purpose: answer a status, headers and body of
the test's choice, answer as a rate limit quota does (429, with Retry-After
and the X-Ratelimit headers when the server is set to send them), drop the
connection, or wait before answering, a given number of times (then it
behaves again). Every request is recorded for the test to look at.

It listens on 127.0.0.1 only, and stops by itself after a time-out.

As a pytest helper:

    with VaultStandin(role_id="r", secret_id="s",
                      mounts={"secrets": {"Internal/Nextcloud": {"k": "v"}}}) as v:
        ... v.url ...

As a script (for the demo):

    python3 tests/support/vault_standin.py --port 8200 --secrets secrets.json

where secrets.json is

    {"role_id": "r", "secret_id": "s",
     "mounts": {"secrets": {"Internal/Services/Nextcloud": {"zemt_sync": "pw"}}},
     "prefix": "", "faults": [], "denied": [], "active_node": null}

(only "mounts" is needed; role_id and secret_id default to "demo-role" and
"demo-secret"). The script prints "listening on http://127.0.0.1:PORT" once it
accepts connections, then serves until it is stopped or times out.
"""
import argparse
import json
import posixpath
import secrets as _random
import socket
import sys
import threading
import time
import uuid
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any, Optional
from urllib.parse import unquote, urlsplit

LOGIN_PATH = "/v1/auth/approle/login"


@dataclass
class Fault:
    """Misbehaviour for requests whose path matches |match|.

    match: "login", "read", "any", or an exact request path such as
      "/v1/secrets/data/x" (decoded, the prefix included).
    action: "respond" (answer |status| with |headers| and |body|), "quota"
      (answer 429 as an exceeded rate limit quota, with "Retry-After:
      |retry_after|" and the X-Ratelimit headers unless it is None), "drop"
      (close the connection without an answer), or "delay" (wait |seconds|,
      then answer normally).
    times: how many matching requests it affects; 0 means every one.
    body: a dict/list (sent as JSON), a str (sent as is) or None (no body).
    """
    match: str = "any"
    action: str = "respond"
    status: int = 503
    body: Any = field(default_factory=lambda: {"errors": ["Vault is sealed"]})
    headers: dict = field(default_factory=dict)
    times: int = 1
    seconds: float = 0.0
    retry_after: Optional[int] = None

    @staticmethod
    def from_dict(d: dict) -> "Fault":
        return Fault(**d)


@dataclass
class Request:
    method: str
    path: str       # decoded, without the query
    query: str
    headers: dict
    body: bytes
    proxied: bool   # sent to us as to a proxy (absolute URI)
    time: float     # time.monotonic() when it arrived


class VaultStandin:
    def __init__(self, role_id: str = "test-role", secret_id: str = "test-secret",
                 mounts: Optional[dict] = None, prefix: str = "",
                 faults: Optional[list] = None, host: str = "127.0.0.1",
                 port: int = 0, timeout: float = 300.0,
                 tls_cert: Optional[str] = None, tls_key: Optional[str] = None,
                 client_ca: Optional[str] = None, denied: Optional[list] = None,
                 active_node: Optional[str] = None):
        """mounts: {mount: {path: data}}, data a dict of the secret's pairs, or
        None for a secret whose newest version was deleted.
        prefix: a path the server lives under ("/vault" answers at
        /vault/v1/...), as behind a reverse proxy.
        denied: paths below /v1/ that the tokens' policy does not grant.
        active_node: be a standby node that redirects to this address
        ("https://vault-a.example:8200").
        tls_cert, tls_key: serve HTTPS with this PEM certificate and key.
        client_ca: with TLS, require a client certificate issued by this CA."""
        self.role_id = role_id
        self.secret_id = secret_id
        self.mounts = mounts or {}
        self.prefix = prefix.rstrip("/")
        self.denied = set(denied or [])
        self.active_node = active_node
        self.faults = [f if isinstance(f, Fault) else Fault.from_dict(f)
                       for f in (faults or [])]
        self.requests: list[Request] = []
        self.issued_tokens: list[str] = []
        self._lock = threading.Lock()
        self._timeout = timeout
        self._server = _Server((host, port), _Handler)
        self._server.standin = self
        self.scheme = "http"
        if tls_cert:
            import ssl
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(tls_cert, tls_key)
            if client_ca:
                ctx.verify_mode = ssl.CERT_REQUIRED
                ctx.load_verify_locations(client_ca)
            self._server.socket = ctx.wrap_socket(self._server.socket, server_side=True)
            self.scheme = "https"
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)
        self._timer: Optional[threading.Timer] = None

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    @property
    def url(self) -> str:
        """Address to give tarvik as the Vault URL (with the prefix)."""
        return f"{self.scheme}://127.0.0.1:{self.port}{self.prefix}"

    def start(self) -> "VaultStandin":
        self._thread.start()
        # Stop by ourselves if the test or demo forgets to.
        self._timer = threading.Timer(self._timeout, self.stop)
        self._timer.daemon = True
        self._timer.start()
        return self

    def stop(self) -> None:
        if self._timer:
            self._timer.cancel()
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self) -> "VaultStandin":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def add_fault(self, **kwargs) -> None:
        with self._lock:
            self.faults.append(Fault(**kwargs))

    def requests_to(self, path_end: str) -> list:
        return [r for r in self.requests if r.path.endswith(path_end)]

    # --- used by the handler ---------------------------------------------

    def _take_fault(self, kind: str, path: str) -> Optional[Fault]:
        with self._lock:
            for f in self.faults:
                if f.match in ("any", kind, path):
                    if f.times > 0:
                        f.times -= 1
                        if f.times == 0:
                            self.faults.remove(f)
                    return f
        return None

    def _new_token(self) -> str:
        token = "hvs." + _random.token_urlsafe(24)
        with self._lock:
            self.issued_tokens.append(token)
        return token

    def _find_secret(self, rest: str):
        """rest: the path after /v1/. Returns (found, data) for a KV v2 data
        path, or (False, None) when no mount holds it."""
        for mount, entries in self.mounts.items():
            head = mount.strip("/") + "/data/"
            if rest.startswith(head):
                path = rest[len(head):]
                if path in entries:
                    return True, entries[path]
        return False, None


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def _core_errors(*errors: str) -> dict:
    """The server's core errors as its error list writes them."""
    if len(errors) == 1:
        return {"errors": [f"1 error occurred:\n\t* {errors[0]}\n\n"]}
    points = "\n\t".join("* " + e for e in errors)
    return {"errors": [f"{len(errors)} errors occurred:\n\t{points}\n\n"]}


def _clean_path(path: str) -> str:
    """The path as the server's HTTP router cleans it: repeated slashes, "."
    and ".." resolved, a trailing slash kept."""
    clean = posixpath.normpath(path)
    if clean.startswith("//"):  # normpath keeps a leading "//"
        clean = "/" + clean.lstrip("/")
    if path.endswith("/") and clean != "/":
        clean += "/"
    return clean


def _envelope(data=None, auth=None, warnings=None) -> dict:
    return {"request_id": str(uuid.uuid4()), "lease_id": "", "renewable": False,
            "lease_duration": 0, "data": data, "wrap_info": None,
            "warnings": warnings, "auth": auth}


def _metadata(deleted: bool) -> dict:
    now = time.strftime("%Y-%m-%dT%H:%M:%S.000000Z", time.gmtime())
    return {"created_time": now, "custom_metadata": None,
            "deletion_time": now if deleted else "", "destroyed": False,
            "version": 1}


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VaultStandin"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def do_GET(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_DELETE(self):
        self._serve()

    def do_LIST(self):
        self._serve()

    def _send(self, status: int, body: Any, headers: Optional[dict] = None,
              content_type: str = "application/json") -> None:
        if body is None:
            payload = b""
        elif isinstance(body, (bytes, str)):
            payload = body.encode() if isinstance(body, str) else body
        else:
            # As the server's JSON encoder writes it: compact, one line ending
            # in a newline.
            payload = (json.dumps(body, separators=(",", ":"), ensure_ascii=False)
                       + "\n").encode()
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, str(value))
        if payload:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def _quota_exceeded(self, fault: Fault, rest: str) -> None:
        headers = {}
        if fault.retry_after is not None:
            headers = {"Retry-After": fault.retry_after, "X-Ratelimit-Limit": 10,
                       "X-Ratelimit-Remaining": 0, "X-Ratelimit-Reset": fault.retry_after}
        error = f"request path {json.dumps(rest)}: rate limit quota exceeded"
        self._send(429, {"errors": [error]}, headers)

    def _serve(self) -> None:
        standin: VaultStandin = self.server.standin
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        target = self.path
        proxied = target.startswith(("http://", "https://"))
        if proxied:
            parts = urlsplit(target)
            target = parts.path + ("?" + parts.query if parts.query else "")
        raw_path, _, query = target.partition("?")
        path = unquote(raw_path)
        standin.requests.append(Request(self.command, path, query, dict(self.headers),
                                        body, proxied, time.monotonic()))

        if not path.startswith(standin.prefix + "/v1/"):
            return self._send(404, {"errors": []})
        rest = path[len(standin.prefix) + len("/v1/"):]
        kind = "login" if "/" + "v1/" + rest == LOGIN_PATH else "read"

        fault = standin._take_fault(kind, path)
        if fault:
            if fault.action == "drop":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if fault.action == "delay":
                time.sleep(fault.seconds)
            elif fault.action == "quota":
                return self._quota_exceeded(fault, rest)
            else:
                return self._send(fault.status, fault.body, fault.headers)

        clean = _clean_path(raw_path)
        if clean != raw_path:
            location = clean + ("?" + query if query else "")
            # The router's redirect: a short HTML body for GET only.
            body = (f'<a href="{location}">Moved Permanently</a>.\n\n'
                    if self.command == "GET" else None)
            return self._send(301, body, {"Location": location},
                              "text/html; charset=utf-8")

        if standin.active_node:
            location = standin.active_node.rstrip("/") + "/v1/" + rest
            return self._send(307, None, {"Location": location + ("?" + query if query else "")})

        if self.headers.get("X-Vault-Request") != "true":
            return self._send(412, {"errors": ["missing 'X-Vault-Request' header"]})

        if kind == "login":
            return self._login(standin, body)
        return self._read(standin, rest)

    def _login(self, standin: VaultStandin, body: bytes) -> None:
        if self.command not in ("PUT", "POST"):
            return self._send(405, {"errors": ["unsupported operation"]})
        try:
            req = json.loads(body or b"{}")
        except ValueError:
            return self._send(400, {"errors": ["failed to parse JSON input"]})
        if not isinstance(req, dict) or not req.get("role_id"):
            return self._send(400, {"errors": ["missing role_id"]})
        if req.get("role_id") != standin.role_id or req.get("secret_id") != standin.secret_id:
            return self._send(400, {"errors": ["invalid role or secret ID"]})
        token = standin._new_token()
        auth = {"client_token": token, "accessor": str(uuid.uuid4()),
                "policies": ["default"], "token_policies": ["default"],
                "metadata": {"role_name": "tarvik"}, "lease_duration": 2764800,
                "renewable": True, "entity_id": str(uuid.uuid4()),
                "token_type": "service", "orphan": True}
        self._send(200, _envelope(auth=auth))

    def _read(self, standin: VaultStandin, rest: str) -> None:
        token = self.headers.get("X-Vault-Token")
        if not token:
            return self._send(403, _core_errors("permission denied"))
        if token not in standin.issued_tokens:
            return self._send(403, _core_errors("permission denied", "invalid token"))
        if rest in standin.denied:
            return self._send(403, _core_errors("permission denied"))
        if self.command != "GET":
            return self._send(405, _core_errors("unsupported operation"))
        if rest.endswith("/"):
            # The engine's data route takes no path that ends in "/".
            return self._send(404, _core_errors("unsupported path"))
        found, data = standin._find_secret(rest)
        if not found:
            return self._send(404, {"errors": []})
        if data is None:
            return self._send(404, _envelope(data={"data": None,
                                                  "metadata": _metadata(True)}))
        self._send(200, _envelope(data={"data": data, "metadata": _metadata(False)}))


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description="Vault API stand-in on 127.0.0.1")
    ap.add_argument("--port", type=int, default=0, help="0 picks a free port")
    ap.add_argument("--secrets", required=True,
                    help="JSON file: role_id, secret_id, mounts, prefix, faults")
    ap.add_argument("--timeout", type=float, default=3600.0,
                    help="stop by itself after this many seconds")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--client-ca", help="with TLS, require client certificates from this CA")
    args = ap.parse_args(argv)
    with open(args.secrets, encoding="utf-8") as f:
        conf = json.load(f)
    standin = VaultStandin(role_id=conf.get("role_id", "demo-role"),
                           secret_id=conf.get("secret_id", "demo-secret"),
                           mounts=conf.get("mounts", {}), prefix=conf.get("prefix", ""),
                           faults=conf.get("faults", []), port=args.port,
                           timeout=args.timeout, tls_cert=args.tls_cert,
                           tls_key=args.tls_key, client_ca=args.client_ca,
                           denied=conf.get("denied"), active_node=conf.get("active_node"))
    standin.start()
    print(f"listening on {standin.url}", flush=True)
    try:
        standin._thread.join()
    except KeyboardInterrupt:
        standin.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
