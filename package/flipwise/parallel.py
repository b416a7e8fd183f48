"""Games played in worker processes, through any ``concurrent.futures.Executor``.

The engine's table is process-wide and a search uses one core, so more cores
means more processes. Each task starts from the same starting table (the
driver's table when the run began, as AI data file bytes or a path every
worker can read), plays a group of games one after another on that table,
and sends back the games' results and the entries they stored (new ones, and
old ones they searched deeper) as an AI data file. Games that open alike go
in one group, since the later ones find the earlier one's positions in its
table (``alike_together``). The driver merges each group's entries into its
own table (the deeper search wins, see ``flipwise.merge``) in the order the
groups were given, so the outcome does not depend on which worker finished
first, and is the same as merging whole tables.

``local_workers(n)`` gives a process pool on this machine; ``dask_workers``
the workers of a Dask cluster (``pip install 'flipwise[dask]'``). Any other
executor works with ``play_games`` directly.
"""

from __future__ import annotations

import os
import sys
import tempfile
import threading
from collections.abc import Callable, Hashable, Iterator, Sequence
from concurrent.futures import Executor, Future, ProcessPoolExecutor, as_completed
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Any, TypeVar

from . import _flipwise
from .datafile import fresh_table, load

T = TypeVar("T")  # what one game is to be
R = TypeVar("R")  # what one game gave

StartTable = bytes | str
"""The starting table: AI data file bytes, or the path of a file every worker can read."""

# Tasks in one worker process share its table: one at a time (a Dask worker
# may run several threads).
_ONE_TASK_AT_A_TIME = threading.Lock()


def usable_cores() -> int:
    """The cores this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def play_one(
    play: Callable[[T], R], tasks: Sequence[T], start: StartTable, out_dir: str | None = None
) -> tuple[list[R], bytes | str]:
    """In a worker: a fresh table from `start`, the games `tasks` one after
    another on it, and what they changed in the table (as a merge sees it):
    as AI data file bytes, or as a file in `out_dir` (a folder the driver
    reads) by name."""
    with _ONE_TASK_AT_A_TIME, tempfile.TemporaryDirectory(prefix="flipwise-worker-") as scratch:
        if isinstance(start, bytes):
            path = Path(scratch) / "start.bin"
            path.write_bytes(start)
        else:
            path = Path(start)
        fresh_table()
        problem = load(path)
        if problem is not None:
            raise RuntimeError(f"the starting table did not load in a worker: {problem}")
        # Only what the games added, or searched deeper, goes back: the rest
        # the driver holds already, so a merge would not take it.
        _flipwise.mark_table()
        results = [play(task) for task in tasks]
        if out_dir is not None:
            out = tempfile.NamedTemporaryFile(dir=out_dir, prefix="games-", suffix=".bin", delete=False)
            out.close()
            _flipwise.save_changes(os.fsencode(out.name))
            return results, out.name
        out_path = Path(scratch) / "table.bin"
        _flipwise.save_changes(os.fsencode(out_path))
        return results, out_path.read_bytes()


def alike_together(keys: Sequence[Hashable], jobs: int, most: int | None = None) -> list[list[int]]:
    """Groups of task numbers for `jobs` workers: tasks with equal keys (games
    that open alike) one after another in one group, in task order. A group
    holds at most its share of the tasks (a `jobs`-th, rounded up) and at
    most `most`, and there are at least `jobs` groups where there are as many
    tasks, so that every worker has work. Largest groups first, the order in
    which they are best handed out."""
    if not keys:
        return []
    size = -(-len(keys) // jobs)
    if most is not None:
        size = min(size, most)
    alike: dict[Hashable, list[int]] = {}
    for index, key in enumerate(keys):
        alike.setdefault(key, []).append(index)
    groups = [same[i : i + size] for same in alike.values() for i in range(0, len(same), size)]
    while len(groups) < min(jobs, len(keys)):
        largest = max(groups, key=len)
        at = groups.index(largest)
        groups[at : at + 1] = [largest[: len(largest) // 2], largest[len(largest) // 2 :]]
    return sorted(groups, key=lambda group: (-len(group), group[0]))


def merge_table(table: bytes | str) -> int:
    """Merge a game's table (AI data file bytes, or a file's name, which is
    then removed) into this process's table; the entries taken."""
    if isinstance(table, str):
        try:
            return _flipwise.merge(os.fsencode(table))
        finally:
            os.unlink(table)
    with tempfile.TemporaryDirectory(prefix="flipwise-") as scratch:
        path = Path(scratch) / "table.bin"
        path.write_bytes(table)
        del table
        return _flipwise.merge(os.fsencode(path))


def play_games(
    executor: Executor,
    play: Callable[[T], R],
    tasks: Sequence[T],
    start: object,
    on_finished: Callable[[int, R], None] = lambda index, result: None,
    on_merged: Callable[[int], None] = lambda merged: None,
    shared_dir: Path | None = None,
    groups: Sequence[Sequence[int]] | None = None,
) -> list[R]:
    """Play `tasks` with `play` (a function a worker can import) on `executor`,
    each group of `groups` (lists of task numbers; by default each task on
    its own) in one worker from the table `start` (a StartTable, or what the
    executor hands its workers as one: a Dask future of the bytes), and merge
    every group's table into this process's table, in the order of `groups`.
    Workers that share a folder with this process (`shared_dir`) hand their
    tables over there rather than as bytes. `on_finished(index, result)` is
    called for each task as its group ends, in any order; `on_merged(n)` once
    the tables of the first n groups are in. The results, in task order."""
    if groups is None:
        groups = [[index] for index in range(len(tasks))]
    if sorted(i for group in groups for i in group) != list(range(len(tasks))):
        raise ValueError("groups must hold every task number once")
    out_dir = None if shared_dir is None else str(shared_dir)
    futures: dict[Future[tuple[list[R], bytes | str]], int] = {
        executor.submit(play_one, play, [tasks[i] for i in group], start, out_dir): number  # type: ignore[arg-type]
        for number, group in enumerate(groups)
    }
    results: dict[int, R] = {}
    tables: dict[int, bytes | str] = {}
    merged = 0
    try:
        for future in as_completed(futures):
            number = futures[future]
            played, tables[number] = future.result()
            for index, result in zip(groups[number], played, strict=True):
                results[index] = result
                on_finished(index, result)
            while merged in tables:
                merge_table(tables.pop(merged))
                merged += 1
                on_merged(merged)
    finally:
        for future in futures:
            future.cancel()
        for table in tables.values():
            if isinstance(table, str):
                os.unlink(table)
    return [results[i] for i in range(len(tasks))]


@dataclass
class Workers:
    executor: Executor
    ship: Callable[[Path], object]  # the starting table's file -> what tasks are given
    where: str  # for the display
    shares_files: bool  # the workers read and write this machine's files
    count: int  # how many tasks run at once


@contextmanager
def local_workers(jobs: int) -> Iterator[Workers]:
    """`jobs` worker processes on this machine; they read the starting table's file."""
    import multiprocessing

    # Forked where that is safe (Linux; this process runs no threads of its
    # own between engine calls): a worker is ready at once, without starting
    # an interpreter and importing the package. The table it inherits is
    # dropped before its first game.
    method = "fork" if sys.platform == "linux" else "spawn"
    executor = ProcessPoolExecutor(max_workers=jobs, mp_context=multiprocessing.get_context(method))
    try:
        yield Workers(executor, lambda path: str(path), f"{jobs} processes", shares_files=True, count=jobs)
    except BaseException:
        # Ctrl-C or a failed game: the games under way are not waited for.
        stop_workers(executor)
        raise
    finally:
        executor.shutdown(wait=True, cancel_futures=True)


def stop_workers(executor: ProcessPoolExecutor) -> None:
    """End the worker processes now, whatever they are doing."""
    terminate = getattr(executor, "terminate_workers", None)  # Python 3.14 on
    if terminate is not None:
        terminate()
        return
    for process in list(getattr(executor, "_processes", {}).values()):
        process.terminate()


@contextmanager
def dask_workers(address: str) -> Iterator[Workers]:
    """The workers of the Dask cluster whose scheduler is at `address`; each
    gets the starting table's bytes once, wherever it runs."""
    from dask.distributed import Client

    client: Any  # Dask's own annotations are partial
    try:
        # How long to try is Dask's own setting (distributed.comm.timeouts.connect).
        client = Client(address)  # type: ignore[no-untyped-call]
    except OSError as e:
        raise ConnectionError(f"cannot reach the Dask scheduler at {address}: {e}") from None
    with client:
        executor: Executor = client.get_executor()
        count = len(client.scheduler_info().get("workers", {}))

        def ship(path: Path) -> object:
            return client.scatter(path.read_bytes(), broadcast=True)

        try:
            where = f"the Dask cluster at {address} ({count} workers)"
            yield Workers(executor, ship, where, shares_files=False, count=max(count, 1))
        finally:
            executor.shutdown(wait=False)
