"""A web server stand-in for the publication tests: it answers every request
with one status and one "Server" header of the test's choice (or none at
all), or redirects every request to another address.

    with HeaderServer("Microsoft-IIS/10.0", status=403) as srv:
        ... srv.url ...

It listens on 127.0.0.1 only, on a port the system picks, and stops by
itself after a time-out.
"""
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Optional


class HeaderServer:
    def __init__(self, server: Optional[str], status: int = 200,
                 redirect_to: Optional[str] = None, timeout: float = 60.0):
        self.server_header = server
        self.status = status
        self.redirect_to = redirect_to
        self.timeout = timeout
        self.methods = []
        self._httpd = None
        self._timer = None

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._httpd.server_address[1]}"

    def _handler(self):
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _answer(self):
                outer.methods.append(self.command)
                # send_response would add a Server header of its own.
                self.send_response_only(outer.status)
                if outer.server_header is not None:
                    self.send_header("Server", outer.server_header)
                if outer.redirect_to:
                    self.send_header("Location", outer.redirect_to)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_HEAD = do_GET = do_POST = _answer

            def log_message(self, *args):
                pass

        return Handler

    def __enter__(self) -> "HeaderServer":
        self._httpd = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._httpd.daemon_threads = True
        threading.Thread(target=self._httpd.serve_forever, daemon=True).start()
        self._timer = threading.Timer(self.timeout, self._httpd.shutdown)
        self._timer.daemon = True
        self._timer.start()
        return self

    def __exit__(self, *exc):
        self._timer.cancel()
        self._httpd.shutdown()
        self._httpd.server_close()
