"""The WTHOR database: the tournament games the French federation publishes,
one file a year (WTH_1977.wtb ...), read a record at a time.

A file is a 16-byte header and a 68-byte record per game, little-endian; a
move is a byte, 10 * row + column from 1 (11 is a1, 88 is h8), passes left
out and 0 after the last move. Scores are black's discs at the end with the
empty squares to the winner.
"""

from __future__ import annotations

import os
import struct
from collections.abc import Iterator
from dataclasses import dataclass
from types import TracebackType
from typing import BinaryIO

from .._types import Move
from ..board import Board, IllegalMoveError

_HEADER = struct.Struct("<BBBBIHHBBBB")
_RECORD = struct.Struct("<hhhBB60s")
_BATCH = 1024  # records read at a time


class WthorError(ValueError):
    """A file that is not a WTHOR game file, or a game whose moves the rules forbid."""


@dataclass(frozen=True)
class WthorHeader:
    created: tuple[int, int, int]
    """(year, month, day) the file was made."""
    games: int
    """The number of game records the header announces."""
    others: int
    """Records of other kinds (players, tournaments): 0 in a game file."""
    year: int
    """The year of the games."""
    board_size: int
    """8 (0 in the file also means 8)."""
    game_type: int
    p: int
    """The empty squares from which the theoretical scores were solved."""


@dataclass(frozen=True)
class WthorGame:
    year: int
    tournament: int
    """The tournament's number (names are in a separate file)."""
    black: int
    """Black's player number."""
    white: int
    black_score: int
    """Black's discs at the end of the game as played, empties to the winner."""
    theoretical_score: int
    """Black's discs at the end under perfect play from the position with P empty squares."""
    moves: tuple[Move | None, ...]
    """The moves in order, (col, row), with None where a side had no move and passed:
    they replay from the start."""
    final: Board
    """The position after the last move."""

    @property
    def difference(self) -> int:
        """Black's disc difference as played: ``2 * black_score - 64``."""
        return 2 * self.black_score - 64

    @property
    def theoretical_difference(self) -> int:
        return 2 * self.theoretical_score - 64


class WthorReader:
    """The header of a WTHOR file (``header``) and its games, one at a time:
    iterate over it; a ``with`` block closes the file early."""

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = os.fspath(path)
        self._file: BinaryIO = open(self.path, "rb")
        try:
            self.header = _read_header(self._file, self.path)
        except BaseException:
            self._file.close()
            raise

    def __iter__(self) -> Iterator[WthorGame]:
        header, number = self.header, 0
        if self._file.closed:  # iterated before: from the first record again
            self._file = open(self.path, "rb")
        self._file.seek(_HEADER.size)
        try:
            while chunk := self._file.read(_RECORD.size * _BATCH):
                if len(chunk) % _RECORD.size:
                    raise WthorError(f"{self.path}: the last record is cut short ({len(chunk) % _RECORD.size} of {_RECORD.size} bytes)")
                for fields in _RECORD.iter_unpack(chunk):
                    number += 1
                    yield _game(fields, header.year, f"{self.path}: game {number}")
            if number != header.games:
                raise WthorError(f"{self.path}: the header announces {header.games} games, the file holds {number}")
        finally:
            self._file.close()

    def close(self) -> None:
        self._file.close()

    def __enter__(self) -> WthorReader:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()


def read_wthor(path: str | os.PathLike[str]) -> WthorReader:
    """A WTHOR game file's header and games, read a batch of records at a time."""
    return WthorReader(path)


def _read_header(file: BinaryIO, path: str) -> WthorHeader:
    raw = file.read(_HEADER.size)
    if len(raw) < _HEADER.size:
        raise WthorError(f"{path}: not a WTHOR file: {len(raw)} bytes, shorter than the 16-byte header")
    century, year, month, day, games, others, games_year, size, kind, p, _ = _HEADER.unpack(raw)
    if size not in (0, 8):
        raise WthorError(f"{path}: only 8x8 games are read, the file holds {size}x{size}")
    if others:
        raise WthorError(f"{path}: not a game file: it holds {others} records of players or tournaments")
    return WthorHeader((century * 100 + year, month, day), games, others, games_year, 8, kind, p)


def _game(fields: tuple[int, int, int, int, int, bytes], year: int, where: str) -> WthorGame:
    tournament, black, white, black_score, theoretical, raw = fields
    board = Board()
    moves: list[Move | None] = []
    for number, code in enumerate(raw, 1):
        if code == 0:
            break
        row, col = divmod(code, 10)
        if not (1 <= row <= 8 and 1 <= col <= 8):
            raise WthorError(f"{where}: move {number} is byte {code}, not a square")
        if board.must_pass:
            moves.append(None)
            board = board.pass_turn()
        try:
            board = board.play((col - 1, row - 1))
        except IllegalMoveError as e:
            raise WthorError(f"{where}: move {number}: {e}") from None
        moves.append((col - 1, row - 1))
    return WthorGame(year, tournament, black, white, black_score, theoretical, tuple(moves), board)

