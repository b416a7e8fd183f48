"""GGF game records: `(;GM[Othello]...BO[8 ...]B[F5]W[D6]...;)`."""

from __future__ import annotations

import re
import time
from collections.abc import Sequence
from dataclasses import dataclass, field

from .._types import BLACK, EMPTY, WHITE, Move
from ..board import Board, IllegalMoveError
from ..notation import player_name, square_name
from .outcome import final_difference

_PROPERTY = re.compile(r"([A-Za-z]+)\[([^\]]*)\]")
_BO_CELLS = {EMPTY: "-", BLACK: "*", WHITE: "O"}


class GgfError(ValueError):
    """A record that cannot be read, or whose moves the rules do not allow."""


@dataclass(frozen=True)
class RecordedMove:
    color: int
    move: Move | None
    """None for a pass."""
    seconds: float | None = None


@dataclass
class Game:
    """A game as a record holds it: the start, the moves in order, and the players."""

    start: Board = field(default_factory=Board)
    moves: list[RecordedMove] = field(default_factory=list)
    black: str = ""
    white: str = ""
    place: str = ""

    def position(self) -> Board:
        """The position after every move (a pass where the record leaves one out)."""
        board = self.start
        for number, played in enumerate(self.moves, 1):
            board = apply(board, played, number)
        return board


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
    for key, value in _PROPERTY.findall(inner):
        key = key.upper()
        if key == "GM" and value.strip().lower() not in ("othello", "reversi"):
            raise GgfError(f"not an Othello game: GM[{value}]")
        elif key == "TY" and not value.strip().startswith("8"):
            raise GgfError(f"only 8x8 games: TY[{value}]")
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
    seconds: float | None = None
    if len(parts) > 2 and parts[2].strip():
        try:
            seconds = float(parts[2])
        except ValueError:
            raise GgfError(f"bad time in {value!r}") from None
    if name == "pa":
        return RecordedMove(color, None, seconds)
    if len(name) != 2 or name[0] not in "abcdefgh" or name[1] not in "12345678":
        raise GgfError(f"{value!r} is not a move; moves are a1..h8 or PA")
    return RecordedMove(color, (ord(name[0]) - ord("a"), int(name[1]) - 1), seconds)


def format_board(board: Board) -> str:
    cells = "".join(_BO_CELLS[board[(c, r)]] for r in range(8) for c in range(8))
    return f"8 {cells} {'*' if board.player == BLACK else 'O'}"


def format_move(played: RecordedMove) -> str:
    name = "PA" if played.move is None else square_name(played.move).upper()
    if played.seconds is not None:
        name += f"//{played.seconds:.2f}"
    return f"{'B' if played.color == BLACK else 'W'}[{name}]"


def format_game(game: Game, *, when: float | None = None, extra: Sequence[str] = ()) -> str:
    """The record on one line; RE is black's disc difference (empty squares to the
    winner) once the game is over."""
    date = time.strftime("%Y.%m.%d_%H:%M:%S.UTC", time.gmtime(when))
    final = game.position()
    result = ""
    if final.game_over:
        result = f"RE[{final_difference(final):+d}.000]"
    props = [f"GM[Othello]PC[{_clean(game.place)}]DT[{date}]PB[{_clean(game.black)}]PW[{_clean(game.white)}]",
             result, *extra, "TY[8]", f"BO[{format_board(game.start)}]",
             *(format_move(m) for m in game.moves)]  # fmt: skip
    return "(;" + "".join(props) + ";)"


def _clean(text: str) -> str:
    return text.replace("]", ")").replace("[", "(")
