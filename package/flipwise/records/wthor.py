"""The WTHOR database: the tournament games the French federation publishes,
one file a year (WTH_1977.wtb ...), read a record at a time.

A file is a 16-byte header and a 68-byte record per game, little-endian; a
move is a byte, 10 * row + column from 1 (11 is a1, 88 is h8), passes left
out and 0 after the last move. Scores are black's discs at the end with the
empty squares to the winner. Players and tournaments are numbers; their names
are in the names files, WTHOR.JOU and WTHOR.TRN (`read_names`).
"""

from __future__ import annotations

import dataclasses
import os
import struct
import warnings
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from types import TracebackType
from typing import BinaryIO, Union

from .._types import Move
from ..board import Board, IllegalMoveError
from . import ggf
from .outcome import final_difference

_HEADER = struct.Struct("<BBBBIHHBBBB")
_RECORD = struct.Struct("<HHHBB60s")
_BATCH = 1024  # records read at a time
# A names file's record: a NUL-padded name, by the file's kind.
_NAME_SIZES = {".jou": 20, ".trn": 26}

Names = Union[Sequence[str], str, "os.PathLike[str]"]
"""Names by number: as `read_names` gives them, or the names file to read them from."""


class WthorError(ValueError):
    """A file that is not a WTHOR file, or a game that is damaged: its moves or
    scores are not possible, or its record is cut short. It names the game."""


class WthorWarning(UserWarning):
    """A damaged game that a reader made with ``strict=False`` leaves out; it names the game."""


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
    tournament_name: str | None = None
    black_name: str | None = None
    """From the names the reader was given; None without them or when the number has none."""
    white_name: str | None = None

    @property
    def difference(self) -> int:
        """Black's disc difference as played: ``2 * black_score - 64``."""
        return 2 * self.black_score - 64

    @property
    def theoretical_difference(self) -> int:
        return 2 * self.theoretical_score - 64

    def to_ggf(self) -> ggf.Game:
        """The game as a GGF record: the players' names (their numbers without
        names), the tournament as its place, DT the year and RE the score."""
        record = ggf.from_moves(self.moves, black=_or_number(self.black_name, self.black),
                                white=_or_number(self.white_name, self.white),
                                place=_or_number(self.tournament_name, self.tournament))  # fmt: skip
        record.tags.update(DT=str(self.year), RE=f"{self.difference:+d}.000")
        return record


class WthorReader:
    """The header of a WTHOR file (``header``) and its games, one at a time:
    iterate over it; a ``with`` block closes the file early.

    A damaged game (moves the rules forbid, a score that is not possible, the
    record cut short) raises WthorError when it is reached, after the games
    before it; with ``strict=False`` it is left out with a WthorWarning naming
    it, and the other games are read. ``players`` and ``tournaments`` give the
    names of the numbers (a names file's path or `read_names`' list)."""

    def __init__(
        self,
        path: str | os.PathLike[str],
        *,
        strict: bool = True,
        players: Names | None = None,
        tournaments: Names | None = None,
    ) -> None:
        self.path = os.fspath(path)
        self.strict = strict
        self._players = _names(players)
        self._tournaments = _names(tournaments)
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
            rest = b""
            while chunk := self._file.read(_RECORD.size * _BATCH):
                chunk = rest + chunk if rest else chunk
                whole = len(chunk) - len(chunk) % _RECORD.size
                for fields in _RECORD.iter_unpack(memoryview(chunk)[:whole]):
                    number += 1
                    try:
                        game = self._named(_game(fields, header.year, f"{self.path}: game {number}"))
                    except WthorError as e:
                        self._damaged(str(e))
                        continue
                    yield game
                rest = chunk[whole:]
            if rest:
                number += 1
                self._damaged(f"{self.path}: the last record is cut short: game {number} has {len(rest)} of its"
                              f" {_RECORD.size} bytes")  # fmt: skip
            if number != header.games:
                self._damaged(f"{self.path}: the header announces {header.games} games, the file holds {number}")
        finally:
            self._file.close()

    def _damaged(self, message: str) -> None:
        if self.strict:
            raise WthorError(message)
        warnings.warn(message, WthorWarning, stacklevel=3)  # at the caller's loop

    def _named(self, game: WthorGame) -> WthorGame:
        if not (self._players or self._tournaments):
            return game
        return dataclasses.replace(game, tournament_name=_name(self._tournaments, game.tournament),
                                   black_name=_name(self._players, game.black),
                                   white_name=_name(self._players, game.white))  # fmt: skip

    def close(self) -> None:
        self._file.close()

    def __enter__(self) -> WthorReader:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()


def read_wthor(
    path: str | os.PathLike[str],
    *,
    strict: bool = True,
    players: Names | None = None,
    tournaments: Names | None = None,
) -> WthorReader:
    """A WTHOR game file's header and games, read a batch of records at a time
    (the arguments are `WthorReader`'s)."""
    return WthorReader(path, strict=strict, players=players, tournaments=tournaments)


def read_names(path: str | os.PathLike[str]) -> list[str]:
    """The names of a WTHOR names file, WTHOR.JOU (players) or WTHOR.TRN
    (tournaments), in the order of their numbers (the first is number 0). The
    header is a game file's, the number of names in bytes 8-9; names are
    NUL-padded records of 20 bytes (players) or 26 (tournaments) in CP1252."""
    path = os.fspath(path)
    with open(path, "rb") as file:
        data = file.read()
    if len(data) < _HEADER.size:
        raise WthorError(f"{path}: not a WTHOR file: {len(data)} bytes, shorter than the 16-byte header")
    games, count = _HEADER.unpack_from(data)[4:6]
    if games:
        raise WthorError(f"{path}: not a names file: it holds {games} games")
    body = len(data) - _HEADER.size
    size = _NAME_SIZES.get(os.path.splitext(path)[1].lower())
    if size is None:  # another name: the kind whose records fill the file
        size = next((s for s in _NAME_SIZES.values() if body == count * s), 0)
        if not size:
            raise WthorError(f"{path}: {count} names of 20 bytes (players) or 26 (tournaments) do not fill its"
                             f" {body} bytes")  # fmt: skip
    if body < count * size:
        raise WthorError(f"{path}: the header announces {count} names of {size} bytes, the file holds {body} bytes")
    return [_decode(data[at : at + size]) for at in range(_HEADER.size, _HEADER.size + count * size, size)]


def _decode(raw: bytes) -> str:
    name = raw.split(b"\0", 1)[0]
    try:
        text = name.decode("cp1252")
    except UnicodeDecodeError:  # the few bytes CP1252 leaves out are Latin-1's
        text = name.decode("latin-1")
    return text.strip()


def _names(names: Names | None) -> Sequence[str]:
    if names is None:
        return ()
    if isinstance(names, (str, os.PathLike)):
        return read_names(names)
    return names


def _name(names: Sequence[str], number: int) -> str | None:
    return names[number] if number < len(names) else None


def _or_number(name: str | None, number: int) -> str:
    return str(number) if name is None else name


def _read_header(file: BinaryIO, path: str) -> WthorHeader:
    raw = file.read(_HEADER.size)
    if len(raw) < _HEADER.size:
        raise WthorError(f"{path}: not a WTHOR file: {len(raw)} bytes, shorter than the 16-byte header")
    century, year, month, day, games, others, games_year, size, kind, p, _ = _HEADER.unpack(raw)
    if size not in (0, 8):
        raise WthorError(f"{path}: only 8x8 games are read, the file holds {size}x{size}")
    if others:
        raise WthorError(f"{path}: not a game file: it holds {others} records of players or tournaments"
                         " (read_names reads them)")
    return WthorHeader((century * 100 + year, month, day), games, others, games_year, 8, kind, p)


def _game(fields: tuple[int, int, int, int, int, bytes], year: int, where: str) -> WthorGame:
    tournament, black, white, black_score, theoretical, raw = fields
    for what, score in (("black's score", black_score), ("the theoretical score", theoretical)):
        if score > 64:
            raise WthorError(f"{where}: {what} is {score}, more discs than the board's 64")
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
    if board.game_over and final_difference(board) != 2 * black_score - 64:
        discs = (final_difference(board) + 64) // 2
        raise WthorError(f"{where}: black's score is {black_score}, but the game ends with black's {discs} discs")
    return WthorGame(year, tournament, black, white, black_score, theoretical, tuple(moves), board)

