"""The compiled engine. Arguments are positional only; paths are str, bytes or bytearray."""

from collections.abc import Sequence

from ._types import SearchResult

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
