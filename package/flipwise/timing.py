"""Time: a deadline every search shares, and the time manager that spends a
game clock: each move's share, and when one more depth is worth its time."""

from __future__ import annotations

import time
from collections.abc import Sequence
from dataclasses import dataclass

from ._types import Move

MOVE_SECONDS_CAP = 3600.0
"""The most a share of a clock may be: a search gains nothing that shows
after an hour, and a controller's generous clock must not stall the game."""


class Deadline:
    """A moment on the monotonic clock, or none: how long a search has left."""

    def __init__(self, seconds: float | None = None) -> None:
        self.started = time.monotonic()
        self.at = None if seconds is None else self.started + max(0.0, seconds)

    def left(self) -> float | None:
        """Seconds until the deadline (0 once passed); None without one."""
        return None if self.at is None else max(0.0, self.at - time.monotonic())

    def left_or(self, default: float) -> float:
        left = self.left()
        return default if left is None else left

    @property
    def passed(self) -> bool:
        return self.at is not None and time.monotonic() >= self.at

    def elapsed(self) -> float:
        return time.monotonic() - self.started


@dataclass
class Clock:
    """What a controller told of one side's time: seconds left for `stones` moves
    (0 stones: the rest of the game)."""

    seconds: float
    stones: int


RESERVE = 0.4
"""Seconds every clock keeps back for what the search does not see: the
pipes and the controller's own reading, a search's overrun of its deadline,
the first search reading its weights."""

LEAST = 0.01
"""A move's time once the clock is down to its reserve (less when even that
is short): depth 1 finishes regardless."""

ENDGAME_EMPTIES = 18
"""About where the solver takes over: the moves after it cost a few moves' time in all."""

ENDGAME_MOVES = 1.0
"""What the endgame's solves cost, counted in midgame moves."""

HARD_OVER = 4.0
"""How far past its share an unclear move may run (its hard limit)."""

HARD_SHARE = 0.3
"""The most of the clock left that one search may take."""

SOLVE_SHARE = 0.6
"""The most of the clock left that one solve may take: a proven result
makes every later move cheap."""


SPEND = 1.35
"""The soft limit over the share: a depth is started only when it should
end by the soft limit, so a move spends about three quarters of it; set at
the share, a game left a fifth of its clock unused."""


@dataclass(frozen=True)
class MoveTime:
    """How long one move may think: deepening goes on while the next depth
    should end by `soft` (stretched when the position is unclear), the search
    stops at `hard` whatever it is doing, and a solve expected to finish may
    take up to `solve`."""

    soft: float
    hard: float
    solve: float

    @classmethod
    def fixed(cls, seconds: float) -> MoveTime:
        return cls(seconds, seconds, seconds)

    def within(self, seconds: float) -> MoveTime:
        """No part longer than `seconds`."""
        return MoveTime(min(self.soft, seconds), min(self.hard, seconds), min(self.solve, seconds))


class TimeManager:
    """How a game clock is spent: each move's share of what is left (the
    reserve kept back), by our moves to come until the solver takes over."""

    def __init__(self, reserve: float = RESERVE) -> None:
        self.reserve = reserve

    def plan(self, clock: Clock, empties: int, increment: float = 0.0) -> MoveTime:
        """This move's time, with `clock` left and `empties` empty squares;
        `increment` is what each of our moves adds to the clock."""
        avail = max(0.0, clock.seconds - self.reserve)
        if clock.stones > 0:
            # A period of `stones` moves: an even share, and room to run over
            # that leaves every later move of the period its share's half.
            share = avail / clock.stones
            hard = min(avail - (clock.stones - 1) * share / 2, share * HARD_OVER)
            return self._bounded(share, hard, hard, clock.seconds / (4 * clock.stones))
        ours = max(1, (empties + 1) // 2)
        horizon = min(ours, max(0, (empties - ENDGAME_EMPTIES + 1) // 2) + ENDGAME_MOVES)
        share = (avail + increment * (horizon - 1)) / horizon
        hard = min(share * HARD_OVER, avail * HARD_SHARE)
        return self._bounded(share * SPEND, hard, max(hard, avail * SOLVE_SHARE), (clock.seconds + increment) / (4 * ours))

    @staticmethod
    def _bounded(soft: float, hard: float, solve: float, least: float) -> MoveTime:
        least = max(0.0, min(LEAST, least))
        hard = min(MOVE_SECONDS_CAP, max(least, hard))
        return MoveTime(min(hard, max(least, soft)), hard, min(MOVE_SECONDS_CAP, max(hard, solve)))


class Pacing:
    """One move's deepening under its MoveTime: after each depth, whether the
    next is worth starting. It stretches the soft limit when the best move
    changed at the last depths or the score fell, and cuts it when the same
    move has stood out for several depths."""

    FIRST = 4
    """Depths always searched: they take next to nothing."""
    GROWTH = 3.0
    """A depth's cost over the last one's, until two depths measure it."""
    FELL = 2.0
    """Discs the score may fall from one depth to the next of the same parity
    (odd and even depths judge differently) before it counts as unclear."""

    def __init__(self, time: MoveTime, started: float | None = None) -> None:
        self.time = time
        self.started = _now() if started is None else started
        self._last_end = _now()
        self._last_took = 0.0
        self._best: Move | None = None
        self._scores: list[float] = []
        self._steady = 0
        self._unclear = 0.0

    def target(self) -> float:
        """The soft limit as the position stands: stretched for an unclear one, cut for a clear one."""
        if self._unclear > 0:
            factor = 1.0 + self._unclear
        elif self._steady >= 4:
            factor = 0.9
        else:
            factor = 1.0
        return min(self.time.hard, self.time.soft * factor)

    def go_on(self, depth: int, score: float, moves: Sequence[Move], line: Sequence[Move] = ()) -> bool:
        """Told that `depth` completed with `score` and its best `moves`: whether to start the next.
        The depth's `line` does not count."""
        now = _now()
        took = now - self._last_end
        growth = self.GROWTH
        if self._last_took > 1e-3 and took > 1e-3:
            growth = min(6.0, max(1.5, took / self._last_took))
        self._last_end, self._last_took = now, took
        changed = self._best is not None and self._best not in moves
        fell = len(self._scores) >= 2 and score < self._scores[-2] - self.FELL
        # An old change matters less with each depth that confirms the move.
        self._unclear = self._unclear / 2 if self._unclear > 0.25 else 0.0
        if changed:
            self._unclear = 1.0
        if fell:
            self._unclear = max(self._unclear, 0.5)
        self._steady = 0 if changed or self._best is None else self._steady + 1
        if self._best is None or changed:
            self._best = moves[0] if moves else None
        self._scores.append(score)
        if depth < self.FIRST:
            return True
        # Start it only if it should end by the target.
        return now - self.started + took * growth <= self.target()


def _now() -> float:
    return time.monotonic()

