"""flipwise.best_move: solved endgames, sound ties in the midgame, passes,
the end of the game and the time budget."""

import math
import random
import time

import pytest

import flipwise
from flipwise import BLACK, WHITE, Board, best_move


def random_position(discs, seed):
    rng = random.Random(seed)
    board = Board()
    while board.count(BLACK) + board.count(WHITE) < discs and not board.game_over:
        board = board.pass_turn() if board.must_pass else board.play(rng.choice(board.legal_moves()))
    return board.pass_turn() if board.must_pass else board


@pytest.mark.parametrize("seed", range(4))
def test_an_endgame_within_reach_is_solved(seed):
    board = random_position(50, seed)  # 14 empties
    choice = best_move(board, seconds=5)
    solution = flipwise.solve(board)
    assert choice.solved and choice.depth == 0
    assert choice.score == solution.score
    assert set(choice.moves) == set(solution.moves)
    assert choice.move in choice.moves


def test_midgame_ties_are_only_moves_proven_equal(tmp_path):
    """Every move offered has the best value when searched on its own with the
    full window at the depth it was found; the first of the engine's own list
    (the move that set the value) is always among them, and moves of that list
    merely cut off at the best value are not. A tie whose check the deadline
    cut short is left out too, so not every tie need be offered. (Which depth each search
    reaches depends on the machine's speed, so which positions show such a
    cut-off move varies from run to run: at depths 3 to 6 most lists of
    more than one move hold one.)"""
    for seed in range(12):
        flipwise.init(str(tmp_path / f"none-{seed}.bin"))
        board = random_position(14 + 2 * seed, seed)  # far from a solvable endgame
        choice = best_move(board, seconds=0.05)
        assert not choice.solved and choice.depth >= 1
        # A fresh table: the values of a plain search of that depth, free of
        # what the deeper search that ran out of time left behind.
        flipwise.init(str(tmp_path / f"none-again-{seed}.bin"))
        raw = flipwise.minimax_moves(board.to_list(), board.player, choice.depth, -math.inf, math.inf)
        assert raw["moves"][0] in choice.moves
        sign = 1 if board.player == BLACK else -1
        assert sign * raw["val"] == choice.score
        for move in raw["moves"]:
            child = board.play(move)
            value = flipwise.minimax_moves(child.to_list(), child.player, choice.depth - 1, -math.inf, math.inf)["val"]
            if move in choice.moves:
                assert value == raw["val"], flipwise.square_name(move)


def test_the_choice_among_equal_moves_follows_the_random_generator():
    board = Board()  # the start: four mirror-image moves, of equal value
    seen = {best_move(board, seconds=0.05, rng=random.Random(s)).move for s in range(12)}
    assert len(seen) > 1
    assert best_move(board, seconds=0.05).move == best_move(board, seconds=0.05).move


def test_a_side_that_must_pass_gets_no_move():
    board = Board("XOOOOOO-" + "X" * 56, WHITE)
    choice = best_move(board)
    assert (choice.move, choice.moves) == (None, ())
    assert choice.solved and choice.score == -64


def test_a_finished_game_has_no_move_to_choose():
    with pytest.raises(ValueError, match="game is over"):
        best_move(Board("X" * 64))


@pytest.mark.parametrize("seconds", [0.05, 0.5])
def test_the_time_budget_is_kept(seconds):
    board = random_position(20, 9)
    start = time.monotonic()
    choice = best_move(board, seconds=seconds)
    took = time.monotonic() - start
    assert took < seconds + 1.0  # generous: a shared machine
    assert 0 < choice.seconds <= took
    assert choice.nodes > 0 and choice.move in board.legal_moves()


def test_rows_and_a_player_are_taken_like_a_board():
    board = random_position(50, 1)
    assert best_move(board.to_list(), board.player, seconds=5).score == best_move(board, seconds=5).score


def test_no_time_is_refused():
    with pytest.raises(ValueError, match="seconds"):
        best_move(Board(), seconds=0)
