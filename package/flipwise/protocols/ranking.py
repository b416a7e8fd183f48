"""Every legal move scored, deeper and deeper until the time or the cancel token
stops it: what a board program's hint shows."""

from __future__ import annotations

import math
import time
from collections.abc import Iterator
from dataclasses import dataclass

from .. import _flipwise
from .._types import BLACK, EMPTY, Move
from ..board import Board
from ..endgame import solve
from .outcome import final_difference


FINISHED = 100000.0
"""The engine scores a finished game as the disc difference plus or minus this."""


def in_discs(score: float) -> float:
    """A score with the engine's offset for a finished game taken off."""
    if abs(score) >= FINISHED / 2:
        return score - math.copysign(FINISHED, score)
    return score


EXACT_EMPTIES = 18
"""With this many empty squares or fewer, every move is first solved exactly,
in half the time; a solve that does not finish leaves the time to the search."""


@dataclass(frozen=True)
class RankedMove:
    move: Move
    score: float
    """The side to move's view, as best_move's score."""
    depth: int
    exact: bool
    """The score is the game's final disc difference."""


@dataclass(frozen=True)
class Ranking:
    moves: tuple[RankedMove, ...]
    """Best first."""
    nodes: int
    seconds: float


def rank_moves(
    board: Board,
    *,
    max_depth: int,
    seconds: float,
    cancel: _flipwise.CancelToken,
) -> Iterator[Ranking]:
    """A ranking after each completed depth, from 1 to `max_depth` (or the end
    of the game); stops quietly at the deadline or on cancel."""
    moves = board.legal_moves()
    if not moves:
        return
    start = time.monotonic()
    deadline = start + seconds
    if board.count(EMPTY) <= EXACT_EMPTIES:
        exact = solve_moves(board, seconds=seconds / 2, cancel=cancel)
        if exact is not None:
            yield exact
            return
    nodes = 0
    last_depth = min(max_depth, board.count(EMPTY))
    for depth in range(1, last_depth + 1):
        scored: list[RankedMove] = []
        for move in moves:
            child = board.play(move)
            if child.game_over:
                diff = final_difference(child, board.player)
                scored.append(RankedMove(move, float(diff), depth, True))
                continue
            if child.must_pass:
                child = child.pass_turn()
            left = deadline - time.monotonic()
            if left <= 0 or cancel.cancelled:
                return
            try:
                found = _flipwise.search(child.to_list(), child.player, depth - 1, -math.inf, math.inf,
                                         seconds=left, cancel=cancel)
            except _flipwise.SearchStopped:
                return
            nodes += int(found["nodes"])
            value = float(found["val"])
            scored.append(RankedMove(move, value if board.player == BLACK else -value, depth, False))
        scored.sort(key=lambda ranked: -ranked.score)
        yield Ranking(tuple(scored), nodes, time.monotonic() - start)


def solve_moves(board: Board, *, seconds: float, cancel: _flipwise.CancelToken) -> Ranking | None:
    """Every move with its exact final score, or None when the time or the
    token stops the solver first."""
    start = time.monotonic()
    deadline = start + seconds
    nodes = 0
    scored: list[RankedMove] = []
    empties = board.count(EMPTY)
    for move in board.legal_moves():
        child = board.play(move)
        if child.game_over:
            diff = final_difference(child, board.player)
        else:
            left = deadline - time.monotonic()
            if left <= 0 or cancel.cancelled:
                return None
            try:
                solution = solve(child, seconds=left, cancel=cancel)
            except _flipwise.SearchStopped:
                return None
            nodes += solution.nodes
            diff = -solution.score  # the child is scored for the other side
        scored.append(RankedMove(move, float(diff), empties, True))
    scored.sort(key=lambda ranked: -ranked.score)
    return Ranking(tuple(scored), nodes, time.monotonic() - start)
