"""The compiled engine. Arguments are positional only; paths are str, bytes or bytearray."""

from collections.abc import Sequence
from typing import Any

from ._types import SearchResult

def init(path: str | bytes | bytearray, /) -> None:
    """Load AI data from file (or generate fresh if missing)"""

def save(path: str | bytes | bytearray, /) -> None:
    """Save AI data to file"""

def minimax_moves(
    board: Sequence[Sequence[int]], player: int, depth: int, alpha: float, beta: float, /
) -> SearchResult:
    """Run minimax. Returns {"moves": [(col, row), ...], "val": score}"""

class _Pybind11Type(type):
    """The metaclass pybind11 gives its classes."""

class CancelToken(metaclass=_Pybind11Type):
    """A flag that stops the searches given it, raised from any thread."""

    def __init__(self) -> None: ...
    def cancel(self) -> None:
        """Stop every search that holds this token (and any later one given it)."""
    @property
    def cancelled(self) -> bool:
        """Whether cancel() has been called."""

class SearchStopped(Exception): ...
class SearchTimeout(SearchStopped, TimeoutError): ...
class SearchCancelled(SearchStopped): ...

def search(
    board: Sequence[Sequence[int]],
    player: int,
    depth: int,
    alpha: float,
    beta: float,
    *,
    seconds: float | None = None,
    cancel: CancelToken | None = None,
) -> dict[str, Any]:
    """minimax_moves with a time budget and a cancel token."""

def lookup(board: Sequence[Sequence[int]], player: int) -> dict[str, Any] | None:
    """The table's entry for a position: {"value", "flag", "depth", "moves"}, or None."""
