"""What Multi-ProbCut buys the player's search, with it and without, interleaved.

    python bench/probcut.py [--positions 60] [--nodes-depths 10 12] [--error-depth 8] [--weights FILE]

Nodes: the nodes the search takes to complete each depth, from midgame
positions of the held-out tournament games (WTHOR 2005-2009, 30-40 empties).
Error: on the held-out positions bench/eval_error.py measures (24 empties
against the database's theoretical score, 20 against the solver's), the mean
absolute error of a search of the depth given, in discs, and at 20 empties
how often its first move is an exactly best one. The weights file must hold
probcut lines (tools/train_eval/probcut.py writes them).
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from flipwise import Board, _flipwise  # noqa: E402
from flipwise.weights import load_weights, shipped_weights  # noqa: E402

import eval_error  # noqa: E402


def search(own: int, opp: int, depth: int, weights: _flipwise.PatternWeights, probcut: bool) -> _flipwise.PlayReport:
    return _flipwise.play_search(Board.from_masks(own, opp, 1), 1, depth=depth, weights=weights, probcut=probcut)


def midgame(n: int, seed: int) -> list[tuple[int, int]]:
    """`n` held-out positions, a third each at 30, 35 and 40 empties."""
    out: list[tuple[int, int]] = []
    for i, empties in enumerate((30, 35, 40)):
        own, opp, _ = eval_error.held_out_positions((n + 2 - i) // 3, empties, seed)
        out += zip(own.tolist(), opp.tolist())
    return out


def nodes(weights: _flipwise.PatternWeights, positions: list[tuple[int, int]], depths: list[int]) -> None:
    n = len(positions)
    print(f"\nnodes to complete a depth, {n} positions of 30, 35 and 40 empties (WTHOR 2005-2009):")
    total = {(pc, d): 0 for pc in (False, True) for d in depths}
    seconds = {pc: 0.0 for pc in (False, True)}
    for own, opp in positions:
        for d in depths:
            for pc in (False, True):
                r = search(own, opp, d, weights, pc)
                total[(pc, d)] += int(r["nodes"])
                seconds[pc] += float(r["seconds"])
    for d in depths:
        off, on = total[(False, d)], total[(True, d)]
        print(f"  depth {d:>2}: without {off / n:>12,.0f}  with {on / n:>12,.0f}  ({on / off:.2f} of the nodes)")
    for pc in (False, True):
        print(f"  {'with' if pc else 'without'}: {seconds[pc]:.1f} s in all")


def error(name: str, own: np.ndarray, opp: np.ndarray, label: np.ndarray, best: np.ndarray | None,
          depth: int, weights: _flipwise.PatternWeights) -> None:  # fmt: skip
    err: dict[bool, list[float]] = {False: [], True: []}
    hit: dict[bool, list[bool]] = {False: [], True: []}
    count: dict[bool, int] = {False: 0, True: 0}
    for i, (o, p) in enumerate(zip(own.tolist(), opp.tolist())):
        for pc in (False, True):  # interleaved
            r = search(o, p, depth, weights, pc)
            err[pc].append(abs(float(r["score"]) - float(label[i])))
            count[pc] += int(r["nodes"])
            if best is not None:
                col, row = r["moves"][0]
                hit[pc].append(bool(int(best[i]) >> (row * 8 + col) & 1))
    print(f"\n{name}: {len(own)} positions, depth {depth}")
    for pc in (False, True):
        line = f"  {'with' if pc else 'without':>7}: MAE {np.mean(err[pc]):.2f} discs, {count[pc] / len(own):,.0f} nodes"
        if best is not None:
            line += f", first move exactly best {100 * np.mean(hit[pc]):.0f}%"
        print(line)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--positions", type=int, default=60, help="positions for the error (each of 24 and 20 empties)")
    ap.add_argument("--nodes-positions", type=int, default=12)
    ap.add_argument("--nodes-depths", type=int, nargs="*", default=[10, 12])
    ap.add_argument("--error-depth", type=int, default=8)
    ap.add_argument("--weights", help="a weights file with probcut lines (default: the shipped one)")
    ap.add_argument("--seed", type=int, default=2009)
    args = ap.parse_args()
    weights = load_weights(args.weights) if args.weights else shipped_weights()
    if not weights.probcut:
        raise SystemExit("these weights hold no probcut lines: write them with tools/train_eval/probcut.py")
    print(f"probcut pairs (depth, shallow): {weights.probcut}")
    nodes(weights, midgame(args.nodes_positions, args.seed), args.nodes_depths)
    if not args.positions:
        return
    own, opp, label = eval_error.held_out_positions(args.positions, 24, args.seed)
    error("24 empties, WTHOR 2005-2009, theoretical score", own, opp, label, None, args.error_depth, weights)
    own, opp, label, best = eval_error.solved_20(args.positions, args.seed)
    error("20 empties, WTHOR 2005-2009, solved", own, opp, label, best, args.error_depth, weights)


if __name__ == "__main__":
    main()
