"""SQL Server's side of TDS 7.4, for tests that need to see what a client
really sends and how it takes what a server really answers.

The stand-in answers the pre-login (encryption not supported, so the login
comes in the clear), decodes the LOGIN7 record (user name, password,
database, application name, the integrated-security flag) and logs it in
when it is a SQL Server login with the configured password; Windows logins
(Kerberos, or NTLM for domain\\name after one challenge) are recorded and
refused, as by a server that knows no Windows account of theirs. It then
takes SQL batches (UTF-16 after the ALL_HEADERS block), attentions and
transaction manager requests, and answers each batch by the first rule whose
pattern the batch text matches (Python regular expression, re.search).
Everything that arrives is kept in order as one list of events.

A rule's answer is a list of steps, each a dict:
    {"result": {"columns": [[name, type], ...], "rows": [[v, ...], ...]}}
        a result set, then DONE with its row count. Types: "int",
        "nvarchar" (up to 4000 characters), "nvarchar(max)" (sent in
        chunks), "varchar" (bytes of the collation's code page, windows-1251:
        a value may be given as {"hex": "..."} for raw bytes). None is NULL.
        A row may instead be an "info" or "error" step: it arrives among
        the rows. "error_done": true sets the error bit of its DONE.
    {"count": n}                    a statement that changed n rows
    {"info": text, "number": n}     an informational message (PRINT: 0)
    {"error": text, "number": n, "class": c, "done": true}
        an error message; with "done", a DONE with its error bit follows
    {"delay": seconds}              a pause that an attention cuts short
    {"close": true}                 the connection is closed at once
A batch that no rule matches gets a bare DONE, as a SET statement does. The
answer is sent in packets of the negotiated size; an attention that arrives
meanwhile stops it and is acknowledged with DONE (attention bit).

    with TdsServer(rules=[...], password="pw") as srv:
        ... connect to 127.0.0.1:srv.port ...
    srv.events  # [{"login": {...}}, {"batch": "SELECT 1"}, {"attention": True}]

It listens on 127.0.0.1 only and stops by itself after a time-out.

The SQL Server drivers connect to the fixed port 1433. Run as a program, this
file listens there and runs a command while it does, then writes the events
as JSON:

    python3 tds_login.py --record events.json --rules rules.json \\
        --password pw -- tarvik sql exec-query ...

listening_command() runs it inside a network namespace of its own, so the
port 1433 of the machine is never touched.
"""
import argparse
import fcntl
import json
import os
import re
import select
import socket
import struct
import subprocess
import sys
import threading
import time
from typing import List, Optional

# Packet types.
SQL_BATCH = 0x01
TABULAR_RESULT = 0x04
ATTENTION = 0x06
TRANSACTION_MANAGER = 0x0E
LOGIN7 = 0x10
SSPI = 0x11
PRELOGIN = 0x12
ENCRYPT_NOT_SUP = 0x02

# Tokens.
COLMETADATA = 0x81
ERROR = 0xAA
INFO = 0xAB
LOGINACK = 0xAD
ROW = 0xD1
ENVCHANGE = 0xE3
SSPI_TOKEN = 0xED
DONE = 0xFD
DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x01, 0x02, 0x10, 0x20

TDS74 = 0x74000004
SPID = 57
SERVER_NAME = "SQLSRV01"
PACKET_SIZE = 4096
# Cyrillic_General_CI_AS: LCID 0x0419 with the ignore-case, -kana and -width
# flags, no SQL sort order; FreeTDS reads windows-1251 from it.
COLLATION = struct.pack("<IB", 0x0419 | 0x00D00000, 0)
CODE_PAGE = "cp1251"

# LOGIN7's offset/length pairs, in their order after the fixed part (36
# bytes); lengths count UTF-16 characters. ibExtension (cbUnused) sits
# between ServerName and CltIntName. After them: ClientID (6 bytes), then
# the SSPI block.
FIELDS = ["host", "user", "password", "app", "server", "extension", "library",
          "language", "database"]
FIXED_PART = 36
OPTION_FLAGS2 = 25
INTEGRATED_SECURITY = 0x80


class ConnectionClosed(Exception):
    pass


def read_exactly(conn: socket.socket, count: int) -> bytes:
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise ConnectionClosed()
        data += chunk
    return data


def read_message(conn: socket.socket):
    """One TDS message: (packet type, payload of all its packets)."""
    payload = b""
    while True:
        header = read_exactly(conn, 8)
        kind, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        payload += read_exactly(conn, length - 8)
        if status & 0x01:  # end of message
            return kind, payload


def packets(kind: int, payload: bytes, size: int = PACKET_SIZE) -> List[bytes]:
    """The message cut in packets of at most |size| bytes; the last one has
    its end-of-message bit."""
    step = size - 8
    parts = [payload[i:i + step] for i in range(0, len(payload), step)] or [b""]
    return [struct.pack(">BBHHBB", kind, 1 if i == len(parts) - 1 else 0, len(part) + 8,
                        SPID, (i + 1) % 256, 0) + part
            for i, part in enumerate(parts)]


def prelogin_answer() -> bytes:
    """VERSION and ENCRYPTION (not supported: the login comes in the clear)."""
    options = [(0x00, struct.pack(">IH", 0x10000FA0, 0)), (0x01, bytes([ENCRYPT_NOT_SUP]))]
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
        record[name] = raw.decode("utf-16-le", "replace")
    record["integrated"] = bool(payload[OPTION_FLAGS2] & INTEGRATED_SECURITY)
    sspi_at = FIXED_PART + 4 * len(FIELDS) + 6
    offset, size = struct.unpack("<HH", payload[sspi_at:sspi_at + 4])
    sspi = payload[offset:offset + size]
    if sspi:
        record["sspi"] = "NTLM" if sspi.startswith(b"NTLMSSP\0") else "Negotiate"
    return record


def ntlm_challenge() -> bytes:
    """An NTLM CHALLENGE message: target name, flags, server challenge,
    target information (the domain), version."""
    target = "WORKGROUP".encode("utf-16-le")
    info = struct.pack("<HH", 2, len(target)) + target + struct.pack("<HH", 0, 0)
    flags = 0x00000001 | 0x00000200 | 0x00010000 | 0x00800000 | 0x02000000 | 0x20000000
    head = 56
    return (b"NTLMSSP\0" + struct.pack("<I", 2)
            + struct.pack("<HHI", len(target), len(target), head)
            + struct.pack("<I", flags) + os.urandom(8) + bytes(8)
            + struct.pack("<HHI", len(info), len(info), head + len(target))
            + bytes([10, 0, 0x63, 0x45, 0, 0, 0, 15]) + target + info)


def ntlm_user(message: bytes) -> str:
    """DOMAIN\\user of an NTLM AUTHENTICATE message (type 3)."""
    def field(at):
        size, _, offset = struct.unpack("<HHI", message[at:at + 8])
        return message[offset:offset + size].decode("utf-16-le", "replace")
    if not message.startswith(b"NTLMSSP\0") or len(message) < 52:
        return ""
    return field(28) + "\\" + field(36)


def us_varchar(text: str) -> bytes:
    return struct.pack("<H", len(text.encode("utf-16-le")) // 2) + text.encode("utf-16-le")


def b_varchar(text: str) -> bytes:
    return struct.pack("<B", len(text.encode("utf-16-le")) // 2) + text.encode("utf-16-le")


def token(kind: int, body: bytes) -> bytes:
    return struct.pack("<BH", kind, len(body)) + body


def message(kind: int, number: int, state: int, level: int, text: str) -> bytes:
    """INFO or ERROR, in the TDS 7.2+ layout (line number in 4 bytes)."""
    return token(kind, struct.pack("<IBB", number, state, level) + us_varchar(text)
                 + b_varchar(SERVER_NAME) + b_varchar("") + struct.pack("<I", 1))


def envchange(kind: int, new: bytes, old: bytes) -> bytes:
    return token(ENVCHANGE, bytes([kind]) + new + old)


def b_varbyte(data: bytes) -> bytes:
    return bytes([len(data)]) + data


def done(status: int = 0, count: int = 0, command: int = 0) -> bytes:
    return struct.pack("<BHHQ", DONE, status, command, count)


def login_refused(user: str, number: int = 18456, text: Optional[str] = None) -> bytes:
    return (message(ERROR, number, 1, 14, text or f"Login failed for user '{user}'.")
            + done(DONE_ERROR))


def login_accepted(database: str) -> bytes:
    database = database or "master"
    version = struct.pack(">I", TDS74)
    name = "Microsoft SQL Server"
    ack = bytes([1]) + version + b_varchar(name) + bytes([16, 0, 0x10, 0x00])
    return (envchange(1, b_varchar(database), b_varchar("master"))
            + message(INFO, 5701, 2, 0, f"Changed database context to '{database}'.")
            + envchange(7, b_varbyte(COLLATION), b_varbyte(b""))
            + envchange(2, b_varchar("us_english"), b_varchar(""))
            + message(INFO, 5703, 1, 0, "Changed language setting to us_english.")
            + token(LOGINACK, ack)
            + envchange(4, b_varchar(str(PACKET_SIZE)), b_varchar(str(PACKET_SIZE)))
            + done())


def column_metadata(columns) -> bytes:
    body = struct.pack("<H", len(columns))
    for name, kind in columns:
        body += struct.pack("<IH", 0, 0x0001)  # user type; nullable
        if kind == "int":
            body += bytes([0x26, 4])  # INTN
        elif kind == "nvarchar":
            body += bytes([0xE7]) + struct.pack("<H", 8000) + COLLATION
        elif kind == "nvarchar(max)":
            body += bytes([0xE7]) + struct.pack("<H", 0xFFFF) + COLLATION
        elif kind == "varchar":
            body += bytes([0xA7]) + struct.pack("<H", 8000) + COLLATION
        else:
            raise ValueError(kind)
        body += b_varchar(name)
    return bytes([COLMETADATA]) + body


def column_value(kind: str, value) -> bytes:
    if kind == "int":
        return b"\x00" if value is None else b"\x04" + struct.pack("<i", value)
    if kind == "nvarchar(max)":
        if value is None:
            return b"\xff" * 8
        data = value.encode("utf-16-le")
        chunks = [data[i:i + 3000] for i in range(0, len(data), 3000)]
        return (struct.pack("<Q", len(data))
                + b"".join(struct.pack("<I", len(c)) + c for c in chunks)
                + struct.pack("<I", 0))
    if value is None:
        return b"\xff\xff"
    if kind == "nvarchar":
        data = value.encode("utf-16-le")
    elif isinstance(value, dict):
        data = bytes.fromhex(value["hex"])
    else:
        data = value.encode(CODE_PAGE)
    return struct.pack("<H", len(data)) + data


def message_step(step: dict) -> bytes:
    """The INFO or ERROR token of an "info" or "error" step."""
    if "info" in step:
        return message(INFO, step.get("number", 0), 1, 0, step["info"])
    return message(ERROR, step.get("number", 50000), step.get("state", 1),
                   step.get("class", 16), step["error"])


class Answer:
    """Sends one answer, packet by packet, watching for an attention."""

    def __init__(self, conn: socket.socket, events: list):
        self.conn = conn
        self.events = events
        self.pending = b""
        self.cancelled = False

    def attention_arrived(self, wait: float = 0.0) -> bool:
        ready, _, _ = select.select([self.conn], [], [], wait)
        if not ready:
            return False
        kind, _ = read_message(self.conn)
        if kind == ATTENTION:
            self.events.append({"attention": True})
            self.cancelled = True
        return self.cancelled

    def add(self, data: bytes):
        self.pending += data
        while len(self.pending) > PACKET_SIZE - 8 and not self.cancelled:
            part = self.pending[:PACKET_SIZE - 8]
            self.pending = self.pending[PACKET_SIZE - 8:]
            self.conn.sendall(struct.pack(">BBHHBB", TABULAR_RESULT, 0, PACKET_SIZE,
                                          SPID, 1, 0) + part)
            self.attention_arrived()

    def pause(self, seconds: float):
        self.flush_partial()
        deadline = time.monotonic() + seconds
        while not self.cancelled and time.monotonic() < deadline:
            self.attention_arrived(deadline - time.monotonic())

    def flush_partial(self):
        """What is pending goes out now, in a packet of its own that does not
        end the message, so the client sees it before a pause."""
        if self.pending and not self.cancelled:
            self.conn.sendall(struct.pack(">BBHHBB", TABULAR_RESULT, 0, len(self.pending) + 8,
                                          SPID, 1, 0) + self.pending)
            self.pending = b""

    def finish(self):
        if self.cancelled:
            self.conn.sendall(b"".join(packets(TABULAR_RESULT, done(DONE_ATTN))))
            return
        for part in packets(TABULAR_RESULT, self.pending):
            self.conn.sendall(part)


def run_steps(answer: Answer, steps: list):
    """Sends the tokens of |steps|; every statement's DONE but the last
    says that more follow."""
    dones = []  # (status, count, command) of each statement, sent late

    def statement_done(status, count=0, command=0):
        if dones:
            answer.add(done(dones[-1][0] | DONE_MORE, *dones[-1][1:]))
        dones.append((status, count, command))

    for step in steps:
        if answer.cancelled:
            return
        if "result" in step:
            result = step["result"]
            columns = result["columns"]
            answer.add(column_metadata(columns))
            count = 0
            for row in result["rows"]:
                if isinstance(row, dict):
                    answer.add(message_step(row))
                    continue
                answer.add(bytes([ROW]) + b"".join(
                    column_value(kind, value) for (_, kind), value in zip(columns, row)))
                count += 1
            status = DONE_COUNT | (DONE_ERROR if result.get("error_done") else 0)
            statement_done(status, count, 0xC1)
        elif "count" in step:
            statement_done(DONE_COUNT, step["count"], 0xC3)
        elif "info" in step or "error" in step:
            answer.add(message_step(step))
            if step.get("done"):
                statement_done(DONE_ERROR)
        elif "delay" in step:
            answer.pause(step["delay"])
        elif "close" in step:
            answer.flush_partial()
            raise ConnectionClosed()
    if answer.cancelled:
        return
    last = dones[-1] if dones else (0, 0, 0)
    answer.add(done(*last))


class TdsServer:
    def __init__(self, port: int = 0, rules: Optional[list] = None,
                 password: Optional[str] = None, timeout: float = 60.0):
        self.events = []
        self.rules = rules or []
        self.password = password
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
                    if self._log_in(conn):
                        self._take_requests(conn)
                except (OSError, ConnectionClosed):
                    pass

    def _log_in(self, conn: socket.socket) -> bool:
        kind, payload = read_message(conn)
        if kind == PRELOGIN:
            conn.sendall(packets(TABULAR_RESULT, prelogin_answer())[0])
            kind, payload = read_message(conn)
        if kind != LOGIN7:
            return False  # another kind of login (an older TDS): not answered
        record = decode_login7(payload)
        self.events.append({"login": record})
        if record.get("sspi") == "NTLM":
            conn.sendall(b"".join(packets(TABULAR_RESULT, token(SSPI_TOKEN, ntlm_challenge()))))
            kind, payload = read_message(conn)
            if kind != SSPI:
                return False
            record["ntlm_user"] = ntlm_user(payload)
        if record["integrated"]:
            # A server that knows no Windows account of the client's.
            answer = login_refused("", 18452, "Login failed. The login is from an untrusted "
                                   "domain and cannot be used with Integrated authentication.")
            conn.sendall(b"".join(packets(TABULAR_RESULT, answer)))
            return False
        if self.password is None or record["password"] != self.password:
            conn.sendall(b"".join(packets(TABULAR_RESULT, login_refused(record["user"]))))
            return False
        conn.sendall(b"".join(packets(TABULAR_RESULT, login_accepted(record["database"]))))
        return True

    def _take_requests(self, conn: socket.socket):
        while True:
            kind, payload = read_message(conn)
            if kind == SQL_BATCH:
                headers = struct.unpack("<I", payload[:4])[0]
                text = payload[headers:].decode("utf-16-le", "surrogatepass")
                self.events.append({"batch": text})
                answer = Answer(conn, self.events)
                run_steps(answer, self._steps_for(text))
                answer.finish()
            elif kind == ATTENTION:  # after the answer was sent whole
                self.events.append({"attention": True})
                conn.sendall(b"".join(packets(TABULAR_RESULT, done(DONE_ATTN))))
            elif kind == TRANSACTION_MANAGER:
                self._transaction(conn, payload)
            else:
                self.events.append({"unknown_packet": kind})
                return

    def _steps_for(self, text: str) -> list:
        for rule in self.rules:
            if re.search(rule["match"], text):
                return rule["answer"]
        return []

    def _transaction(self, conn: socket.socket, payload: bytes):
        """Begin, commit and rollback requests, answered with the change of
        the transaction descriptor that a server reports."""
        headers = struct.unpack("<I", payload[:4])[0]
        request = struct.unpack("<H", payload[headers:headers + 2])[0]
        names = {5: "begin", 7: "commit", 8: "rollback"}
        self.events.append({"transaction": names.get(request, request)})
        descriptor = struct.pack("<Q", 1)
        change = {5: envchange(8, b_varbyte(descriptor), b_varbyte(b"")),
                  7: envchange(9, b_varbyte(b""), b_varbyte(descriptor)),
                  8: envchange(10, b_varbyte(b""), b_varbyte(descriptor))}
        conn.sendall(b"".join(packets(TABULAR_RESULT, change.get(request, b"") + done())))

    def __enter__(self) -> "TdsServer":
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


def has_own_network_namespace() -> bool:
    probe = subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__),
                            "--loopback-only"], capture_output=True)
    return probe.returncode == 0


def listening_command(record: str, rules: Optional[str] = None,
                      password: Optional[str] = None) -> Optional[List[str]]:
    """The words to put before a command so that it runs while the stand-in
    waits on 127.0.0.1:1433 and the events land in |record|; |rules| names
    the JSON file of rules. In a network namespace of its own where the
    system allows one, else on this machine's loopback when port 1433 is free
    there; None when neither is possible."""
    me = [sys.executable, os.path.abspath(__file__), "--record", record]
    if rules:
        me += ["--rules", rules]
    if password is not None:
        me += ["--password", password]
    if has_own_network_namespace():
        return ["unshare", "-rn", *me, "--private-loopback", "--"]
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", 1433)) != 0:
            return [*me, "--"]
    return None


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=1433)
    parser.add_argument("--record")
    parser.add_argument("--rules", help="JSON file: the list of rules")
    parser.add_argument("--password", help="the password of every SQL Server login")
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
    rules = []
    if args.rules:
        with open(args.rules, encoding="utf-8") as f:
            rules = json.load(f)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    with TdsServer(args.port, rules, args.password) as srv:
        code = subprocess.run(command).returncode
    with open(args.record, "w", encoding="utf-8") as out:
        json.dump(srv.events, out, ensure_ascii=False)
    return code


if __name__ == "__main__":
    sys.exit(main())
