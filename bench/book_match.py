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

--cores 6-11 pins the two sides of each match to cores of their own (three
matches at once); --book twice plays the books in turn, match by match, so
that both meet the same load; --keep DIR keeps the games, for
`flipwise book deepen BOOK --games DIR/*.ggf --lost-by flipwise`.

Measured with the shipped book (54,531 positions, learnt from five rounds of
these matches) against the book before the learning (52,266), in turn, 210
games each at 0.1 s a move, both sides on one thread of their own core, load
6-8 on 15 cores: against flipwise without a book, book randomness 0: 64.0%
of the points (Elo +100, +72 to +126) against 58.3% (+58, +14 to +103);
randomness 1: 72.9% (+172, +121 to +222) against 49.5% (-3, -48 to +42).
The first round's book, run beside them: 71.9% at 0, 56.2% at 1.
"""
import argparse
import concurrent.futures
import os
import queue
import re
import subprocess
import sys
import tempfile

from flipwise.protocols.elo import describe

TOTALS = re.compile(r"(\d+) games: (\d+) won, (\d+) lost, (\d+) drawn")


MOVE = re.compile(r"[BW]\[([a-hA-H][1-8]|pa|PA)")
OPENING = 20
"""Games count as the same opening while their first this many moves are."""


def cores_arg(text: str) -> list[int]:
    """A list of cores as taskset takes one: 6-11 or 6,7,9."""
    cores: list[int] = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores += range(int(first), int(last or first) + 1)
    return cores


def one_match(args: argparse.Namespace, opponent: str, seed: int, pair: tuple[int, int] | None,
              book: str | None) -> tuple[int, int, int, set[str]]:
    with tempfile.TemporaryDirectory() as scratch:
        record = os.path.join(args.keep or scratch, f"games-{seed}.ggf")
        command = [sys.executable, "-m", "flipwise", "match", opponent, "--games", str(args.games), "--time",
                   str(args.time), "--threads", "1", "--book-randomness", str(args.randomness), "--seed", str(seed),
                   "--no-data", "--record", record]  # fmt: skip
        if book:
            command += ["--book", book]
        if pair is not None:
            # Each side on a core of its own, so that neither's search waits for the other's.
            command[command.index(opponent)] = f"taskset -c {pair[1]} {opponent}"
            command = ["taskset", "-c", str(pair[0]), *command]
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
    parser.add_argument("--book", action="append", help="the book to play from (default: the shipped one); "
                        "given more than once, the matches take the books in turn, each book's sum told apart")
    parser.add_argument("--processes", type=int, default=8, help="matches at once (default 8)")
    parser.add_argument("--matches", type=int, help="matches in all (default: --processes), --processes at once")
    parser.add_argument("--games", type=int, default=26, help="games of each match (default 26: 208 in all)")
    parser.add_argument("--seed", type=int, default=1, help="the first match's seed; the others follow")
    parser.add_argument("--cores", type=cores_arg, help="pin the two sides of each match to a pair of these cores "
                        "(e.g. 6-11: three matches at once); --processes is then the pairs")
    parser.add_argument("--keep", metavar="DIR", help="keep each match's games in DIR/games-SEED.ggf")
    args = parser.parse_args()
    opponent = args.opponent or f"{sys.executable} -m flipwise gtp --no-book --no-data --time {args.time} --threads 1"
    pairs: queue.Queue[tuple[int, int] | None] = queue.Queue()
    if args.cores:
        args.processes = len(args.cores) // 2
        for i in range(args.processes):
            pairs.put((args.cores[2 * i], args.cores[2 * i + 1]))
    else:
        for _ in range(args.processes):
            pairs.put(None)

    books = args.book or [None]

    def run_one(seed: int) -> tuple[int, int, int, set[str]]:
        pair = pairs.get()
        try:
            return one_match(args, opponent, seed, pair, books[(seed - args.seed) % len(books)])
        finally:
            pairs.put(pair)

    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    matches = args.matches or args.processes
    sums = {book: [0, 0, 0] for book in books}
    openings: dict[str | None, set[str]] = {book: set() for book in books}
    with concurrent.futures.ThreadPoolExecutor(args.processes) as pool:
        runs = [pool.submit(run_one, args.seed + i) for i in range(matches)]
        for i, run in enumerate(runs):
            wins, losses, draws, these = run.result()
            book = books[i % len(books)]
            openings[book] |= these
            print(f"seed {args.seed + i} ({book or 'shipped book'}): +{wins} -{losses} ={draws}", flush=True)
            sums[book] = [sums[book][0] + wins, sums[book][1] + losses, sums[book][2] + draws]
    for book, (wins, losses, draws) in sums.items():
        games = wins + losses + draws
        print(f"with {book or 'the shipped book'} against {opponent}: {games} games, +{wins} -{losses} ={draws}, "
              f"{(wins + draws / 2) / games:.1%} of the points; Elo {describe(wins, losses, draws)}; "
              f"{len(openings[book])} openings (first {OPENING} moves) told apart")

if __name__ == "__main__":
    main()
