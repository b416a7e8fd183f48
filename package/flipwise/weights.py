"""The player's evaluation weights: the set that ships with flipwise, or a
file of one's own written by ``tools/train_eval``."""

from __future__ import annotations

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
    with open(path, "rb") as f:
        data = f.read()
    try:
        return PatternWeights(data)
    except ValueError as e:
        raise ValueError(f"{os.fsdecode(path)}: {e}") from None


_shipped: list[PatternWeights] = []


def shipped_weights() -> PatternWeights:
    """The weights flipwise's player uses unless given others, read on first use."""
    if not _shipped:
        _shipped.append(PatternWeights(resources.files(__package__).joinpath(_SHIPPED).read_bytes()))
    return _shipped[0]
