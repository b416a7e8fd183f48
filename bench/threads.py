#!/usr/bin/env python3
"""Two solves at once: the time of two positions solved one after the other
and of the same two solved from two threads, alternately, a few rounds.

    python bench/threads.py [--rounds 5]

On two free cores the two threads finish in about the time of the longer
solve alone: the solver owns its table and takes no lock. The overlap (the
two solves' own times over the wall time of the pair) shows it even on a
busy machine: about 2 when they run at once, 1 when one waits for the other.
"""
import argparse
import statistics
import sys
import threading
import time

from flipwise import Board, _flipwise

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from nodes import position  # noqa: E402


def mirrored(board):
    """The board upside down: the same work, other squares."""
    text = board.to_text()
    return Board("".join(text[8 * r : 8 * r + 8] for r in reversed(range(8))), board.player)


# Two positions of about the same work.
PAIR = [position(46, 5), mirrored(position(46, 5))]


def solve(board):
    return _flipwise.solve(board.to_list(), board.player)


def one_after_the_other():
    started = time.perf_counter()
    for board in PAIR:
        solve(board)
    return time.perf_counter() - started


def two_threads(overlaps):
    own = [0.0] * len(PAIR)

    def run(i):
        own[i] = solve(PAIR[i])["seconds"]

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(PAIR))]
    started = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.perf_counter() - started
    overlaps.append(sum(own) / took)
    return took


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    alone = [solve(board)["seconds"] for board in PAIR]
    print("each alone      %s s" % " + ".join("%.2f" % s for s in alone))
    serial, parallel, overlaps = [], [], []
    for _ in range(args.rounds):
        serial.append(one_after_the_other())
        parallel.append(two_threads(overlaps))
    s, p = statistics.median(serial), statistics.median(parallel)
    print("one after other %.2f s (median of %d)" % (s, args.rounds))
    print("two threads     %.2f s (median of %d)" % (p, args.rounds))
    print("threads / serial %.2f" % (p / s))
    print("overlap         %.2f (median)" % statistics.median(overlaps))


if __name__ == "__main__":
    sys.exit(main())
