"""One AI data file used by several processes at once, and the data merge and
prune commands, each run as a user runs them: in subprocesses."""
import io
import os
import random
import subprocess
import sys
import time

import pytest

import flipwise
from aifile import HEADER, file_bytes, parse, record
from flipwise import Board
from flipwise.cli import data_session
from flipwise.datafile import SharedDataFile, lock_path, locked
from test_cli import ok, run

DEPTH = 9


def positions_apart(count, plies, first=8):
    """Positions whose searches to DEPTH share no node: a node's disc count is
    its position's plus the plies to it, and these positions lie further apart."""
    rng, board, found = random.Random(5), Board(), []
    while len(found) < count:
        discs = board.count(1) + board.count(2)
        if discs >= (found[-1][1] + plies if found else first):
            found.append((board, discs))
        board = board.pass_turn() if board.must_pass else board.play(rng.choice(board.legal_moves()))
    return [b for b, _ in found]


def best_args(board, data):
    side = "white" if board.player == 2 else "black"
    return ["best", board.to_text(), "--side", side, "--depth", DEPTH, "--data", data]


def start(tmp_path, *args):
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home"))
    return subprocess.Popen(
        [sys.executable, "-m", "flipwise", *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True, env=env,
    )  # fmt: skip


@pytest.mark.parametrize("processes", [2, 4])
def test_processes_started_together_on_a_missing_file_lose_nothing(tmp_path, processes):
    shared = tmp_path / "shared.bin"
    boards = positions_apart(processes, DEPTH + 2)
    # The lock held a moment, as a saving process holds it, so that all start
    # together: they open the file one after another, then search at once.
    with locked(shared):
        running = [start(tmp_path, *best_args(b, shared)) for b in boards]
        time.sleep(1)
    errors = [p.communicate(timeout=300)[1] for p in running]
    assert all(p.returncode == 0 for p in running), errors
    # One process made the file; the others took its keys before searching,
    # and merged what the others had saved before saving.
    assert sum(f"AI data: {shared} (new file)" in e for e in errors) == 1
    assert any("merged from other runs' saves" in e for e in errors)
    keys, final, _ = parse(shared.read_bytes())

    # What each process's run alone saves, from the same keys and an empty table.
    union = {}
    for i, board in enumerate(boards):
        alone = tmp_path / f"alone-{i}.bin"
        alone.write_bytes(file_bytes(keys, []))
        ok(run(tmp_path, *best_args(board, alone)))
        _, entries, _ = parse(alone.read_bytes())
        assert entries and all(final.get(k) == e for k, e in entries.items())
        union.update(entries)
    assert final == union


def test_a_save_merges_what_another_process_saved_meanwhile(tmp_path):
    shared = tmp_path / "shared.bin"
    first, second = positions_apart(2, DEPTH + 2)
    ok(run(tmp_path, *best_args(first, shared)))
    mine = SharedDataFile(shared)
    assert not mine.open().created
    flipwise.minimax_moves(second.to_list(), second.player, DEPTH, float("-inf"), float("inf"))
    # Another process adds its search and saves while this one holds its table.
    ok(run(tmp_path, *best_args(second.play(second.legal_moves()[0]), shared)))
    _, theirs, _ = parse(shared.read_bytes())
    saved = mine.save()
    assert saved.written == shared and saved.merged > 0 and not saved.diverted
    _, final, _ = parse(shared.read_bytes())
    assert theirs.keys() <= final.keys() and len(final) == flipwise.table_size()
    assert lock_path(shared).exists()


def test_a_file_replaced_with_other_keys_is_left_alone(tmp_path):
    shared = tmp_path / "shared.bin"
    mine = SharedDataFile(shared)
    assert mine.open().created
    board = Board()
    flipwise.minimax_moves(board.to_list(), board.player, 4, float("-inf"), float("inf"))
    foreign = file_bytes(list(range(130)), [record(5, depth=3)])
    shared.write_bytes(foreign)  # by a program that does not take the lock
    saved = mine.save()
    assert saved.diverted and saved.written == tmp_path / f"shared.bin.{os.getpid()}.unmerged"
    assert shared.read_bytes() == foreign
    assert len(parse(saved.written.read_bytes())[1]) == flipwise.table_size()


def test_a_damaged_file_found_at_saving_is_kept_aside(tmp_path):
    shared = tmp_path / "shared.bin"
    mine = SharedDataFile(shared)
    mine.open()
    shared.write_bytes(b"FLIPW\0 cut short")
    saved = mine.save()
    assert saved.refused_kept == tmp_path / "shared.bin.refused"
    assert saved.refused_kept.read_bytes() == b"FLIPW\0 cut short"
    assert parse(shared.read_bytes())[1] == {}


def test_best_saves_only_when_the_search_added_entries(tmp_path):
    data = tmp_path / "ai.bin"
    ok(run(tmp_path, "best", "start", "--depth", 4, "--data", data))
    before = data.stat()
    again = ok(run(tmp_path, "best", "start", "--depth", 4, "--data", data))
    assert f"AI data: nothing new to save; {data} left as it was" in again.stderr
    after = data.stat()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    deeper = ok(run(tmp_path, "best", "start", "--depth", 5, "--data", data))
    assert f"AI data saved: {data}" in deeper.stderr


def test_max_size_keeps_the_file_within_it(tmp_path):
    data = tmp_path / "ai.bin"
    ok(run(tmp_path, "best", "start", "--depth", 6, "--data", data))
    full = data.stat().st_size
    proc = ok(run(tmp_path, "best", "start", "--depth", 7, "--data", data, "--max-size", full // 2))
    assert "from shallow searches dropped to fit --max-size" in proc.stderr
    assert data.stat().st_size <= full // 2
    _, entries, _ = parse(data.read_bytes())
    assert max(e[2] for e in entries.values()) == 7


def test_the_file_stays_within_a_default_limit_set_by_option_or_variable(tmp_path, monkeypatch):
    data = tmp_path / "ai.bin"
    monkeypatch.delenv("FLIPWISE_MAX_DATA_SIZE", raising=False)
    first = ok(run(tmp_path, "best", "start", "--depth", 6, "--data", data))
    # Where the new file is and how big it may grow, said when it is made.
    assert f"AI data: {data} (new file); it grows as searches add to it, kept within 1.0 GB " in first.stderr
    assert "(--max-size or $FLIPWISE_MAX_DATA_SIZE to change)" in first.stderr
    assert "kept within 1.0 GB" in first.stderr.split("AI data saved: ")[1]
    assert "size limit: 1.0 GB (" in ok(run(tmp_path, "data", "--data", data)).stdout
    full = data.stat().st_size

    monkeypatch.setenv("FLIPWISE_MAX_DATA_SIZE", str(full // 2))
    assert f"size limit: {full // 2 / 1000:.1f} kB (" in ok(run(tmp_path, "data", "--data", data)).stdout
    pruned = ok(run(tmp_path, "best", "start", "--depth", 7, "--data", data))
    assert "from shallow searches dropped to fit --max-size" in pruned.stderr
    assert data.stat().st_size <= full // 2
    _, entries, _ = parse(data.read_bytes())
    assert max(e[2] for e in entries.values()) == 7

    # The option wins over the variable; 'none' lifts the limit.
    deeper = ok(run(tmp_path, "best", "start", "--depth", 8, "--data", data, "--max-size", "none"))
    assert "no size limit" in deeper.stderr and "dropped" not in deeper.stderr
    assert data.stat().st_size > full // 2


@pytest.mark.parametrize("value", ["lots", "1k", "-5M"])
def test_a_bad_size_limit_variable_is_an_error_that_names_it(tmp_path, monkeypatch, value):
    monkeypatch.setenv("FLIPWISE_MAX_DATA_SIZE", value)
    proc = run(tmp_path, "best", "start", "--depth", 2, "--data", tmp_path / "ai.bin")
    assert proc.returncode == 1 and "flipwise: error: FLIPWISE_MAX_DATA_SIZE: " in proc.stderr
    assert proc.stderr.count("\n") == 1 and not (tmp_path / "ai.bin").exists()


def levels_file(path, keys=tuple(range(1, 131))):
    """Entries at depths 1 to 6, four of each."""
    path.write_bytes(file_bytes(list(keys), [record(100 * d + i, float(d), b"E", d) for d in range(1, 7) for i in range(4)]))
    return path


def test_data_merge_writes_the_merge_of_its_files(tmp_path):
    keys = list(range(1, 131))
    a = tmp_path / "a.bin"
    a.write_bytes(file_bytes(keys, [record(1, 1.0, b"E", 5), record(2, 2.0, b"E", 2)]))
    b = tmp_path / "b.bin"
    b.write_bytes(file_bytes(keys, [record(1, 9.0, b"L", 5), record(2, 9.0, b"U", 3), record(3, 3.0, b"E", 1)]))
    out = tmp_path / "out.bin"
    proc = ok(run(tmp_path, "data", "merge", out, a, b))
    assert f"{a}: 2 entries taken\n{b}: 2 entries taken\n{out}: 3 entries, " in proc.stdout
    got_keys, entries, _ = parse(out.read_bytes())
    assert got_keys == keys
    assert {k: (e[1], e[2]) for k, e in entries.items()} == {1: (b"E", 5), 2: (b"U", 3), 3: (b"E", 1)}


@pytest.mark.parametrize(
    "second, message",
    [
        (file_bytes(list(range(2, 132)), [record(1)]), "Zobrist keys differ from the table's"),
        (file_bytes(list(range(1, 131)), [record(1)])[:-1], "cut short at record 0"),
    ],
    ids=["other keys", "damaged"],
)
def test_data_merge_refuses_and_writes_nothing(tmp_path, second, message):
    a = levels_file(tmp_path / "a.bin")
    (tmp_path / "b.bin").write_bytes(second)
    out = tmp_path / "out.bin"
    out.write_bytes(b"old")
    proc = run(tmp_path, "data", "merge", out, a, tmp_path / "b.bin")
    assert proc.returncode == 1 and "flipwise: error: nothing written: " in proc.stderr and message in proc.stderr
    assert out.read_bytes() == b"old"


@pytest.mark.parametrize(
    "limit, depths",
    [
        (["--min-depth", "4"], [4, 5, 6]),
        (["--max-size", str(HEADER + 3 * 4 * 25)], [4, 5, 6]),
        (["--max-size", str(HEADER + 3 * 4 * 25 - 1)], [5, 6]),
        (["--max-size", "1.1k"], []),
        (["--max-size", "1MiB"], [1, 2, 3, 4, 5, 6]),
    ],
)
def test_data_prune_keeps_the_deepest_entries(tmp_path, limit, depths):
    path = levels_file(tmp_path / "ai.bin")
    ok(run(tmp_path, "data", "prune", path, *limit))
    _, entries, _ = parse(path.read_bytes())
    assert sorted({e[2] for e in entries.values()}) == depths
    assert len(entries) == 4 * len(depths)


@pytest.mark.parametrize(
    "args, message",
    [
        (["data", "prune", "{tmp}/ai.bin"], "one of the arguments --max-size --min-depth is required"),
        (["data", "prune", "{tmp}/ai.bin", "--max-size", "lots"], "expected a size such as 500M"),
        (["data", "prune", "{tmp}/missing.bin", "--min-depth", "3"], "no AI data file at {tmp}/missing.bin"),
        (["data", "merge", "{tmp}/out.bin"], "the following arguments are required: IN"),
        (["best", "start", "--max-size", "5Q"], "expected a size such as 500M"),
        (["best", "start", "--max-size", "1k"], "takes at least 1062 bytes (its header), got '1k'"),
        (["selfplay", "--checkpoint", "0"], "expected a number of minutes above 0"),
        (["selfplay", "--jobs", "0"], "expected a whole number, 1 or more"),
    ],
)
def test_option_errors(tmp_path, args, message):
    levels_file(tmp_path / "ai.bin")
    proc = run(tmp_path, *[a.format(tmp=tmp_path) for a in args])
    assert proc.returncode in (1, 2) and message.format(tmp=tmp_path) in proc.stderr
    assert proc.stderr.count("\n") == 1


def test_a_large_file_is_warned_about_once(tmp_path, monkeypatch):
    monkeypatch.setattr(data_session, "WARN_BYTES", 2000)
    log = io.StringIO()
    board = Board()
    with data_session.EngineData(tmp_path / "ai.bin", log) as data:
        for depth in (3, 4, 5):
            flipwise.minimax_moves(board.to_list(), board.player, depth, float("-inf"), float("inf"))
            data.save()
    assert log.getvalue().count("flipwise: warning: the AI data file") == 1
    assert f"run 'flipwise data prune {tmp_path / 'ai.bin'} --max-size 1G' or pass --max-size" in log.getvalue()
