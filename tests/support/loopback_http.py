"""The request plumbing that the HTTP stand-ins share (faulty_http.py,
nextcloud_standin.py): a threading HTTP/1.1 server on 127.0.0.1, on a port
the system picks, over TLS when given a certificate, that serves on its own
thread and stops on leaving the "with" block or by itself after |timeout|
seconds; and the handler's common helpers.

    class Handler(LoopbackHandler):
        def do_GET(self):
            ...

    with LoopbackHttp(Handler, timeout=60) as server:
        ... server.url ...
"""
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Optional


class LoopbackHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def body_length(self) -> int:
        return int(self.headers.get("Content-Length") or 0)

    def drop(self) -> None:
        """Cuts the connection at once, whatever is under way."""
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def log_message(self, *args):
        pass


class QuietServer(ThreadingHTTPServer):
    """A client that leaves in the middle of a request is no fault of the
    server: it is not reported. Anything else still is."""

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


class LoopbackHttp:
    """Serves |handler| on 127.0.0.1; the handler reaches this object as
    self.server.owner."""

    server_class = QuietServer

    def __init__(self, handler, timeout: float, tls: Optional[tuple] = None):
        self.httpd = self.server_class(("127.0.0.1", 0), handler)
        self.httpd.daemon_threads = True
        self.httpd.owner = self
        self.tls = tls
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self._timeout = timeout

    @property
    def url(self) -> str:
        scheme = "https" if self.tls else "http"
        return f"{scheme}://127.0.0.1:{self.httpd.server_address[1]}"

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.1},
                         daemon=True).start()
        self._timer = threading.Timer(self._timeout, self.httpd.shutdown)
        self._timer.daemon = True
        self._timer.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def stop(self) -> None:
        self._timer.cancel()
        self.httpd.shutdown()
        self.httpd.server_close()
