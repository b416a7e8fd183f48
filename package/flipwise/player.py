"""A player: the best move of a position within a time budget.

The endgame is solved exactly as soon as the solver can finish in the time
left, judged from the solver's measured node rate. Before that, the midgame
is the player's own search (``_flipwise.play_search``): iterative deepening,
principal-variation alpha-beta under the full rules (passes included, a
finished game scored exactly) over an evaluation learned from solved and
searched positions (patterns of squares, with small networks over them in
the midgame, mobility and parity, by game stage), on a table of its own: it neither uses nor fills the engine's shared table
(the AI data). Only moves proven equal to the best are offered: each tie is
searched inside a window that makes its value exact.

In the opening the player answers from a book when it knows the position
(the shipped one by default): at once, without searching.
"""

from __future__ import annotations

import os
import random
from collections.abc import Callable, Sequence
from dataclasses import dataclass

from . import _flipwise, display, levels
from ._types import Move
from .board import Board
from .book import BookMove
from .book_choice import SHIPPED, BookSource, book_answer, check_randomness, resolve
from .endgame import solve
from .levels import check_level
from .limits import check_threads
from .position import as_board
from .timing import LEAST, Deadline, MoveTime, Pacing
from .weights import load_weights, shipped_weights

DepthHeard = Callable[[int, float, tuple[Move, ...], tuple[Move, ...]], object]
"""What ``best_move`` tells of each midgame depth: depth, score, best moves, line."""


@dataclass(frozen=True)
class MoveChoice:
    """A move and how it was found."""

    move: Move | None
    """The move to play, (col, row); None when the side to move must pass."""
    moves: tuple[Move, ...]
    """Every move proven equal to the best; ``move`` is one of them."""
    score: float
    """From the side to move's view, in discs: the exact final disc difference
    when ``solved``, else the midgame search's estimate of it."""
    solved: bool
    """True when the score is proven: by the endgame solver, or by a search
    that reached the end of every line."""
    depth: int
    """The deepest completed midgame depth (0 when solved by the solver or from the book)."""
    nodes: int
    seconds: float
    book: BookMove | None = None
    """The book's move when the move came from the book (then nothing was
    searched: depth and nodes are 0, and the score is the book's value of
    the move, solved when that value is exact)."""
    level: int | None = None
    """The level that chose (``flipwise.levels``); None when none was asked.
    Below the top level ``move`` may be a worse one than ``moves``: the
    level's choice, and ``score`` is then that move's."""

    def __str__(self) -> str:
        return display.move_choice_text(self)

    def _repr_html_(self) -> str:
        return display.move_choice_html(self)


def best_move(
    board: Board | Sequence[Sequence[int]],
    player: int | None = None,
    *,
    seconds: float = 1.0,
    rng: random.Random | None = None,
    cancel: _flipwise.CancelToken | None = None,
    weights: _flipwise.PatternWeights | str | os.PathLike[str] | None = None,
    probcut: bool = True,
    threads: int | None = 1,
    book: BookSource = SHIPPED,
    book_randomness: float = 0.0,
    budget: MoveTime | None = None,
    on_depth: DepthHeard | None = None,
    level: int | None = None,
) -> MoveChoice:
    """The best move for the side to move, found within about `seconds`.

    `board` is a ``Board`` or 8 rows of 8 cells with the `player` to move
    (as ``analyze`` takes them). With `rng`, the move is a
    random one of the proven-equal best moves; without, the first found.
    When the side to move must pass, ``move`` is None and the score is that
    of the position after the pass, seen from this side. A `cancel` token
    cancelled from another thread ends the thinking early, as the deadline
    does: the move is then the best found so far (depth 1 always finishes).
    Raises ValueError when the game is over. Needs no ``init``: neither the
    solver nor the midgame search uses the engine's table. `weights` are the
    midgame evaluation's: the shipped ones by default, else loaded weights or
    the path of a weights file (ValueError for a damaged one). With
    `probcut` the search prunes by the probcut lines the weights come with
    (if any); an exact score is the same either way. `threads` search
    together, the midgame search and the solver alike (None: every core; as
    ``solve`` takes them).

    A position in the `book` (the shipped one by default; None for none, or
    a ``Book`` or the path of a book file) is answered from it at once, and
    ``book`` in the result holds the book's move. Its best move, or with
    `rng` one at random among the known moves within `book_randomness` discs
    of the best (``flipwise.book.choose``).

    A `budget` from a time manager (``flipwise.timing.TimeManager``) takes
    the place of `seconds`: the deepening stops by its soft limit, later
    when the best move keeps changing, sooner when one move stands out; a
    solve that should finish may take its `solve` seconds; a single legal
    move is played at once.

    `on_depth(depth, score, moves, line)`, when given, is told each midgame
    depth as it finishes, on this thread: the score from the side to move's
    view, the moves proven best and the line expected (tuples of moves,
    both empty when the side must pass). What it returns is ignored; what it
    raises ends the search and is raised. Book and solver answers are not
    told.

    A `level` from 1 (a beginner's) to ``levels.TOP_LEVEL`` (full strength,
    as None) plays as that level: below the top, a move chosen among the
    ranked ones as a person would (see ``flipwise.levels``), within at most
    the level's time, from the book as the level uses it; `rng` makes the
    choice repeatable (without it, a fresh one).
    """
    if not seconds > 0:
        raise ValueError(f"seconds must be more than 0, got {seconds!r}")
    check_threads(threads)
    check_randomness(book_randomness)
    check_level(level)
    position = as_board(board, player)
    if level is not None and not levels.level_of(level).full_strength:
        resolve(book)
        if position.game_over:
            raise ValueError("the game is over: there is no move to choose")
        # A clock's share bounds the level's time as it bounds a search.
        limit = seconds if budget is None else min(seconds, budget.soft)
        return _level_move(position, levels.level_of(level), limit, rng, book, cancel, threads)
    # Weights of one's own are checked now; the shipped ones are read only
    # for a search, so that a book move needs nothing more.
    own = None if weights is None else _weights_of(weights)
    opening = resolve(book)
    if position.game_over:
        raise ValueError("the game is over: there is no move to choose")
    looking = Deadline()
    answer = book_answer(opening, position, rng, book_randomness)
    if answer is not None:
        moves = tuple(m.move for m in answer.ties)
        return MoveChoice(answer.chosen.move, moves, answer.chosen.score, answer.exact, 0, 0,
                          looking.elapsed(), answer.chosen, level)  # fmt: skip
    judge = shipped_weights() if own is None else own
    if budget is not None and len(position.legal_moves()) == 1:
        budget = MoveTime.fixed(LEAST)  # nothing to choose: the clock is better kept
    budget = MoveTime.fixed(seconds) if budget is None else budget
    deadline = Deadline(budget.hard)
    if position.must_pass:
        # The reply's depths, told from this side's view.
        passed = None if on_depth is None else _passed(on_depth)
        reply = _choose(position.pass_turn(), deadline, budget, cancel, judge, probcut, threads, passed)
        return MoveChoice(None, (), -reply.score, reply.solved, reply.depth, reply.nodes,
                          deadline.elapsed(), level=level)  # fmt: skip
    found = _choose(position, deadline, budget, cancel, judge, probcut, threads, on_depth)
    move = rng.choice(found.moves) if rng is not None else found.moves[0]
    return MoveChoice(move, found.moves, found.score, found.solved, found.depth, found.nodes,
                      deadline.elapsed(), level=level)  # fmt: skip


def _level_move(position: Board, level: levels.Level, seconds: float, rng: random.Random | None,
                book: BookSource, cancel: _flipwise.CancelToken | None, threads: int | None) -> MoveChoice:  # fmt: skip
    clock = Deadline()
    if position.must_pass:
        reply = levels.rank_for(position.pass_turn(), level, seconds, book, cancel, threads)
        best = reply.moves[0]
        return MoveChoice(None, (), -best.score, best.exact, reply.depth, reply.nodes, clock.elapsed(),
                          level=level.number)  # fmt: skip
    ranking = levels.rank_for(position, level, seconds, book, cancel, threads)
    chosen = levels.choose(position, ranking.moves, level, rng if rng is not None else random.Random())
    return MoveChoice(chosen.move, tuple(ranking.best_moves), chosen.score, chosen.exact, ranking.depth,
                      ranking.nodes, clock.elapsed(), chosen.book, level.number)  # fmt: skip


def _passed(on_depth: DepthHeard) -> DepthHeard:
    def told(depth: int, score: float, moves: tuple[Move, ...], line: tuple[Move, ...]) -> object:
        return on_depth(depth, -score + 0.0, (), ())

    return told


@dataclass(frozen=True)
class _Found:
    moves: tuple[Move, ...]
    score: float
    solved: bool
    depth: int
    nodes: int


def _weights_of(
    weights: _flipwise.PatternWeights | str | os.PathLike[str] | None,
) -> _flipwise.PatternWeights:
    if weights is None:
        return shipped_weights()
    if isinstance(weights, _flipwise.PatternWeights):
        return weights
    return load_weights(weights)


def _choose(
    board: Board,
    deadline: Deadline,
    budget: MoveTime,
    cancel: _flipwise.CancelToken | None,
    weights: _flipwise.PatternWeights,
    probcut: bool,
    threads: int | None,
    on_depth: DepthHeard | None,
) -> _Found:
    empties = board.count(0)
    started = deadline.started
    left = budget.solve - deadline.elapsed()
    if _solve_estimate(empties) <= left * _SOLVE_SHARE:
        try:
            # The rest of the budget stays for a search should the solve
            # run long: a guess is better than no move.
            solution = solve(board, seconds=left * _SOLVE_LIMIT, cancel=cancel, threads=threads, weights=weights)
        except _flipwise.SearchTimeout:
            _rate.slower()
            deadline = Deadline(max(0.0, min(deadline.left_or(0.0), budget.solve - deadline.elapsed())))
        except _flipwise.SearchCancelled:
            pass
        else:
            _rate.record(solution.nodes, solution.seconds)
            return _Found(solution.moves, float(solution.score), True, 0, solution.nodes)
    pacing = None if budget.soft >= budget.hard else Pacing(budget, started)
    return _deepen(board, deadline, cancel, weights, probcut, threads, pacing, on_depth)


# A solve is tried when its estimate takes at most this share of the time
# left, and given at most the second share; the rest is for a search.
_SOLVE_SHARE = 0.7
_SOLVE_LIMIT = 0.85


def _solve_nodes(empties: int) -> float:
    """About how many nodes a solve takes, on the safe side: measured on
    positions of games (``bench/endgame.py --games``: at 20 empties about 4
    million, the most 5 million), each empty square more multiplying the
    work by about 2.2."""
    return 8.0e6 * 2.2 ** (empties - 20)


class _SolverRate:
    """The solver's nodes per second on this machine, from the solves so far."""

    def __init__(self, nodes_per_second: float) -> None:
        self.value = nodes_per_second

    def record(self, nodes: int, seconds: float) -> None:
        # Only solves long enough to time; a running mean that follows the machine.
        if seconds >= 0.05:
            self.value = 0.7 * self.value + 0.3 * nodes / seconds

    def slower(self) -> None:
        # A solve ran out of time: the estimate was too bold.
        self.value *= 0.7


_rate = _SolverRate(1.5e7)


def _solve_estimate(empties: int) -> float:
    """The seconds a solve of a position with `empties` empty squares should take."""
    return _solve_nodes(empties) / _rate.value


def _deepen(
    board: Board,
    deadline: Deadline,
    cancel: _flipwise.CancelToken | None,
    weights: _flipwise.PatternWeights,
    probcut: bool,
    threads: int | None,
    pacing: Pacing | None = None,
    on_depth: DepthHeard | None = None,
) -> _Found:
    """The player's midgame search until the deadline, or until a depth
    reaches every line's end, or `pacing` says the next depth is not worth
    its time. Depth 1 always completes; its iterative deepening runs inside
    the engine, between node batches. `on_depth` is told each depth done,
    before `pacing` judges it."""
    told = 0

    def heard(depth: int, score: float, moves: list[Move], line: list[Move]) -> bool:
        nonlocal told
        told = depth
        if on_depth is not None:
            on_depth(depth, score + 0.0, tuple(moves), tuple(line))
        return pacing is None or pacing.go_on(depth, score, moves, line)

    found = _flipwise.play_search(board, board.player, seconds=deadline.left_or(0.0), cancel=cancel,
                                  weights=weights, probcut=probcut, threads=threads,
                                  on_depth=None if pacing is None and on_depth is None else heard)  # fmt: skip
    if on_depth is not None and found["depth"] > told:
        # The engine does not tell the last depth there is (the game's end).
        on_depth(found["depth"], found["score"] + 0.0, tuple(found["moves"]), tuple(found["pv"]))
    return _Found(tuple(found["moves"]), found["score"] + 0.0, found["exact"], found["depth"],
                  found["nodes"])  # fmt: skip
