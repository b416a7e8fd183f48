"""What the searches take: a ``Board``, or 8 rows of 8 cells and the side to move."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TypeAlias

from .board import Board

Position: TypeAlias = Board | Sequence[Sequence[int]]
"""A ``Board``, or 8 rows of 8 cells as ``minimax_moves`` takes them."""


def position_of(board: Position, player: int | None) -> tuple[list[list[int]], int]:
    """The engine's rows and side to move of a ``Board`` or of rows and a player."""
    if isinstance(board, Board):
        if player is not None and player != board.player:
            raise ValueError(f"player {player} differs from the board's side to move {board.player}")
        return board.to_list(), board.player
    if player is None:
        raise TypeError("player is required when the board is given as rows")
    return [list(row) for row in board], player


def engine_args(board: Position, player: int | None) -> tuple[Board | list[list[int]], int]:
    """What the solver and the player take: a ``Board`` as it is (its masks,
    no rows built), or the rows; and the side to move."""
    if isinstance(board, Board):
        position_of(board, player)  # refuses a player other than the board's
        return board, board.player
    return position_of(board, player)


def as_board(board: Position, player: int | None) -> Board:
    """A ``Board`` of either form."""
    if isinstance(board, Board):
        position_of(board, player)  # refuses a player other than the board's
        return board
    rows, side = position_of(board, player)
    return Board.from_list(rows, side)
