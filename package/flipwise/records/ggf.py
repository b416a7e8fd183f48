"""GGF game records: `(;GM[Othello]...BO[8 ...]B[F5]W[D6]...;)`, one game or
a file of many (as game servers keep them, one a line or spread over lines)."""

from __future__ import annotations

import re
import time
from collections.abc import Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from typing import NoReturn, TextIO

from .._types import BLACK, EMPTY, WHITE, Move
from ..board import Board, IllegalMoveError
from ..notation import player_name, square_name
from .outcome import final_difference

# A value runs to the first ']' that no backslash escapes ('\]' is ']', '\\' is '\').
_VALUE = r"[^\]\\]*(?:\\.[^\]\\]*)*"
_PROPERTY = re.compile(r"([A-Za-z]+)\[(" + _VALUE + r")\]", re.S)
_ESCAPED = re.compile(r"\\([\]\\])")
_TYPE = re.compile(r"s?(\d+)[A-Za-z0-9.]*", re.I)  # 8, 8r (a random start), s8r18, ...
# Properties the writer makes itself; every other one is kept as read.
_OWN = {"GM", "PC", "DT", "PB", "PW", "RE", "TY", "BO", "B", "W"}
_BO_CELLS = {EMPTY: "-", BLACK: "*", WHITE: "O"}


class GgfError(ValueError):
    """A record that cannot be read, or whose moves the rules do not allow."""


@dataclass(frozen=True)
class RecordedMove:
    color: int
    move: Move | None
    """None for a pass."""
    seconds: float | None = None
    eval: float | None = None
    """The mover's evaluation as recorded (`F5/-1.00/2.3`), in discs from its view."""


@dataclass
class Game:
    """A game as a record holds it: the start, the moves in order, and the players."""

    start: Board = field(default_factory=Board)
    moves: list[RecordedMove] = field(default_factory=list)
    black: str = ""
    white: str = ""
    place: str = ""
    tags: dict[str, str] = field(default_factory=dict)
    """Every other property as read (DT, RE, TI, KB, ...), written back as it was;
    a record written anew gets DT now and RE from the final position."""
    type: str = "8"
    """TY, the board and kind of game: 8, 8r for a randomised start (its BO holds it), ..."""

    def position(self) -> Board:
        """The position after every move (a pass where the record leaves one out)."""
        board = self.start
        for number, played in enumerate(self.moves, 1):
            board = apply(board, played, number)
        return board


def from_moves(
    moves: Iterable[Move | None],
    *,
    start: Board | None = None,
    black: str = "",
    white: str = "",
    place: str = "",
    seconds: Iterable[float | None] = (),
) -> Game:
    """A record of moves played from `start` (the usual start by default), each
    given its side; passes (None) may be written or left out. `seconds`, when
    given, are the moves' times in the same order."""
    board = Board() if start is None else start
    game = Game(start=board, black=black, white=white, place=place)
    times = list(seconds)
    for number, move in enumerate(moves, 1):
        if move is not None and board.must_pass:
            game.moves.append(RecordedMove(board.player, None))
            board = board.pass_turn()
        played = RecordedMove(board.player, move, times[number - 1] if number <= len(times) else None)
        board = apply(board, played, number)
        game.moves.append(played)
    return game


def apply(board: Board, played: RecordedMove, number: int = 0) -> Board:
    """The position after one recorded move; GgfError when the rules forbid it."""
    where = f"move {number}: " if number else ""
    if board.player != played.color and board.must_pass:
        board = board.pass_turn()  # the record left out the other side's pass
    if board.player != played.color:
        raise GgfError(f"{where}{player_name(played.color)} moves, but it is {player_name(board.player)}'s turn")
    try:
        return board.pass_turn() if played.move is None else board.play(played.move)
    except IllegalMoveError as e:
        raise GgfError(f"{where}{e}") from None


def parse(text: str) -> Game:
    """A GGF game: the BO start position (the usual start when absent) and the moves."""
    body = text.strip()
    if not body.startswith("(;"):
        raise GgfError("a GGF game starts with '(;'")
    if not body.endswith(";)"):
        raise GgfError("the GGF game is cut short: it does not end with ';)'")
    inner = body[2:-2]
    game = Game()
    rest = _PROPERTY.sub("", inner)
    if rest.strip(" \t\r\n;"):
        raise GgfError(f"not a GGF property: {rest.strip()[:20]!r}")
    for key, raw in _PROPERTY.findall(inner):
        key, value = key.upper(), _ESCAPED.sub(r"\1", raw)
        if key == "GM" and value.strip().lower() not in ("othello", "reversi"):
            raise GgfError(f"not an Othello game: GM[{value}]")
        elif key == "TY":
            kind = _TYPE.fullmatch(value.strip())
            if kind is None or kind.group(1) != "8":
                raise GgfError(f"only 8x8 games: TY[{value}]")
            game.type = kind.group()
        elif key == "BO":
            if game.moves:
                raise GgfError("BO after the first move")
            game.start = parse_board(value)
        elif key in ("B", "W"):
            game.moves.append(parse_move(BLACK if key == "B" else WHITE, value))
        elif key == "PB":
            game.black = value
        elif key == "PW":
            game.white = value
        elif key == "PC":
            game.place = value
        elif key not in _OWN:
            game.tags[key] = value
        elif key in ("DT", "RE"):
            game.tags[key] = value
    game.position()  # every move must be legal
    return game


def parse_board(value: str) -> Board:
    """BO[8 SQUARES TOMOVE]: 64 squares from a1 (- empty, * black, O white), then * or O."""
    parts = value.split()
    if not parts or parts[0] != "8":
        raise GgfError(f"only 8x8 boards: BO[{value}]")
    cells = "".join(parts[1:])
    if len(cells) != 65:
        raise GgfError(f"BO needs 64 squares and the side to move, got {len(cells)} characters")
    side = {"*": BLACK, "O": WHITE}.get(cells[64].upper())
    if side is None or any(c not in "-*Oo" for c in cells[:64]):
        raise GgfError(f"BO squares are -, * or O and the side to move * or O: BO[{value}]")
    return Board(cells[:64].upper(), side)


def parse_move(color: int, value: str) -> RecordedMove:
    """F5, pa, or F5/EVAL/TIME (either part may be empty)."""
    parts = value.strip().split("/")
    name = parts[0].strip().lower()
    seconds = _number(parts, 2, "time", value)
    evaluation = _number(parts, 1, "evaluation", value)
    if name == "pa":
        return RecordedMove(color, None, seconds, evaluation)
    if len(name) != 2 or name[0] not in "abcdefgh" or name[1] not in "12345678":
        raise GgfError(f"{value!r} is not a move; moves are a1..h8 or PA")
    return RecordedMove(color, (ord(name[0]) - ord("a"), int(name[1]) - 1), seconds, evaluation)


def _number(parts: list[str], index: int, what: str, value: str) -> float | None:
    if len(parts) <= index or not parts[index].strip():
        return None
    text = parts[index].strip()
    try:
        # A time may be written m:ss as clocks show it.
        if what == "time" and ":" in text:
            minutes, _, secs = text.rpartition(":")
            return float(minutes or 0) * 60 + float(secs)
        return float(text)
    except ValueError:
        raise GgfError(f"bad {what} in {value!r}") from None


def parse_clock(value: str) -> tuple[float, float] | None:
    """A TI (or TB, TW) clock as game servers write it, main/increment/extension
    ("15:00//02:00", "5:00"), each [[h:]m:]s with the server's marks after a
    comma left out: the main time and the increment in seconds; None for
    text that is no clock. The extension is left out: it is not ours to spend."""
    parts = value.strip().split("/")
    seconds = []
    for part in parts[:2]:
        text = part.split(",")[0].strip()
        if not text:
            seconds.append(0.0)
            continue
        try:
            fields = [float(f) for f in text.split(":")]
        except ValueError:
            return None
        if len(fields) > 3 or any(not 0 <= f < 1e7 for f in fields):
            return None
        total = 0.0
        for field_ in fields:
            total = total * 60 + field_
        seconds.append(total)
    main = seconds[0]
    increment = seconds[1] if len(seconds) > 1 else 0.0
    return (main, increment) if main > 0 else None


def format_board(board: Board) -> str:
    cells = "".join(_BO_CELLS[board[(c, r)]] for r in range(8) for c in range(8))
    return f"8 {cells} {'*' if board.player == BLACK else 'O'}"


def format_move(played: RecordedMove) -> str:
    name = "PA" if played.move is None else square_name(played.move).upper()
    if played.eval is not None or played.seconds is not None:
        name += "/" if played.eval is None else f"/{played.eval:.2f}"
    if played.seconds is not None:
        name += f"/{played.seconds:.2f}"
    return f"{'B' if played.color == BLACK else 'W'}[{name}]"


def format_game(game: Game, *, when: float | None = None, extra: Sequence[str] = ()) -> str:
    """The record on one line; RE is black's disc difference (empty squares to the
    winner) once the game is over. DT is `when` (now by default) unless the game
    was read with one; the other properties read are written back as they were."""
    date = game.tags.get("DT") if when is None and "DT" in game.tags else None
    date = date or time.strftime("%Y.%m.%d_%H:%M:%S.UTC", time.gmtime(when))
    final = game.position()
    result = f"RE[{_escape(game.tags['RE'])}]" if "RE" in game.tags else ""
    if final.game_over:
        result = f"RE[{final_difference(final):+d}.000]"
    kept = [f"{key}[{_escape(value)}]" for key, value in game.tags.items() if key not in _OWN]
    props = [f"GM[Othello]PC[{_escape(game.place)}]DT[{_escape(date)}]PB[{_escape(game.black)}]PW[{_escape(game.white)}]",
             result, *kept, *extra, f"TY[{_escape(game.type)}]", f"BO[{format_board(game.start)}]",
             *(format_move(m) for m in game.moves)]  # fmt: skip
    return "(;" + "".join(props) + ";)"


def read_games(source: TextIO | Iterable[str]) -> Iterator[Game]:
    """The games of a GGF file, one at a time as the lines come (a file of any
    size is never held whole); GgfError names the game that cannot be read."""
    games = _Splitter()
    for line in source:
        for text in games.feed(line):
            try:
                yield parse(text)
            except GgfError as e:
                raise GgfError(f"game {games.number}: {e}") from None
    games.finish()


_OUTSIDE, _OPENING, _BETWEEN, _KEY, _IN_VALUE = range(5)
_SPACE = re.compile(r"\s*")
_SEPARATORS = re.compile(r"[\s;]*")
_LETTERS = re.compile(r"[A-Za-z]*")
_VALUE_PART = re.compile(_VALUE, re.S)


class _Splitter:
    """Cuts GGF text, fed a line at a time, into the text of whole games. Each
    character is looked at once and a game's lines are joined once, when it
    ends: a game spread over many lines reads in time linear in its size."""

    def __init__(self) -> None:
        self.number = 0  # games ended so far
        self._state = _OUTSIDE
        self._pieces: list[str] = []  # the lines of the game so far
        self._length = 0  # of the pieces
        self._key = 0  # where the property being read starts, in the game's text
        self._escape = False  # the last line ended with the backslash of an escape

    def feed(self, line: str) -> Iterator[str]:
        at, end, start = 0, len(line), 0  # `start`: where the game's text starts in the line
        while at < end:
            if self._state == _OUTSIDE:
                at = _match(_SPACE, line, at)
                if at == end:
                    break
                start = at
                if line.startswith("(;", at):
                    self._state, at = _BETWEEN, at + 2
                elif line[at:] == "(":  # the ';' may come on the next line
                    self._state, at = _OPENING, end
                else:
                    self._fail(f"a GGF game starts with '(;', got {line[at:at + 20]!r}")
            elif self._state == _OPENING:
                if line[at] != ";":
                    self._fail(f"a GGF game starts with '(;', got {('(' + line)[:20]!r}")
                self._state, at = _BETWEEN, at + 1
            elif self._state == _BETWEEN:
                at = _match(_SEPARATORS, line, at)
                if at == end:
                    break
                if line[at] == ")":
                    text = "".join(self._pieces) + line[start : at + 1]
                    self._pieces.clear()
                    self._length = 0
                    self._state, at = _OUTSIDE, at + 1
                    self.number += 1
                    yield text
                elif line[at].isascii() and line[at].isalpha():
                    self._key = self._length + at - start
                    self._state = _KEY
                else:
                    self._fail(f"not a GGF property: {line[at:at + 20]!r}")
            elif self._state == _KEY:
                at = _match(_LETTERS, line, at)
                if at == end:
                    break
                if line[at] != "[":
                    text = "".join(self._pieces) + line[start:]
                    self._fail(f"not a GGF property: {text[self._key:self._key + 20]!r}")
                self._state, at = _IN_VALUE, at + 1
            else:
                if self._escape:
                    self._escape, at = False, at + 1
                    continue
                at = _match(_VALUE_PART, line, at)
                if at == end:
                    break
                if line[at] == "]":
                    self._state, at = _BETWEEN, at + 1
                else:  # a backslash ends the line: it escapes the next one's first character
                    self._escape, at = True, end
        if self._state != _OUTSIDE:
            self._pieces.append(line[start:])
            self._length += end - start

    def finish(self) -> None:
        if self._state != _OUTSIDE:
            self._fail("the GGF game is cut short: it does not end with ';)'")

    def _fail(self, reason: str) -> NoReturn:
        raise GgfError(f"game {self.number + 1}: {reason}")


def _match(pattern: re.Pattern[str], text: str, at: int) -> int:
    found = pattern.match(text, at)
    assert found is not None  # each pattern matches the empty string
    return found.end()


def write_games(games: Iterable[Game], out: TextIO) -> int:
    """Each game on a line of its own; the number written."""
    count = 0
    for game in games:
        out.write(format_game(game) + "\n")
        count += 1
    return count


def _escape(text: str) -> str:
    return text.replace("\\", "\\\\").replace("]", "\\]")
