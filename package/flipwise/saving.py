"""Saving the AI data: waited for on the disk unless the caller says the file
is scratch."""

from __future__ import annotations

from . import _flipwise


def save(path: str | bytes | bytearray, /, *, durable: bool = True) -> None:
    """Save AI data to file.

    The file is replaced whole or not at all. By default the call returns once
    the new file and its name are on the disk, so that a power cut after it
    keeps the new file and one during it the old or the new one. With
    ``durable=False`` it does not wait for the disk: quicker for a large
    table, and a killed process still leaves the old file or the new one, but
    a power cut soon after may leave the file empty or cut short. That is
    only for scratch files.
    """
    if durable:
        _flipwise.save(path)
    else:
        _flipwise.save_unsynced(path)
