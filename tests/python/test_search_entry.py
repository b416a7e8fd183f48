"""minimax_moves as a Python caller sees it: results, conversions, refusals."""
import copy
import math
import random
import struct

import pytest

import flipwise
from boards import INF, board_with, empty_board, play, start_board

STUCK_WHITE = board_with(black=[(0, 0)], white=[(1, 0)])  # white has no move


def full_board(black_discs):
    return [[1 if r * 8 + c < black_discs else 2 for c in range(8)] for r in range(8)]


def odd_bits(x):
    return struct.pack("<d", x)


@pytest.mark.parametrize(
    "board, player, expected",
    [
        (start_board(), 1, 0.0),
        (start_board(), 2, 0.0),
        (board_with([(3, 2), (3, 3), (4, 3), (3, 4)], [(4, 4)]), 2, -35.53583333333333),
        (board_with([(3, 2), (2, 3), (3, 3), (4, 3), (3, 4)], [(2, 2), (4, 4)]), 1, 22.877499999999998),
        (board_with([(3, 2), (4, 3), (3, 4), (4, 4), (5, 4)], [(2, 2), (3, 3)]), 2, -63.2225),
        (empty_board(), 1, 0.0),
        (board_with([(0, 0)]), 1, 100001.0),
        (STUCK_WHITE, 2, 0.0),
        (STUCK_WHITE, 1, 1215.0),
        (full_board(40), 1, 100016.0),
        (full_board(24), 2, -100016.0),
        (full_board(32), 1, 0.0),
    ],
)
def test_depth_zero_is_the_exact_evaluation(board, player, expected):
    res = flipwise.minimax_moves(board, player, 0, -INF, INF)
    assert res == {"moves": [], "val": expected}
    assert odd_bits(res["val"]) == odd_bits(expected)


def test_result_shape():
    res = flipwise.minimax_moves(start_board(), 1, 1, -INF, INF)
    assert list(res) == ["moves", "val"]
    assert type(res["moves"]) is list
    assert all(type(m) is tuple and len(m) == 2 and all(type(v) is int for v in m) for m in res["moves"])
    assert type(res["val"]) is float
    # Mirror-image moves score alike: all four, in row-major order.
    assert res == {"moves": [(3, 2), (2, 3), (5, 4), (4, 5)], "val": -35.53583333333333}
    assert type(flipwise.minimax_moves(start_board(), 1, 0, -INF, INF)["val"]) is float


def test_each_call_returns_a_new_dict():
    a = flipwise.minimax_moves(start_board(), 1, 2, -INF, INF)
    b = flipwise.minimax_moves(start_board(), 1, 2, -INF, INF)
    assert a == b and a is not b and a["moves"] is not b["moves"]


@pytest.mark.parametrize(
    "board",
    [
        [tuple(row) for row in start_board()],
        tuple(tuple(row) for row in start_board()),
        start_board() + [[9] * 12],  # rows after the eighth are ignored
        [row + [7, -3] for row in start_board()],  # so are cells after the eighth
        [bytearray(row) for row in start_board()],  # any sequence of ints
    ],
    ids=["tuple rows", "all tuples", "ninth row", "ninth cells", "bytearray rows"],
)
def test_board_forms_accepted(board):
    assert flipwise.minimax_moves(board, 1, 2, -INF, INF) == flipwise.minimax_moves(
        start_board(), 1, 2, -INF, INF
    )


def test_other_argument_forms_accepted():
    expected = flipwise.minimax_moves(start_board(), 1, 2, -INF, INF)
    assert flipwise.minimax_moves(start_board(), True, 2, -INF, INF) == expected
    assert flipwise.minimax_moves(start_board(), 1, 2, -(10**6), 10**6)["moves"] == expected["moves"]
    assert flipwise.minimax_moves(start_board(), 1, 2, float("-inf"), float("inf")) == expected


def test_search_of_a_whole_endgame_gives_a_finished_score():
    rng = random.Random(3)
    b, p = start_board(), 1
    # A quick random game to 54 discs, then solve it to the end.
    for _ in range(50):
        moves = flipwise.minimax_moves(b, p, 1, -INF, INF)["moves"]
        if not moves:
            p = 3 - p
            continue
        c, r = rng.choice(moves)
        b = play(b, p, c, r)
        p = 3 - p
    val = flipwise.minimax_moves(b, p, -1, -INF, INF)["val"]
    assert val == 0.0 or abs(val) > 100000
    assert val == int(val)


def test_the_callers_board_is_never_changed():
    b = play(play(start_board(), 1, 3, 2), 2, 2, 2)
    before = copy.deepcopy(b)
    flipwise.minimax_moves(b, 1, 4, -INF, INF)
    flipwise.minimax_moves(b, 1, 3, 0.0, 0.0)
    assert b == before


BAD_TYPES = [
    ("str board", ("x" * 8, 1, 1, -INF, INF)),
    ("int board", (5, 1, 1, -INF, INF)),
    ("row not a sequence", ([1] * 8, 1, 1, -INF, INF)),
    ("float cell", ([[0.0] * 8] * 8, 1, 1, -INF, INF)),
    ("float player", (start_board(), 1.0, 1, -INF, INF)),
    ("str player", (start_board(), "1", 1, -INF, INF)),
    ("depth above 32 bits", (start_board(), 1, 2**31, -INF, INF)),
    ("depth below 32 bits", (start_board(), 1, -(2**31) - 1, -INF, INF)),
    ("cell above 32 bits", ([[2**31] * 8] * 8, 1, 1, -INF, INF)),
    ("str alpha", (start_board(), 1, 1, "a", INF)),
    ("None beta", (start_board(), 1, 1, -INF, None)),
    ("too few", (start_board(), 1, 1, -INF)),
    ("too many", (start_board(), 1, 1, -INF, INF, 0)),
]


@pytest.mark.parametrize("args", [a for _, a in BAD_TYPES], ids=[n for n, _ in BAD_TYPES])
def test_arguments_that_do_not_convert_raise_type_error(args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        flipwise.minimax_moves(*args)


def test_keyword_arguments_are_refused():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        flipwise.minimax_moves(start_board(), 1, 1, -INF, beta=INF)
    with pytest.raises(TypeError):
        flipwise.minimax_moves(board=start_board(), player=1, depth=1, alpha=-INF, beta=INF)


def with_cell(value, col=5, row=6):
    b = start_board()
    b[row][col] = value
    return b


BAD_VALUES = [
    ("seven rows", (start_board()[:7], 1), r"board must have 8 rows, got 7"),
    ("no rows", ([], 1), r"board must have 8 rows, got 0"),
    ("short row", (start_board()[:3] + [[0] * 7] + start_board()[4:], 1), r"board row 3 must have 8 cells, got 7"),
    ("cell 3", (with_cell(3), 1), r"board cell \(col 5, row 6\) is 3; cells must be 0, 1 or 2"),
    ("cell -1", (with_cell(-1, 0, 0), 2), r"board cell \(col 0, row 0\) is -1"),
    ("player 0", (start_board(), 0), r"player must be 1 or 2, got 0"),
    ("player 3", (start_board(), 3), r"player must be 1 or 2, got 3"),
    ("player -1", (start_board(), -1), r"player must be 1 or 2, got -1"),
]


@pytest.mark.parametrize("args, message", [(a, m) for _, a, m in BAD_VALUES], ids=[n for n, _, _ in BAD_VALUES])
def test_input_the_search_cannot_handle_raises_value_error(args, message):
    board, player = args
    before = copy.deepcopy(board)
    with pytest.raises(ValueError, match=message):
        flipwise.minimax_moves(board, player, 3, -INF, INF)
    assert board == before


def test_nan_window_does_not_crash():
    res = flipwise.minimax_moves(start_board(), 1, 2, math.nan, math.nan)
    assert list(res) == ["moves", "val"]
