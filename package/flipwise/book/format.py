"""The book file: a header, then the positions sorted by key, then their moves.

Little-endian. The header: the magic, the version, a reserved 0, the count of
positions and of moves, and the CRC-32 of everything after it but the CRC's
own field (the header's start included). A position: its key (the side to
move's discs, the other side's, as the least of the eight images), the index
of its first move and how many it has. A move: its square in the key's
orientation, its depth (the top bit set when it leads to a book position),
its score in hundredths of a disc, and how often it was played.

The file is read whole (a few MB are read and checked in a fraction of a
second); the records stay packed and a lookup bisects them.
"""

from __future__ import annotations

import struct
import zlib
from collections.abc import Iterator

from ..board import Board
from .symmetry import canonical

MAGIC = b"FWBOOK\r\n"
VERSION = 1
HEADER = struct.Struct("<8sHHIII")
POSITION = struct.Struct("<QQIB")
MOVE = struct.Struct("<BBhI")
IN_BOOK = 0x80
MOST_MOVES = 255
SCALE = 100  # scores are kept in hundredths of a disc


class BookError(ValueError):
    """A book file that cannot be read: the message names the fault."""


Key = tuple[int, int]
RawMove = tuple[int, int, bool, int, int]  # square, depth, in book, score in hundredths, count


def encode(entries: dict[Key, list[RawMove]]) -> bytes:
    """The file's bytes for `entries` (keys canonical, moves best first)."""
    positions, moves = bytearray(), bytearray()
    first = 0
    for key in sorted(entries):
        these = entries[key]
        if not 1 <= len(these) <= MOST_MOVES:
            raise ValueError(f"a book position holds 1 to {MOST_MOVES} moves, not {len(these)}")
        positions += POSITION.pack(key[0], key[1], first, len(these))
        for square, depth, in_book, score, count in these:
            moves += MOVE.pack(square, min(depth, 127) | (IN_BOOK if in_book else 0), score, min(count, 0xFFFFFFFF))
        first += len(these)
    head = HEADER.pack(MAGIC, VERSION, 0, len(entries), first, 0)[:-4]
    body = bytes(positions) + bytes(moves)
    return head + struct.pack("<I", zlib.crc32(body, zlib.crc32(head))) + body


class Packed:
    """A checked book file's records, read where they lie."""

    def __init__(self, data: bytes, where: str = "book") -> None:
        self.data = data
        self.positions, self.moves = _check_header(data, where)
        self.moves_at = HEADER.size + self.positions * POSITION.size
        _check_records(self, where)

    def key(self, index: int) -> Key:
        own, opp, _, _ = POSITION.unpack_from(self.data, HEADER.size + index * POSITION.size)
        return own, opp

    def find(self, key: Key) -> int | None:
        low, high = 0, self.positions
        while low < high:
            middle = (low + high) // 2
            if self.key(middle) < key:
                low = middle + 1
            else:
                high = middle
        return low if low < self.positions and self.key(low) == key else None

    def moves_of(self, index: int) -> list[RawMove]:
        _, _, first, count = POSITION.unpack_from(self.data, HEADER.size + index * POSITION.size)
        out = []
        for square, depth, score, played in MOVE.iter_unpack(
            self.data[self.moves_at + first * MOVE.size : self.moves_at + (first + count) * MOVE.size]
        ):
            out.append((square, depth & ~IN_BOOK, bool(depth & IN_BOOK), score, played))
        return out

    def keys(self) -> Iterator[Key]:
        end = HEADER.size + self.positions * POSITION.size
        for own, opp, _, _ in POSITION.iter_unpack(self.data[HEADER.size : end]):
            yield own, opp


def _check_header(data: bytes, where: str) -> tuple[int, int]:
    if len(data) < HEADER.size:
        if not MAGIC.startswith(data[: len(MAGIC)]):
            raise BookError(f"{where}: not a flipwise book (no book magic)")
        raise BookError(f"{where}: truncated: {len(data)} bytes, less than the {HEADER.size}-byte header")
    magic, version, reserved, positions, moves, crc = HEADER.unpack_from(data)
    if magic != MAGIC:
        raise BookError(f"{where}: not a flipwise book (no book magic)")
    if version != VERSION:
        raise BookError(f"{where}: book version {version}; this flipwise reads version {VERSION}")
    size = HEADER.size + positions * POSITION.size + moves * MOVE.size
    if len(data) < size:
        raise BookError(f"{where}: truncated: {len(data)} bytes of the {size} its header announces")
    if len(data) > size:
        raise BookError(f"{where}: {len(data) - size} trailing bytes after the {size} its header announces")
    if zlib.crc32(data[HEADER.size :], zlib.crc32(data[: HEADER.size - 4])) != crc:
        raise BookError(f"{where}: checksum mismatch: the file is damaged")
    if reserved != 0:
        raise BookError(f"{where}: the header's reserved field is {reserved}, not 0")
    return positions, moves


def _check_records(packed: Packed, where: str) -> None:
    """What a checksum cannot catch: a book written wrong."""
    previous: Key | None = None
    for index, key in enumerate(packed.keys()):
        if previous is not None and key <= previous:
            fault = "a duplicate key" if key == previous else "keys out of order"
            raise BookError(f"{where}: position {index}: {fault}")
        previous = key
    expected_first = 0
    end = HEADER.size + packed.positions * POSITION.size
    for index, (own, opp, first, count) in enumerate(POSITION.iter_unpack(packed.data[HEADER.size : end])):
        key = (own, opp)
        what = f"{where}: position {index}"
        if own & opp:
            raise BookError(f"{what}: a square holds both sides' discs")
        if canonical(own, opp)[0] != key:
            raise BookError(f"{what}: the key is not the least of its images")
        if first != expected_first or count == 0:
            raise BookError(f"{what}: its moves are not where the ones before it end")
        expected_first += count
        legal = Board.from_masks(own, opp).legal_mask
        last = None
        seen = 0
        for square, _, _, score, _ in packed.moves_of(index):
            if square >= 64 or not legal >> square & 1:
                raise BookError(f"{what}: move {square} is not legal there")
            if seen >> square & 1:
                raise BookError(f"{what}: move {square} is there twice")
            seen |= 1 << square
            if last is not None and score > last:
                raise BookError(f"{what}: its moves are not best first")
            last = score
    if expected_first != packed.moves:
        raise BookError(f"{where}: the positions hold {expected_first} moves, the header announces {packed.moves}")
