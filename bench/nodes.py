#!/usr/bin/env python3
"""The node counts of what plays: the player's search at fixed depths and the
solver on fixed positions.

    python bench/nodes.py            # the counts, the answers and the time
    python bench/nodes.py --check    # fail unless every count is the recorded one
    python bench/nodes.py --record   # record these counts as the expected ones

A change in what the player or the solver visits (its ordering, its table,
its pruning) changes these counts even when the answers stay the same: a
check that fails says what moved, and recording the new counts is a decision
made on purpose. The counts are in nodes.json beside this file; minimax_moves'
signature is bench.py's.
"""
import argparse
import json
import os
import sys
import time

from bench import position as signature_position  # bench.py beside this file
from flipwise import Board, _flipwise

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDED = os.path.join(HERE, "nodes.json")

# (discs on the board, seed) of each position.
PLAYER = {"depth": 8, "positions": [(8, 1), (20, 2), (32, 3), (44, 4)]}
SOLVER = {"positions": [(46, 5), (48, 6), (49, 7), (50, 8)]}


def position(discs, seed):
    """The signature's own positions (bench.py), as a Board."""
    return Board.from_list(*signature_position(discs, seed))


def squares(moves):
    return " ".join("%s%d" % ("abcdefgh"[col], row + 1) for col, row in moves)


def run():
    """{name: {"nodes", "score", "moves"}} for every search, printed as it goes."""
    results = {}
    print("%-22s %12s %8s  %s" % ("search", "nodes", "score", "moves"))
    for discs, seed in PLAYER["positions"]:
        board = position(discs, seed)
        found = _flipwise.play_search(board.to_list(), board.player, depth=PLAYER["depth"])
        name = "player %d/%d depth %d" % (discs, seed, PLAYER["depth"])
        results[name] = {"nodes": found["nodes"], "score": found["score"], "moves": squares(found["moves"])}
    for discs, seed in SOLVER["positions"]:
        board = position(discs, seed)
        found = _flipwise.solve(board.to_list(), board.player)
        name = "solver %d/%d" % (discs, seed)
        results[name] = {"nodes": found["nodes"], "score": found["score"], "moves": squares(found["moves"])}
    for name, r in results.items():
        print("%-22s %12d %8s  %s" % (name, r["nodes"], r["score"], r["moves"]))
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true", help="fail unless every count is the recorded one")
    ap.add_argument("--record", action="store_true", help="record these counts as the expected ones")
    args = ap.parse_args()
    started = time.perf_counter()
    results = run()
    print("(%.1f s)" % (time.perf_counter() - started))
    if args.record:
        with open(RECORDED, "w") as f:
            json.dump(results, f, indent=1, sort_keys=True)
            f.write("\n")
        print("recorded in %s" % RECORDED)
    elif args.check:
        with open(RECORDED) as f:
            recorded = json.load(f)
        changed = sorted(n for n in recorded.keys() | results.keys() if recorded.get(n) != results.get(n))
        for name in changed:
            print("CHANGED %s: recorded %s, now %s" % (name, recorded.get(name), results.get(name)))
        if changed:
            print("the player's or the solver's node counts changed; record them with --record if on purpose")
            return 1
        print("node counts as recorded")
    return 0


if __name__ == "__main__":
    sys.exit(main())
