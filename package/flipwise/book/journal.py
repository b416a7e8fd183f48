"""The journal of a long book run: each position's searched moves, a line
each, written as they come, so that a run stopped part-way goes on from
there. Its first line names the run it belongs to; a line cut short by the
stop is left out."""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any, TextIO

from .build import Searched
from .format import Key

FORMAT = "flipwise book journal 1"


class JournalError(ValueError):
    """A journal that belongs to another run or cannot be read."""


class Journal:
    """Open with the run's plan: the results of an earlier run of the same
    plan are in ``done``; ``add`` appends one."""

    def __init__(self, path: str | os.PathLike[str], plan: dict[str, Any]) -> None:
        self.path = Path(path)
        self.done: dict[Key, Searched] = {}
        header = json.dumps({"format": FORMAT, "plan": plan}, sort_keys=True)
        if self.path.exists():
            self._read(header)
            self._out: TextIO = open(self.path, "a", encoding="ascii")
        else:
            self._out = open(self.path, "w", encoding="ascii")
            self._out.write(header + "\n")
            self._out.flush()

    def _read(self, header: str) -> None:
        text = self.path.read_text(encoding="ascii", errors="replace")
        lines = text.split("\n")
        if lines[0] != header:
            raise JournalError(
                f"{self.path} belongs to another run (other records or options); remove it to start afresh"
            )
        whole = lines[1:-1]  # the last piece is "" or a line cut short
        for number, line in enumerate(whole, 2):
            try:
                own, opp, *moves = line.split()
                self.done[(int(own, 16), int(opp, 16))] = [
                    (int(sq), int(score), int(depth)) for sq, score, depth in (m.split(",") for m in moves)
                ]
            except ValueError:
                raise JournalError(f"{self.path}: line {number} cannot be read; remove the file to start afresh") from None
        if lines[-1]:
            # Cut short by a stop: drop it, so that the next line starts clean.
            with open(self.path, "r+", encoding="ascii") as out:
                out.truncate(len(text) - len(lines[-1]))

    def add(self, key: Key, searched: Searched) -> None:
        moves = " ".join(f"{sq},{score},{depth}" for sq, score, depth in searched)
        self._out.write(f"{key[0]:x} {key[1]:x} {moves}\n")
        self._out.flush()
        self.done[key] = searched

    def close(self) -> None:
        self._out.close()

    def remove(self) -> None:
        self.close()
        self.path.unlink(missing_ok=True)
