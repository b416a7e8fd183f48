"""Self-play in worker processes: a local process pool (--jobs) and a local
Dask cluster (--scheduler), both merging every game's table into the AI data."""
import math
import re
import shutil

import pytest
from dask.distributed import LocalCluster

import flipwise
from aifile import parse
from boards import start_board
from flipwise import _flipwise, parallel
from test_cli import ok, run

GAMES = ["--games", 3, "--depth", 2, "--seed", 11]


def game_lines(out):
    return sorted(line for line in out.splitlines() if re.match(r"game \d/3: ", line))


def outcomes(out):
    """Each game's result, without its time."""
    return [line.rsplit(", ", 1)[0] for line in game_lines(out)]


@pytest.fixture(scope="module")
def cluster():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as c:
        yield c


@pytest.fixture
def start_file(tmp_path):
    """An AI data file with entries, that each worker starts from."""
    path = tmp_path / "start.bin"
    ok(run(tmp_path, "best", "start", "--depth", 5, "--data", path))
    return path


def test_jobs_and_a_dask_cluster_play_the_same_games_and_keep_every_table(tmp_path, cluster, start_file):
    _, start_entries, _ = parse(start_file.read_bytes())
    files = {}
    for name, where in [("one", ["--jobs", 1]), ("jobs", ["--jobs", 2]), ("dask", ["--scheduler", cluster.scheduler_address])]:
        files[name] = tmp_path / f"{name}.bin"
        shutil.copy(start_file, files[name])
        proc = ok(run(tmp_path, "selfplay", *GAMES, *where, "--data", files[name]))
        files[name, "out"] = proc.stdout
    assert "Games run on 2 processes." in files["jobs", "out"]
    assert "Games run on the Dask cluster at tcp://" in files["dask", "out"] and "(2 workers)" in files["dask", "out"]

    # Each group of games starts from the same table wherever it runs, so the
    # games and the merged tables (merged in group order) are the same.
    assert outcomes(files["jobs", "out"]) == outcomes(files["dask", "out"])
    keys, jobs_entries, _ = parse(files["jobs"].read_bytes())
    dask_keys, dask_entries, _ = parse(files["dask"].read_bytes())
    assert (keys, jobs_entries) == (dask_keys, dask_entries)
    assert start_entries.keys() < jobs_entries.keys()
    # One process carries its table from game to game; the games' own
    # entries are all kept either way.
    _, one_entries, _ = parse(files["one"].read_bytes())
    assert len(one_entries) > len(start_entries)


# Games 1 and 3 open alike: with two workers, one worker plays both, one
# after the other, so two tables are merged, each followed by a checkpoint.
@pytest.mark.parametrize("jobs, saves", [(1, 3), (2, 2)])
def test_checkpoints_save_as_the_games_go(tmp_path, jobs, saves):
    data = tmp_path / "ai.bin"
    proc = ok(run(tmp_path, "selfplay", *GAMES, "--jobs", jobs, "--checkpoint", 1e-6, "--data", data))
    saved = re.findall(rf"AI data saved: {re.escape(str(data))} \(([\d,]+) entries\)", proc.stderr)
    assert len(saved) == saves
    counts = [int(n.replace(",", "")) for n in saved]
    assert counts == sorted(counts) and counts[-1] == len(parse(data.read_bytes())[1])
    assert "nothing new to save" not in proc.stderr
    assert len(game_lines(proc.stdout)) == 3


def test_an_unreachable_scheduler_is_an_error(tmp_path, monkeypatch):
    monkeypatch.setenv("DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT", "1s")
    proc = run(tmp_path, "selfplay", "--games", 1, "--depth", 1, "--scheduler", "tcp://127.0.0.1:9", "--no-data")
    assert proc.returncode == 1 and "flipwise: error: cannot reach the Dask scheduler at tcp://127.0.0.1:9" in proc.stderr


@pytest.mark.parametrize(
    "keys, jobs, most, groups",
    [
        ("abcd", 2, None, [[0], [1], [2], [3]]),
        # alike together, in task order; the largest group first
        ("abacbdaa", 2, None, [[0, 2, 6, 7], [1, 4], [3], [5]]),
        # no group holds more than its share: everything alike still splits
        ("aaaaaaaa", 2, None, [[0, 1, 2, 3], [4, 5, 6, 7]]),
        ("aaaaa", 4, None, [[2, 3], [0], [1], [4]]),
        ("aaa", 4, None, [[0], [1], [2]]),
        # nor more than `most`
        ("aaaaaaaab", 1, None, [[0, 1, 2, 3, 4, 5, 6, 7], [8]]),
        ("aaaaaaaab", 1, 3, [[0, 1, 2], [3, 4, 5], [6, 7], [8]]),
        ("", 2, None, []),
    ],
)
def test_games_that_open_alike_are_grouped_for_the_workers(keys, jobs, most, groups):
    assert parallel.alike_together(list(keys), jobs, most) == groups


def size_then_search(depth):
    """A task: the table's size as the task starts, and after a search that fills it."""
    before = _flipwise.table_size()
    flipwise.minimax_moves(start_board(), 1, depth, -math.inf, math.inf)
    return before, _flipwise.table_size()


def test_a_group_plays_on_one_table_and_every_group_starts_from_the_start(tmp_path):
    flipwise.minimax_moves(start_board(), 1, 2, -math.inf, math.inf)
    start_size = _flipwise.table_size()
    start = tmp_path / "start.bin"
    flipwise.save(str(start), durable=False)
    depths = [3, 3, 5, 4]
    with parallel.local_workers(2) as workers:
        sizes = parallel.play_games(workers.executor, size_then_search, depths, workers.ship(start),
                                    shared_dir=tmp_path, groups=[[0, 2], [1, 3]])  # fmt: skip
    # Task 2 follows task 0 on its table; task 1 starts afresh, though the
    # same worker may have played task 0.
    assert sizes[0][0] == sizes[1][0] == start_size
    assert sizes[2][0] == sizes[0][1] > start_size and sizes[3][0] == sizes[1][1]
    # Both groups' tables are merged into this process's, and the files are gone.
    assert _flipwise.table_size() >= max(sizes[2][1], sizes[3][1]) > start_size
    assert list(tmp_path.glob("games-*")) == []
    with pytest.raises(ValueError, match="every task number once"):
        parallel.play_games(workers.executor, size_then_search, depths, start, groups=[[0, 1], [1, 2, 3]])
