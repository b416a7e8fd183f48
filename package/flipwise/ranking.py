"""Every legal move scored by the player, with the line it expects: what a
hint shows, and ``flipwise best`` prints.

Scores are discs from the side to move's view, as ``best_move`` gives them:
the player's midgame search one ply below each move, deepening until the
time or the cancel token stops it, and near the end the exact solver.

A position the opening book knows is ranked from the book at once: its
known moves with their book values (those it played and the best one
outside it). The other legal moves are left out: the book found each no
better than its best outside move.
"""

from __future__ import annotations

from collections.abc import Callable, Iterator
from dataclasses import dataclass

from . import _flipwise
from ._flipwise import CancelToken, SearchCancelled, SearchStopped, SearchTimeout
from ._types import EMPTY, Move
from .board import Board
from .book import Book, BookMove
from .book_choice import EXACT_DEPTH, SHIPPED, BookSource, known_moves, line_from, resolve
from .deepening import Deepening, StopReason
from .endgame import solve
from .limits import check_threads
from .position import Position, as_board
from .records.outcome import final_difference
from .timing import Deadline
from .weights import shipped_weights

EXACT_EMPTIES = 18
"""With this many empty squares or fewer, every move is first solved exactly,
in half the time; a solve that does not finish leaves the time to the search."""


@dataclass(frozen=True)
class RankedMove:
    move: Move
    score: float
    """Discs from the side to move's view (as ``best_move``'s score)."""
    depth: int
    """Plies searched after the move (the empty squares when exact by the solver)."""
    exact: bool
    """The score is the game's final disc difference under perfect play."""
    pv: tuple[Move | None, ...] = ()
    """The line expected after it, this move first (None a pass); empty when not asked for."""
    book: BookMove | None = None
    """The book's move when the score is the book's (``depth`` is then the
    depth its value comes from)."""


@dataclass(frozen=True)
class Ranking:
    moves: tuple[RankedMove, ...]
    """Every legal move, best first."""
    nodes: int
    """Positions searched for the ranking, every depth so far."""
    seconds: float
    """Time taken so far (by ``rank_moves``: all of it, the lines included)."""
    stopped: StopReason = "complete"
    """Why the deepening ended (as ``Analysis.stopped``)."""
    depth: int = 0
    """The depth every move was searched to (after it); the empty squares when solved."""

    @property
    def best(self) -> RankedMove:
        return self.moves[0]

    @property
    def from_book(self) -> bool:
        """The ranking is the opening book's: nothing was searched."""
        return bool(self.moves) and all(ranked.book is not None for ranked in self.moves)

    @property
    def best_moves(self) -> list[Move]:
        """Every move scored as the best, in the order of ``moves``."""
        return [ranked.move for ranked in self.moves if ranked.score == self.moves[0].score]


class Rankings:
    """A ranking after each completed depth, to `max_depth` (or the end of the
    game); stops quietly at the deadline or on cancel, and ``stopped`` then
    says why. Nothing when the side to move has no move; only the `book`'s
    ranking when it knows the position. With `exact_empties` empty squares
    or fewer, the moves are first solved exactly."""

    def __init__(
        self,
        board: Board,
        *,
        seconds: float | None,
        max_depth: int = 60,
        cancel: CancelToken | None = None,
        threads: int | None = 1,
        book: Book | None = None,
        exact_empties: int = EXACT_EMPTIES,
    ) -> None:
        self.board, self.seconds, self.max_depth, self.cancel = board, seconds, max_depth, cancel
        self.threads, self.book, self.exact_empties = threads, book, exact_empties
        self.stopped: StopReason = "complete"

    def __iter__(self) -> Iterator[Ranking]:
        board, seconds, cancel = self.board, self.seconds, self.cancel
        moves = board.legal_moves()
        if not moves:
            return
        booked = book_ranking(self.book, board)
        if booked is not None:
            yield booked
            return
        # The searches read the shipped weights on first use: read them
        # before the clock starts, so that the time asked for is spent searching.
        shipped_weights()
        deadline = Deadline(seconds)
        empties = board.count(EMPTY)
        if empties <= self.exact_empties:
            exact = solve_moves(board, seconds=None if seconds is None else seconds / 2, cancel=cancel,
                                threads=self.threads)
            if exact is not None:
                yield exact
                return
        nodes = 0

        def step(depth: int, limit: Deadline, token: CancelToken | None) -> Ranking:
            nonlocal nodes
            scored = []
            for move in moves:
                ranked, spent = _score_move(board, move, depth, limit, token, self.threads)
                nodes += spent
                scored.append(ranked)
            scored.sort(key=lambda ranked: -ranked.score)
            return Ranking(tuple(scored), nodes, deadline.elapsed(), depth=depth)

        last = max(1, min(self.max_depth, empties - 1))
        deepening = Deepening(
            step, last=last, deadline=deadline, cancel=cancel,
            complete=lambda ranking: all(m.exact for m in ranking.moves),
            at_last="max_depth" if self.max_depth < empties - 1 else "complete",
        )  # fmt: skip
        for ranking in deepening:
            yield ranking
        self.stopped = deepening.stopped


def book_ranking(book: Book | None, board: Board, lines: bool = False) -> Ranking | None:
    """The book's known moves in `board` with their values, best first, each
    with the book's line after it when `lines`; None when it does not know
    the position."""
    clock = Deadline()
    if book is None or board.game_over or board.must_pass:
        return None
    entry = known_moves(book, board)
    if entry is None:
        return None
    ranked = []
    for known in entry.moves:
        if not board.is_legal(known.move):
            return None  # not this position's moves: no book answer at all
        line = (known.move, *line_from(book, board.play(known.move))) if lines else (known.move,)
        ranked.append(RankedMove(known.move, known.score, known.depth, known.depth >= EXACT_DEPTH, line, known))
    if not ranked:
        return None
    ranked.sort(key=lambda move: -move.score)
    return Ranking(tuple(ranked), 0, clock.elapsed(), depth=0)


def _score_move(board: Board, move: Move, depth: int, limit: Deadline,
                token: CancelToken | None, threads: int | None) -> tuple[RankedMove, int]:  # fmt: skip
    """The move scored by a search of `depth` plies after it, and the nodes spent."""
    child = board.play(move)
    if child.game_over:
        return RankedMove(move, float(final_difference(child, board.player)), 0, True, (move,)), 0
    passed = child.must_pass
    if passed:
        child = child.pass_turn()
    found = _flipwise.play_search(child, child.player, depth=depth, seconds=limit.left(), cancel=token,
                                  threads=threads)  # fmt: skip
    if token is not None and token.cancelled:
        raise SearchCancelled("cancelled")
    if found["depth"] < depth and not found["exact"]:
        raise SearchTimeout("the deadline came before the depth was done")
    score = found["score"] if passed else -found["score"]
    reply = found["moves"][0] if found["moves"] else None
    line = (move, None, reply) if passed else (move, reply)
    return RankedMove(move, score + 0.0, depth, bool(found["exact"]), line), int(found["nodes"])


def solve_moves(
    board: Board, *, seconds: float | None, cancel: CancelToken | None, threads: int | None = 1
) -> Ranking | None:
    """Every move with its exact final score, or None when the time or the
    token stops the solver first. `threads` solve each move together."""
    shipped_weights()  # read before the clock starts, as the solver orders by them
    deadline = Deadline(seconds)
    nodes = 0
    scored: list[RankedMove] = []
    empties = board.count(EMPTY)
    for move in board.legal_moves():
        child = board.play(move)
        if child.game_over:
            diff = final_difference(child, board.player)
        else:
            if deadline.passed or (cancel is not None and cancel.cancelled):
                return None
            try:
                solution = solve(child, seconds=deadline.left(), cancel=cancel, threads=threads)
            except SearchStopped:
                return None
            nodes += solution.nodes
            diff = -solution.score  # the child is scored for the other side
        scored.append(RankedMove(move, float(diff), empties, True, (move,)))
    scored.sort(key=lambda ranked: -ranked.score)
    return Ranking(tuple(scored), nodes, deadline.elapsed(), depth=empties)


def rank_moves(
    board: Position,
    player: int | None = None,
    *,
    seconds: float = 1.0,
    max_depth: int = 60,
    cancel: CancelToken | None = None,
    lines: bool = True,
    on_depth: Callable[[Ranking], object] | None = None,
    threads: int | None = 1,
    book: BookSource = SHIPPED,
) -> Ranking:
    """Every legal move of the side to move, best first, each with its score
    in discs from the side to move's view and, with `lines`, the line the
    player expects (multi-PV): the move, the reply its search found, then
    each side's best move by shallower searches (by the solver once exact),
    in about a tenth more time.

    The deepest depth done within `seconds` counts (depth 1 always finishes:
    each move and one reply); `cancel` stops it early as the deadline does.
    `on_depth` is called with each depth's ranking, for progress displays.
    `threads` search each move together, the solver's and the midgame
    searches alike (None: every core; as ``solve`` takes them).
    An empty ranking when the side to move must pass or the game is over.

    A position in the `book` (the shipped one by default; None for none, a
    ``Book`` or a book file's path) is ranked from the book at once: its
    known moves only, each with its book value, ``book`` set and the book's
    line after it (``from_book`` is then true, and the depth 0).
    """
    position = as_board(board, player)
    if not seconds > 0:
        raise ValueError(f"seconds must be more than 0, got {seconds!r}")
    clock = Deadline()
    check_threads(threads)
    opening = resolve(book)
    booked = book_ranking(opening, position, lines)
    if booked is not None:
        if on_depth is not None:
            on_depth(booked)
        return Ranking(booked.moves, 0, clock.elapsed(), booked.stopped, 0)
    rankings = Rankings(position, seconds=seconds, max_depth=max_depth, cancel=cancel, threads=threads)
    found = []
    for ranking in rankings:
        found.append(ranking)
        if on_depth is not None:
            on_depth(ranking)
    if not found:
        return Ranking((), 0, 0.0, "complete")
    ranking, stopped = found[-1], rankings.stopped
    if not lines:
        return Ranking(ranking.moves, ranking.nodes, clock.elapsed(), stopped, ranking.depth)
    deadline = Deadline(max(0.05, seconds / 10))
    moves = tuple(_extend(position, ranked, deadline) for ranked in ranking.moves)
    return Ranking(moves, ranking.nodes, clock.elapsed(), stopped, ranking.depth)


# Each reply of a line after the first is found this deep at most: the line
# shows where the play goes, and costs a tenth of the ranking's time.
_LINE_DEPTH = 6


def _extend(board: Board, ranked: RankedMove, deadline: Deadline) -> RankedMove:
    """The ranked move with its line followed to `ranked.depth` plies (the
    game's end when exact), each reply from a search as deep as plies remain."""
    line = list(ranked.pv or (ranked.move,))
    position = board
    for move in line:
        position = position.pass_turn() if move is None else position.play(move)
    plies = sum(move is not None for move in line) - 1  # after the move
    while not position.game_over and not deadline.passed:
        if position.must_pass:
            position = position.pass_turn()
            line.append(None)
            continue
        left = ranked.depth - plies
        try:
            if ranked.exact:
                reply = solve(position, seconds=deadline.left()).moves[0]
            elif left >= 1:
                reply = _flipwise.play_search(position, position.player, depth=min(left, _LINE_DEPTH),
                                              seconds=deadline.left())["moves"][0]  # fmt: skip
            else:
                break
        except SearchStopped:
            break
        line.append(reply)
        position = position.play(reply)
        plies += 1
    while line and line[-1] is None:
        line.pop()
    return RankedMove(ranked.move, ranked.score, ranked.depth, ranked.exact, tuple(line))
