"""Which opening book the player answers from, and its move in a position.

Callers name a book as ``best_move`` takes it: the shipped one by default
(``SHIPPED``), None for none, a ``Book``, or the path of a book file. A path
is read once while the file stays the same, so that a caller asking move
after move pays for it once.
"""

from __future__ import annotations

import enum
import math
import os
import random
from dataclasses import dataclass, replace
from typing import Literal, TypeAlias

from .board import Board
from .book import Book, BookEntry, BookMove, choose, shipped_book
from .book.symmetry import image, to_image


class _Default(enum.Enum):
    SHIPPED = "the shipped book"

    def __repr__(self) -> str:
        return "SHIPPED"


SHIPPED: Literal[_Default.SHIPPED] = _Default.SHIPPED
"""The book inside the package, the player's default."""

BookSource: TypeAlias = Book | str | os.PathLike[str] | Literal[_Default.SHIPPED] | None
"""A book as callers name one: ``SHIPPED``, a ``Book``, a path, or None for none."""

EXACT_DEPTH = 60
"""A book value from this depth or more is the solved, exact one."""


def resolve(book: BookSource) -> Book | None:
    """The book `book` names; ValueError naming the fault of a damaged file."""
    if book is None:
        return None
    if book is SHIPPED:
        return shipped_book()
    if isinstance(book, Book):
        return book
    path = os.fspath(book)
    if not isinstance(path, str):
        raise TypeError(f"book must be a Book, a path or None, got {type(book).__name__}")
    status = os.stat(path)
    # Keyed by the file's time and size too: a book rewritten is read again.
    key = (os.path.abspath(path), status.st_mtime_ns, status.st_size)
    if key not in _read:
        if len(_read) >= 4:
            _read.pop(next(iter(_read)))
        _read[key] = Book.read(path)
    return _read[key]


_read: dict[tuple[str, int, int], Book] = {}


def check_randomness(randomness: float) -> None:
    if not (randomness >= 0 and math.isfinite(randomness)):
        raise ValueError(f"book randomness must be a number of discs, 0 or more, got {randomness!r}")


def known_moves(book: Book, board: Board) -> BookEntry | None:
    """The book's entry at `board`, with each move's images under the
    symmetries that leave the board as it is: at the start, say, the four
    first moves are one, and the book keeps one of them."""
    entry = book.lookup(board)
    if entry is None:
        return None
    own = [k for k in range(1, 8) if (image(board.black, k), image(board.white, k)) == (board.black, board.white)]
    if not own:
        return entry
    moves: dict[tuple[int, int], BookMove] = {}
    for known in entry.moves:
        for k in (0, *own):
            moves.setdefault(to_image(known.move, k), replace(known, move=to_image(known.move, k)))
    return BookEntry(entry.score, tuple(moves.values()))


@dataclass(frozen=True)
class BookAnswer:
    """The book's move in a position and the moves it was as good as."""

    entry: BookEntry
    chosen: BookMove
    ties: tuple[BookMove, ...]
    """The known moves of the chosen one's value, the chosen one first."""

    @property
    def exact(self) -> bool:
        return self.chosen.depth >= EXACT_DEPTH


def book_answer(
    book: Book | None, board: Board, rng: random.Random | None = None, randomness: float = 0.0
) -> BookAnswer | None:
    """The book's move for the side to move, chosen as ``choose`` does; None
    when the position is not in the book or the book's move is not legal
    there (a damaged or foreign book must never make the player play one)."""
    if book is None or board.game_over or board.must_pass:
        return None
    entry = known_moves(book, board)
    if entry is None or not entry.moves:
        return None
    chosen = choose(entry, rng, randomness)
    if not board.is_legal(chosen.move):
        return None
    ties = tuple(m for m in entry.moves if m.score == chosen.score and m.move != chosen.move)
    return BookAnswer(entry, chosen, (chosen, *(m for m in ties if board.is_legal(m.move))))


def line_from(book: Book, board: Board, most: int = 30) -> tuple[tuple[int, int], ...]:
    """The book's best moves from `board` on, while it knows the position
    (the last one may leave it): the line a ranking shows after a book move."""
    line: list[tuple[int, int]] = []
    while len(line) < most and not board.game_over and not board.must_pass:
        entry = book.lookup(board)
        if entry is None or not entry.moves or not board.is_legal(entry.moves[0].move):
            break
        best = entry.moves[0]
        line.append(best.move)
        board = board.play(best.move)
        if not best.in_book:
            break
    return tuple(line)
