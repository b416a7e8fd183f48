"""flipwise.best_move: solved endgames, sound ties in the midgame, passes,
the end of the game and the time budget."""

import os
import random
import threading
import time

import pytest

import flipwise
from flipwise import BLACK, WHITE, Board, _flipwise, best_move
from flipwise.timing import MoveTime
from games import game_with_pass, random_position


@pytest.mark.parametrize("seed, threads", [(0, 1), (1, 1), (2, 2), (3, None)])
def test_an_endgame_within_reach_is_solved(seed, threads):
    board = random_position(50, seed)  # 14 empties
    choice = best_move(board, seconds=5, threads=threads)
    solution = flipwise.solve(board)
    assert choice.solved and choice.depth == 0
    assert choice.score == solution.score
    assert set(choice.moves) == set(solution.moves)
    assert choice.move in choice.moves


def search_value(board, depth):
    """The player's search value of `board` at a fixed depth, the side to move's view."""
    if board.game_over:
        diff = board.count(board.player) - board.count(board.opponent)
        return float(diff + (board.count(0) if diff > 0 else -board.count(0) if diff < 0 else 0))
    return _flipwise.play_search(board.to_list(), board.player, depth=depth, probcut=False)["score"]


def test_midgame_ties_are_only_moves_proven_equal():
    """The midgame search answers as a search of the depth it reports, and
    offers exactly the moves whose own search at one ply less gives the best
    value. A search of a fixed depth meets each position at one remaining
    depth, so its table cannot make it disagree with itself. Without probcut:
    its cuts depend on the window a position is searched with, so a move's
    own search may differ from the one under its parent. Unless the depth
    under way when the time ran out proved another move better: then that
    move comes alone, with its value one ply deeper."""
    for seed in range(12):
        board = random_position(14 + 2 * seed, seed)  # far from a solvable endgame
        choice = best_move(board, seconds=0.05, probcut=False)
        assert not choice.solved and choice.depth >= 1
        fixed = _flipwise.play_search(board.to_list(), board.player, depth=choice.depth, probcut=False)
        if (fixed["score"], set(fixed["moves"])) != (choice.score, set(choice.moves)):
            (move,) = choice.moves
            assert -search_value(board.play(move), choice.depth) == choice.score
            continue
        if choice.depth == 1:
            continue  # a loaded machine: each move's own search would be the bare evaluation
        values = {move: -search_value(board.play(move), choice.depth - 1) for move in board.legal_moves()}
        assert max(values.values()) == choice.score
        assert set(choice.moves) == {m for m, v in values.items() if v == choice.score}


def test_the_midgame_search_stops_when_cancelled():
    """From another thread, as a GUI would: the search answers from what it
    finished (it would otherwise search to the end of the game)."""
    board = random_position(20, 3)
    token = _flipwise.CancelToken()
    threading.Timer(0.2, token.cancel).start()
    start = time.monotonic()
    found = _flipwise.play_search(board.to_list(), board.player, cancel=token)
    assert time.monotonic() - start < 5  # generous: a shared machine
    assert not found["exact"] and found["depth"] >= 1 and found["moves"]


def test_the_midgame_search_refuses_what_it_cannot_search():
    with pytest.raises(ValueError, match="depth"):
        _flipwise.play_search(Board().to_list(), BLACK, depth=0)
    with pytest.raises(ValueError, match="game is over"):
        _flipwise.play_search(Board("X" * 64).to_list(), BLACK)
    with pytest.raises(TypeError, match="weights must be PatternWeights"):
        _flipwise.play_search(Board().to_list(), BLACK, weights="player_weights.bin")


def must_pass():
    """A midgame position whose side to move must pass."""
    moves, _ = game_with_pass(empties=30)
    board = Board()
    for _, move in moves[:-1]:
        board = board.play(move)
    return board


@pytest.mark.parametrize("board", [random_position(24, 9), must_pass()], ids=["moves", "pass"])
@pytest.mark.parametrize("budget", [None, MoveTime(0.1, 0.4, 0.4)], ids=["fixed", "paced"])
def test_each_midgame_depth_is_told_with_its_line(board, budget):
    told = []
    choice = best_move(board, seconds=0.2, budget=budget, on_depth=lambda *depth: told.append(depth))
    assert [depth for depth, *_ in told] == list(range(1, choice.depth + 1))
    # or a move the unfinished depth proved better than the last one told
    assert told[-1][1:3] == (choice.score, choice.moves) or (
        len(choice.moves) == 1 and choice.moves[0] != told[-1][2][0]
    )
    for depth, _, moves, line in told:
        assert (line[0] in moves and len(line) <= depth) if board.legal_moves() else line == moves == ()


@pytest.mark.parametrize("board", [Board(), random_position(50, 0)], ids=["book", "solved"])
def test_a_book_or_solver_answer_tells_no_depth(board):
    told = []
    choice = best_move(board, seconds=5, on_depth=lambda *depth: told.append(depth))
    assert choice.depth == 0 and told == []


def test_what_the_listener_raises_ends_the_choice():
    def fails(depth, score, moves, line):
        raise KeyError("heard")  # never a false answer: raising alone must stop it

    with pytest.raises(KeyError, match="heard"):
        best_move(random_position(24, 9), seconds=60, on_depth=fails)


def test_the_choice_among_equal_moves_follows_the_random_generator():
    board = Board()  # the start: four mirror-image moves, of equal value
    seen = {best_move(board, seconds=0.05, rng=random.Random(s), book=None).move for s in range(12)}
    assert len(seen) > 1
    assert best_move(board, seconds=0.05, book=None).move == best_move(board, seconds=0.05, book=None).move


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


def test_no_threads_are_refused_before_any_search():
    with pytest.raises(ValueError, match="threads"):
        best_move(random_position(50, 0), seconds=5, threads=0)


@pytest.mark.parametrize(
    "call",
    [
        lambda threads: best_move(random_position(50, 0), seconds=5, threads=threads),
        lambda threads: flipwise.rank_moves(random_position(50, 0), seconds=5, threads=threads),
        lambda threads: flipwise.solve(random_position(50, 0), threads=threads),
        lambda threads: _flipwise.solve(Board(), BLACK, threads=threads),
    ],
    ids=["best_move", "rank_moves", "solve", "the module's solve"],
)
def test_more_threads_than_the_limit_are_refused(call):
    # Each thread brings its own tables: a thousand took gigabytes.
    assert flipwise.limits.MAX_THREADS == 256
    with pytest.raises(ValueError, match="threads must be at most 256, got 1000"):
        call(1000)


def test_weights_are_never_a_file_descriptor(tmp_path):
    # open() reads and closes an int's descriptor: weights=1 closed stdout.
    fd = os.open(tmp_path / "not weights", os.O_RDWR | os.O_CREAT)
    try:
        with pytest.raises(TypeError, match="weights must be PatternWeights or the path of a weights file, got int"):
            best_move(Board(), seconds=0.05, weights=fd)  # type: ignore[arg-type]
        os.fstat(fd)  # still open
    finally:
        os.close(fd)
