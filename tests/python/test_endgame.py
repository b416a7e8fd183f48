"""flipwise.solve: exact results of the standard test positions, passes and
finished games, and a solve that is stopped rather than guessed."""

import os
import random
import threading
import time
from pathlib import Path

import pytest
from shared import SHARED

import flipwise
from flipwise import BLACK, WHITE, Board
from flipwise.weights import shipped_weights

POSITIONS = Path(__file__).parent / "data" / "endgame_positions.txt"


def standard_positions():
    for line in POSITIONS.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            name, text, side, score, moves = line.split(";")
            yield pytest.param(Board(text, BLACK if side == "black" else WHITE), int(score), moves.split(), id=name)


@pytest.mark.parametrize("board, score, published", list(standard_positions()))
def test_standard_positions_are_solved_exactly(board, score, published):
    found = flipwise.solve(board)
    assert found.score == score
    assert set(published) <= {flipwise.square_name(m) for m in found.moves}
    assert set(found.moves) <= set(board.legal_moves())
    assert found.nodes > 0 and found.seconds > 0


# The whole standard set, #40-#59; only those of 20 to 22 empties are solved
# here (seconds each), the rest is bench/ffo.py's.
FULL_SET = SHARED / "endgame" / "ffo-40-59.txt"


def full_set_positions(max_empties):
    if not FULL_SET.exists():
        return [pytest.param(None, 0, [], marks=pytest.mark.skip(reason="no standard set here"))]
    params = []
    for line in FULL_SET.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            name, text, side, score, moves = line.split(";")
            board = Board(text, BLACK if side == "black" else WHITE)
            if board.count(0) <= max_empties:
                params.append(pytest.param(board, int(score), moves.split(), id=name))
    return params


@pytest.mark.slow
@pytest.mark.parametrize("board, score, published", full_set_positions(22))
def test_the_standard_set_on_two_threads(board, score, published):
    found = flipwise.solve(board, threads=2)
    assert found.score == score
    assert set(published) <= {flipwise.square_name(m) for m in found.moves}


@pytest.mark.parametrize("seed", [3, 4, 5])
def test_the_answer_does_not_depend_on_the_thread_count(seed):
    board = random_midgame(46, seed)  # 18 empties
    one = flipwise.solve(board, threads=1)
    for threads in (2, 3, None):
        many = flipwise.solve(board, threads=threads)
        assert (many.score, many.moves) == (one.score, one.moves)


def tied(positions):
    return [p for p in positions if len(p.values[2]) > 1]


@pytest.mark.parametrize("board, score, published", tied(standard_positions()))
def test_one_best_move_is_the_first_of_them_all_on_any_thread_count(board, score, published):
    every = flipwise.solve(board)
    assert len(every.moves) > 1  # tied: the one must be chosen, not just found
    for threads in (1, 2):
        one = flipwise.solve(board, threads=threads, all_best=False)
        assert (one.score, one.moves) == (score, every.moves[:1])


def test_the_shipped_weights_order_the_search_unless_given_others():
    board = random_midgame(44, 6)  # 20 empties: ordered by the weights
    given = flipwise.solve(board, weights=shipped_weights())
    default = flipwise.solve(board)
    assert (given.score, given.moves, given.nodes) == (default.score, default.moves, default.nodes)
    with pytest.raises(TypeError, match="weights must be PatternWeights"):
        flipwise.solve(board, weights="shipped")  # type: ignore[arg-type]


def test_a_thread_count_below_one_is_refused():
    with pytest.raises(ValueError, match="threads must be at least 1"):
        flipwise.solve(Board(), threads=0)


# White has no move; black takes h1 and the whole row with it.
WHITE_STUCK = "XOOOOOO-" + "X" * 56


@pytest.mark.parametrize(
    "text, player, score, moves",
    [
        (WHITE_STUCK, WHITE, -64, ()),  # a pass, then black's reply: solved through it
        (WHITE_STUCK, BLACK, 64, ((7, 0),)),
        ("X" * 32 + "O" * 32, BLACK, 0, ()),  # a full board, drawn
        ("X" * 40 + "O" * 24, WHITE, -16, ()),
        ("X" + "-" * 62 + "O", BLACK, 0, ()),  # nobody can move: the empties are no one's
        ("XX" + "-" * 61 + "O", WHITE, -62, ()),  # ... or the winner's
    ],
    ids=["must-pass", "after-pass", "full-draw", "full-loss", "stuck-draw", "stuck-loss"],
)
def test_passes_and_finished_games(text, player, score, moves):
    found = flipwise.solve(Board(text, player))
    assert (found.score, found.moves) == (score, moves)


def test_rows_and_player_as_the_engine_takes_them():
    rows = Board(WHITE_STUCK).to_list()
    found = flipwise.solve(rows, WHITE)
    assert (found.score, found.moves) == (-64, ())
    with pytest.raises(TypeError, match="player is required"):
        flipwise.solve(rows)
    with pytest.raises(ValueError, match="differs from the board's side to move"):
        flipwise.solve(Board(WHITE_STUCK, BLACK), WHITE)


def random_midgame(discs, seed):
    rng = random.Random(seed)
    board = Board()
    while board.count(BLACK) + board.count(WHITE) < discs:
        board = board.pass_turn() if board.must_pass else board.play(rng.choice(board.legal_moves()))
    return board


@pytest.mark.parametrize("threads", [1, 2])
def test_a_deadline_stops_the_solve_with_no_result(threads):
    board = random_midgame(30, 1)  # 34 empties: hours of work
    start = time.monotonic()
    with pytest.raises(flipwise.SearchTimeout):
        flipwise.solve(board, seconds=0.2, threads=threads)
    assert time.monotonic() - start < 5


@pytest.mark.parametrize("threads", [1, 2])
def test_a_cancel_token_stops_the_solve_from_another_thread(threads):
    board = random_midgame(30, 2)
    tasks = len(os.listdir("/proc/self/task"))
    token = flipwise.CancelToken()
    timer = threading.Timer(0.2, token.cancel)
    timer.start()
    start = time.monotonic()
    with pytest.raises(flipwise.SearchCancelled):
        flipwise.solve(board, cancel=token, threads=threads)
    timer.join()
    assert time.monotonic() - start < 5
    # The helper stopped with the call: no solver thread is left running
    # (another test's thread may have ended meanwhile).
    assert len(os.listdir("/proc/self/task")) <= tasks


@pytest.mark.parametrize(
    "rows, player, message",
    [
        ([[0] * 8] * 7, BLACK, "board must have 8 rows"),
        ([[3] * 8] * 8, BLACK, "cells must be 0, 1 or 2"),
        (Board().to_list(), 3, "player must be 1 or 2"),
    ],
)
def test_what_is_no_position_is_refused(rows, player, message):
    with pytest.raises(ValueError, match=message):
        flipwise.solve(rows, player)
