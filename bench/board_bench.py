#!/usr/bin/env python3
"""Board speed: random games driven from Python, perft, and random_games.

    python bench/board_bench.py            # about twenty seconds
    python bench/board_bench.py --quick    # a few seconds

Random games are played the way a Python bot or data generator plays them:
each ply asks the board for its legal moves, picks one with random.choice
and plays it, until the game is over. The same loop runs over

  floor        the loop alone: recorded move lists copied and chosen from,
               with no board at all (what any board's figure must include)
  flipwise     flipwise.Board
  rust-reversi rust_reversi.Board, driven the same way (when installed:
               pip install rust-reversi; it is not a dependency)

and reports games per second, the time per ply and the board's share of it
(what is left once the floor is taken off). The rounds are interleaved and
the best of each is kept, since the machine is shared.

perft counts the move paths from the start, natively (board.perft) and
through children() in Python. random_games plays games with no Python per
move.
"""
from __future__ import annotations

import argparse
import random
import sys
import time
from collections.abc import Callable
from types import ModuleType
from typing import TypeVar

import flipwise
from flipwise import Board

rust_reversi: ModuleType | None
try:
    import rust_reversi
except ImportError:  # measured only when installed
    rust_reversi = None

PLIES_START = 4  # discs on the board at the start


def play_flipwise(games: int, rng: random.Random) -> int:
    choice = rng.choice
    plies = 0
    for _ in range(games):
        board = Board()
        while not board.game_over:
            if board.must_pass:
                board = board.pass_turn()
            else:
                board = board.play(choice(board.legal_moves()))
        plies += board.count(1) + board.count(2) - PLIES_START
    return plies


def play_rust(games: int, rng: random.Random) -> int:
    assert rust_reversi is not None
    make = rust_reversi.Board
    choice = rng.choice
    plies = 0
    for _ in range(games):
        board = make()
        while not board.is_game_over():
            if board.is_pass():
                board.do_pass()
            else:
                board.do_move(choice(board.get_legal_moves_vec()))
        plies += board.piece_sum() - PLIES_START
    return plies


def recorded_games(games: int, seed: int) -> list[list[list[tuple[int, int]]]]:
    """Each game as the legal-move lists of its plies, for the floor."""
    rng = random.Random(seed)
    out = []
    for _ in range(games):
        board, plies = Board(), []
        while not board.game_over:
            if board.must_pass:
                board = board.pass_turn()
                continue
            moves = board.legal_moves()
            plies.append(moves)
            board = board.play(rng.choice(moves))
        out.append(plies)
    return out


def floor_loop(recorded: list[list[list[tuple[int, int]]]]) -> Callable[[int, random.Random], int]:
    def play(games: int, rng: random.Random) -> int:
        choice = rng.choice
        plies = 0
        for game in recorded[:games]:
            for moves in game:
                choice(moves.copy())
            plies += len(game)
        return plies

    return play


def best_rates(drivers: dict[str, Callable[[int, random.Random], int]], games: int, rounds: int):
    """Best games/s and ns/ply of each driver over interleaved rounds."""
    best: dict[str, tuple[float, float]] = {}
    for r in range(rounds):
        for name, play in drivers.items():
            rng = random.Random(1000 + r)
            start = time.perf_counter()
            plies = play(games, rng)
            elapsed = time.perf_counter() - start
            rate = (games / elapsed, elapsed / plies * 1e9)
            if name not in best or rate[0] > best[name][0]:
                best[name] = rate
    return best


def perft_children(board: Board, depth: int) -> int:
    if depth == 0:
        return 1
    children = board.children()
    if not children:
        return 1  # the game is over: one path, ended
    return sum(perft_children(child, depth - 1) for child in children)


def perft_rust(board, depth: int) -> int:
    if depth == 0:
        return 1
    children = board.get_child_boards()
    if children is None:
        if board.is_game_over():
            return 1
        passed = board.clone()
        passed.do_pass()
        return perft_rust(passed, depth - 1)
    return sum(perft_rust(child, depth - 1) for child in children)


T = TypeVar("T")


def best_time(fn: Callable[[], T], rounds: int) -> tuple[float, T]:
    best, result = float("inf"), fn()  # the first call warms up, untimed
    for _ in range(rounds):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a small workload")
    args = parser.parse_args()
    # Many short rounds: on a shared machine the best of them is the quiet one.
    games, rounds = (500, 5) if args.quick else (1000, 25)

    print(f"Python {sys.version.split()[0]}, flipwise {flipwise.__version__}; "
          f"best of {rounds} rounds\n")
    drivers: dict[str, Callable[[int, random.Random], int]] = {
        "floor (loop only)": floor_loop(recorded_games(games, 7)),
        "flipwise.Board": play_flipwise,
    }
    if rust_reversi is not None:
        drivers["rust-reversi"] = play_rust
    else:
        print("(rust-reversi not installed: pip install rust-reversi to compare)\n")
    rates = best_rates(drivers, games, rounds)
    floor_ns = rates["floor (loop only)"][1]
    print(f"random games driven from Python, {games} games a round:")
    print(f"  {'':20} {'games/s':>10} {'ns/ply':>8} {'board ns/ply':>13} {'board share':>12}")
    for name, (per_s, ns) in rates.items():
        own = ns - floor_ns
        share = "" if name.startswith("floor") else f"{own / ns:11.0%}"
        board_ns = "" if name.startswith("floor") else f"{own:13.0f}"
        print(f"  {name:20} {per_s:10,.0f} {ns:8.0f} {board_ns:>13} {share:>12}")

    print("\nperft from the start:")
    t, n = best_time(lambda: Board().perft(8), rounds * 2)
    print(f"  board.perft(8)                 {n:>10,}  {t * 1000:8.2f} ms")
    t, n = best_time(lambda: perft_children(Board(), 7), rounds)
    print(f"  children() in Python, depth 7  {n:>10,}  {t * 1000:8.2f} ms")
    if rust_reversi is not None:
        t, n = best_time(lambda: perft_rust(rust_reversi.Board(), 7), rounds)
        print(f"  rust-reversi children, depth 7 {n:>10,}  {t * 1000:8.2f} ms")

    n_games = 20000
    t, result = best_time(lambda: flipwise.random_games(n_games, seed=1), rounds)
    plies = sum(len(moves) for moves, _, _ in result)
    print(f"\nrandom_games({n_games}, seed=1): {t * 1000:.0f} ms, "
          f"{n_games / t:,.0f} games/s, {plies / t / 1e6:.1f} million plies/s")


if __name__ == "__main__":
    main()
