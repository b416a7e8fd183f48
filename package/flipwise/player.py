"""A move for the side to move within a time budget: iterative deepening
over the engine's search, on the shared table."""

from __future__ import annotations

import math
import random
import time
from collections.abc import Sequence
from dataclasses import dataclass

from . import _flipwise
from ._types import BLACK, Move, SearchReport
from .board import Board


@dataclass(frozen=True)
class MoveChoice:
    move: Move | None
    """(col, row); None when the side to move must pass."""
    moves: tuple[Move, ...]
    """Every move proven equal to the best."""
    score: float
    """The side to move's view: the engine's value (not in discs)."""
    solved: bool
    depth: int
    nodes: int
    seconds: float


def best_move(
    board: Board | Sequence[Sequence[int]],
    player: int | None = None,
    *,
    seconds: float = 1.0,
    rng: random.Random | None = None,
) -> MoveChoice:
    """The move to play; ValueError when the game is over."""
    if isinstance(board, Board):
        position = board if player in (None, board.player) else Board.from_list(board.to_list(), player)
    else:
        position = Board.from_list(board, BLACK if player is None else player)
    if position.game_over:
        raise ValueError("the game is over: there is no move to choose")
    start = time.monotonic()
    if position.must_pass:
        return MoveChoice(None, (), 0.0, False, 0, 0, time.monotonic() - start)
    rows, side = position.to_list(), position.player
    deadline = start + seconds
    found: SearchReport | None = None
    depth = nodes = 0
    for next_depth in range(1, position.count(0) + 1):
        left = deadline - time.monotonic()
        if left <= 0 and found is not None:
            break
        try:
            result = _flipwise.search(rows, side, next_depth, -math.inf, math.inf,
                                      seconds=None if found is None else left)
        except _flipwise.SearchTimeout:
            break
        nodes += result["nodes"]
        found, depth = result, next_depth
    assert found is not None
    moves = tuple(found["moves"])
    move = (rng or random).choice(moves) if rng is not None else moves[0]
    value = found["val"]
    return MoveChoice(move, moves, value if side == BLACK else -value, False, depth,
                      nodes, time.monotonic() - start)
