"""The AI data file's layout, known here only on the Python side: reading a
file for a summary without loading it into the engine, its entry count, and
writing an empty file with chosen keys (for reproducible runs).

The layout (little-endian, no padding): "FLIPW\\0", the format version as
three int32, 130 uint64 keys, a uint32 entry count, then per entry the key
(uint64), value (double), flag (1 byte), depth (int32), move count n
(uint32) and n (col, row) int32 pairs.
"""

from __future__ import annotations

import os
import struct
from collections import Counter
from dataclasses import dataclass, field

MAGIC = b"FLIPW"  # of the six magic bytes the loader ignores the last
MAGIC_SIZE = 6
HEADER_SIZE = 1062
_COUNT_AT = 1058
_RECORD = struct.Struct("<QdciI")
_MAX_MOVES = 64
KEY_COUNT = 130
_VERSION = (0, 1, 0)


@dataclass
class Summary:
    size: int
    version: tuple[int, int, int] | None = None
    entries: int = 0  # as the header declares
    records: int = 0  # read whole
    trailing: int = 0  # bytes past the declared records (the engine does not read them)
    depths: Counter[int] = field(default_factory=Counter)
    flags: Counter[str] = field(default_factory=Counter)
    problem: str | None = None  # why the file is not a whole AI data file


def entry_count(path: str | os.PathLike[str]) -> int | None:
    """The entry count in the header, or None when the file has no AI data header."""
    try:
        with open(path, "rb") as f:
            head = f.read(HEADER_SIZE)
    except OSError:
        return None
    if len(head) < HEADER_SIZE or not head.startswith(MAGIC):
        return None
    return int.from_bytes(head[_COUNT_AT:HEADER_SIZE], "little")


def summarise(path: str | os.PathLike[str]) -> Summary:
    """Count the entries of the file by depth and flag. OSError when it cannot be read."""
    with open(path, "rb") as f:
        data = f.read()
    summary = Summary(size=len(data))
    # The engine's order of checks, so that both give the same reason.
    if len(data) >= MAGIC_SIZE and not data.startswith(MAGIC):
        summary.problem = "bad magic: not an AI data file"
        return summary
    if len(data) < HEADER_SIZE:
        summary.problem = "cut short in the header"
        return summary
    summary.version = struct.unpack_from("<3i", data, 6)
    summary.entries = int.from_bytes(data[_COUNT_AT:HEADER_SIZE], "little")
    depths: Counter[int] = Counter()
    flags: Counter[bytes] = Counter()
    pos = HEADER_SIZE
    view = memoryview(data)
    for index in range(summary.entries):
        if pos + _RECORD.size > len(data):
            summary.problem = f"cut short at record {index}"
            break
        _key, _value, flag, depth, n = _RECORD.unpack_from(view, pos)
        if n > _MAX_MOVES:
            summary.problem = f"record {index} has {n} moves, more than {_MAX_MOVES}"
            break
        pos += _RECORD.size + 8 * n
        if pos > len(data):
            summary.problem = f"cut short at record {index}"
            break
        depths[depth] += 1
        flags[flag] += 1
        summary.records += 1
    else:
        summary.trailing = len(data) - pos
    summary.depths = depths
    summary.flags = Counter({f.decode("latin-1"): n for f, n in flags.items()})
    return summary


def write_empty(path: str | os.PathLike[str], keys: list[int]) -> None:
    """An AI data file with these Zobrist keys (130 of 64 bits) and no entry:
    ``init`` of it starts an empty table on known keys."""
    if len(keys) != KEY_COUNT:
        raise ValueError(f"an AI data file holds {KEY_COUNT} keys, got {len(keys)}")
    with open(path, "wb") as f:
        f.write(MAGIC + b"\0" + struct.pack("<3i", *_VERSION))
        f.write(struct.pack(f"<{KEY_COUNT}Q", *keys))
        f.write(struct.pack("<I", 0))
