"""Sample files for transfer tests."""
import hashlib
from pathlib import Path


def make_file(path: Path, size: int, seed: bytes = b"x") -> Path:
    """Writes |size| bytes that depend on |seed|, block by block."""
    path.parent.mkdir(parents=True, exist_ok=True)
    block = hashlib.sha256(seed).digest() * 4096
    with open(path, "wb") as f:
        while size > 0:
            f.write(block[:size])
            size -= len(block)
    return path
