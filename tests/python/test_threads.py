"""The player and the solver own their tables: calls from two threads run at
once and give the answers they give alone; only the classic engine's calls
share its table and wait for each other."""

import math
import threading
from concurrent.futures import ThreadPoolExecutor

from flipwise import BLACK, Board, CancelToken, SearchCancelled, _flipwise
from games import random_position


# Endgames of about 16 empties: a solve takes a fraction of a second.
ENDGAMES = [random_position(48, seed) for seed in range(4)]
MIDGAMES = [random_position(24, seed) for seed in range(4)]


def solve(board):
    found = _flipwise.solve(board.to_list(), board.player)
    return found["score"], found["moves"], found["nodes"]


def play_search(board):
    found = _flipwise.play_search(board.to_list(), board.player, depth=6)
    return found["score"], found["moves"], found["nodes"]


def test_two_threads_solve_and_search_as_each_alone():
    work = [(solve, b) for b in ENDGAMES] + [(play_search, b) for b in MIDGAMES]
    alone = [run(board) for run, board in work]
    with ThreadPoolExecutor(max_workers=2) as pool:
        together = list(pool.map(lambda job: job[0](job[1]), work))
    # Nodes too: a call's search does not see the other's table.
    assert together == alone


def test_a_solve_does_not_wait_for_a_classic_search():
    token = CancelToken()
    outcome = []

    def classic():
        try:
            _flipwise.search(Board().to_list(), BLACK, 60, -math.inf, math.inf, seconds=120, cancel=token)
        except SearchCancelled:
            outcome.append("cancelled")

    searching = threading.Thread(target=classic)
    searching.start()
    try:
        # Were the solve to wait for the classic search's lock, the search
        # would only end at its deadline, before the solve.
        assert solve(ENDGAMES[0]) == solve(ENDGAMES[0])
        assert play_search(MIDGAMES[0])
        assert searching.is_alive()
    finally:
        token.cancel()
        searching.join()
    assert outcome == ["cancelled"]
