"""A Reversi position and the side to move, with the rules a game needs."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TypeAlias

from ._types import BLACK, EMPTY, WHITE, Move
from .notation import format_position, parse_position, parse_square, player_name, square_name

_DIRECTIONS = ((1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1))
_START = "-" * 27 + "OX------XO" + "-" * 27

Square: TypeAlias = Move | str
"""A square as (col, row) or by name ("d3")."""


class IllegalMoveError(ValueError):
    """A move or pass that the rules do not allow in the position."""


class Board:
    """A position and the side to move; immutable, so playing makes a new one.

    ``Board()`` is the starting position with black to move; ``Board(text,
    player)`` reads the 64-character text form (row 1 first, "-" or "."
    empty, "X" or "*" black, "O" white). Squares are (col, row) tuples as the
    engine uses them, or names a1..h8.
    """

    __slots__ = ("_cells", "_player", "_moves")

    def __init__(self, text: str = _START, player: int = BLACK) -> None:
        self._set(parse_position(text), player)

    @classmethod
    def from_list(cls, rows: Sequence[Sequence[int]], player: int = BLACK) -> Board:
        """A board from 8 rows of 8 cells (0 empty, 1 black, 2 white), as the engine takes."""
        if len(rows) != 8 or any(len(row) != 8 for row in rows):
            raise ValueError("a board has 8 rows of 8 cells")
        cells = tuple(int(cell) for row in rows for cell in row)
        if any(cell not in (EMPTY, BLACK, WHITE) for cell in cells):
            raise ValueError("board cells must be 0, 1 or 2")
        board = cls.__new__(cls)
        board._set(cells, player)
        return board

    def _set(self, cells: tuple[int, ...], player: int) -> None:
        if player not in (BLACK, WHITE):
            raise ValueError(f"player must be 1 (black) or 2 (white), got {player!r}")
        self._cells = cells
        self._player = player
        self._moves: list[Move] | None = None  # worked out on first use

    def _with(self, cells: tuple[int, ...], player: int) -> Board:
        board = Board.__new__(Board)
        board._set(cells, player)
        return board

    @property
    def player(self) -> int:
        """The side to move: 1 black, 2 white."""
        return self._player

    @property
    def opponent(self) -> int:
        return BLACK + WHITE - self._player

    def __getitem__(self, square: Square) -> int:
        col, row = _square(square)
        return self._cells[row * 8 + col]

    def flips(self, square: Square) -> list[Move]:
        """The discs that playing `square` would turn; empty when it is not a legal move."""
        return self._flips(_square(square), self._player)

    def _flips(self, move: Move, player: int) -> list[Move]:
        col, row = move
        if self._cells[row * 8 + col] != EMPTY:
            return []
        other = BLACK + WHITE - player
        turned: list[Move] = []
        for dc, dr in _DIRECTIONS:
            line: list[Move] = []
            c, r = col + dc, row + dr
            while 0 <= c < 8 and 0 <= r < 8 and self._cells[r * 8 + c] == other:
                line.append((c, r))
                c, r = c + dc, r + dr
            if line and 0 <= c < 8 and 0 <= r < 8 and self._cells[r * 8 + c] == player:
                turned += line
        return turned

    def legal_moves(self) -> list[Move]:
        """The moves of the side to move, in row-major order (row, then col)."""
        if self._moves is None:
            self._moves = self._moves_of(self._player)
        return list(self._moves)

    def _moves_of(self, player: int) -> list[Move]:
        return [(c, r) for r in range(8) for c in range(8) if self._flips((c, r), player)]

    def is_legal(self, square: Square) -> bool:
        return bool(self.flips(square))

    def play(self, square: Square) -> Board:
        """The position after the side to move plays `square`, with its flips made."""
        move = _square(square)
        turned = self._flips(move, self._player)
        if not turned:
            raise IllegalMoveError(
                f"{square_name(move)} is not a legal move for {player_name(self._player)}"
            )
        cells = list(self._cells)
        for col, row in [move, *turned]:
            cells[row * 8 + col] = self._player
        return self._with(tuple(cells), self.opponent)

    @property
    def must_pass(self) -> bool:
        """The side to move has no move but the opponent has: the turn passes."""
        return not self.legal_moves() and bool(self._moves_of(self.opponent))

    def pass_turn(self) -> Board:
        """The same discs with the opponent to move; only when the side to move must pass."""
        if not self.must_pass:
            why = "the game is over" if self.game_over else "it has a legal move"
            raise IllegalMoveError(f"{player_name(self._player)} cannot pass: {why}")
        return self._with(self._cells, self.opponent)

    @property
    def game_over(self) -> bool:
        """Neither side has a move."""
        return not self.legal_moves() and not self._moves_of(self.opponent)

    def count(self, color: int) -> int:
        """The number of discs of `color` (0 counts the empty squares)."""
        return self._cells.count(color)

    @property
    def winner(self) -> int | None:
        """Once the game is over, the side with more discs, 0 for a draw; None before."""
        if not self.game_over:
            return None
        black, white = self.count(BLACK), self.count(WHITE)
        return BLACK if black > white else WHITE if white > black else EMPTY

    def to_list(self) -> list[list[int]]:
        """The 8 rows of 8 cells, board[row][col], that ``minimax_moves`` takes."""
        return [list(self._cells[r * 8 : r * 8 + 8]) for r in range(8)]

    def to_text(self) -> str:
        """The 64-character text form: "-" empty, "X" black, "O" white, row 1 first."""
        return format_position(self._cells)

    __str__ = to_text

    def __repr__(self) -> str:
        return f"Board({self.to_text()!r}, player={self._player})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Board):
            return NotImplemented
        return self._cells == other._cells and self._player == other._player

    def __hash__(self) -> int:
        return hash((self._cells, self._player))


def _square(square: Square) -> Move:
    if isinstance(square, str):
        return parse_square(square)
    col, row = square
    if not (isinstance(col, int) and isinstance(row, int) and 0 <= col < 8 and 0 <= row < 8):
        raise ValueError(f"{square!r} is not a square; col and row must be ints 0..7")
    return col, row

