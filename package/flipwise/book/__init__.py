"""The opening book: positions of the first moves, each known move with the
value deep searches backed up to it, in discs for the side to move.

A position and its seven images under the board's symmetries are one book
position: a lookup maps the moves into the orientation of the board asked
about. ``shipped_book()`` is the book inside the package; ``Book.read(path)``
reads another, refusing a damaged file with a ``BookError`` (a ValueError)
that names the fault.
"""

from __future__ import annotations

import os
import random
import tempfile
from collections.abc import Iterator, Mapping
from dataclasses import dataclass
from importlib import resources
from pathlib import Path

from .._types import Move
from ..board import Board
from .build import key_board, key_of
from .format import SCALE, BookError, Key, Packed, RawMove, encode
from .symmetry import from_image, to_image

__all__ = ["Book", "BookEntry", "BookError", "BookMove", "choose", "position_key", "shipped_book"]

_SHIPPED = "book.bin"


@dataclass(frozen=True)
class BookMove:
    move: Move
    """(col, row) in the orientation of the board looked up."""
    score: float
    """Discs for the side to move (after backing up), as rank_moves' scores."""
    depth: int
    """The search depth its value comes from (60 or more: exact, solved)."""
    count: int
    """How often it was played in the games (and self-play) the book was built from."""
    in_book: bool
    """True: it leads to a book position; False: the best move outside the book, evaluated."""


@dataclass(frozen=True)
class BookEntry:
    score: float
    """The position's backed-up value, discs for the side to move."""
    moves: tuple[BookMove, ...]
    """Best first: all known moves, the best one outside the book included."""


def position_key(board: Board) -> tuple[Key, int]:
    """The book key of `board` (the side to move's discs, the other's, as the
    least image) and the symmetry that takes the board to it."""
    return key_of(board)


class Book:
    """The positions of a book (Mapping-like): ``len``, iteration (one
    canonical Board per position), ``in``, ``lookup``."""

    def __init__(self, packed: Packed) -> None:
        self._packed = packed

    @classmethod
    def read(cls, path: str | os.PathLike[str]) -> Book:
        """The book in the file; BookError (a ValueError) naming the fault when it is damaged."""
        where = os.fspath(path)
        try:
            data = Path(path).read_bytes()
        except IsADirectoryError:
            raise BookError(f"{where}: a folder, not a book file") from None
        return cls.from_bytes(data, where)

    @classmethod
    def from_bytes(cls, data: bytes, where: str = "book") -> Book:
        return cls(Packed(bytes(data), where))

    @classmethod
    def from_entries(cls, entries: Mapping[Key, list[RawMove]]) -> Book:
        """A book of raw entries: canonical key -> moves (square in the key's
        orientation, depth, in book, score in hundredths, count), best first."""
        return cls.from_bytes(encode(dict(entries)))

    def to_bytes(self) -> bytes:
        return self._packed.data

    def write(self, path: str | os.PathLike[str]) -> None:
        """Write the book to `path`, atomically: a reader sees the old file or the new one."""
        target = Path(path)
        handle, temporary = tempfile.mkstemp(dir=target.parent or ".", prefix=f".{target.name}.", suffix=".tmp")
        try:
            # The file others may read, as any file written plainly (mkstemp's is the owner's alone).
            os.fchmod(handle, _mode_for(target))
            with os.fdopen(handle, "wb") as out:
                out.write(self._packed.data)
                out.flush()
                os.fsync(out.fileno())
            os.replace(temporary, target)
        except BaseException:
            Path(temporary).unlink(missing_ok=True)
            raise

    def __len__(self) -> int:
        return self._packed.positions

    def __iter__(self) -> Iterator[Board]:
        return (key_board(key) for key in self._packed.keys())

    def __contains__(self, board: object) -> bool:
        return isinstance(board, Board) and self._packed.find(position_key(board)[0]) is not None

    def keys(self) -> Iterator[Key]:
        return self._packed.keys()

    def raw(self, key: Key) -> list[RawMove] | None:
        """The moves stored for a canonical key, in its orientation."""
        index = self._packed.find(key)
        return None if index is None else self._packed.moves_of(index)

    def items(self) -> Iterator[tuple[Key, list[RawMove]]]:
        for index, key in enumerate(self._packed.keys()):
            yield key, self._packed.moves_of(index)

    @property
    def moves(self) -> int:
        """The moves the book holds, in all its positions."""
        return self._packed.moves

    def lookup(self, board: Board) -> BookEntry | None:
        """The book's moves at `board` (mapped into its orientation, all legal
        there), best first; None when the position is not in the book."""
        key, k = position_key(board)
        moves = self.raw(key)
        if moves is None:
            return None
        return entry_of(moves, k)


def _mode_for(target: Path) -> int:
    """The old file's mode where it is replaced; else what the umask leaves of 0o666."""
    try:
        return target.stat().st_mode & 0o7777
    except OSError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


def entry_of(moves: list[RawMove], k: int = 0) -> BookEntry:
    """The entry of raw moves, mapped back through symmetry k."""
    mapped = tuple(
        BookMove(from_image(square, k), score / SCALE, depth, count, in_book)
        for square, depth, in_book, score, count in moves
    )
    return BookEntry(mapped[0].score, mapped)


def raw_square(move: Move, k: int) -> int:
    """The square a move of the board takes in its key's orientation (symmetry k)."""
    col, row = to_image(move, k)
    return row * 8 + col


_shipped: list[Book | None] = []  # read on first use


def shipped_book() -> Book | None:
    """The book inside the package, read once; None when this build has none."""
    if not _shipped:
        path = Path(str(resources.files("flipwise").joinpath(_SHIPPED)))
        _shipped.append(Book.read(path) if path.is_file() else None)
    return _shipped[0]


def choose(entry: BookEntry, rng: random.Random | None = None, randomness: float = 0.0) -> BookMove:
    """The best move; with `rng`, one at random among the moves (in the book,
    or the best outside it) whose score is within `randomness` discs of the best."""
    if not randomness >= 0:
        raise ValueError(f"randomness must be 0 or more, got {randomness!r}")
    best = entry.moves[0]
    if rng is None:
        return best
    near = [move for move in entry.moves if move.score >= best.score - randomness]
    return near[0] if len(near) == 1 else rng.choice(near)
