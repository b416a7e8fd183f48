"""The result of a finished game as Othello counts it: the empty squares go
to the winner (as the exact solver scores a game)."""

from __future__ import annotations

from .._types import BLACK, EMPTY, WHITE
from ..board import Board


def final_difference(board: Board, color: int = BLACK) -> int:
    """`color`'s discs minus the other side's, the empty squares added to the winner's."""
    other = BLACK + WHITE - color
    mine, theirs, empty = board.count(color), board.count(other), board.count(EMPTY)
    if mine > theirs:
        mine += empty
    elif theirs > mine:
        theirs += empty
    return mine - theirs
