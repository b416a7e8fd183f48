"""The classic search from Python: ``minimax_moves`` on the shared table
(the AI data), with a time budget, a cancel token, node counts, iterative
deepening that reports each depth, the table's entry of a position, and the
proof of tied moves.

Every search here is ``minimax_moves`` on the same table, with the same
answers, but for answers the position cannot have (a loaded file's records
are taken as they are): those are searched anew (``checked``). These
functions add that, the limits and the bookkeeping around it. Its values are
its own units from black's side; ``in_discs`` reads one as discs.
"""

from __future__ import annotations

import math
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Literal

from . import _flipwise, display
from ._flipwise import CancelToken
from ._types import BLACK, EMPTY, Move, SearchReport, SearchResult
from .board import Board
from .deepening import Deepening, StopReason
from .position import Position, position_of
from .timing import Deadline

FINISHED = 100000.0
"""The classic search scores a finished game as the disc difference plus or minus this."""


@dataclass(frozen=True)
class DepthResult:
    """One finished search of a position to a depth."""

    depth: int
    moves: list[Move]
    """Every move that reached the value, in search order (as ``minimax_moves``;
    legal and each once, see ``checked``)."""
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

    def __str__(self) -> str:
        return display.analysis_text(self)

    def _repr_html_(self) -> str:
        return display.analysis_html(self)


@dataclass(frozen=True)
class TableEntry:
    """What the table holds for a position: a finished search's result."""

    value: float
    flag: Literal["E", "L", "U"] | str
    """"E" exact, "L" a lower bound, "U" an upper bound (a loaded file may hold any byte)."""
    depth: int
    moves: list[Move]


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
    """``minimax_moves`` with a time budget and a cancel token, its answer
    checked against the position (``checked``).

    Raises ``SearchTimeout`` when `seconds` pass first, ``SearchCancelled``
    when `cancel` is cancelled (from any thread), or what a signal handler
    raised (``KeyboardInterrupt`` for Ctrl-C). A stopped search gives no
    result; the table keeps what its finished parts stored.
    """
    rows, side = position_of(board, player)
    deadline = Deadline(seconds)
    started = time.perf_counter()
    found = _flipwise.search(rows, side, depth, alpha, beta, seconds=seconds, cancel=cancel)
    position = board if isinstance(board, Board) else Board.from_list([row[:8] for row in rows[:8]], side)
    found = checked(position, depth, found, alpha, beta, deadline, cancel)
    took = time.perf_counter() - started
    table_depth = found["table_depth"]
    deeper = table_depth if table_depth is not None and table_depth > depth else None
    return DepthResult(depth, found["moves"], found["val"], found["nodes"], took, deeper)


def checked(
    board: Board,
    depth: int,
    found: SearchReport,
    alpha: float = -math.inf,
    beta: float = math.inf,
    deadline: Deadline | None = None,
    cancel: CancelToken | None = None,
    *,
    moves_used: bool = True,
) -> SearchReport:
    """A search's answer for `board` at `depth` within (`alpha`, `beta`),
    with only what a search of that position can give.

    The table trusts its keys, and a loaded file's records as they are, so an
    answer from it may name squares off the board, moves not legal here or one
    move twice, or carry a value no search reaches (NaN, infinite). Its legal
    moves are kept, each once. When none is left although the side to move
    has moves (at depth 1 or more; `moves_used` False: only the value
    counts), or the value is not finite, the position is searched anew
    without its own entry (``searched_anew``), within `deadline` and `cancel`.
    """
    legal = set(board.legal_moves()) if depth != 0 else set()
    moves = list(dict.fromkeys(move for move in found["moves"] if move in legal))
    if math.isfinite(found["val"]) and (moves or not legal or not moves_used):
        return found if moves == found["moves"] else {**found, "moves": moves}
    anew = searched_anew(board, depth, alpha, beta, deadline or Deadline(), cancel)
    return {**anew, "nodes": found["nodes"] + anew["nodes"]}


def searched_anew(
    board: Board, depth: int, alpha: float, beta: float, deadline: Deadline, cancel: CancelToken | None
) -> SearchReport:
    """What ``minimax_moves`` finds for `board` when the table holds nothing
    for the position itself: its legal moves in the search's order (the static
    score after each, best first for the side to move, ties as generated),
    each searched to depth - 1 within the window the earlier ones narrowed,
    their values checked in turn, until a cutoff; the best value and every
    move that reached it, in that order. Without a legal move, or at depth
    0, the static score."""
    legal = board.legal_moves() if depth != 0 else []
    if not legal:
        leaf = _flipwise.search(board.to_list(), board.player, 0, alpha, beta, cancel=cancel)
        return {"moves": [], "val": leaf["val"], "nodes": leaf["nodes"], "table_depth": None}
    black = board.player == BLACK
    children = [board.play(move) for move in legal]
    scores = [_flipwise.search(child.to_list(), child.player, 0, alpha, beta)["val"] for child in children]
    order = sorted(range(len(legal)), key=lambda i: scores[i], reverse=black)  # stable either way
    a, b = alpha, beta
    best = -math.inf if black else math.inf
    moves: list[Move] = []
    nodes = 0
    for i in order:
        child = children[i]
        raw = _flipwise.search(child.to_list(), child.player, depth - 1, a, b, seconds=deadline.left(), cancel=cancel)
        found = checked(child, depth - 1, raw, a, b, deadline, cancel, moves_used=False)
        value = found["val"]
        nodes += found["nodes"]
        if value == best:
            moves.append(legal[i])
        elif value > best if black else value < best:
            best, moves = value, [legal[i]]
        if black:
            a = max(a, value)
        else:
            b = min(b, value)
        if a >= b:
            break
    return {"moves": moves, "val": best, "nodes": nodes, "table_depth": None}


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
    deadline = Deadline(seconds)
    empties = sum(cell == EMPTY for row in rows[:8] for cell in row[:8])
    last = min(max(empties, 1), max_depth if max_depth is not None else 60)

    def step(depth: int, limit: Deadline, token: CancelToken | None) -> DepthResult:
        return search(rows, side, depth, seconds=limit.left(), cancel=token)

    deepening = Deepening(
        step, last=last, deadline=deadline, cancel=cancel,
        complete=lambda result: not result.moves,  # no legal move: every depth scores the position alike
        at_last="max_depth" if max_depth is not None and max_depth <= empties else "complete",
    )  # fmt: skip
    depths: list[DepthResult] = []
    for result in deepening:
        depths.append(result)
        if on_depth is not None:
            on_depth(result)
    best = depths[-1]
    return Analysis(
        depth=best.depth,
        moves=best.moves,
        value=best.value,
        nodes=sum(d.nodes for d in depths),
        seconds=deadline.elapsed(),
        stopped=deepening.stopped,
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


def in_discs(value: float) -> float:
    """A value with the offset for a finished game taken off: discs, as the
    search sees them (still from black's side when the value was)."""
    if abs(value) >= FINISHED / 2:
        return value - math.copysign(FINISHED, value)
    return value


def best_moves(board: Board, depth: int) -> SearchResult:
    """``minimax_moves`` of a ``Board`` over the full window, checked (``checked``)."""
    found = search(board, depth=depth)
    return {"moves": found.moves, "val": found.value}


def proven_ties(
    board: Board,
    depth: int,
    best: float,
    moves: list[Move],
    deadline: float,
    cancel: CancelToken | None = None,
) -> tuple[tuple[Move, ...], int]:
    """The moves of a full-window result whose value is proven equal to `best`,
    and the nodes spent proving them.

    The first move set the value, so it is exact. A later one that equals it
    was searched once the value was known and may have been cut off at it (a
    bound); searching it again inside a window just around `best` returns its
    value exactly when that value is `best`. Ties not verified by the
    deadline (a ``time.perf_counter`` time; `math.inf` for none), or before
    `cancel`, are left out. Run it right after the search, before another one
    changes the table.
    """
    proven = [moves[0]]
    nodes = 0
    below, above = math.nextafter(best, -math.inf), math.nextafter(best, math.inf)
    for move in moves[1:]:
        child = board.play(move)
        left = deadline - time.perf_counter()
        if left <= 0:
            break
        try:
            result = search(child, depth=depth - 1, alpha=below, beta=above, seconds=left, cancel=cancel)
        except _flipwise.SearchStopped:
            break
        nodes += result.nodes
        if result.value == best:
            proven.append(move)
    return tuple(proven), nodes
