"""Time: a deadline every search shares, and a move's share of a game clock."""

from __future__ import annotations

import time
from dataclasses import dataclass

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


def move_seconds(clock: Clock, empties: int) -> float:
    """Seconds to think on this move, a share of the clock."""
    if clock.stones > 0:
        share = clock.seconds / clock.stones
    else:
        # Our moves still to come, at most half the empty squares, and a reserve.
        share = clock.seconds / (empties // 2 + 3)
    # A margin for the time the search overruns and the pipe takes.
    return min(MOVE_SECONDS_CAP, max(0.01, 0.8 * share - 0.05))
