"""What the opening book covers and what it says, on tournament games it was not built from.

    python bench/book.py [--book PATH] [--years 2005-2009] [--plies 30] [--top 40]

The shipped book is built from WTHOR 1977-2004; the games of 2005-2009 are
kept out of it. On those games:
- coverage by ply: of the positions the games reach before each move, how
  many the book holds (a position of the book answers at once);
- the 40 positions reached most often 3 to 14 plies deep, and how many of
  them the book answers; where `best_move` takes a book, also the time it
  takes there with 2 seconds asked (at once: within an eighth of that);
- the value the book gives the start (perfect play draws, 0);
- the time to read and check the whole file.
Matches with the book against without it are bench/selfplay-style runs of
their own (`flipwise match`).
"""

from __future__ import annotations

import argparse
import inspect
import os
import sys
import time
from collections import Counter
from pathlib import Path

from flipwise import Board, best_move
from flipwise.book import Book, position_key, shipped_book
from flipwise.book.build import game_positions, key_board
from flipwise.records.wthor import read_wthor

HERE = Path(__file__).resolve().parent
WTHOR_DIR = Path(
    os.environ.get("FLIPWISE_WTHOR")
    or next((p / "shared" / "wthor" for p in HERE.parents[0:3] if (p / "shared" / "wthor").is_dir()), "wthor")
)


def years(text: str) -> range:
    first, _, last = text.partition("-")
    return range(int(first), int(last or first) + 1)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--book", help="the book (default: the shipped one)")
    parser.add_argument("--years", type=years, default=range(2005, 2010), help="the games' years (default 2005-2009)")
    parser.add_argument("--plies", type=int, default=30, help="coverage before each of the first PLIES moves")
    parser.add_argument("--top", type=int, default=40, help="the most frequent positions 3-14 plies deep")
    parser.add_argument("--seconds", type=float, default=2.0, help="the time asked of best_move there")
    args = parser.parse_args()

    started = time.perf_counter()
    book = Book.read(args.book) if args.book else shipped_book()
    read_time = time.perf_counter() - started
    if book is None:
        sys.exit("no book: this build ships none, give --book PATH")
    data = book.to_bytes()
    started = time.perf_counter()
    Book.from_bytes(data)
    check_time = time.perf_counter() - started
    print(f"book: {len(book):,} positions, {book.moves:,} moves, {len(data) / 1e6:.2f} MB; read and checked in"
          f" {read_time:.3f} s, of which the checks {check_time:.3f} s (the bytes alone: the rest)")
    start = book.lookup(Board())
    print(f"the start's value: {'not in the book' if start is None else f'{start.score:+.2f} discs'}")

    reached: Counter[int] = Counter()
    held: Counter[int] = Counter()
    frequent: Counter[tuple[int, int]] = Counter()
    games = 0
    for year in args.years:
        for game in read_wthor(WTHOR_DIR / f"WTH_{year}.wtb"):
            games += 1
            for ply, board, _ in game_positions(game.moves, args.plies):
                key = position_key(board)[0]
                reached[ply] += 1
                held[ply] += book.raw(key) is not None
                if 3 <= ply <= 14:
                    frequent[key] += 1
    print(f"\ncoverage on {games:,} games of {args.years.start}-{args.years.stop - 1} (positions before move ply+1 held by the book):")
    print("ply  " + " ".join(f"{p:>5}" for p in range(args.plies)))
    print("in % " + " ".join(f"{100 * held[p] / reached[p]:5.1f}" if reached[p] else "    -" for p in range(args.plies)))

    top = frequent.most_common(args.top)
    answered = [key for key, _ in top if book.raw(key) is not None]
    print(f"\nthe {len(top)} positions reached most often 3-14 plies deep: {len(answered)} in the book")
    if "book" in inspect.signature(best_move).parameters:
        quick = 0
        slowest = 0.0
        for key, _ in top:
            board = key_board(key)
            best_move(board, seconds=0.05, book=book)  # the weights and the book read before the clock
            t = time.perf_counter()
            best_move(board, seconds=args.seconds, book=book)
            took = time.perf_counter() - t
            slowest = max(slowest, took) if book.raw(key) is not None else slowest
            quick += took <= args.seconds / 8
        print(f"best_move({args.seconds} s) answered {quick} of {len(top)} within an eighth of the time"
              f" (the slowest book answer {slowest * 1e6:.0f} µs)")
    else:
        print("(best_move takes no book in this build: the answers timed are the lookups')")
        t = time.perf_counter()
        for key, _ in top:
            book.lookup(key_board(key))
        print(f"a lookup: {(time.perf_counter() - t) / max(1, len(top)) * 1e6:.0f} µs")


if __name__ == "__main__":
    main()
