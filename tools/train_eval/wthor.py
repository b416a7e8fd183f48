"""Positions from tournament games in the WTHOR format (../shared/wthor).

A small reader of its own for now; once ``flipwise.records.read_wthor``
lands in the package, this should use it instead.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass
from pathlib import Path

import numpy as np

import flipwise

HEADER = 16
RECORD = 68


@dataclass(frozen=True)
class Game:
    year: int
    moves: tuple[tuple[int, int], ...]  # (col, row), passes not listed
    theoretical: int  # black's discs under perfect play from `empties_exact` empties


def read_games(path: Path) -> tuple[int, list[Game]]:
    """The games of one file and the number of empties its theoretical scores are exact at."""
    data = path.read_bytes()
    count, _, year, _, _, exact = struct.unpack_from("<IHHBBB", data, 4)
    games = []
    for i in range(count):
        rec = data[HEADER + i * RECORD : HEADER + (i + 1) * RECORD]
        moves = tuple((b % 10 - 1, b // 10 - 1) for b in rec[8:68] if b)
        games.append(Game(year, moves, rec[7]))
    return exact or 24, games


@dataclass
class Positions:
    """Positions as numpy columns, from the side to move's view."""

    own: np.ndarray  # uint64
    opp: np.ndarray  # uint64
    empties: np.ndarray  # uint8
    label: np.ndarray  # int8: the final disc difference under the game's theoretical score
    year: np.ndarray  # uint16
    game: np.ndarray  # int32: the game's number within its year

    def select(self, keep: np.ndarray) -> Positions:
        return Positions(*(getattr(self, f)[keep] for f in self.__dataclass_fields__))


def positions_of_file(path: Path) -> Positions:
    """Every position of every game of one file, before each move (the side to
    move having a move), labelled with the game's theoretical score. That label
    is exact at the file's exact number of empties (24) and nowhere else: later,
    the players may have erred; earlier, it is what the game came to."""
    _, games = read_games(path)
    cols: dict[str, list[int]] = {k: [] for k in ("own", "opp", "empties", "label", "game")}
    year = 0
    for n, g in enumerate(games):
        year = g.year
        board = flipwise.Board()
        black_diff = 2 * g.theoretical - 64
        for move in g.moves:
            if board.must_pass:
                board = board.pass_turn()
            black, white = board.black, board.white
            own, opp = (black, white) if board.player == 1 else (white, black)
            cols["own"].append(own)
            cols["opp"].append(opp)
            cols["empties"].append(64 - bin(black | white).count("1"))
            cols["label"].append(black_diff if board.player == 1 else -black_diff)
            cols["game"].append(n)
            board = board.play(move)
    return Positions(
        np.array(cols["own"], dtype=np.uint64),
        np.array(cols["opp"], dtype=np.uint64),
        np.array(cols["empties"], dtype=np.uint8),
        np.array(cols["label"], dtype=np.int8),
        np.full(len(cols["own"]), year, dtype=np.uint16),
        np.array(cols["game"], dtype=np.int32),
    )


def concat(parts: list[Positions]) -> Positions:
    return Positions(*(np.concatenate([getattr(p, f) for p in parts]) for f in Positions.__dataclass_fields__))


def save(path: Path, p: Positions) -> None:
    np.savez_compressed(path, **{f: getattr(p, f) for f in Positions.__dataclass_fields__})


def load(path: Path) -> Positions:
    with np.load(path) as z:
        return Positions(*(z[f] for f in Positions.__dataclass_fields__))
