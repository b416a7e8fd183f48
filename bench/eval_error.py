"""How well the player judges positions, beside another build's player.

    python bench/eval_error.py [--sets wthor20 wthor24 wthor28 rhino20 rhino24 rhino28]
        [--positions 240] [--at 28=30] [--depths 4 8] [--weights FILE] [--against DIR] [--no-speed]

Positions from games flipwise did not play, each against an exact score:
- WTHOR 2005-2009, the tournament games kept out of training (one position
  per game): at 24 empties the database's theoretical score (exact there); at
  20 and 28 empties the solver's (cached in tools/train_eval/data/bench_e20.npz
  and bench/data/wthor_e28.json);
- gtp-rhino against itself (levels 1-3, random 6-move openings): the
  positions at 20, 24 and 28 empties, solved (bench/data/rhino.json).
bench/eval_sets.py plays the games and solves the positions; this script only
reads them, except the 20-empties WTHOR set, which it solves once if missing.

For the static evaluation and searches of each depth (the player's
`play_search`, as `best_move` runs it, at a fixed depth; scores in discs):
the mean absolute error, and where every exactly best move is known, how
often the search's first move is one of them. --against DIR names a
directory holding another build's `flipwise` package (e.g. an older
release's: `pip install --no-deps --target DIR .` from its checkout), whose
player, with the weights it ships, is measured on the same positions in a
process of its own, before this build's. Then a table ready for a note, with
the machine's load.
"""

from __future__ import annotations

import argparse
import json
import multiprocessing
import os
import random
import subprocess
import sys
import time
from dataclasses import asdict, dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "train_eval"))

import numpy as np  # noqa: E402

import flipwise  # noqa: E402
from flipwise import Board, _flipwise  # noqa: E402
from flipwise.records.transcript import parse_transcript  # noqa: E402
from flipwise.weights import load_weights, shipped_weights  # noqa: E402

import train  # noqa: E402
import wthor  # noqa: E402
from eval_sets import RHINO, wthor_file  # noqa: E402

CACHE = train.DATA / "bench_e20.npz"
SETS = ("wthor20", "wthor24", "wthor28", "rhino20", "rhino24", "rhino28")


@dataclass
class Positions:
    """Positions with the side to move's discs (own, opp) and the exact score;
    `best` the mask of every exactly best move, when known."""

    name: str
    own: np.ndarray
    opp: np.ndarray
    label: np.ndarray
    best: np.ndarray | None

    def __len__(self) -> int:
        return len(self.own)

    def head(self, n: int) -> Positions:
        best = None if self.best is None else self.best[:n]
        return Positions(self.name, self.own[:n], self.opp[:n], self.label[:n], best)


def held_out_positions(n: int, empties: int, seed: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """One position per game with `empties` empty squares, from n games of the
    years kept out; own/opp of the side to move and the game's label."""
    parts = [wthor.positions_of_file(train.WTHOR_DIR / f"WTH_{y}.wtb") for y in train.HELD_OUT]
    p = wthor.concat(parts)
    at = np.flatnonzero(p.empties == empties)
    at = at[np.random.default_rng(seed).permutation(len(at))[:n]]
    return p.own[at], p.opp[at], p.label[at]


def _solve(masks: tuple[int, int]) -> tuple[int, int]:
    s = flipwise.solve(Board.from_masks(masks[0], masks[1], 1))
    best = 0
    for col, row in s.moves:
        best |= 1 << (row * 8 + col)
    return s.score, best


def solved_20(n: int, seed: int) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    if CACHE.exists():
        z = np.load(CACHE)
        # Asking for more than the games hold is asking for them all.
        if len(z["own"]) >= n or len(z["own"]) >= len(held_out_positions(n, 20, seed)[0]):
            return z["own"][:n], z["opp"][:n], z["label"][:n], z["best"][:n]
    own, opp, _ = held_out_positions(n, 20, seed)
    with multiprocessing.Pool() as pool:
        got = pool.map(_solve, list(zip(own.tolist(), opp.tolist())))
    label = np.array([g[0] for g in got], np.int8)
    best = np.array([g[1] for g in got], np.uint64)
    CACHE.parent.mkdir(exist_ok=True)
    np.savez_compressed(CACHE, own=own, opp=opp, label=label, best=best)
    return own, opp, label, best


def best_mask(moves: str) -> int:
    mask = 0
    for move in parse_transcript(moves):
        assert move is not None
        mask |= 1 << (move[1] * 8 + move[0])
    return mask


def from_solved(name: str, solved: list[dict[str, object]]) -> Positions:
    """A set from eval_sets.py's solved positions."""
    return Positions(name,
                     np.array([p["own"] for p in solved], np.uint64),
                     np.array([p["opp"] for p in solved], np.uint64),
                     np.array([p["score"] for p in solved], np.int8),
                     np.array([best_mask(str(p["best"])) for p in solved], np.uint64))  # fmt: skip


def load_set(key: str, n: int, seed: int) -> Positions:
    empties = int(key[-2:])
    if key == "wthor24":
        own, opp, label = held_out_positions(n, 24, seed)
        return Positions("WTHOR 2005-2009, 24 empties, theoretical score", own, opp, label, None)
    if key == "wthor20":
        own, opp, label, best = solved_20(n, seed)
        return Positions("WTHOR 2005-2009, 20 empties, solved", own, opp, label, best)
    if key.startswith("wthor"):
        path = wthor_file(empties)
        solved = json.loads(path.read_text())["positions"] if path.exists() else []
        return from_solved(f"WTHOR 2005-2009, {empties} empties, solved", solved).head(n)
    games = json.loads(RHINO.read_text())["games"] if RHINO.exists() else []
    solved = [g["positions"][str(empties)] for g in games if g["positions"].get(str(empties))]
    return from_solved(f"gtp-rhino games, {empties} empties, solved", solved).head(n)


def search_options(args: argparse.Namespace) -> dict[str, object]:
    """Options of the player's search beyond its depth and weights, the same
    for both builds: probcut by the lines the weights carry, unless
    --no-probcut."""
    return {"probcut": not args.no_probcut}


def search(own: int, opp: int, depth: int, weights: object, options: dict[str, object]) -> dict[str, object]:
    board = Board.from_masks(own, opp, 1)
    return dict(_flipwise.play_search(board.to_list(), 1, depth=depth, weights=weights, **options))  # type: ignore[arg-type]


@dataclass
class Result:
    """One judge on one set: the error per depth (0: static) and the
    first-move-exactly-best rate per depth (None where the best moves are
    not known)."""

    error: dict[int, float]
    best: dict[int, float | None]
    nodes_per_second: float


def measure(s: Positions, depths: list[int], judges: dict[str, object],
            options: dict[str, object]) -> dict[str, Result]:  # fmt: skip
    ol, pl, label, best = s.own.tolist(), s.opp.tolist(), s.label, s.best
    err: dict[tuple[str, int], list[float]] = {}
    hit: dict[tuple[str, int], list[bool]] = {}
    nodes: dict[str, list[float]] = {j: [0.0, 0.0] for j in judges}
    for j, w in judges.items():
        err[(j, 0)] = list(np.abs(np.array(_flipwise.play_evaluate(ol, pl, w)) - label))
    for i in range(len(ol)):
        for d in depths:
            for j, w in judges.items():  # interleaved
                r = search(ol[i], pl[i], d, w, options)
                err.setdefault((j, d), []).append(abs(float(r["score"]) - float(label[i])))  # type: ignore[arg-type]
                if best is not None:
                    col, row = r["moves"][0]  # type: ignore[index]
                    hit.setdefault((j, d), []).append(bool(int(best[i]) >> (row * 8 + col) & 1))
                nodes[j][0] += r["nodes"]  # type: ignore[operator]
                nodes[j][1] += r["seconds"]  # type: ignore[operator]
    return {j: Result({d: float(np.mean(err[(j, d)])) for d in [0, *depths]},
                      {d: float(np.mean(hit[(j, d)])) if (j, d) in hit else None for d in depths},
                      nodes[j][0] / max(nodes[j][1], 1e-9))
            for j in judges}  # fmt: skip


def against(args: argparse.Namespace) -> dict[str, dict[str, Result]]:
    """The other build's results by set, from a worker process with its
    package first on the import path."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.abspath(args.against), env.get("PYTHONPATH")]))
    command = [sys.executable, os.path.abspath(__file__), "--worker", "--sets", *args.sets,
               "--positions", str(args.positions), "--seed", str(args.seed), "--depths", *map(str, args.depths),
               *(f"--at={a}" for a in args.at), *(["--no-probcut"] if args.no_probcut else [])]  # fmt: skip
    done = subprocess.run(command, env=env, check=True, capture_output=True, text=True)
    found = json.loads(done.stdout)
    # JSON keys are strings: the depths back to numbers.
    return {key: {j: Result({int(d): e for d, e in r["error"].items()}, {int(d): b for d, b in r["best"].items()},
                            r["nodes_per_second"]) for j, r in results.items()}
            for key, results in found.items()}  # fmt: skip


def show(s: Positions, depths: list[int], results: dict[str, Result]) -> None:
    print(f"\n{s.name}: {len(s)} positions")
    print(f"{'':>10} " + " ".join(f"{j + ' d' + str(d):>12}" for d in [0, *depths] for j in results))
    print(f"{'MAE':>10} " + " ".join(f"{results[j].error[d]:>12.2f}" for d in [0, *depths] for j in results))
    if s.best is not None:
        print(f"{'best move':>10} " + " ".join(
            f"{'':>12}" if d == 0 else f"{100 * (results[j].best[d] or 0):>11.0f}%"
            for d in [0, *depths] for j in results))  # fmt: skip
    for j, r in results.items():
        print(f"  {j}: search {r.nodes_per_second / 1e6:.2f} M nodes/s")


def table(rows: list[tuple[Positions, dict[str, Result]]], depths: list[int]) -> str:
    """The results as a Markdown table, a row per set and judge."""
    head = ["positions", "n", "evaluation", "static", *(f"depth {d}" for d in depths),
            "first move exactly best (" + " / ".join(f"depth {d}" for d in depths) + ")"]  # fmt: skip
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for s, results in rows:
        for j, r in results.items():
            rate = " / ".join(f"{100 * b:.0f}%" for b in r.best.values() if b is not None) or "—"
            cells = [s.name, str(len(s)), j, *(f"{r.error[d]:.2f}" for d in [0, *depths]), rate]
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def speed(judges: dict[str, object]) -> None:
    own, opp = [], []
    for moves, _, _ in flipwise.random_games(2000, seed=7):
        board = Board()
        for move in moves[: random.Random(len(own)).randrange(len(moves))]:
            board = board.play(move) if not board.must_pass else board.pass_turn().play(move)
        own.append(board.black if board.player == 1 else board.white)
        opp.append(board.white if board.player == 1 else board.black)
    own, opp = own * 25, opp * 25
    # The call's own cost (converting the lists) with a judge of one feature.
    print(f"\nstatic evaluation, {len(own)} positions per call (best of 3, the list conversion included):")
    for _ in range(1):
        for j, w in judges.items():
            best = min(_timed(lambda: _flipwise.play_evaluate(own, opp, w)) for _ in range(3))
            print(f"  {j}: {len(own) / best / 1e6:.2f} M evaluations/s ({best / len(own) * 1e9:.0f} ns each)")


def _timed(f: object) -> float:
    start = time.perf_counter()
    f()  # type: ignore[operator]
    return time.perf_counter() - start


def load_text() -> str:
    return "load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg()) + f" on {os.cpu_count()} cores"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sets", nargs="+", choices=SETS, default=list(SETS))
    ap.add_argument("--positions", type=int, default=240, help="at most this many positions of each set")
    ap.add_argument("--at", action="append", default=[], metavar="E=N",
                    help="at most N positions at E empties (depth 8 at 28 empties is what costs), e.g. --at 28=30")
    ap.add_argument("--depths", type=int, nargs="*", default=[4, 8])
    ap.add_argument("--weights", help="a weights file to measure instead of the shipped one")
    ap.add_argument("--seed", type=int, default=2009)
    ap.add_argument("--no-speed", action="store_true", help="skip the evaluations-per-second measure")
    ap.add_argument("--no-probcut", action="store_true", help="search without probcut")
    ap.add_argument("--against", metavar="DIR", help="another build's package directory, measured beside")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    cap = {int(e): int(n) for e, n in (a.split("=") for a in args.at)}
    options = search_options(args)

    def positions(key: str) -> Positions:
        return load_set(key, min(args.positions, cap.get(int(key[-2:]), args.positions)), args.seed)

    if args.worker:
        judge = {"against": shipped_weights()}
        found = {key: {"against": asdict(measure(s, args.depths, judge, options)["against"])}
                 for key in args.sets if len(s := positions(key))}  # fmt: skip
        json.dump(found, sys.stdout)
        return
    judges: dict[str, object] = {"this": load_weights(args.weights) if args.weights else shipped_weights()}
    other = against(args) if args.against else {}
    print(f"weights: {args.weights or 'shipped'}; {load_text()}")
    if not args.no_speed:
        speed(judges)
    rows = []
    start = time.perf_counter()
    for key in args.sets:
        s = positions(key)
        if len(s) == 0:
            print(f"\n{key}: no positions yet (bench/eval_sets.py builds them)")
            continue
        results = measure(s, args.depths, judges, options) | other.get(key, {})
        show(s, args.depths, results)
        rows.append((s, results))
    print(f"\n{table(rows, args.depths)}")
    print(f"\n{time.perf_counter() - start:.0f} s; {load_text()}")


if __name__ == "__main__":
    main()
