#!/usr/bin/env python3
"""The level table: each of flipwise's levels against gtp-rhino's levels 1-5
and against the level below it, with the share of the points and the Elo
difference (95% interval, the match's own estimate).

    python bench/levels.py                      # every level against gtp-rhino 1-3 and its neighbour
    python bench/levels.py --levels 5-10 --rhino 4 --no-neighbours --rounds 1
    python bench/levels.py --levels 7-10 --rhino 5 --no-neighbours --rounds 1 --games 6
    python bench/levels.py --rhino 1-5 --table  # the table of everything kept
    python bench/levels.py --rhino 1-5 --table --results bench/data/levels.jsonl  # the published one

(the published table, docs/levels.md: gtp-rhino 4 and 5 think long, -l 5
a minute or two a game, so they meet only the levels their result is not
plain for). Every match runs through `flipwise match` (a fresh opponent
process each game, each opening of --opening-moves random moves played with
both colours), --processes at once on one core each. Results are kept in
--results (JSON lines, one per match of --games games and a seed) and
reused: a run that stops resumes, and a run with more --rounds adds games.
The levels below the top search to fixed depths (in a hundredth of a second
or two), so the load of the machine hardly matters; the top level, full
strength, takes --time a move.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import math
import re
import subprocess
import sys
from pathlib import Path

from flipwise.levels import TOP_LEVEL
from flipwise.protocols.elo import estimate, format_elo

TOTALS = re.compile(r"(\d+) games: (\d+) won, (\d+) lost, (\d+) drawn")
RHINO = "/usr/games/gtp-rhino"


def opponent(name: str, seconds: float, seed: int) -> str:
    """The command line of an opponent named 'rhino K' or 'level L'."""
    kind, number = name.split()
    if kind == "rhino":
        return f"{RHINO} -l {number}"
    return f"{sys.executable} -m flipwise gtp --no-data --threads 1 --time {seconds} --level {number} --seed {seed}"


def one_match(level: int, against: str, seed: int, args: argparse.Namespace) -> dict[str, object]:
    command = [sys.executable, "-m", "flipwise", "match", opponent(against, args.time, seed + 1000), "--level", str(level),
               "--games", str(args.games), "--time", str(args.time), "--threads", "1", "--seed", str(seed),
               "--opening-moves", str(args.opening_moves), "--move-timeout", str(args.move_timeout),
               "--no-data"]  # fmt: skip
    proc = subprocess.run(command, capture_output=True, text=True)
    found = TOTALS.search(proc.stdout)
    if found is None:
        raise SystemExit(f"level {level} against {against}, seed {seed} failed: {proc.stderr.strip() or proc.stdout[-500:]}")
    _, wins, losses, draws = map(int, found.groups())
    unfinished = re.search(r"\((\d+) not finished\)", proc.stdout)
    if unfinished is not None:  # counted nowhere: a table of the finished games alone would flatter one side
        print(f"level {level} against {against}, seed {seed}: {unfinished.group(1)} games not finished",
              file=sys.stderr, flush=True)  # fmt: skip
    return {"level": level, "against": against, "seed": seed, "games": args.games, "time": args.time,
            "wins": wins, "losses": losses, "draws": draws}  # fmt: skip


def numbers(text: str) -> list[int]:
    out: list[int] = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        out.extend(range(int(low), int(high or low) + 1))
    return out


def cell(results: list[dict[str, object]], level: int, against: str) -> str:
    won = lost = drawn = 0
    for r in results:
        if r["level"] == level and r["against"] == against:
            won, lost, drawn = won + int(r["wins"]), lost + int(r["losses"]), drawn + int(r["draws"])  # type: ignore[call-overload]
    games = won + lost + drawn
    if not games:
        return "-"
    share = (won + drawn / 2) / games
    found = estimate(won, lost, drawn)
    assert found is not None
    if against.startswith("level"):
        return f"{share:.0%} of {games}: {format_elo(found.elo)} ({format_elo(found.low)} to {format_elo(found.high)})"
    return f"{share:.0%} ({share_of(found.low):.0%}-{share_of(found.high):.0%}) of {games}"


def share_of(elo: float) -> float:
    """The share of the points an Elo difference expects (the interval's ends back as shares)."""
    return 1.0 / (1.0 + 10.0 ** (-elo / 400.0)) if math.isfinite(elo) else float(elo > 0)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--levels", default=f"1-{TOP_LEVEL}", help=f"flipwise's levels (default 1-{TOP_LEVEL})")
    parser.add_argument("--rhino", default="1-3", help="gtp-rhino's levels (default 1-3)")
    parser.add_argument("--no-neighbours", action="store_true", help="leave out each level against the one below")
    parser.add_argument("--time", type=float, default=0.2, help="seconds a move at most (default 0.2)")
    parser.add_argument("--games", type=int, default=10, help="games of each match (default 10)")
    parser.add_argument("--rounds", type=int, default=4, help="matches (seeds) of each pairing (default 4)")
    parser.add_argument("--opening-moves", type=int, default=4, help="random moves opening each pair of games (default 4)")
    parser.add_argument("--move-timeout", type=float, default=300.0,
                        help="seconds the opponent may take for a move (default 300: gtp-rhino -l 5 may take a minute)")
    parser.add_argument("--processes", type=int, default=4, help="matches at once (default 4)")
    parser.add_argument("--results", type=Path, default=Path("levels-results.jsonl"), help="where results are kept")
    parser.add_argument("--table", action="store_true", help="only print the table of the results kept")
    args = parser.parse_args()
    levels, rhinos = numbers(args.levels), numbers(args.rhino)
    kept = [json.loads(line) for line in args.results.read_text().splitlines()] if args.results.exists() else []
    pairings = [(level, f"rhino {k}") for level in levels for k in rhinos]
    if not args.no_neighbours:
        pairings += [(level, f"level {level - 1}") for level in levels if level > 1]
    done = {(r["level"], r["against"], r["seed"]) for r in kept if r["games"] == args.games and r["time"] == args.time}
    todo = [(level, against, seed) for seed in range(1, args.rounds + 1) for level, against in pairings
            if (level, against, seed) not in done]  # fmt: skip
    if not args.table:
        with concurrent.futures.ThreadPoolExecutor(args.processes) as pool, args.results.open("a") as out:
            runs = [pool.submit(one_match, level, against, seed, args) for level, against, seed in todo]
            for run in concurrent.futures.as_completed(runs):
                result = run.result()
                kept.append(result)
                out.write(json.dumps(result) + "\n")
                out.flush()
                print(f"level {result['level']} against {result['against']}, seed {result['seed']}: "
                      f"+{result['wins']} -{result['losses']} ={result['draws']}", file=sys.stderr, flush=True)  # fmt: skip
    heads = [f"gtp-rhino -l {k}" for k in rhinos] + ([] if args.no_neighbours else ["against the level below: Elo (95%)"])
    print("| level | " + " | ".join(heads) + " |")
    print("|---" * (len(heads) + 1) + "|")
    for level in levels:
        cells = [cell(kept, level, f"rhino {k}") for k in rhinos]
        if not args.no_neighbours:
            cells.append(cell(kept, level, f"level {level - 1}") if level > 1 else "-")
        print(f"| {level} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
