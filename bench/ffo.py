#!/usr/bin/env python3
"""The exact solver on the standard endgame set #40-#59 and on tournament
positions: nodes, seconds and nodes per second for each thread count, side by
side (each position solved with every count before the next), beside the node
counts the best published solvers report for the same positions.

    python bench/ffo.py                      # #40-#44 with 1 and 2 threads
    python bench/ffo.py --first 45 --last 48 --threads 1 2
    python bench/ffo.py --wthor 20           # 20 positions at 24 empties from the tournament games
    python bench/ffo.py --first 40 --last 59 --one-best   # one best move proven, as the published runs do

Every answer is checked: the set's against its published score and best moves,
a tournament position's against the score its database stores (black's exact
discs under perfect play from 24 empties). By default the solver proves every
best move; with --one-best only the first, as the published runs report one
(the set's positions list every best move: the one found must be among
them). The machine's load (uptime) is printed beside the figures: on a
shared machine they mean little without it.
"""
import argparse
import os
import random
import sys
from pathlib import Path

import flipwise
from flipwise import BLACK, WHITE, Board
from flipwise.records import read_wthor

# The shared data lies beside the checkout.
SHARED = next((str(p / "shared") for p in Path(__file__).resolve().parents if (p / "shared" / "wthor").is_dir()),
              "shared")  # fmt: skip
FFO = os.path.join(SHARED, "endgame", "ffo-40-59.txt")
WTHOR = os.path.join(SHARED, "wthor")

# The best published solvers' node counts (their multi-threaded runs), by group.
PUBLISHED = {(40, 44): 171e6, (45, 48): 510e6, (49, 52): 2.70e9, (40, 59): 27.8e9}


def load():
    return os.getloadavg()


def ffo_positions(first, last):
    with open(FFO) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, text, side, score, moves = line.strip().split(";")
                number = int(name.split("-")[1])
                if first <= number <= last:
                    yield name, Board(text, BLACK if side == "black" else WHITE), int(score), moves.split()


def solve_all(name, board, threads, totals, all_best):
    """Solve with each thread count; the answers of every count must agree."""
    answers = set()
    cells = []
    for n in threads:
        found = flipwise.solve(board, threads=n, all_best=all_best)
        answers.add((found.score, frozenset(found.moves)))
        totals[n][0] += found.nodes
        totals[n][1] += found.seconds
        cells.append(f"{found.nodes:>14,} {found.seconds:>8.2f} {found.nodes / found.seconds / 1e6:>6.1f}")
    if len(answers) != 1:
        print(f"{name}: the thread counts disagree: {answers}", file=sys.stderr)
    return found, cells, len(answers) == 1


def header(threads, label):
    cols = "".join(f" | {'nodes':>14} {'s':>8} {'Mn/s':>6}" for _ in threads)
    print(f"threads: {' / '.join(map(str, threads))}; load before: {'%.2f %.2f %.2f' % load()}")
    print(f"{label:<10} {'empties':>7} {'score':>5} {'ok':>3}{cols}")


def totals_line(threads, totals, published=None):
    line = f"{'total':<10} {'':>7} {'':>5} {'':>3}"
    for n in threads:
        nodes, seconds = totals[n]
        line += f" | {nodes:>14,} {seconds:>8.2f} {nodes / max(seconds, 1e-9) / 1e6:>6.1f}"
    print(line)
    if len(threads) > 1 and totals[threads[-1]][1] > 0:
        print(f"speed-up {threads[-1]} vs {threads[0]} threads: {totals[threads[0]][1] / totals[threads[-1]][1]:.2f}")
    if published:
        print(f"published nodes {published:,.0f}: ratio " + " / ".join(f"{totals[n][0] / published:.2f}" for n in threads))
    print(f"load after: {'%.2f %.2f %.2f' % load()}")


def ffo(args):
    print("proving one best move" if args.one_best else "proving every best move")
    header(args.threads, "position")
    totals = {n: [0, 0.0] for n in args.threads}
    wrong = 0
    for name, board, score, published in ffo_positions(args.first, args.last):
        found, cells, agree = solve_all(name, board, args.threads, totals, not args.one_best)
        moves = {flipwise.square_name(m) for m in found.moves}
        ok = agree and found.score == score and (set(published) <= moves if not args.one_best
                                                 else len(moves) == 1 and moves <= set(published))  # fmt: skip
        wrong += not ok
        print(f"{name:<10} {board.count(0):>7} {found.score:>+5} {'yes' if ok else 'NO':>3} | " + " | ".join(cells), flush=True)
    totals_line(args.threads, totals, PUBLISHED.get((args.first, args.last)))
    return wrong


def wthor_positions(count, empties, seed):
    """`count` positions at `empties` empty squares, from games drawn at random."""
    files = sorted(f for f in os.listdir(WTHOR) if f.endswith(".wtb"))
    rng = random.Random(seed)
    found = 0
    seen = set()
    while found < count:
        path = os.path.join(WTHOR, rng.choice(files))
        reader = read_wthor(path)
        if reader.header.board_size not in (0, 8) or reader.header.p != empties:
            continue
        games = list(reader)
        game = rng.choice(games)
        if (path, games.index(game)) in seen:
            continue  # each game once
        seen.add((path, games.index(game)))
        board = Board()
        for move in game.moves:
            if board.count(0) == empties:
                break
            board = board.pass_turn() if move is None else board.play(move)
        if board.count(0) != empties:
            continue  # over before it got there
        found += 1
        yield f"{os.path.basename(path)[4:8]}#{games.index(game) + 1}", board, game.theoretical_difference


def wthor(args):
    header(args.threads, "game")
    totals = {n: [0, 0.0] for n in args.threads}
    wrong = 0
    for name, board, black_difference in wthor_positions(args.wthor, args.empties, args.seed):
        found, cells, agree = solve_all(name, board, args.threads, totals, not args.one_best)
        ours = found.score if board.player == BLACK else -found.score
        ok = agree and ours == black_difference
        wrong += not ok
        note = "" if ok else f"  (database: {black_difference:+d} for black, solver: {ours:+d})"
        print(f"{name:<10} {board.count(0):>7} {found.score:>+5} {'yes' if ok else 'NO':>3} | " + " | ".join(cells) + note, flush=True)
    totals_line(args.threads, totals)
    return wrong


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--first", type=int, default=40, help="the set's first position (40-59)")
    ap.add_argument("--last", type=int, default=44, help="the set's last position")
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2], help="thread counts to compare")
    ap.add_argument("--wthor", type=int, metavar="N", help="solve N tournament positions instead of the set")
    ap.add_argument("--empties", type=int, default=24, help="their empty squares (the database's: 24)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--one-best", action="store_true", help="prove one best move, not every one")
    args = ap.parse_args()
    wrong = wthor(args) if args.wthor else ffo(args)
    if wrong:
        print(f"{wrong} wrong", file=sys.stderr)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
