"""Self-play in worker processes: a local process pool (--jobs) and a local
Dask cluster (--scheduler), both merging every game's table into the AI data."""
import re
import shutil

import pytest
from dask.distributed import LocalCluster

from aifile import parse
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

    # Each game starts from the same table wherever it runs, so the games and
    # the merged tables (merged in game order) are the same.
    assert outcomes(files["jobs", "out"]) == outcomes(files["dask", "out"])
    keys, jobs_entries, _ = parse(files["jobs"].read_bytes())
    dask_keys, dask_entries, _ = parse(files["dask"].read_bytes())
    assert (keys, jobs_entries) == (dask_keys, dask_entries)
    assert start_entries.keys() < jobs_entries.keys()
    # One process carries its table from game to game; the games' own
    # entries are all kept either way.
    _, one_entries, _ = parse(files["one"].read_bytes())
    assert len(one_entries) > len(start_entries)


@pytest.mark.parametrize("jobs", [1, 2])
def test_checkpoints_save_as_the_games_go(tmp_path, jobs):
    data = tmp_path / "ai.bin"
    proc = ok(run(tmp_path, "selfplay", *GAMES, "--jobs", jobs, "--checkpoint", 1e-6, "--data", data))
    saves = re.findall(rf"AI data saved: {re.escape(str(data))} \(([\d,]+) entries\)", proc.stderr)
    assert len(saves) == 3
    counts = [int(n.replace(",", "")) for n in saves]
    assert counts == sorted(counts) and counts[-1] == len(parse(data.read_bytes())[1])
    assert "nothing new to save" not in proc.stderr
    assert len(game_lines(proc.stdout)) == 3


def test_an_unreachable_scheduler_is_an_error(tmp_path, monkeypatch):
    monkeypatch.setenv("DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT", "1s")
    proc = run(tmp_path, "selfplay", "--games", 1, "--depth", 1, "--scheduler", "tcp://127.0.0.1:9", "--no-data")
    assert proc.returncode == 1 and "flipwise: error: cannot reach the Dask scheduler at tcp://127.0.0.1:9" in proc.stderr
