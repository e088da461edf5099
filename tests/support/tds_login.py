"""SQL Server's side of a TDS 7 login, for tests that need to see what a
client really sends: the listener answers the pre-login (no encryption),
decodes the LOGIN7 record that follows (user name, password, database,
application name, ...) and refuses the login with error 18456, as SQL Server
does for a wrong password. Each login is recorded as a dict.

    with TdsLoginListener(port=0) as srv:
        ... connect to 127.0.0.1:srv.port ...
    srv.logins  # [{"user": "sa", "password": "...", "database": ...}]

It listens on 127.0.0.1 only and stops by itself after a time-out.

The SQL Server drivers connect to the fixed port 1433. Run as a program, this
file listens there and runs a command while it does, then writes the logins
as JSON:

    python3 tds_login.py --record logins.json -- tarvik sql exec-query ...

listening_command() runs it inside a network namespace of its own, so the
port 1433 of the machine is never touched.
"""
import argparse
import fcntl
import json
import os
import socket
import struct
import subprocess
import sys
import threading
from typing import List, Optional

PRELOGIN = 0x12
LOGIN7 = 0x10
TABULAR_RESULT = 0x04
ENCRYPT_NOT_SUP = 0x02

# LOGIN7's offset/length pairs, in their order after the fixed part (36
# bytes); lengths count UTF-16 characters. ibExtension (cbUnused) sits
# between ServerName and CltIntName.
FIELDS = ["host", "user", "password", "app", "server", "extension", "library",
          "language", "database"]
FIXED_PART = 36


def read_message(conn: socket.socket):
    """One TDS message: (packet type, payload of all its packets)."""
    kind, payload = None, b""
    while True:
        header = read_exactly(conn, 8)
        if header is None:
            return None, None
        kind, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        body = read_exactly(conn, length - 8)
        if body is None:
            return None, None
        payload += body
        if status & 0x01:  # end of message
            return kind, payload


def read_exactly(conn: socket.socket, count: int) -> Optional[bytes]:
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def packet(kind: int, payload: bytes) -> bytes:
    return struct.pack(">BBHHBB", kind, 0x01, len(payload) + 8, 0, 1, 0) + payload


def prelogin_answer() -> bytes:
    """VERSION and ENCRYPTION (not supported: the login comes in the clear)."""
    options = [(0x00, struct.pack(">IH", 0x0F000000, 0)), (0x01, bytes([ENCRYPT_NOT_SUP]))]
    offset = 5 * len(options) + 1
    table, data = b"", b""
    for token, value in options:
        table += struct.pack(">BHH", token, offset + len(data), len(value))
        data += value
    return table + b"\xff" + data


def decode_password(raw: bytes) -> bytes:
    """Undoes the LOGIN7 scrambling: each byte was nibble-swapped, then XORed
    with 0xA5."""
    out = bytearray()
    for b in raw:
        b ^= 0xA5
        out.append(((b & 0x0F) << 4) | (b >> 4))
    return bytes(out)


def decode_login7(payload: bytes) -> dict:
    record = {"tds_version": "%08x" % struct.unpack("<I", payload[4:8])[0]}
    for i, name in enumerate(FIELDS):
        offset, count = struct.unpack("<HH", payload[FIXED_PART + 4 * i:FIXED_PART + 4 * i + 4])
        if name == "extension":
            continue
        raw = payload[offset:offset + 2 * count]
        if name == "password":
            raw = decode_password(raw)
        record[name] = raw.decode("utf-16-le")
    return record


def us_varchar(text: str) -> bytes:
    return struct.pack("<H", len(text)) + text.encode("utf-16-le")


def b_varchar(text: str) -> bytes:
    return struct.pack("<B", len(text)) + text.encode("utf-16-le")


def login_refused(user: str) -> bytes:
    """ERROR 18456 and a final DONE with its error bit, in TDS 7.2+ layout."""
    body = (struct.pack("<IBB", 18456, 1, 14) + us_varchar(f"Login failed for user '{user}'.")
            + b_varchar("TDS-STANDIN") + b_varchar("") + struct.pack("<I", 1))
    error = struct.pack("<BH", 0xAA, len(body)) + body
    done = struct.pack("<BHHQ", 0xFD, 0x0002, 0, 0)
    return error + done


class TdsLoginListener:
    def __init__(self, port: int = 0, timeout: float = 60.0):
        self.logins = []
        self._sock = socket.socket()
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", port))
        self._sock.listen(8)
        self._sock.settimeout(timeout)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def _serve(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:  # closed, or the time-out passed
                return
            with conn:
                conn.settimeout(30)
                try:
                    self._answer(conn)
                except OSError:
                    pass

    def _answer(self, conn: socket.socket):
        kind, payload = read_message(conn)
        if kind == PRELOGIN:
            conn.sendall(packet(TABULAR_RESULT, prelogin_answer()))
            kind, payload = read_message(conn)
        if kind != LOGIN7:
            return  # another kind of login (an older TDS): not answered
        record = decode_login7(payload)
        self.logins.append(record)
        conn.sendall(packet(TABULAR_RESULT, login_refused(record["user"])))

    def __enter__(self) -> "TdsLoginListener":
        self._thread.start()
        return self

    def __exit__(self, *exc):
        # Closing alone does not wake a thread blocked in accept() on Linux;
        # shutting the socket down does.
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        self._thread.join(timeout=10)


def bring_loopback_up():
    """A new network namespace starts with its loopback interface down."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))


def listening_command(record: str) -> Optional[List[str]]:
    """The words to put before a command so that it runs while the listener
    waits on 127.0.0.1:1433 and the logins land in |record|: in a network
    namespace of its own where the system allows one, else on this machine's
    loopback when port 1433 is free there; None when neither is possible."""
    me = [sys.executable, os.path.abspath(__file__), "--record", record]
    probe = subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__),
                            "--loopback-only"], capture_output=True)
    if probe.returncode == 0:
        return ["unshare", "-rn", *me, "--private-loopback", "--"]
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", 1433)) != 0:
            return [*me, "--"]
    return None


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=1433)
    parser.add_argument("--record")
    parser.add_argument("--private-loopback", action="store_true",
                        help="bring up the loopback of a new network namespace first")
    parser.add_argument("--loopback-only", action="store_true",
                        help="only bring up the loopback (to see that it can be done)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.private_loopback or args.loopback_only:
        bring_loopback_up()
    if args.loopback_only:
        return 0
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    with TdsLoginListener(args.port) as srv:
        code = subprocess.run(command).returncode
    with open(args.record, "w", encoding="utf-8") as out:
        json.dump(srv.logins, out, ensure_ascii=False)
    return code


if __name__ == "__main__":
    sys.exit(main())
