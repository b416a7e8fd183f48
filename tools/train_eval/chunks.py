"""Chunks of positions on disk, written whole or not at all.

A chunk is written to a partial file beside it and then renamed, so a process
stopped while writing leaves no chunk behind; and the partial files are never
read back as chunks, whatever a reader's pattern matches."""

from __future__ import annotations

from pathlib import Path

import numpy as np

PARTIAL = ".part"
# What earlier versions of this tool named a chunk being written.
_OLD_PARTIAL = ".tmp.npz"


def save(path: Path, **arrays: np.ndarray) -> None:
    """`path` (.npz, compressed), through `path` + PARTIAL."""
    part = path.with_name(path.name + PARTIAL)
    with part.open("wb") as f:  # a file, so that numpy adds no suffix of its own
        np.savez_compressed(f, **arrays)
    part.replace(path)


def files(folder: Path, pattern: str) -> list[Path]:
    """The whole chunks in `folder` that match `pattern`, in order of name."""
    return sorted(f for f in folder.glob(pattern) if not f.name.endswith((PARTIAL, _OLD_PARTIAL)))
