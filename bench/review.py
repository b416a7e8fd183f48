#!/usr/bin/env python3
"""How long a game review takes, where its exact part starts, and whether
it agrees with the tournament database's perfect-play scores.

    python bench/review.py                       # 2 games of WTHOR 2004 at 1 s a position
    python bench/review.py --time 3 --threads 2  # the exact part's reach
    python bench/review.py --first 5 --games 1   # carry on from the 5th game

For each game: the review's wall time, the empty squares where its exact part
starts, and at the database's own point (P empty squares, 24 in most files)
the review's best score for black against the database's perfect-play score.
The review's scores there are the solver's when its exact part reaches that
far; a searched score is shown but not compared.
"""
import argparse
import os
import sys
import time
from pathlib import Path

from flipwise import EMPTY, review
from flipwise.records import read_wthor

HERE = Path(__file__).resolve().parent
WTHOR = next((p / "shared" / "wthor" for p in HERE.parents[0:3] if (p / "shared" / "wthor").is_dir()), None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", default=None if WTHOR is None else os.path.join(WTHOR, "WTH_2004.wtb"))
    parser.add_argument("--first", type=int, default=1, help="the first game, from 1")
    parser.add_argument("--games", type=int, default=2)
    parser.add_argument("--time", type=float, default=1.0, help="seconds a position")
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    if args.file is None or not os.path.isfile(args.file):
        sys.exit("no WTHOR file: give --file PATH")
    reader = read_wthor(args.file)
    p = reader.header.p or 22
    print(f"{args.file}: games {args.first}..{args.first + args.games - 1}, {args.time:g} s a position, "
          f"{args.threads} thread(s); the database's scores at {p} empty squares")  # fmt: skip
    print(f"{'game':>6} {'moves':>5} {'seconds':>8} {'exact from':>11} {'review':>7} {'database':>9}  agree")
    agreed = compared = 0
    for number, game in enumerate(reader, 1):
        if number < args.first:
            continue
        if number >= args.first + args.games:
            break
        clock = time.monotonic()
        found = review(game, seconds=args.time, threads=args.threads)
        spent = time.monotonic() - clock
        empties = found.start.count(EMPTY)
        start = "-" if found.exact_from is None else f"{empties - found.exact_from} empty"
        at = next((m for m in found.moves if empties - m.ply == p), None)
        mine = "-" if at is None else f"{at.black_score:+.0f}" if at.exact else f"({at.black_score:+.1f})"
        agree = "-"
        if at is not None and at.exact:
            compared += 1
            agree = "yes" if at.black_score == game.theoretical_difference else "NO"
            agreed += agree == "yes"
        print(f"{number:>6} {len(found.moves):>5} {spent:>8.1f} {start:>11} {mine:>7} "
              f"{game.theoretical_difference:>+9d}  {agree}", flush=True)  # fmt: skip
    reader.close()
    print(f"agreed {agreed} of {compared} compared")
    return 0 if agreed == compared else 1


if __name__ == "__main__":
    sys.exit(main())
