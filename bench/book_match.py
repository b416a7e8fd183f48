#!/usr/bin/env python3
"""What the opening book is worth in games: flipwise with its book against an
opponent at equal time a move, from the start, the book side choosing among
its moves within --book-randomness discs of the best so that games vary.

    python bench/book_match.py                        # with the book against without it
    python bench/book_match.py --opponent "/path/to/old/flipwise gtp --no-data --time 0.1"

Runs --processes matches at once (one core each, every game a fresh opponent
process), each with its own seed, and prints each match's totals and the sum:
the score, the share of the points and the Elo difference with its 95%
interval (the match's own estimate).

Measured with the shipped book (52,266 positions, 12-ply values backed
up), 210 games each at 0.1 s a move, both sides on one thread, on a shared
machine: against flipwise without a book, book randomness 0: 70.2% of the
points (Elo +149, +100 to +198); 1: 62.4% (+88, +43 to +132). Against the
release c518a96, randomness 0: 71.7% (+161, +111 to +211). A book whose
searches all end on an even ply, run beside it: 51.7% at 0, 46.5% at 1.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

from flipwise.protocols.elo import describe

TOTALS = re.compile(r"(\d+) games: (\d+) won, (\d+) lost, (\d+) drawn")


MOVE = re.compile(r"[BW]\[([a-hA-H][1-8]|pa|PA)")
OPENING = 20
"""Games count as the same opening while their first this many moves are."""


def one_match(args: argparse.Namespace, opponent: str, seed: int) -> tuple[int, int, int, set[str]]:
    with tempfile.TemporaryDirectory() as scratch:
        record = os.path.join(scratch, "games.ggf")
        command = [sys.executable, "-m", "flipwise", "match", opponent, "--games", str(args.games), "--time",
                   str(args.time), "--threads", "1", "--book-randomness", str(args.randomness), "--seed", str(seed),
                   "--no-data", "--record", record]  # fmt: skip
        if args.book:
            command += ["--book", args.book]
        proc = subprocess.run(command, capture_output=True, text=True)
        found = TOTALS.search(proc.stdout)
        if found is None:
            raise SystemExit(f"match {seed} failed: {proc.stderr.strip() or proc.stdout[-500:]}")
        with open(record, encoding="utf-8") as games:
            openings = {" ".join(MOVE.findall(line)[:OPENING]).lower() for line in games if line.strip()}
    _, wins, losses, draws = map(int, found.groups())
    return wins, losses, draws, openings


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--opponent", help="the other side's GTP command line (default: flipwise without a book)")
    parser.add_argument("--time", type=float, default=0.1, help="seconds a move, both sides (default 0.1)")
    parser.add_argument("--randomness", type=float, default=2.0, help="the book side's book randomness in discs (default 2)")
    parser.add_argument("--book", help="the book to play from (default: the shipped one)")
    parser.add_argument("--processes", type=int, default=8, help="matches at once (default 8)")
    parser.add_argument("--games", type=int, default=26, help="games of each match (default 26: 208 in all)")
    parser.add_argument("--seed", type=int, default=1, help="the first match's seed; the others follow")
    args = parser.parse_args()
    opponent = args.opponent or f"{sys.executable} -m flipwise gtp --no-book --no-data --time {args.time} --threads 1"
    total = [0, 0, 0]
    openings: set[str] = set()
    with concurrent.futures.ThreadPoolExecutor(args.processes) as pool:
        runs = [pool.submit(one_match, args, opponent, args.seed + i) for i in range(args.processes)]
        for i, run in enumerate(runs):
            wins, losses, draws, these = run.result()
            openings |= these
            print(f"seed {args.seed + i}: +{wins} -{losses} ={draws}", flush=True)
            total = [total[0] + wins, total[1] + losses, total[2] + draws]
    wins, losses, draws = total
    games = wins + losses + draws
    print(f"with the book against {opponent}: {games} games, +{wins} -{losses} ={draws}, "
          f"{(wins + draws / 2) / games:.1%} of the points; Elo {describe(wins, losses, draws)}; "
          f"{len(openings)} openings (first {OPENING} moves) told apart")


if __name__ == "__main__":
    main()
