"""Self-play wall time in one process, in worker processes (--jobs) and,
with --dask, on a local Dask cluster (--scheduler): the same games from a
fresh AI data file each run, runs taken in turns so that the machine's load
falls on all alike.

    python bench/selfplay_jobs.py                 # 8 games at depth 8, --jobs 1 and 2
    python bench/selfplay_jobs.py --dask --runs 5
"""

from __future__ import annotations

import argparse
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def cpu_of_children() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def selfplay(games: int, depth: int, seed: int, where: list[str]) -> tuple[float, float]:
    """Wall time and the processor time of every process of the run (worker
    processes included; a Dask cluster's own workers not)."""
    with tempfile.TemporaryDirectory(prefix="flipwise-bench-") as scratch:
        data = Path(scratch) / "ai.bin"
        command = [sys.executable, "-m", "flipwise", "selfplay", "--games", str(games), "--depth", str(depth),
                   "--seed", str(seed), "--data", str(data), *where]  # fmt: skip
        start, cpu = time.perf_counter(), cpu_of_children()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start, cpu_of_children() - cpu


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
    cpu: dict[str, list[float]] = {name: [] for name in forms}
    try:
        for run in range(args.runs):
            for name, where in forms.items():
                wall, used = selfplay(args.games, args.depth, args.seed + run, where)
                times[name].append(wall)
                cpu[name].append(used)
    finally:
        if cluster is not None:
            cluster.close()

    print(f"{args.games} games at depth {args.depth}, medians of {args.runs} runs from a fresh AI data file")
    print("(processor time: all the run's processes, a Dask cluster's workers not counted):")
    base = statistics.median(next(iter(times.values())))
    for name, seconds in times.items():
        median = statistics.median(seconds)
        runs = ", ".join(f"{s:.2f}" for s in seconds)
        print(f"  {name:<28} wall {median:6.2f} s ({median / base:4.0%})  processor {statistics.median(cpu[name]):6.2f} s"
              f"  (wall of each run: {runs})")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
