"""Reading what a program shows on a pseudo-terminal."""
import os


def read_until_closed(master: int) -> bytes:
    """Everything the terminal shows until the program on it ends, read while
    it runs so the terminal never fills up; closes |master|."""
    chunks = []
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:  # the terminal is gone with the process
            break
        if not data:
            break
        chunks.append(data)
    os.close(master)
    return b"".join(chunks)
