"""The pattern evaluation's features, in numpy: what the C++ evaluation
(engine/player/patterns.*) reads of a position, computed the same way.

A square is row * 8 + col (bit i of a mask). A pattern is an ordered group
of squares; its configuration is a base-3 number, the first square the most
significant digit, each digit 0 empty, 1 the side to move's disc, 2 the
opponent's. Every pattern is read in all its placements: the images of its
squares under the board's eight symmetries, one per distinct set of squares.
Where a symmetry maps a pattern onto its own squares in another order, the
configurations it relates share one weight (a "slot"), so that a position
and its symmetric images score the same.
"""

from __future__ import annotations

from dataclasses import dataclass
from functools import cached_property

import numpy as np


def _sq(row: int, col: int) -> int:
    return row * 8 + col


# The board's eight symmetries, as maps of (row, col).
SYMMETRIES = (
    lambda r, c: (r, c),
    lambda r, c: (r, 7 - c),
    lambda r, c: (7 - r, c),
    lambda r, c: (7 - r, 7 - c),
    lambda r, c: (c, r),
    lambda r, c: (c, 7 - r),
    lambda r, c: (7 - c, r),
    lambda r, c: (7 - c, 7 - r),
)


def _image(squares: tuple[int, ...], sym: int) -> tuple[int, ...]:
    return tuple(_sq(*SYMMETRIES[sym](s // 8, s % 8)) for s in squares)


@dataclass(frozen=True)
class Pattern:
    name: str
    squares: tuple[int, ...]

    @property
    def size(self) -> int:
        return len(self.squares)

    @property
    def configs(self) -> int:
        return 3 ** len(self.squares)

    @cached_property
    def placements(self) -> tuple[tuple[int, ...], ...]:
        """Each distinct set of squares the symmetries map the pattern onto, in the
        order of the symmetries (the first one found for each set)."""
        seen: set[frozenset[int]] = set()
        out = []
        for sym in range(8):
            img = _image(self.squares, sym)
            if frozenset(img) not in seen:
                seen.add(frozenset(img))
                out.append(img)
        return tuple(out)

    @cached_property
    def slots(self) -> np.ndarray:
        """For each configuration, its weight's number: configurations related by a
        symmetry that maps the pattern onto itself share one."""
        perms = []
        for sym in range(8):
            img = _image(self.squares, sym)
            if frozenset(img) == frozenset(self.squares) and img != self.squares:
                # Digit i of the image's reading is the digit of square img[i].
                perms.append([self.squares.index(s) for s in img])
        n = self.size
        configs = np.arange(self.configs, dtype=np.int64)
        digits = np.stack([(configs // 3 ** (n - 1 - i)) % 3 for i in range(n)], axis=1)
        powers = 3 ** np.arange(n - 1, -1, -1, dtype=np.int64)
        canon = configs.copy()
        for perm in perms:
            canon = np.minimum(canon, digits[:, perm] @ powers)
        _, slot = np.unique(canon, return_inverse=True)
        return slot.astype(np.int32)

    @cached_property
    def slot_count(self) -> int:
        return int(self.slots.max()) + 1


def _line(row: int) -> tuple[int, ...]:
    return tuple(_sq(row, c) for c in range(8))


def _diagonal(length: int) -> tuple[int, ...]:
    return tuple(_sq(i, i + 8 - length) for i in range(length))


PATTERNS = {
    p.name: p
    for p in (
        Pattern("line2", _line(1)),
        Pattern("line3", _line(2)),
        Pattern("line4", _line(3)),
        Pattern("diag8", _diagonal(8)),
        Pattern("diag7", _diagonal(7)),
        Pattern("diag6", _diagonal(6)),
        Pattern("diag5", _diagonal(5)),
        Pattern("diag4", _diagonal(4)),
        # An edge with its two X-squares.
        Pattern("edge2x", _line(0) + (_sq(1, 1), _sq(1, 6))),
        Pattern("corner2x5", tuple(_sq(r, c) for r in range(2) for c in range(5))),
        Pattern("corner3x3", tuple(_sq(r, c) for r in range(3) for c in range(3))),
        # The corner's triangle up to the fourth square of each edge.
        Pattern("triangle", tuple(_sq(r, c) for r in range(4) for c in range(4 - r))),
        # An edge without its C-squares, and the four squares inside it.
        Pattern("edgeblock", tuple(_sq(0, c) for c in (0, 2, 3, 4, 5, 7)) + tuple(_sq(1, c) for c in range(2, 6))),
        # Smaller stand-ins, for trying what the large ones are worth.
        Pattern("edge", _line(0)),
    )
}

DEFAULT_PATTERNS = ("line2", "line3", "line4", "diag8", "diag7", "diag6", "diag5", "diag4",
                    "edge2x", "corner2x5", "corner3x3")  # fmt: skip

# The linear features beside the patterns, each the side to move's count
# minus the opponent's; their numbers are what the weights file records.
FEATURES = {
    "bias": 0,  # 1: what moving next is worth
    "mobility": 1,  # legal moves
    "potential": 2,  # empty squares next to the other side's discs
    "parity": 3,  # 1 if the side to move would play the last square, else -1
    "corner_moves": 4,  # legal moves onto a corner
    "discs": 5,  # discs
}
DEFAULT_FEATURES = ("bias", "mobility", "potential", "parity")


# --- bitboards in numpy, arrays of uint64 ---------------------------------

_U = np.uint64
_NOT_COL0 = _U(0xFEFEFEFEFEFEFEFE)
_NOT_COL7 = _U(0x7F7F7F7F7F7F7F7F)
_CORNERS = _U(0x8100000000000081)


def _shift(b: np.ndarray, s: int) -> np.ndarray:
    return b << _U(s) if s > 0 else b >> _U(-s)


def legal_moves(own: np.ndarray, opp: np.ndarray) -> np.ndarray:
    empty = ~(own | opp)
    inner = opp & _NOT_COL0 & _NOT_COL7
    moves = np.zeros_like(own)
    for s, walk in ((1, inner), (-1, inner), (8, opp), (-8, opp), (7, inner), (-7, inner), (9, inner),
                    (-9, inner)):  # fmt: skip
        run = walk & _shift(own, s)
        for _ in range(5):
            run |= walk & _shift(run, s)
        moves |= empty & _shift(run, s)
    return moves


def adjacent(b: np.ndarray) -> np.ndarray:
    e = (b << _U(1)) & _NOT_COL0
    w = (b >> _U(1)) & _NOT_COL7
    row = b | e | w
    return e | w | (row << _U(8)) | (row >> _U(8))


def popcount(b: np.ndarray) -> np.ndarray:
    b = b.copy()
    b -= (b >> _U(1)) & _U(0x5555555555555555)
    b = (b & _U(0x3333333333333333)) + ((b >> _U(2)) & _U(0x3333333333333333))
    b = (b + (b >> _U(4))) & _U(0x0F0F0F0F0F0F0F0F)
    return ((b * _U(0x0101010101010101)) >> _U(56)).astype(np.int32)


def features(own: np.ndarray, opp: np.ndarray, names: tuple[str, ...]) -> np.ndarray:
    """The linear features of each position, one column per name."""
    empty = ~(own | opp)
    out = np.zeros((len(own), len(names)), dtype=np.int32)
    own_moves = opp_moves = None
    for j, name in enumerate(names):
        if name == "bias":
            out[:, j] = 1
        elif name in ("mobility", "corner_moves"):
            if own_moves is None:
                own_moves, opp_moves = legal_moves(own, opp), legal_moves(opp, own)
            mask = _U(0xFFFFFFFFFFFFFFFF) if name == "mobility" else _CORNERS
            out[:, j] = popcount(own_moves & mask) - popcount(opp_moves & mask)
        elif name == "potential":
            out[:, j] = popcount(empty & adjacent(opp)) - popcount(empty & adjacent(own))
        elif name == "parity":
            out[:, j] = np.where(popcount(empty) & 1, 1, -1)
        elif name == "discs":
            out[:, j] = popcount(own) - popcount(opp)
        else:
            raise ValueError(f"unknown feature {name!r}")
    return out


def digits(own: np.ndarray, opp: np.ndarray) -> np.ndarray:
    """Each square's digit (0 empty, 1 own, 2 opponent): positions x 64, uint8."""
    sq = np.arange(64, dtype=np.uint64)
    o = ((own[:, None] >> sq) & _U(1)).astype(np.uint8)
    p = ((opp[:, None] >> sq) & _U(1)).astype(np.uint8)
    return o + 2 * p


def configs(d: np.ndarray, pattern: Pattern) -> np.ndarray:
    """The configuration of each placement: positions x placements, int32."""
    powers = 3 ** np.arange(pattern.size - 1, -1, -1, dtype=np.int32)
    return np.stack([d[:, list(pl)].astype(np.int32) @ powers for pl in pattern.placements], axis=1)
