#!/usr/bin/env python3
"""Times the bytes a client sends, for the rate benchmarks.

As a relay: listens on 127.0.0.1, passes every connection on to --to, and
notes the time and size of every piece the client sends, telling the
bodies of its PUT requests (HTTP/1.1, by their Content-Length) from the
rest; on SIGTERM (or after --timeout seconds) it writes them to --log as
"<seconds> <bytes> put|other" lines and ends.

    python3 bench/rate_meter.py --to 127.0.0.1:8080 --log sent.txt

prints "listening on http://127.0.0.1:PORT".

As a judge: reads such a log and prints the average rate of the PUT bodies
from their first byte to their last, their highest rate over any --window
seconds (5 unless told), each beside --limit (bytes a second) as a ratio,
and the average over the whole exchange (the other requests before and
after the bodies included).

    python3 bench/rate_meter.py --summary sent.txt --limit 3145728
"""
import argparse
import signal
import socket
import sys
import threading
import time


def relay(target: str, log: str, timeout: float) -> int:
    host, port = target.rsplit(":", 1)
    stamps = []
    lock = threading.Lock()
    done = threading.Event()

    def note(piece, request):
        """Notes |piece| of the client's stream; |request| holds the head
        read so far, the body bytes still to come and whether they are a
        PUT's."""
        at = time.monotonic()
        while piece:
            if request["body"] > 0:
                take = min(len(piece), request["body"])
                request["body"] -= take
                kind = "put" if request["put"] else "other"
            else:
                head = request["head"] + piece
                end = head.find(b"\r\n\r\n")
                take = len(piece) if end < 0 else end + 4 - len(request["head"])
                request["head"] = b"" if end >= 0 else head
                if end >= 0:
                    request["put"] = head.startswith(b"PUT ")
                    for line in head[:end].split(b"\r\n"):
                        name, _, value = line.partition(b":")
                        if name.strip().lower() == b"content-length":
                            request["body"] = int(value)
                kind = "other"
            with lock:
                stamps.append((at, take, kind))
            piece = piece[take:]

    def pipe(source, sink, timed):
        request = {"head": b"", "body": 0, "put": False}
        try:
            while True:
                piece = source.recv(1 << 16)
                if not piece:
                    break
                if timed:
                    note(piece, request)
                sink.sendall(piece)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def serve(listener):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            server = socket.create_connection((host, int(port)))
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=pipe, args=(client, server, True), daemon=True).start()
            threading.Thread(target=pipe, args=(server, client, False), daemon=True).start()

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    threading.Thread(target=serve, args=(listener,), daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    print(f"listening on http://127.0.0.1:{listener.getsockname()[1]}", flush=True)
    done.wait(timeout)
    listener.close()
    with lock, open(log, "w") as out:
        for at, size, kind in stamps:
            out.write(f"{at:.6f} {size} {kind}\n")
    return 0


def summary(log: str, limit: float, window: float) -> int:
    stamps, bodies = [], []
    with open(log) as lines:
        for line in lines:
            at, size, kind = line.split()
            stamps.append((float(at), int(size)))
            if kind == "put":
                bodies.append(stamps[-1])
    if len(bodies) < 2:
        print("no PUT body was sent", file=sys.stderr)
        return 1

    def average(pieces):
        return sum(size for _, size in pieces) / (pieces[-1][0] - pieces[0][0])

    # The most PUT body bytes that came within less than |window| s of each other.
    most, inside, start = 0, 0, 0
    for end in range(len(bodies)):
        inside += bodies[end][1]
        while bodies[end][0] - bodies[start][0] >= window:
            inside -= bodies[start][1]
            start += 1
        most = max(most, inside)
    bodies_rate, highest, whole = average(bodies), most / window, average(stamps)
    print(f"PUT bodies: {sum(size for _, size in bodies)} bytes in "
          f"{bodies[-1][0] - bodies[0][0]:.2f} s, average {bodies_rate / 1024:.0f} KiB/s "
          f"({bodies_rate / limit:.3f} of the limit), highest {window:g} s "
          f"{highest / 1024:.0f} KiB/s ({highest / limit:.3f}); whole exchange "
          f"{stamps[-1][0] - stamps[0][0]:.2f} s, average {whole / 1024:.0f} KiB/s "
          f"({whole / limit:.3f})")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--to", help="host:port to pass the connections on to")
    parser.add_argument("--log", help="where the relay writes what it timed")
    parser.add_argument("--timeout", type=float, default=3600)
    parser.add_argument("--summary", help="a log to judge")
    parser.add_argument("--limit", type=float, help="the limit, bytes a second")
    parser.add_argument("--window", type=float, default=5.0)
    args = parser.parse_args()
    if args.summary:
        return summary(args.summary, args.limit, args.window)
    return relay(args.to, args.log, args.timeout)


if __name__ == "__main__":
    sys.exit(main())
