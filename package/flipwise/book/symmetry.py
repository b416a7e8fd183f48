"""The board's eight symmetries on 64-bit masks (square = row * 8 + col), as
the engine's own: a position and its images are one book position, keyed by
the least image."""

from __future__ import annotations

from .._types import Move

_M64 = (1 << 64) - 1


def flip_rows(b: int) -> int:
    return int.from_bytes(b.to_bytes(8, "little"), "big")


def flip_columns(b: int) -> int:
    b = ((b >> 1) & 0x5555555555555555) | ((b & 0x5555555555555555) << 1)
    b = ((b >> 2) & 0x3333333333333333) | ((b & 0x3333333333333333) << 2)
    return ((b >> 4) & 0x0F0F0F0F0F0F0F0F) | ((b & 0x0F0F0F0F0F0F0F0F) << 4)


def transpose(b: int) -> int:
    t = 0x0F0F0F0F00000000 & (b ^ (b << 28))
    b ^= t ^ (t >> 28)
    t = 0x3333000033330000 & (b ^ (b << 14))
    b ^= t ^ (t >> 14)
    t = 0x5500550055005500 & (b ^ (b << 7))
    return (b ^ t ^ (t >> 7)) & _M64


def image(b: int, k: int) -> int:
    """Symmetry `k` (0-7; 0 is the identity) of the mask `b`."""
    if k & 1:
        b = flip_rows(b)
    if k & 2:
        b = flip_columns(b)
    if k & 4:
        b = transpose(b)
    return b


def _square_table(k: int) -> tuple[int, ...]:
    return tuple(image(1 << square, k).bit_length() - 1 for square in range(64))


# Where symmetry k sends each square, and back.
_FORWARD = tuple(_square_table(k) for k in range(8))
_BACK = tuple(tuple(forward.index(square) for square in range(64)) for forward in _FORWARD)


def images(b: int) -> tuple[int, ...]:
    """The mask's eight images, by symmetry number (each step shared, as reading a book checks every key)."""
    r = flip_rows(b)
    c = flip_columns(b)
    rc = flip_columns(r)
    return b, r, c, rc, transpose(b), transpose(r), transpose(c), transpose(rc)


def canonical(own: int, opp: int) -> tuple[tuple[int, int], int]:
    """The least image of the position (own, opp), and the symmetry that gives it."""
    best, which = (own, opp), 0
    for k, key in enumerate(zip(images(own), images(opp))):
        if key < best:
            best, which = key, k
    return best, which


def to_image(move: Move, k: int) -> Move:
    """The square `move` becomes under symmetry k."""
    square = _FORWARD[k][move[1] * 8 + move[0]]
    return square % 8, square // 8


def from_image(square: int, k: int) -> Move:
    """The move (col, row) whose image under symmetry k is `square`."""
    back = _BACK[k][square]
    return back % 8, back // 8
