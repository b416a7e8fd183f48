"""Positions from tournament games in the WTHOR format (../shared/wthor),
read by ``flipwise.records.read_wthor``, as numpy columns."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import numpy as np

import chunks
import flipwise
from flipwise.records import read_wthor

# `actual` of a game that stopped before its end.
NO_RESULT = -128

@dataclass
class Positions:
    """Positions as numpy columns, from the side to move's view."""

    own: np.ndarray  # uint64
    opp: np.ndarray  # uint64
    empties: np.ndarray  # uint8
    label: np.ndarray  # int8: the final disc difference under the game's theoretical score
    actual: np.ndarray  # int8: the game's final disc difference as played; NO_RESULT if it stopped early
    year: np.ndarray  # uint16
    game: np.ndarray  # int32: the game's number within its year

    def select(self, keep: np.ndarray) -> Positions:
        return Positions(*(getattr(self, f)[keep] for f in self.__dataclass_fields__))


def positions_of_file(path: Path) -> Positions:
    """Every position of every game of one file, before each move (the side to
    move having a move), labelled with the game's theoretical score. That label
    is exact at the file's exact number of empties (24) and nowhere else: later,
    the players may have erred; earlier, it is what the game came to. Where the
    game as played ends on that same score, the players most likely made no
    mistake after 24 empties, and the label is exact there too (`actual`)."""
    cols: dict[str, list[int]] = {k: [] for k in ("own", "opp", "empties", "label", "actual", "game")}
    reader = read_wthor(path)
    year = reader.header.year
    for n, g in enumerate(reader):
        board = flipwise.Board()
        theory = g.theoretical_difference
        actual = g.difference if g.final.game_over else NO_RESULT
        for move in g.moves:
            if move is None:
                board = board.pass_turn()
                continue
            black, white = board.black, board.white
            own, opp = (black, white) if board.player == 1 else (white, black)
            sign = 1 if board.player == 1 else -1
            cols["own"].append(own)
            cols["opp"].append(opp)
            cols["empties"].append(64 - bin(black | white).count("1"))
            cols["label"].append(sign * theory)
            cols["actual"].append(sign * actual if actual != NO_RESULT else NO_RESULT)
            cols["game"].append(n)
            board = board.play(move)
    return Positions(
        np.array(cols["own"], dtype=np.uint64),
        np.array(cols["opp"], dtype=np.uint64),
        np.array(cols["empties"], dtype=np.uint8),
        np.array(cols["label"], dtype=np.int8),
        np.array(cols["actual"], dtype=np.int8),
        np.full(len(cols["own"]), year, dtype=np.uint16),
        np.array(cols["game"], dtype=np.int32),
    )


def concat(parts: list[Positions]) -> Positions:
    return Positions(*(np.concatenate([getattr(p, f) for p in parts]) for f in Positions.__dataclass_fields__))


def save(path: Path, p: Positions) -> None:
    chunks.save(path, **{f: getattr(p, f) for f in Positions.__dataclass_fields__})


def load(path: Path) -> Positions:
    with np.load(path) as z:
        return Positions(*(z[f] for f in Positions.__dataclass_fields__))
