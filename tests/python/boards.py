"""Boards for the tests: lists of 8 rows of 8 cells, cells addressed (col, row)."""
import math

INF = math.inf


def empty_board():
    return [[0] * 8 for _ in range(8)]


def board_with(black=(), white=()):
    """A board holding the given discs, each (col, row)."""
    b = empty_board()
    for c, r in black:
        b[r][c] = 1
    for c, r in white:
        b[r][c] = 2
    return b


def start_board():
    return board_with(black=[(4, 3), (3, 4)], white=[(3, 3), (4, 4)])

