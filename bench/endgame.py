#!/usr/bin/env python3
"""The endgame solver's speed: the five standard test positions, and the work
of positions from real games by number of empty squares.

    python bench/endgame.py              # the five positions: nodes, nodes/s, seconds
    python bench/endgame.py --games 6    # also solves from games played by best_move

The five positions are those of tests/python/data/endgame_positions.txt; each
result is checked against its published score and moves. Single-threaded,
like every solve.
"""
import argparse
import math
import os
import random
import statistics
import sys
import time

import flipwise
from flipwise import Board

HERE = os.path.dirname(os.path.abspath(__file__))
POSITIONS = os.path.join(HERE, "..", "tests", "python", "data", "endgame_positions.txt")


def standard_positions():
    with open(POSITIONS) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, text, side, score, moves = line.strip().split(";")
                yield name, Board(text, 1 if side == "black" else 2), int(score), moves.split()


def five():
    print(f"{'position':<9} {'empties':>7} {'score':>6} {'moves':<8} {'nodes':>13} {'Mnodes/s':>9} {'seconds':>8}")
    total_nodes, total_seconds, wrong = 0, 0.0, 0
    for name, board, score, published in standard_positions():
        found = flipwise.solve(board)
        moves = [flipwise.square_name(m) for m in found.moves]
        ok = found.score == score and set(published) <= set(moves)
        wrong += not ok
        total_nodes += found.nodes
        total_seconds += found.seconds
        print(f"{name:<9} {board.count(0):>7} {found.score:>+6} {' '.join(moves):<8} {found.nodes:>13,}"
              f" {found.nodes / found.seconds / 1e6:>9.1f} {found.seconds:>8.2f}{'' if ok else '  WRONG'}")
    print(f"{'all five':<32} {total_nodes:>13,} {total_nodes / total_seconds / 1e6:>9.1f} {total_seconds:>8.2f}")
    return wrong


def from_games(games, seconds):
    """Positions of games that best_move plays against itself from random
    openings: solved at every count of empties from 24 down to 12."""
    flipwise.init(os.path.join(os.environ.get("TMPDIR", "/tmp"), "flipwise-bench-none.bin"))
    by_empties = {}
    for game in range(games):
        rng = random.Random(game)
        board = Board()
        for _ in range(4):
            board = board.play(rng.choice(board.legal_moves()))
        while not board.game_over and board.count(0) > 12:
            if board.must_pass:
                board = board.pass_turn()
                continue
            empties = board.count(0)
            if empties <= 24:
                found = flipwise.solve(board)
                by_empties.setdefault(empties, []).append(found.nodes)
            board = board.play(flipwise.best_move(board, seconds=seconds, rng=rng).move)
    print(f"{'empties':>7} {'solves':>6} {'median nodes':>13} {'most nodes':>13}")
    for empties in sorted(by_empties, reverse=True):
        nodes = by_empties[empties]
        print(f"{empties:>7} {len(nodes):>6} {statistics.median(nodes):>13,.0f} {max(nodes):>13,}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--games", type=int, default=0, help="also measure positions from this many games")
    parser.add_argument("--seconds", type=float, default=0.1, help="best_move's time a move in those games")
    args = parser.parse_args()
    started = time.perf_counter()
    wrong = five()
    if args.games:
        from_games(args.games, args.seconds)
    print(f"({time.perf_counter() - started:.1f} s in all)")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
