"""The player's evaluation weights: the set that ships with flipwise, or a
file of one's own written by ``tools/train_eval``."""

from __future__ import annotations

import mmap
import os
from importlib import resources

from ._flipwise import PatternWeights

_SHIPPED = "player_weights.bin"


def load_weights(path: str | os.PathLike[str]) -> PatternWeights:
    """The weights in the file at `path`; ValueError naming the file and what
    is wrong with it when it is truncated, damaged or not a weights file."""
    # open() takes an int for a file descriptor: weights=1 would read, then close, stdout.
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"weights must be PatternWeights or the path of a weights file, got {type(path).__name__}")
    try:
        return PatternWeights(_mapped(path))
    except ValueError as e:
        raise ValueError(f"{os.fsdecode(path)}: {e}") from None


def _mapped(path: str | os.PathLike[str]) -> mmap.mmap | bytes:
    """The file's bytes, mapped where it can be: the weights are read in place,
    tens of megabytes not copied, and the processes that
    map one file share its pages."""
    with open(path, "rb") as f:
        try:
            return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        except (ValueError, OSError):
            # An empty file, or one that is no regular file (a pipe).
            return f.read()


_shipped: list[PatternWeights] = []


def shipped_weights() -> PatternWeights:
    """The weights flipwise's player uses unless given others, read on first use."""
    if not _shipped:
        # A mapping outlives the file's name: as_file's copy out of a zip may go.
        with resources.as_file(resources.files(__package__).joinpath(_SHIPPED)) as path:
            _shipped.append(PatternWeights(_mapped(path)))
    return _shipped[0]
