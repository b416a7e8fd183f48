"""The time manager: each move's share of a game clock, a game played out at
its hard limits never lost on time, and the pacing of the deepening by how
clear the position is; then the search's per-depth report that it reads."""
import pytest

from flipwise import Board, _flipwise
from flipwise.timing import Clock, MoveTime, Pacing, TimeManager
from games import game_with_pass

OVERRUN = 0.01  # what a stopped search and the pipes add to a move


@pytest.mark.parametrize(
    "seconds, stones, empties, increment, low, high",
    [
        (10, 0, 60, 0, 0.4, 0.8),  # the opening of a 10 s game: its midgame moves share it
        (10, 0, 30, 0, 1.1, 2.2),  # later, fewer moves to share the same clock
        (10, 0, 20, 0, 2.5, 3.0),  # the endgame: as much as one search may take
        (10, 0, 60, 1, 1.6, 2.2),  # an increment is spent as it comes
        (30, 10, 40, 0, 2.9, 3.0),  # a period of 10 moves: an even share
        (0.3, 0, 40, 0, 0.001, 0.01),  # inside the reserve: the least
    ],
)
def test_a_moves_share_of_the_clock(seconds, stones, empties, increment, low, high):
    budget = TimeManager().plan(Clock(seconds, stones), empties, increment)
    assert low <= budget.soft <= high, budget
    assert budget.soft <= budget.hard <= budget.solve
    # No one search, nor a solve, may take what the later moves need.
    assert budget.solve <= max(0.01, seconds - 0.4) + increment


@pytest.mark.parametrize("seconds, increment", [(2, 0), (10, 0), (60, 0), (10, 2), (300, 0)])
def test_a_game_played_at_the_hard_limits_is_never_lost_on_time(seconds, increment):
    manager, left = TimeManager(), float(seconds)
    for empties in range(60, 0, -2):
        budget = manager.plan(Clock(left, 0), empties, increment)
        # Every search unclear, every solve tried and failing: the most a move may take.
        left -= budget.solve + OVERRUN
        assert left > 0, empties
        left += increment


def test_a_period_played_at_the_hard_limits_keeps_its_last_move():
    manager, left = TimeManager(), 20.0
    for stones in range(10, 0, -1):
        left -= manager.plan(Clock(left, stones), 40).hard + OVERRUN
        assert left > 0, stones


def test_taken_at_its_shares_the_clock_is_mostly_spent_before_the_solver_takes_over():
    manager, left = TimeManager(), 10.0
    for empties in range(56, 20, -2):
        left -= manager.plan(Clock(left, 0), empties).soft
    assert 0.5 < left < 5.0


def pace(depths, soft=1.0):
    """A Pacing told of `depths` (score, best move) one after another."""
    pacing = Pacing(MoveTime(soft, 4 * soft, 4 * soft))
    for depth, (score, move) in enumerate(depths, 1):
        pacing.go_on(depth, score, [move])
    return pacing


A, B = (2, 3), (3, 2)


@pytest.mark.parametrize(
    "depths, target",
    [
        ([(0, A)] * 3, 1.0),  # too few depths to judge
        ([(0, A)] * 6, 0.9),  # one move stands out: cut
        ([(0, A)] * 5 + [(0, B)], 2.0),  # the best move changed at the last depth: stretched
        ([(0, A)] * 4 + [(0, B), (0, B)], 1.5),  # changed a depth ago: stretched less
        ([(0, A)] * 2 + [(0, B)] * 5, 0.9),  # changed long ago, then stood out
        ([(0, A)] * 5 + [(-3, A)], 1.5),  # the score fell
        ([(0, A), (3, A)] * 3, 0.9),  # odd and even depths differ: nothing fell
    ],
)
def test_the_soft_limit_follows_how_clear_the_position_is(depths, target):
    assert pace(depths).target() == pytest.approx(target)


def test_the_soft_limit_never_passes_the_hard_one():
    pacing = Pacing(MoveTime(1.0, 1.2, 1.2))
    for depth, move in enumerate([A, B, A, B], 1):
        pacing.go_on(depth, 0.0, [move])
    assert pacing.target() == 1.2


def test_a_search_stops_at_the_depth_its_caller_ends():
    board = Board().play("f5").play("d6").play("c3")
    told = []

    def on_depth(depth, score, moves, line):
        told.append((depth, score, moves, line))
        return depth < 5

    found = _flipwise.play_search(board, board.player, seconds=60, on_depth=on_depth)
    assert [depth for depth, *_ in told] == [1, 2, 3, 4, 5] and found["depth"] == 5
    # Each depth's line is the table's as it stood: the last one is the answer's.
    assert told[-1][1:] == (found["score"], found["moves"], found["pv"])
    assert all(line[0] in moves and len(line) <= depth for depth, _, moves, line in told)


def test_a_side_that_must_pass_hears_its_own_scores():
    moves, _ = game_with_pass()
    board = Board()
    for _, move in moves[:-1]:
        board = board.play(move)
    assert board.must_pass
    told = []
    _flipwise.play_search(board, board.player, depth=3, probcut=False,
                          on_depth=lambda depth, score, moves, line: told.append((depth, score, moves, line)) or True)  # fmt: skip
    two = _flipwise.play_search(board, board.player, depth=2, probcut=False)
    assert told[-1] == (2, two["score"], [], [])


def test_what_the_callers_judge_raises_ends_the_search():
    def fails(depth, score, moves, line):
        raise KeyError("judged")

    with pytest.raises(KeyError, match="judged"):
        _flipwise.play_search(Board(), Board().player, seconds=60, on_depth=fails)
