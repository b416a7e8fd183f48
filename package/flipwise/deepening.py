"""Iterative deepening: depth 1, 2, 3, ... until the time, the cancel token or
the last depth ends it; what the analysis and the move ranking share."""

from __future__ import annotations

from collections.abc import Callable, Iterator
from typing import Generic, Literal, TypeAlias, TypeVar

from ._flipwise import CancelToken, SearchCancelled, SearchTimeout
from .timing import Deadline

StopReason: TypeAlias = Literal["max_depth", "deadline", "cancelled", "complete"]

T = TypeVar("T")

Step: TypeAlias = Callable[[int, Deadline, "CancelToken | None"], T]
"""One depth's search, under a deadline and a token; raises SearchTimeout or
SearchCancelled when they stop it."""


class Deepening(Generic[T]):
    """Iterate for each finished depth's result, first..last; ``stopped`` then
    says why it ended. The first depth runs without the deadline or the token
    (it is quick), so there is always a result."""

    def __init__(
        self,
        step: Step[T],
        *,
        last: int,
        deadline: Deadline,
        cancel: CancelToken | None = None,
        first: int = 1,
        complete: Callable[[T], bool] = lambda _: False,
        at_last: StopReason = "max_depth",
    ) -> None:
        self._step, self._complete = step, complete
        self.first, self.last, self.deadline, self.cancel = first, last, deadline, cancel
        self.stopped: StopReason = at_last

    def __iter__(self) -> Iterator[T]:
        for depth in range(self.first, self.last + 1):
            bounded = depth > self.first
            try:
                result = self._step(depth, self.deadline if bounded else Deadline(), self.cancel if bounded else None)
            except SearchTimeout:
                self.stopped = "deadline"
                return
            except SearchCancelled:
                self.stopped = "cancelled"
                return
            yield result
            if self._complete(result):
                self.stopped = "complete"
                return
            if self.cancel is not None and self.cancel.cancelled:
                self.stopped = "cancelled"
                return
            if self.deadline.passed and depth < self.last:
                self.stopped = "deadline"
                return
