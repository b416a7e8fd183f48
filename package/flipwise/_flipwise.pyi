"""The compiled engine. The first three functions take positional arguments
only; paths are str, bytes or bytearray."""

from collections.abc import Sequence

from ._types import EntryReport, SearchReport, SearchResult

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

class DifferentKeysError(ValueError):
    """An AI data file whose Zobrist keys differ from the table's: its entries are keyed for other positions, so it cannot be merged."""

def merge(path: str | bytes | bytearray, /) -> int:
    """Add the entries of the AI data file at path to the table; the number taken.

    Where both hold an entry for a position, the one from the deeper search wins
    (on a tie, the table's), so a merge never makes the table worse. The file is
    checked whole before the table changes: one whose Zobrist keys differ from the
    table's raises DifferentKeysError, one that init would not load ValueError, one
    that cannot be read OSError, and each leaves the table as it was.
    """

def table_size() -> int:
    """The number of entries in the table."""

def prune(*, min_depth: int | None = None, max_bytes: int | None = None) -> int:
    """Remove the table's entries from shallow searches; the number removed.

    min_depth drops every entry searched less deep; max_bytes keeps the entries of
    the deepest searches, whole depths at a time, whose AI data file fits in that
    many bytes. Depths rank as the search uses them: an entry answers probes of its
    depth and below, so entries searched to the end (-1 and below) rank lowest.
    """

def mark_table() -> None:
    """Remember the table as it is now, for save_changes (each entry's depth)."""

def save_changes(path: str | bytes | bytearray, /) -> None:
    """Save only the entries stored since mark_table() or replaced since by a deeper search: what a merge into a table holding the marked state would take. Does not wait for the disk (a scratch file)."""
