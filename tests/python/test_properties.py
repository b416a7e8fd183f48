"""Properties of the search entry over generated input: whatever it is given,
it returns a well-formed answer or refuses with TypeError or ValueError; it
never changes the caller's board; legal positions get legal moves."""
import copy
import math
import os
import random
import tempfile

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import flipwise
from boards import legal_moves, random_position

INT32 = st.integers(-(2**31), 2**31 - 1)
WINDOW_EDGE = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([-math.inf, math.inf, math.nan, 0.0, -0.0, 100000.0, -100000.0]),
    st.integers(-(10**6), 10**6),
)
# init() of a file that does not exist: fresh keys and an empty table.
NO_FILE = os.path.join(tempfile.gettempdir(), "flipwise-no-such-file-%d.bin" % os.getpid())
SETTINGS = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@st.composite
def positions(draw):
    """A position of a random game; near the end of the game any depth at
    all (a full search there is small), elsewhere a shallow one."""
    rng = random.Random(draw(st.integers(0, 2**32)))
    board, player = random_position(rng, draw(st.integers(4, 64)))
    empties = sum(v == 0 for row in board for v in row)
    depth = draw(INT32 if empties <= 6 else st.integers(-1 if empties <= 10 else 0, 3))
    return board, player, depth


def check_well_formed(result):
    assert type(result) is dict and list(result) == ["moves", "val"]
    assert type(result["moves"]) is list and type(result["val"]) is float
    for move in result["moves"]:
        assert type(move) is tuple and len(move) == 2
        assert all(type(v) is int for v in move)


@SETTINGS
@given(positions(), WINDOW_EDGE, WINDOW_EDGE)
def test_legal_positions_get_legal_moves(position, alpha, beta):
    board, player, depth = position
    # Each example on an empty table: an entry that an earlier example left
    # for the same position may rightly answer a later search (a deeper one
    # answers a search to the end), which would blur the checks below.
    flipwise.init(NO_FILE)
    before = copy.deepcopy(board)
    result = flipwise.minimax_moves(board, player, depth, alpha, beta)
    check_well_formed(result)
    assert board == before
    legal = legal_moves(board, player)
    assert set(result["moves"]) <= set(legal)
    assert len(set(result["moves"])) == len(result["moves"])
    if not legal or depth == 0:
        assert result["moves"] == []
    # A whole game searched to its end scores a finished game.
    if depth < 0 and math.isinf(alpha) and alpha < 0 and math.isinf(beta) and beta > 0:
        assert result["val"] == 0.0 or abs(result["val"]) > 100000


CELL = st.one_of(st.integers(-3, 5), st.integers(-(2**40), 2**40), st.sampled_from([True, False]))
ANY = st.one_of(
    st.none(), st.text(max_size=3), st.binary(max_size=3), st.floats(), st.integers(-(2**70), 2**70),
    st.lists(st.integers(), max_size=3), st.dictionaries(st.text(max_size=1), st.integers(), max_size=2),
)


@st.composite
def odd_boards(draw):
    """Boards of any shape holding any cells, sometimes not boards at all."""
    shape = draw(st.sampled_from(["rows", "ragged", "anything"]))
    if shape == "anything":
        return draw(ANY)
    rows = draw(st.integers(0, 10))
    if shape == "rows":
        return [draw(st.lists(CELL, min_size=8, max_size=9)) for _ in range(rows)]
    return [draw(st.one_of(st.lists(CELL, max_size=10), ANY)) for _ in range(rows)]


@SETTINGS
@given(odd_boards(), st.one_of(st.integers(-3, 5), INT32, ANY), st.one_of(st.integers(-2, 2), ANY),
       st.one_of(WINDOW_EDGE, ANY), st.one_of(WINDOW_EDGE, ANY))
def test_any_input_is_answered_or_refused_cleanly(board, player, depth, alpha, beta):
    before = copy.deepcopy(board)
    try:
        result = flipwise.minimax_moves(board, player, depth, alpha, beta)
    except (TypeError, ValueError):
        pass
    else:
        check_well_formed(result)
        # Accepted: exactly 8 usable rows of 8 cells of 0, 1 and 2, and a player of 1 or 2.
        assert player in (1, 2)
        assert all(all(c in (0, 1, 2) for c in row[:8]) for row in board[:8])
    assert board is before or board == before  # (a NaN "board" is not equal to itself)
