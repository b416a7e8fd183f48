"""Bounds every part shares."""

from ._flipwise import MAX_THREADS as MAX_THREADS

MAX_DEPTH = 60
"""A game has at most 60 moves: a deeper search searches the same."""

MAX_SECONDS = 1e6
"""Longer than anyone waits: a time beyond it is refused, so every deadline stays finite."""


def check_threads(threads: int | None) -> None:
    """ValueError unless `threads` is None (every core) or 1 to MAX_THREADS,
    the most threads a solve takes (each brings tables of its own)."""
    if threads is not None and threads < 1:
        raise ValueError(f"threads must be at least 1, got {threads!r}")
    if threads is not None and threads > MAX_THREADS:
        raise ValueError(f"threads must be at most {MAX_THREADS}, got {threads!r}")
