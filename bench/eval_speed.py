#!/usr/bin/env python3
"""The player's evaluation speed: static evaluations per second and the
player's search nodes per second.

    python bench/eval_speed.py                      # this build
    python bench/eval_speed.py --against DIR        # beside another build (an older release's)
    python bench/eval_speed.py --quick              # a small workload
    python bench/eval_speed.py --weights A.bin B.bin   # weights files beside the shipped ones

--against DIR names a directory holding another build's `flipwise` package
(e.g. `pip install --no-deps --target DIR .` from another checkout): the
rounds of both run interleaved, each in its own process, and the best of
each is kept, since the machine is shared.

Static: play_evaluate over positions of random games at every stage (the
time includes reading the masks from Python lists), each once ("cold": the
weights mostly out of the cache, as a table read per placement across all
stages is) and a hundred of them over and over ("warm"). Search: play_search to a
fixed depth on bench/nodes.py's positions, node counts beside the time (the
same counts in both builds say the search visited the same tree).
"""
from __future__ import annotations

import argparse
import json
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

WORKLOADS = {
    "full": {"evaluations": 20000, "depth": 8, "positions": [(8, 1), (20, 2), (32, 3), (36, 5), (44, 4)]},
    "quick": {"evaluations": 4000, "depth": 6, "positions": [(20, 2), (32, 3)]},
}


def masks(n, seed):
    """(own, opp) lists of positions from random games, every stage alike."""
    import flipwise
    from flipwise import Board

    rng = random.Random(seed)
    own, opp = [], []
    for moves, _, _ in flipwise.random_games(n, seed=seed):
        board = Board()
        for move in moves[: rng.randrange(len(moves))]:
            board = board.play(move) if not board.must_pass else board.pass_turn().play(move)
        mover, other = (board.black, board.white) if board.player == 1 else (board.white, board.black)
        own.append(mover)
        opp.append(other)
    return own, opp


def measure(workload, files=()):
    """One round: {measure: (count, seconds)}, for the shipped weights and
    each of `files` (named by their file names)."""
    from flipwise import Board, _flipwise
    from flipwise.weights import load_weights, shipped_weights

    from nodes import position

    chosen = {"pattern": shipped_weights()} | {os.path.basename(f): load_weights(f) for f in files}
    own, opp = masks(workload["evaluations"], seed=3)
    # The same few positions over and over: the cost of an evaluation whose
    # weights are in the cache, as a search's neighbouring positions mostly are.
    warm_own, warm_opp = own[:100] * (len(own) // 100), opp[:100] * (len(own) // 100)
    out = {}
    for name, weights in chosen.items():
        for kind, (o, p) in {"cold": (own, opp), "warm": (warm_own, warm_opp)}.items():
            _flipwise.play_evaluate(o[:100], p[:100], weights)
            started = time.perf_counter()
            _flipwise.play_evaluate(o, p, weights)
            out["%s static %s" % (name, kind)] = (len(o), time.perf_counter() - started)
    boards = [position(discs, seed) for discs, seed in workload["positions"]]
    for name, weights in chosen.items():
        nodes, seconds = 0, 0.0
        for board in boards:
            started = time.perf_counter()
            found = _flipwise.play_search(board.to_list(), board.player, depth=workload["depth"], weights=weights)
            seconds += time.perf_counter() - started
            nodes += found["nodes"]
        out[name + " search"] = (nodes, seconds)
    return out


def run_round(path, quick, files=()):
    """One round in its own process, with `path` (None: this environment's
    package) first on the import path."""
    env = dict(os.environ)
    if path:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [path, env.get("PYTHONPATH")]))
    args = [sys.executable, os.path.abspath(__file__), "--worker"] + (["--quick"] if quick else [])
    args += ["--weights", *files] if files else []
    done = subprocess.run(args, env=env, check=True, capture_output=True, text=True, cwd=HERE)
    return json.loads(done.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--against", metavar="DIR", help="another build's package directory, measured beside")
    ap.add_argument("--quick", action="store_true", help="a small workload")
    ap.add_argument("--rounds", type=int, default=5, help="rounds of each build (best kept)")
    ap.add_argument("--weights", nargs="+", default=[], metavar="FILE",
                    help="weights files measured beside the shipped ones, in the same rounds")
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    workload = WORKLOADS["quick" if args.quick else "full"]
    if args.worker:
        json.dump(measure(workload, args.weights), sys.stdout)
        return
    builds = {"this": None} | ({"against": os.path.abspath(args.against)} if args.against else {})
    best: dict[str, dict[str, tuple[int, float]]] = {b: {} for b in builds}
    for _ in range(args.rounds):
        for build, path in builds.items():
            files = [os.path.abspath(f) for f in args.weights] if path is None else []
            for name, (n, seconds) in run_round(path, args.quick, files).items():
                if name not in best[build] or seconds < best[build][name][1]:
                    best[build][name] = (n, seconds)
    print("%-8s %-20s %12s %10s %14s" % ("build", "measure", "count", "seconds", "per second"))
    for build, results in best.items():
        for name, (n, seconds) in results.items():
            unit = "nodes" if name.endswith("search") else "evaluations"
            print("%-8s %-20s %12d %10.4f %14.0f  %s (%.0f ns each)"
                  % (build, name, n, seconds, n / seconds, unit, 1e9 * seconds / n))  # fmt: skip
    with open("/proc/loadavg") as f:
        print("load average: %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
