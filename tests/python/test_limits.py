"""Searches with limits: deadlines, cancel tokens, iterative deepening and
the table's entries, and engine calls from several threads."""
import math
import threading
import time

import pytest

import flipwise
from flipwise import Board

INF = math.inf
# A search of the start position this deep takes minutes: it never finishes
# within the limits below.
ENDLESS = 30


@pytest.fixture
def keys_file(tmp_path):
    """An AI data file holding the current keys and nothing else: init() of it
    into a fresh table repeats a run on the same keys."""
    path = tmp_path / "keys.bin"
    flipwise.save(str(path))
    return str(path)


def fresh_table(keys_file, tmp_path):
    flipwise.init(str(tmp_path / "missing.bin"))  # empties the table
    flipwise.init(keys_file)


def test_a_deadline_stops_the_search_and_gives_no_result():
    started = time.monotonic()
    with pytest.raises(flipwise.SearchTimeout) as caught:
        flipwise.search(Board(), depth=ENDLESS, seconds=0.2)
    assert isinstance(caught.value, TimeoutError) and isinstance(caught.value, flipwise.SearchStopped)
    assert time.monotonic() - started < 5


def test_a_cancel_from_another_thread_stops_the_search():
    token = flipwise.CancelToken()
    timer = threading.Timer(0.2, token.cancel)
    timer.start()
    with pytest.raises(flipwise.SearchCancelled):
        flipwise.search(Board(), depth=ENDLESS, cancel=token)
    assert token.cancelled
    # A cancelled token stops later searches at once; a fresh one does not.
    with pytest.raises(flipwise.SearchCancelled):
        flipwise.search(Board(), depth=ENDLESS, cancel=token)
    assert flipwise.search(Board(), depth=3, cancel=flipwise.CancelToken()).moves


def test_what_a_stopped_search_stored_is_kept_and_saved(tmp_path):
    with pytest.raises(flipwise.SearchTimeout):
        flipwise.search(Board(), depth=ENDLESS, seconds=0.3)
    assert flipwise.lookup(Board()) is None  # the root never finished
    path = tmp_path / "after-stop.bin"
    flipwise.save(str(path))
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        flipwise.init(str(path))
    # The table goes on: a full search now matches a search from a table
    # that was never stopped only in being a legal answer of the position.
    assert set(flipwise.search(Board(), depth=4).moves) <= set(Board().legal_moves())


def test_analyze_is_the_sequence_of_minimax_moves_calls(tmp_path, keys_file):
    board = Board().play("d3").play("c5")
    fresh_table(keys_file, tmp_path)
    seen = []
    result = flipwise.analyze(board, max_depth=7, on_depth=seen.append)
    fresh_table(keys_file, tmp_path)
    expected = [flipwise.minimax_moves(board.to_list(), board.player, d, -INF, INF) for d in range(1, 8)]
    assert [(d.depth, d.moves, d.value) for d in result.depths] == [
        (d, e["moves"], e["val"]) for d, e in enumerate(expected, 1)
    ]
    assert seen == result.depths
    assert (result.depth, result.moves, result.value, result.stopped) == (7, expected[-1]["moves"], expected[-1]["val"], "max_depth")
    assert result.nodes == sum(d.nodes for d in result.depths) > 0


def test_analyze_within_a_budget_gives_the_deepest_finished_depth():
    result = flipwise.analyze(Board(), seconds=0.5)
    assert result.stopped == "deadline" and 0.4 < result.seconds < 5
    assert [d.depth for d in result.depths] == list(range(1, result.depth + 1))
    assert result.depth >= 4 and result.moves == result.depths[-1].moves


@pytest.mark.parametrize(
    "board, stopped, depth",
    [
        # Two empty squares: depth 2 reaches the end of every line.
        (Board("XXXXXXXXOOOOOOO-OOOOXOOXOXOXOOOXOXOOOOOXOXOOOOOX-XOXOOOXXOOOOOOX"), "complete", 2),
        (Board("XXXXXXXXOOOOOOO-OOOOXOOXOXOXOOOXOXOOOOOXOXOOOOOX-XOXOOOXXOOOOOOX").play("a7"), "complete", 1),
    ],
    ids=["to the end", "no legal move"],
)
def test_analyze_stops_when_deeper_adds_nothing(board, stopped, depth):
    result = flipwise.analyze(board, seconds=60)
    assert (result.stopped, result.depth) == (stopped, depth)


def test_analyze_cancelled_keeps_the_depths_done():
    token = flipwise.CancelToken()

    def cancel_after_depth_3(d):
        if d.depth == 3:
            token.cancel()

    result = flipwise.analyze(Board(), on_depth=cancel_after_depth_3, cancel=token)
    assert (result.depth, result.stopped) == (3, "cancelled")


def test_lookup_shows_the_entry_that_answered():
    board = Board().play("f5")
    assert flipwise.lookup(board) is None
    deep = flipwise.search(board, depth=6)
    entry = flipwise.lookup(board)
    assert (entry.value, entry.flag, entry.depth, entry.moves) == (deep.value, "E", 6, deep.moves)
    shallow = flipwise.search(board, depth=3)
    assert shallow.answered_depth == 6 and shallow.value == deep.value and shallow.nodes == 1


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: flipwise.analyze(Board(), max_depth=0), ValueError),
        (lambda: flipwise.search(Board(), depth=3, seconds=math.nan), ValueError),
        (lambda: flipwise.search(Board().to_list(), depth=3), TypeError),  # rows need a player
        (lambda: flipwise.search(Board(), flipwise.WHITE, depth=3), ValueError),  # not the board's side
    ],
)
def test_bad_limits_are_refused(call, error):
    with pytest.raises(error):
        call()


def test_calls_from_several_threads_give_a_serial_order_answer(tmp_path, keys_file):
    board = Board().play("e6").play("f4")
    fresh_table(keys_file, tmp_path)
    serial = [flipwise.minimax_moves(board.to_list(), board.player, 7, -INF, INF) for _ in range(4)]
    fresh_table(keys_file, tmp_path)
    answers = [None] * 4
    barrier = threading.Barrier(4)

    def worker(i):
        barrier.wait()
        answers[i] = flipwise.minimax_moves(board.to_list(), board.player, 7, -INF, INF)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert answers == serial
