"""The exact endgame solver: the result of perfect play to the end of the game."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

from . import _flipwise, display
from ._flipwise import CancelToken, PatternWeights
from ._types import Move
from .board import Board
from .position import engine_args


@dataclass(frozen=True)
class Solution:
    """What perfect play by both sides gives, from the side to move's view."""

    score: int
    """The final disc difference (own discs minus the opponent's, the empty
    squares going to the winner); positive wins, 0 draws."""
    moves: tuple[Move, ...]
    """Every move that reaches the score, (col, row), or with
    ``all_best=False`` the first of them; empty when the side to move must
    pass or the game is over."""
    nodes: int
    seconds: float

    def __str__(self) -> str:
        return display.solution_text(self)

    def _repr_html_(self) -> str:
        return display.solution_html(self)


def solve(
    board: Board | Sequence[Sequence[int]],
    player: int | None = None,
    *,
    seconds: float | None = None,
    cancel: CancelToken | None = None,
    threads: int | None = 1,
    weights: PatternWeights | None = None,
    all_best: bool = True,
) -> Solution:
    """Solve a position exactly under the full rules: a side without a move
    passes, and the game ends when neither side can move.

    `board` is a ``Board`` or 8 rows of 8 cells with the `player` to move
    (as ``analyze`` takes them). With `seconds`, raises
    ``SearchTimeout`` when the solve is not done by then, and with `cancel`,
    ``SearchCancelled`` once the token is cancelled: never a guess. The
    solver keeps nothing between calls and needs no ``init``.

    `threads` search together (None: every core; at most
    ``limits.MAX_THREADS``, 256); the score and the moves do not depend on
    how many, only the time and the node count do.
    The player's pattern `weights` (None: the shipped ones) order the
    search; they too change only the time and the node count.

    With `all_best` False, ``moves`` holds one best move, the first of all
    of them (as ``all_best=True`` lists them), proven best: the other moves
    need only be shown no better, which takes less, most where a few moves
    tie or none can do better (a wipe-out).
    """
    position, side = engine_args(board, player)
    found = _flipwise.solve(position, side, seconds=seconds, cancel=cancel, threads=threads, weights=weights,
                            all_best=all_best)  # fmt: skip
    return Solution(found["score"], tuple(found["moves"]), found["nodes"], found["seconds"])
