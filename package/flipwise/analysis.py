"""Searches for programs that must stay responsive: a time budget, a cancel
token, node counts, and iterative deepening that reports each depth.

Every search here is ``minimax_moves`` on the same table, with the same
answers; these functions add the limits and the bookkeeping around it.
"""

from __future__ import annotations

import math
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Literal, TypeAlias

from . import _flipwise
from ._flipwise import CancelToken
from ._types import BLACK, EMPTY, Move
from .board import Board

Position: TypeAlias = Board | Sequence[Sequence[int]]
"""A ``Board``, or 8 rows of 8 cells as ``minimax_moves`` takes them."""

StopReason: TypeAlias = Literal["max_depth", "deadline", "cancelled", "complete"]


@dataclass(frozen=True)
class DepthResult:
    """One finished search of a position to a depth."""

    depth: int
    moves: list[Move]
    """Every move that reached the value, in search order (as ``minimax_moves``)."""
    value: float
    """From black's side, as ``minimax_moves`` gives it."""
    nodes: int
    """Positions this search visited (answers from the table cut it short)."""
    seconds: float
    answered_depth: int | None = None
    """The depth of the table entry that answered, when it was deeper than
    asked: a deeper search done earlier gave the answer."""


@dataclass(frozen=True)
class Analysis:
    """What iterative deepening found: the deepest finished depth's result,
    and each depth on the way."""

    depth: int
    moves: list[Move]
    value: float
    nodes: int
    seconds: float
    stopped: StopReason
    """Why deepening ended: ``max_depth`` reached, the ``deadline`` came, the
    token ``cancelled`` it, or ``complete``: every line was searched to its
    end, so deeper searches have nothing to add."""
    depths: list[DepthResult] = field(default_factory=list)


@dataclass(frozen=True)
class TableEntry:
    """What the table holds for a position: a finished search's result."""

    value: float
    flag: Literal["E", "L", "U"] | str
    """"E" exact, "L" a lower bound, "U" an upper bound (a loaded file may hold any byte)."""
    depth: int
    moves: list[Move]


def position_of(board: Position, player: int | None) -> tuple[list[list[int]], int]:
    """The engine's rows and side to move of a ``Board`` or of rows and a player."""
    if isinstance(board, Board):
        if player is not None and player != board.player:
            raise ValueError(f"player {player} differs from the board's side to move {board.player}")
        return board.to_list(), board.player
    if player is None:
        raise TypeError("player is required when the board is given as rows")
    return [list(row) for row in board], player


def search(
    board: Position,
    player: int | None = None,
    depth: int = 8,
    *,
    alpha: float = -math.inf,
    beta: float = math.inf,
    seconds: float | None = None,
    cancel: CancelToken | None = None,
) -> DepthResult:
    """``minimax_moves`` with a time budget and a cancel token.

    Raises ``SearchTimeout`` when `seconds` pass first, ``SearchCancelled``
    when `cancel` is cancelled (from any thread), or what a signal handler
    raised (``KeyboardInterrupt`` for Ctrl-C). A stopped search gives no
    result; the table keeps what its finished parts stored.
    """
    rows, side = position_of(board, player)
    started = time.perf_counter()
    found = _flipwise.search(rows, side, depth, alpha, beta, seconds=seconds, cancel=cancel)
    took = time.perf_counter() - started
    table_depth = found["table_depth"]
    deeper = table_depth if table_depth is not None and table_depth > depth else None
    return DepthResult(depth, found["moves"], found["val"], found["nodes"], took, deeper)


def analyze(
    board: Position,
    player: int | None = None,
    *,
    seconds: float | None = None,
    max_depth: int | None = None,
    on_depth: Callable[[DepthResult], object] | None = None,
    cancel: CancelToken | None = None,
) -> Analysis:
    """Search depth 1, 2, 3, ... over the full window, as that sequence of
    ``minimax_moves`` calls would, until `seconds` have passed, `max_depth` is
    done, `cancel` is cancelled, or the search reaches the end of every line
    (a depth equal to the empty squares). The depth under way when time runs
    out is abandoned; the result is the deepest finished one, with every
    depth's result in ``depths``. Depth 1 always finishes (it takes well under
    a millisecond), so there is always a move when the side to move has one.

    `on_depth` is called with each finished depth's result, for progress
    displays; what it raises ends the analysis. Ctrl-C raises
    ``KeyboardInterrupt`` as usual.
    """
    rows, side = position_of(board, player)
    if max_depth is not None and max_depth < 1:
        raise ValueError(f"max_depth must be 1 or more, got {max_depth}")
    started = time.monotonic()
    deadline = None if seconds is None else started + max(0.0, seconds)
    empties = sum(cell == EMPTY for row in rows[:8] for cell in row[:8])
    last = min(max(empties, 1), max_depth if max_depth is not None else 60)
    depths: list[DepthResult] = []
    stopped: StopReason = "max_depth" if max_depth is not None and max_depth <= empties else "complete"
    for depth in range(1, last + 1):
        left = None if deadline is None or depth == 1 else deadline - time.monotonic()
        try:
            result = search(rows, side, depth, seconds=left, cancel=None if depth == 1 else cancel)
        except _flipwise.SearchTimeout:
            stopped = "deadline"
            break
        except _flipwise.SearchCancelled:
            stopped = "cancelled"
            break
        depths.append(result)
        if on_depth is not None:
            on_depth(result)
        if not result.moves:  # no legal move: every depth scores the position alike
            stopped = "complete"
            break
        if cancel is not None and cancel.cancelled:
            stopped = "cancelled"
            break
        if deadline is not None and time.monotonic() >= deadline and depth < last:
            stopped = "deadline"
            break
    best = depths[-1]
    return Analysis(
        depth=best.depth,
        moves=best.moves,
        value=best.value,
        nodes=sum(d.nodes for d in depths),
        seconds=time.monotonic() - started,
        stopped=stopped,
        depths=depths,
    )


def lookup(board: Position, player: int | None = None) -> TableEntry | None:
    """The table's entry for a position (with that side to move), or None."""
    rows, side = position_of(board, player)
    found = _flipwise.lookup(rows, side)
    if found is None:
        return None
    return TableEntry(found["value"], found["flag"], found["depth"], found["moves"])


def value_for(value: float, player: int) -> float:
    """A black-side value as seen by `player`."""
    return value if player == BLACK else -value
