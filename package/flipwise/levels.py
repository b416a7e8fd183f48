"""Levels of play for people: from a beginner's to full strength.

A level below the top ranks every move by a shallow search (``ranking``)
and chooses among them as a person would: the better a move, the likelier
by a temperature in discs (a move ``loss`` discs worse than the best is
``e**-(loss / temperature)`` times as likely; a beginner also likes the
moves that turn many discs), never one ranked further below the best than
the level's largest loss, and never one that gives the opponent a corner
unless it is ranked as good as any. Mistakes are likelier in the midgame
than in the opening or in an end already plainly won or lost. The top
level is the player itself.

``LEVELS`` holds every level's description; ``choose`` chooses.
"""

from __future__ import annotations

import math
import random
from collections.abc import Sequence
from dataclasses import dataclass

from ._flipwise import CancelToken
from ._types import EMPTY, Move
from .board import Board
from .book_choice import BookSource, resolve
from .ranking import RankedMove, Ranking, Rankings, book_ranking
from .timing import Deadline


@dataclass(frozen=True)
class Level:
    """How a level chooses its move."""

    number: int
    depth: int
    """Plies searched after each move to rank it (0: the player's own full search)."""
    seconds: float
    """The most time a move takes (less when the caller gives less)."""
    temperature: float
    """Discs: how readily a worse move is chosen (0: always the best)."""
    max_loss: float
    """Discs: no move ranked further than this below the best is chosen."""
    book: bool
    """Known openings are answered from the book (with the same temperature among its moves)."""
    exact_empties: int
    """With this many empty squares or fewer, moves are ranked by the exact solver."""
    greed: float = 0.0
    """Discs each disc a move turns is worth in the level's eyes beside its
    ranked score: a beginner's taste for turning many (the bound still holds)."""

    @property
    def full_strength(self) -> bool:
        return self.depth == 0


LEVELS: tuple[Level, ...] = (
    Level(1, depth=1, seconds=0.5, temperature=14.0, max_loss=32.0, book=False, exact_empties=0, greed=1.0),
    Level(2, depth=1, seconds=0.5, temperature=10.0, max_loss=24.0, book=False, exact_empties=0, greed=0.5),
    Level(3, depth=1, seconds=0.5, temperature=7.0, max_loss=18.0, book=False, exact_empties=4),
    Level(4, depth=1, seconds=0.5, temperature=5.0, max_loss=14.0, book=False, exact_empties=6),
    Level(5, depth=2, seconds=0.5, temperature=4.5, max_loss=12.0, book=True, exact_empties=8),
    Level(6, depth=2, seconds=0.5, temperature=3.0, max_loss=9.0, book=True, exact_empties=10),
    Level(7, depth=3, seconds=0.5, temperature=1.6, max_loss=6.0, book=True, exact_empties=12),
    Level(8, depth=4, seconds=0.5, temperature=1.0, max_loss=4.0, book=True, exact_empties=14),
    Level(9, depth=6, seconds=1.0, temperature=0.4, max_loss=2.0, book=True, exact_empties=16),
    Level(10, depth=0, seconds=math.inf, temperature=0.0, max_loss=0.0, book=True, exact_empties=0),
)

TOP_LEVEL = len(LEVELS)
"""Full strength: the player's own search in the time given."""


def check_level(level: int | None) -> None:
    """ValueError unless `level` is None (full strength) or 1 to TOP_LEVEL."""
    if level is not None and (isinstance(level, bool) or not isinstance(level, int) or not 1 <= level <= TOP_LEVEL):
        raise ValueError(f"level must be a whole number from 1 to {TOP_LEVEL} (None: full strength), got {level!r}")


def level_of(level: int) -> Level:
    check_level(level)
    return LEVELS[level - 1]


# How much likelier mistakes are by the stage of the game: people know their
# openings and see through a short end, and a game already decided is played
# out with care rather than thrown further.
_OPENING_EMPTIES = 48
_END_EMPTIES = 16
_DECIDED = 20.0  # discs: a game this far from even is plainly won or lost


def _stage_factor(empties: int, best: float) -> float:
    factor = 0.6 if empties > _OPENING_EMPTIES else 0.5 if empties <= _END_EMPTIES else 1.0
    return factor * 0.5 if abs(best) >= _DECIDED else factor


def _corners_given(board: Board, move: Move) -> int:
    """Corners the opponent may take after `move` that they could not take now."""
    after = board.play(move)
    if after.must_pass or after.game_over:
        return 0
    now = Board.from_masks(board.black, board.white, board.opponent)
    return sum(1 for corner in _CORNERS if after.is_legal(corner) and not now.is_legal(corner))


_CORNERS: tuple[Move, ...] = ((0, 0), (7, 0), (0, 7), (7, 7))


def candidates(board: Board, ranked: Sequence[RankedMove], level: Level) -> list[RankedMove]:
    """The moves `level` may choose among, from a ranking best first: those
    within its largest loss of the best, without the ones that give the
    opponent a corner and are ranked below the best (a corner given for
    nothing). The best move is always among them."""
    best = ranked[0].score
    within = [r for r in ranked if best - r.score <= level.max_loss]
    keeping = [r for r in within if r.score == best or _corners_given(board, r.move) == 0]
    return keeping


def choose(board: Board, ranked: Sequence[RankedMove], level: Level, rng: random.Random) -> RankedMove:
    """One of the `candidates`, the better the likelier, by the level's temperature."""
    moves = candidates(board, ranked, level)
    temperature = level.temperature * _stage_factor(board.count(EMPTY), moves[0].score)
    if temperature <= 0 or len(moves) == 1:
        return moves[0]
    seen = [r.score + level.greed * len(board.flips(r.move)) for r in moves]
    weights = [math.exp((value - max(seen)) / temperature) for value in seen]
    return rng.choices(moves, weights)[0]


def rank_for(board: Board, level: Level, seconds: float, book: BookSource,
             cancel: CancelToken | None = None, threads: int | None = 1) -> Ranking:  # fmt: skip
    """The ranking a level chooses from: the book's when it uses one and
    knows the position, else the deepest done of its own depth in the time."""
    if level.book:
        booked = book_ranking(resolve(book), board)
        if booked is not None:
            return booked
    clock = Deadline()
    found: Ranking | None = None
    for found in Rankings(board, seconds=min(seconds, level.seconds), max_depth=level.depth,
                          cancel=cancel, threads=threads, exact_empties=level.exact_empties):  # fmt: skip
        pass
    assert found is not None  # depth 1 always finishes
    return Ranking(found.moves, found.nodes, clock.elapsed(), depth=found.depth)
