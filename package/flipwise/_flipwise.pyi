"""The compiled engine. The first three functions take positional arguments
only; paths are str, bytes or bytearray."""

from collections.abc import Sequence

from ._types import EndgameSolution, EntryReport, SearchReport, SearchResult

def init(path: str | bytes | bytearray, /) -> None:
    """Load AI data from file (or generate fresh if missing)"""

def save(path: str | bytes | bytearray, /) -> None:
    """Save AI data to file"""

def save_unsynced(path: str | bytes | bytearray, /) -> None:
    """Save AI data to file without waiting for the disk (a power cut may lose it)"""

def minimax_moves(
    board: Sequence[Sequence[int]], player: int, depth: int, alpha: float, beta: float, /
) -> SearchResult:
    """Run minimax. Returns {"moves": [(col, row), ...], "val": score}"""

class CancelToken:
    """A flag that stops the searches given it, raised from any thread."""

    def __init__(self) -> None: ...
    def cancel(self) -> None:
        """Stop every search that holds this token (and any later one given it)."""

    @property
    def cancelled(self) -> bool:
        """Whether cancel() has been called."""

class SearchStopped(Exception):
    """A search stopped before it was done: its result is not given."""

class SearchTimeout(SearchStopped, TimeoutError):
    """A search reached its deadline before it was done."""

class SearchCancelled(SearchStopped):
    """A search was cancelled through its CancelToken before it was done."""

def search(
    board: Sequence[Sequence[int]],
    player: int,
    depth: int,
    alpha: float,
    beta: float,
    *,
    seconds: float | None = None,
    cancel: CancelToken | None = None,
) -> SearchReport: ...
def lookup(board: Sequence[Sequence[int]], player: int) -> EntryReport | None: ...
def solve(
    board: Sequence[Sequence[int]],
    player: int,
    *,
    seconds: float | None = None,
    cancel: CancelToken | None = None,
) -> EndgameSolution: ...
