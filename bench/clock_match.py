#!/usr/bin/env python3
"""How flipwise spends a game clock: matches under `flipwise match --clock`,
flipwise's time manager against an opponent at the same clock, every game a
fresh opponent process driven by GTP time_settings/time_left.

    python bench/clock_match.py --opponent "/path/to/old/python -m flipwise gtp --no-data"
    python bench/clock_match.py --opponent "/usr/games/gtp-rhino -l 3" --clocks 10,30 --games 10

Runs --processes matches at once (one core each: the sides take turns),
each with its own seed, at each clock of --clocks in turn, and prints each
match's totals, then for each clock and in all: the score, the share of the
points and the Elo difference with its 95% interval; each side's share of
its clock used per game (mean, least, most); the games lost on time, and
those not counted (an engine that failed). With --out DIR each match's
whole output is kept there, and a match already there is read instead of
played again: a run stopped half-way goes on where it was.
Times are taken by the match on a shared machine: both sides under the same
load, the opponent's including its pipes.
"""
import argparse
import concurrent.futures
import pathlib
import re
import statistics
import subprocess
import sys

from flipwise.protocols.elo import describe

TOTALS = re.compile(r"(\d+) games: (\d+) won, (\d+) lost, (\d+) drawn")
GAME = re.compile(r"^game \d+/\d+: .* moves: (?:flipwise (?:wins|loses)|draw).*time used: flipwise ([\d.]+) s, .* ([\d.]+) s$", re.M)
ON_TIME = re.compile(r"^lost on time: flipwise (\d+), .* (\d+)$", re.M)


class Totals:
    def __init__(self) -> None:
        self.wins = self.losses = self.draws = 0
        self.ours: list[float] = []
        self.theirs: list[float] = []
        self.our_time_losses = self.their_time_losses = 0
        self.not_counted = 0

    def add(self, other: "Totals") -> None:
        self.wins, self.losses, self.draws = self.wins + other.wins, self.losses + other.losses, self.draws + other.draws
        self.ours += other.ours
        self.theirs += other.theirs
        self.our_time_losses += other.our_time_losses
        self.their_time_losses += other.their_time_losses
        self.not_counted += other.not_counted

    def line(self, what: str) -> str:
        games = self.wins + self.losses + self.draws
        if not games:
            return f"{what}: no games"
        points = (self.wins + self.draws / 2) / games

        def shares(used: list[float]) -> str:
            return f"mean {statistics.fmean(used):.0%}, least {min(used):.0%}, most {max(used):.0%}"

        return (f"{what}: {games} games, +{self.wins} -{self.losses} ={self.draws}, {points:.1%} of the points, "
                f"Elo {describe(self.wins, self.losses, self.draws)}\n"
                f"  clock used per game: flipwise {shares(self.ours)}; opponent {shares(self.theirs)}\n"
                f"  lost on time: flipwise {self.our_time_losses}, opponent {self.their_time_losses}; "
                f"{self.not_counted} games not counted")  # fmt: skip


def one_match(args: argparse.Namespace, clock: float, seed: int) -> Totals:
    kept = pathlib.Path(args.out, f"clock{clock:g}-seed{seed}.txt") if args.out else None
    if kept is not None and kept.exists() and TOTALS.search(kept.read_text()):
        return totals_of(kept.read_text(), clock)
    command = [sys.executable, "-m", "flipwise", "match", args.opponent, "--games", str(args.games), "--clock",
               str(clock), "--threads", "1", "--opening-moves", str(args.opening_moves), "--seed", str(seed),
               "--no-data"]  # fmt: skip
    proc = subprocess.run(command, capture_output=True, text=True)
    if TOTALS.search(proc.stdout) is None or ON_TIME.search(proc.stdout) is None:
        raise SystemExit(f"match {seed} failed: {proc.stderr.strip() or proc.stdout[-500:]}")
    if kept is not None:
        kept.write_text(proc.stdout + proc.stderr)
    return totals_of(proc.stdout, clock)


def totals_of(output: str, clock: float) -> Totals:
    found, on_time = TOTALS.search(output), ON_TIME.search(output)
    assert found is not None and on_time is not None
    totals = Totals()
    _, totals.wins, totals.losses, totals.draws = map(int, found.groups())
    totals.our_time_losses, totals.their_time_losses = map(int, on_time.groups())
    totals.not_counted = output.count(": not counted;")
    for ours, theirs in GAME.findall(output):
        totals.ours.append(float(ours) / clock)
        totals.theirs.append(float(theirs) / clock)
    return totals


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--opponent", required=True, help="the other side's GTP command line")
    parser.add_argument("--clocks", default="10,30", help="seconds per side per game, one set of matches each (default 10,30)")
    parser.add_argument("--processes", type=int, default=4, help="matches at once (default 4)")
    parser.add_argument("--games", type=int, default=26, help="games of each match (default 26: 104 a clock)")
    parser.add_argument("--opening-moves", type=int, default=4, help="random moves opening each pair of games (default 4)")
    parser.add_argument("--seed", type=int, default=1, help="the first match's seed; the others follow")
    parser.add_argument("--out", help="a directory that keeps each match's output (and resumes a run)")
    args = parser.parse_args()
    if args.out:
        pathlib.Path(args.out).mkdir(parents=True, exist_ok=True)
    clocks = [float(c) for c in args.clocks.split(",")]
    everything = Totals()
    with concurrent.futures.ThreadPoolExecutor(args.processes) as pool:
        for clock in clocks:
            at_clock = Totals()
            seeds = [args.seed + i for i in range(args.processes)]
            for seed, run in zip(seeds, [pool.submit(one_match, args, clock, seed) for seed in seeds]):
                totals = run.result()
                print(f"clock {clock:g} s, seed {seed}: +{totals.wins} -{totals.losses} ={totals.draws}", flush=True)
                at_clock.add(totals)
            print(at_clock.line(f"at {clock:g} s a game"), flush=True)
            everything.add(at_clock)
    print(everything.line(f"flipwise against {args.opponent}"))


if __name__ == "__main__":
    main()
