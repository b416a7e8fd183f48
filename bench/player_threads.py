#!/usr/bin/env python3
"""The player's midgame search on one thread and on several: the time to a
fixed depth on positions of the held-out tournament games, the thread counts
interleaved (which goes first alternates), so that a busy machine slows them
alike.

    taskset -c 2,3 python bench/player_threads.py [--depth 12] [--threads 1 2]
        [--empties 20 25 30 35 40 45 50] [--positions 4] [--no-probcut]

Pin it to as many free cores as the most threads (taskset): more threads
than cores only measures the scheduler. For each empties and in all: the
time with each thread count, the speedup over the first (total time over
total time, and the geometric mean of the positions' ratios) and the nodes
per thread count over the first's, and the cores the search had (its
processor time over its wall time: on a busy machine the scheduler may give
a process's threads together no more than one thread alone). Without probcut the scores must agree
(a search at a depth does not depend on the threads); the script says so
when they do not. Needs the WTHOR files (../shared/wthor).
"""

from __future__ import annotations

import argparse
import math
import resource
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from flipwise import Board, _flipwise  # noqa: E402
from flipwise.weights import shipped_weights  # noqa: E402

import eval_error  # noqa: E402


def cpu_seconds() -> float:
    used = resource.getrusage(resource.RUSAGE_SELF)
    return used.ru_utime + used.ru_stime


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--depth", type=int, default=12)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--empties", type=int, nargs="+", default=[20, 25, 30, 35, 40, 45, 50])
    parser.add_argument("--positions", type=int, default=4, help="positions per empties")
    parser.add_argument("--no-probcut", dest="probcut", action="store_false")
    parser.add_argument("--seed", type=int, default=49)
    args = parser.parse_args()
    weights = shipped_weights()
    counts = args.threads
    print(f"depth {args.depth}, probcut {'on' if args.probcut else 'off'}, threads {counts}")
    header = "".join(f"{f'{t} thr s':>10}" for t in counts)
    print(f"{'empties':>7} {header}" + "".join(f"{f'x{t}':>8}{f'geo{t}':>8}{f'nodes{t}':>9}" for t in counts[1:])
          + "".join(f"{f'cores{t}':>8}" for t in counts))  # fmt: skip
    total = {t: 0.0 for t in counts}
    nodes = {t: 0 for t in counts}
    logs: dict[int, list[float]] = {t: [] for t in counts}
    total_cpu = {t: 0.0 for t in counts}
    disagree = 0
    for empties in args.empties:
        own, opp, _ = eval_error.held_out_positions(args.positions, empties, args.seed + empties)
        took = {t: 0.0 for t in counts}
        spent = {t: 0 for t in counts}
        cpu = {t: 0.0 for t in counts}
        ratios: dict[int, list[float]] = {t: [] for t in counts}
        for i, (o, p) in enumerate(zip(own.tolist(), opp.tolist())):
            board = Board.from_masks(o, p, 1)
            if board.must_pass:
                board = board.pass_turn()
            order = counts if i % 2 == 0 else counts[::-1]
            seconds, scores = {}, {}
            for t in order:
                before = cpu_seconds()
                started = time.perf_counter()
                found = _flipwise.play_search(board, board.player, depth=args.depth, weights=weights,
                                              probcut=args.probcut, threads=t)  # fmt: skip
                seconds[t] = time.perf_counter() - started
                cpu[t] += cpu_seconds() - before
                scores[t] = found["score"]
                spent[t] += found["nodes"]
            disagree += not args.probcut and len(set(scores.values())) > 1
            for t in counts:
                took[t] += seconds[t]
                ratios[t].append(math.log(seconds[counts[0]] / seconds[t]))
        row = "".join(f"{took[t]:10.2f}" for t in counts)
        for t in counts[1:]:
            geo = math.exp(sum(ratios[t]) / len(ratios[t]))
            row += f"{took[counts[0]] / took[t]:8.2f}{geo:8.2f}{spent[t] / spent[counts[0]]:9.2f}"
        row += "".join(f"{cpu[t] / took[t]:8.2f}" for t in counts)
        print(f"{empties:>7} {row}", flush=True)
        for t in counts:
            total[t] += took[t]
            nodes[t] += spent[t]
            total_cpu[t] += cpu[t]
            logs[t] += ratios[t]
    row = "".join(f"{total[t]:10.2f}" for t in counts)
    for t in counts[1:]:
        row += f"{total[counts[0]] / total[t]:8.2f}{math.exp(sum(logs[t]) / len(logs[t])):8.2f}{nodes[t] / nodes[counts[0]]:9.2f}"
    row += "".join(f"{total_cpu[t] / total[t]:8.2f}" for t in counts)
    print(f"{'all':>7} {row}")
    if disagree:
        print(f"{disagree} positions scored differently by the thread counts", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
