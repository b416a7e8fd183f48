"""How well the player judges positions, its old evaluation beside its new one.

    python bench/eval_error.py [--positions 240] [--depths 1 4 8] [--weights FILE]

On positions of tournament games kept out of training (WTHOR 2005-2009, one
position per game): at 24 empties against the database's theoretical score
(exact there), at 20 empties against the solver's. For the static
evaluation (depth 0) and searches of each depth: the mean absolute error in
discs, and at 20 empties how often the search's first move is an exactly best
one. Then speed: evaluations per second and the search's nodes per second.
Old and new run interleaved on the same positions. The solved 20-empties
labels are kept in tools/train_eval/data/bench_e20.npz for the next run.
"""

from __future__ import annotations

import argparse
import multiprocessing
import random
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "train_eval"))

import numpy as np  # noqa: E402

import flipwise  # noqa: E402
from flipwise import Board, _flipwise  # noqa: E402
from flipwise.weights import load_weights, shipped_weights  # noqa: E402

import train  # noqa: E402
import wthor  # noqa: E402

CACHE = train.DATA / "bench_e20.npz"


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
        if len(z["own"]) >= n:
            return z["own"][:n], z["opp"][:n], z["label"][:n], z["best"][:n]
    own, opp, _ = held_out_positions(n, 20, seed)
    with multiprocessing.Pool() as pool:
        got = pool.map(_solve, list(zip(own.tolist(), opp.tolist())))
    label = np.array([g[0] for g in got], np.int8)
    best = np.array([g[1] for g in got], np.uint64)
    CACHE.parent.mkdir(exist_ok=True)
    np.savez_compressed(CACHE, own=own, opp=opp, label=label, best=best)
    return own, opp, label, best


def search(own: int, opp: int, depth: int, weights: object) -> dict[str, object]:
    board = Board.from_masks(own, opp, 1)
    return dict(_flipwise.play_search(board.to_list(), 1, depth=depth, weights=weights))


def measure(name: str, own: np.ndarray, opp: np.ndarray, label: np.ndarray, best: np.ndarray | None,
            depths: list[int], judges: dict[str, object]) -> None:  # fmt: skip
    print(f"\n{name}: {len(own)} positions")
    print(f"{'':>10} " + " ".join(f"{j + ' d' + str(d):>12}" for d in [0, *depths] for j in judges))
    ol, pl = own.tolist(), opp.tolist()
    err: dict[tuple[str, int], list[float]] = {}
    hit: dict[tuple[str, int], list[bool]] = {}
    nodes: dict[str, list[float]] = {j: [0.0, 0.0] for j in judges}
    for j, w in judges.items():
        err[(j, 0)] = list(np.abs(np.array(_flipwise.play_evaluate(ol, pl, w)) - label))
    for i in range(len(ol)):
        for d in depths:
            for j, w in judges.items():  # interleaved
                r = search(ol[i], pl[i], d, w)
                err.setdefault((j, d), []).append(abs(float(r["score"]) - float(label[i])))  # type: ignore[arg-type]
                if best is not None:
                    col, row = r["moves"][0]  # type: ignore[index]
                    hit.setdefault((j, d), []).append(bool(int(best[i]) >> (row * 8 + col) & 1))
                nodes[j][0] += r["nodes"]  # type: ignore[operator]
                nodes[j][1] += r["seconds"]  # type: ignore[operator]
    print(f"{'MAE':>10} " + " ".join(f"{np.mean(err[(j, d)]):>12.2f}" for d in [0, *depths] for j in judges))
    if best is not None:
        print(f"{'best move':>10} " + " ".join(
            f"{'':>12}" if d == 0 else f"{100 * np.mean(hit[(j, d)]):>11.0f}%" for d in [0, *depths] for j in judges))  # fmt: skip
    for j in judges:
        print(f"  {j}: search {nodes[j][0] / max(nodes[j][1], 1e-9) / 1e6:.2f} M nodes/s")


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


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--positions", type=int, default=240)
    ap.add_argument("--depths", type=int, nargs="*", default=[4, 8])
    ap.add_argument("--weights", help="a weights file to measure instead of the shipped one")
    ap.add_argument("--seed", type=int, default=2009)
    args = ap.parse_args()
    judges = {"old": _flipwise.PlayWeights.fitted(),
              "new": load_weights(args.weights) if args.weights else shipped_weights()}  # fmt: skip
    speed(judges)
    own, opp, label = held_out_positions(args.positions, 24, args.seed)
    measure("24 empties, WTHOR 2005-2009, theoretical score", own, opp, label, None, args.depths, judges)
    own, opp, label, best = solved_20(args.positions, args.seed)
    measure("20 empties, WTHOR 2005-2009, solved", own, opp, label, best, args.depths, judges)


if __name__ == "__main__":
    main()
