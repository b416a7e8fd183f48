"""How long the GGF reader takes over a game spread on many lines: a valid
game whose properties are one a line, and the same cut short (never closed),
each at a few sizes, so that the growth with the lines shows.

    python bench/records_speed.py                 # 2,500 .. 20,000 lines
    python bench/records_speed.py --lines 40000   # one size
"""

import argparse
import io
import time

from flipwise.records import GgfError, read_games


def spread_game(lines: int, *, closed: bool = True) -> str:
    """One game: its header, then `lines` comment lines inside the tags, then a move."""
    body = "".join(f"C[note {i}]\n" for i in range(lines))
    return "(;GM[Othello]PB[a]PW[b]\n" + body + "B[F5]" + (";)\n" if closed else "\n")


def seconds(text: str) -> float:
    start = time.perf_counter()
    try:
        for _ in read_games(io.StringIO(text)):
            pass
    except GgfError:
        pass  # the unclosed game is refused at the end, which is what is timed
    return time.perf_counter() - start


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lines", type=int, action="append", help="lines in the game (repeatable)")
    args = ap.parse_args()
    for lines in args.lines or [2_500, 5_000, 10_000, 20_000]:
        for closed in (True, False):
            text = spread_game(lines, closed=closed)
            kind = "valid" if closed else "unclosed"
            print(f"{lines:>7,} lines {kind:>8} ({len(text) / 1000:,.0f} KB): {seconds(text):8.3f} s", flush=True)


if __name__ == "__main__":
    main()
