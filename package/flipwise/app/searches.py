"""The searches a page asks for, bounded: in time, in threads, and one at a
time per page (a page's new search cancels its old one).

The engine's move is the player's, told each depth as it finishes so that
the page can show it (depth, score, line).
"""

from __future__ import annotations

import math
import random
import threading
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any

from .. import _flipwise, svg
from .._flipwise import CancelToken
from .._types import EMPTY, Move
from ..board import Board
from ..endgame import solve
from ..game import Game
from ..levels import TOP_LEVEL
from ..notation import square_name
from ..player import best_move
from ..ranking import rank_moves
from ..review import review
from ..timing import Deadline
from .game_state import BadInput

MAX_SECONDS = 60.0
"""The longest search a page may ask for."""

REVIEW_SECONDS = 120.0
"""The most a review may take, every position together (a minute at a second a move is usual)."""

def top_level() -> int:
    """The player's strongest level: a page offers levels 1 to this."""
    return TOP_LEVEL


def level_of(body: dict[str, Any]) -> int | None:
    """A request's level, checked: None (full strength) or 1 to the top level."""
    value = body.get("level")
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= TOP_LEVEL:
        raise BadInput(f"level must be a whole number from 1 to {TOP_LEVEL}")
    return value


def seconds_of(body: dict[str, Any], default: float) -> float:
    """A request's time for its search, checked: more than 0, at most MAX_SECONDS."""
    value = body.get("seconds", default)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise BadInput("seconds must be a number")
    if not 0 < value <= MAX_SECONDS:
        raise BadInput(f"seconds must be more than 0 and at most {MAX_SECONDS:g}, got {value:g}")
    return float(value)


def page_of(body: dict[str, Any]) -> str:
    """The id of the page a search is for, checked: a short text the page chose."""
    page = body.get("page")
    if not isinstance(page, str) or not 0 < len(page) <= 64:
        raise BadInput("page must name the page (a short text)")
    return page


class Pages:
    """Each page's search under way, by the page's id: a new one cancels the old."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._running: dict[str, CancelToken] = {}
        self._stopping = False

    def stop(self) -> None:
        """Cancel every search, and each one asked for from now on: the server
        is stopping, and its requests should end within its grace period."""
        with self._lock:
            self._stopping = True
            for token in self._running.values():
                token.cancel()

    @contextmanager
    def search(self, page: str) -> Iterator[CancelToken]:
        token = CancelToken()
        with self._lock:
            old = self._running.get(page)
            if old is not None:
                old.cancel()
            self._running[page] = token
            if self._stopping:
                token.cancel()
        try:
            yield token
        finally:
            token.cancel()  # a search left behind by a page gone away stops too
            with self._lock:
                if self._running.get(page) is token:
                    del self._running[page]


@dataclass(frozen=True)
class Thought:
    """One finished depth of the engine's thinking, its side's view."""

    depth: int
    score: float
    exact: bool
    line: tuple[Move, ...]

    def to_json(self) -> dict[str, Any]:
        return {"depth": self.depth, "score": round(self.score, 2), "exact": self.exact,
                "line": [square_name(move) for move in self.line]}  # fmt: skip


def engine_move(board: Board, seconds: float, cancel: CancelToken, report: Callable[[Thought], None],
                level: int | None = None) -> dict[str, Any]:  # fmt: skip
    """The engine's move for the side to move (which has one), as the
    player chooses it: each midgame depth reported as it is done, a book's
    or the solver's answer once, whole."""
    empties = board.count(EMPTY)
    heard = False

    def told(depth: int, score: float, moves: tuple[Move, ...], line: tuple[Move, ...]) -> None:
        nonlocal heard
        heard = True
        report(Thought(depth, score, depth >= empties, line or moves[:1]))

    # A level chooses among its ranked moves at random, as a person would.
    asked: dict[str, Any] = {} if level is None else {"level": level, "rng": random.Random()}
    choice = best_move(board, seconds=seconds, cancel=cancel, on_depth=told, **asked)
    assert choice.move is not None
    if not heard:
        report(Thought(choice.depth, choice.score, choice.solved, (choice.move,)))
    how = "book" if choice.book is not None else "solved" if choice.solved else f"depth {choice.depth}"
    how = how if level is None else f"level {level}, {how}"
    return {"move": square_name(choice.move), "score": round(choice.score, 2), "how": how}


def hints(board: Board, seconds: float, cancel: CancelToken) -> dict[str, Any]:
    """Every legal move's score, the side to move's view, by square."""
    ranking = rank_moves(board, seconds=seconds, cancel=cancel, lines=False)
    return {
        "scores": {square_name(r.move): round(r.score, 2) for r in ranking.moves},
        "exact": {square_name(r.move): r.exact for r in ranking.moves},
        "depth": ranking.depth,
        "book": ranking.from_book,
    }


def solution(board: Board, seconds: float, cancel: CancelToken) -> dict[str, Any]:
    """The position solved exactly, or why not within the time."""
    clock = Deadline()
    try:
        found = solve(board, seconds=seconds, cancel=cancel)
    except _flipwise.SearchTimeout:
        return {"solved": False, "message": f"not solved within {seconds:g} s ({board.count(EMPTY)} empty squares)"}
    return {"solved": True, "score": found.score, "moves": [square_name(m) for m in found.moves],
            "seconds": round(clock.elapsed(), 2)}  # fmt: skip


def reviewed(game: Game, seconds: float, cancel: CancelToken) -> dict[str, Any]:
    """The game's review as JSON, its score graph and its text; each position
    given `seconds`, or less when the whole would take over REVIEW_SECONDS."""
    positions = sum(move is not None for move in game.moves)
    if positions == 0:
        raise BadInput("no moves to review yet")
    each = min(seconds, REVIEW_SECONDS / positions)
    found = review(game, seconds=each, cancel=cancel)
    note = "" if each == seconds else f"each position given {each:.2f} s to keep the review within {REVIEW_SECONDS:g} s"
    return {"review": found.to_json(), "graph": svg.score_graph(found, size=None), "text": str(found), "note": note}
