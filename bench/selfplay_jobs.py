"""Self-play wall time in one process, in worker processes (--jobs) and,
with --dask, on a local Dask cluster (--scheduler): the same games from a
fresh AI data file each run, runs taken in turns so that the machine's load
falls on all alike.

    python bench/selfplay_jobs.py                 # 8 games at depth 8, --jobs 1 and 2
    python bench/selfplay_jobs.py --dask --runs 5
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def selfplay(games: int, depth: int, seed: int, where: list[str]) -> float:
    with tempfile.TemporaryDirectory(prefix="flipwise-bench-") as scratch:
        data = Path(scratch) / "ai.bin"
        command = [sys.executable, "-m", "flipwise", "selfplay", "--games", str(games), "--depth", str(depth),
                   "--seed", str(seed), "--data", str(data), *where]  # fmt: skip
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--games", type=int, default=8)
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--runs", type=int, default=3, help="runs of each form (default 3)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--dask", action="store_true", help="also on a local Dask cluster of --jobs workers")
    args = parser.parse_args()

    forms = {"one process (--jobs 1)": ["--jobs", "1"], f"--jobs {args.jobs}": ["--jobs", str(args.jobs)]}
    cluster = None
    if args.dask:
        from dask.distributed import LocalCluster

        cluster = LocalCluster(n_workers=args.jobs, threads_per_worker=1, processes=True, dashboard_address=None)
        forms[f"Dask, {args.jobs} local workers"] = ["--scheduler", cluster.scheduler_address]
    times: dict[str, list[float]] = {name: [] for name in forms}
    try:
        for run in range(args.runs):
            for name, where in forms.items():
                times[name].append(selfplay(args.games, args.depth, args.seed + run, where))
    finally:
        if cluster is not None:
            cluster.close()

    print(f"{args.games} games at depth {args.depth}, median of {args.runs} runs (wall time, fresh AI data file):")
    base = statistics.median(next(iter(times.values())))
    for name, seconds in times.items():
        median = statistics.median(seconds)
        runs = ", ".join(f"{s:.2f}" for s in seconds)
        print(f"  {name:<28} {median:7.2f} s  ({median / base:.0%} of one process; runs: {runs})")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
