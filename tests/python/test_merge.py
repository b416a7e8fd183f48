"""merge and prune through the module: which entry a merge keeps, what it
refuses (and that a refusal changes nothing), and what pruning keeps."""
import struct

import pytest

import flipwise
from aifile import HEADER, file_bytes, parse, record

KEYS = list(range(1000, 1130))
OTHER_KEYS = KEYS[:-1] + [7]

# The table's entries before each merge: key -> (value, depth, moves).
TABLE = {1: (1.0, 5, [(2, 3)]), 2: (2.0, 3, []), 3: (3.0, -2, [(0, 0), (7, 7), (1, 1)])}


def write(path, keys, entries, flag=b"E"):
    path.write_bytes(file_bytes(keys, [record(k, v, flag, d, m) for k, (v, d, m) in entries.items()]))
    return path


def table_entries(tmp_path):
    out = tmp_path / "table-now.bin"
    flipwise.save(str(out))
    keys, entries, _ = parse(out.read_bytes())
    return keys, {k: (struct.unpack("<d", struct.pack("<Q", bits))[0], depth, moves)
                  for k, (bits, _flag, depth, moves) in entries.items()}  # fmt: skip


@pytest.fixture
def table(tmp_path):
    flipwise.init(str(write(tmp_path / "table.bin", KEYS, TABLE)))


@pytest.mark.parametrize(
    "file_entries, taken, expected",
    [
        ({1: (9.0, 6, [(4, 4)])}, 1, {1: (9.0, 6, [(4, 4)])}),  # deeper wins
        ({1: (9.0, 5, [(4, 4)])}, 0, {}),  # a tie keeps the table's
        ({1: (9.0, 4, [])}, 0, {}),  # shallower loses
        ({3: (9.0, -1, [])}, 1, {3: (9.0, -1, [])}),  # -1 is deeper than -2, as the search ranks them
        ({2: (9.0, -5, [])}, 0, {}),  # to-the-end entries rank below any fixed depth
        ({4: (9.0, 0, [(9, -1)])}, 1, {4: (9.0, 0, [(9, -1)])}),  # new keys are added, moves kept as read
        ({1: (9.0, 7, []), 5: (5.0, 1, []), 2: (8.0, 3, [])}, 2, {1: (9.0, 7, []), 5: (5.0, 1, [])}),
    ],
    ids=["deeper", "tie", "shallower", "negative depths", "to the end", "new key", "several"],
)
def test_merge_keeps_the_deeper_entry(tmp_path, table, file_entries, taken, expected):
    path = write(tmp_path / "other.bin", KEYS, file_entries)
    assert flipwise.merge(str(path)) == taken
    keys, entries = table_entries(tmp_path)
    assert keys == KEYS and entries == {**TABLE, **expected}


def test_repeated_keys_in_a_file_merge_one_after_another(tmp_path, table):
    records = [record(1, 7.0, b"L", 6), record(1, 8.0, b"U", 6), record(1, 9.0, b"E", 8), record(1, 6.0, b"E", 7)]
    path = tmp_path / "repeats.bin"
    path.write_bytes(file_bytes(KEYS, records))
    assert flipwise.merge(str(path)) == 2
    assert table_entries(tmp_path)[1][1] == (9.0, 8, [])


def damaged(data):
    return {
        "other keys": (file_bytes(OTHER_KEYS, [record(9, depth=9)]), flipwise.DifferentKeysError, "Zobrist keys differ"),
        "cut in a record": (data[:-3], ValueError, "cut short at record 1"),
        "too many moves": (file_bytes(KEYS, [record(9), record(8, count=65)]), ValueError, "has 65 moves"),
        "bad magic": (b"XLIPW" + data[5:], ValueError, "bad magic"),
        "other version": (data[:6] + struct.pack("<3i", 0, 2, 0) + data[18:], ValueError, "other version"),
        # Damage is reported as damage, whatever the keys.
        "other keys, cut": (file_bytes(OTHER_KEYS, [record(9)])[:-1], ValueError, "cut short at record 0"),
    }


@pytest.mark.parametrize("case", list(damaged(b"")))
def test_a_refused_merge_leaves_the_table_as_it_was(tmp_path, table, case):
    good = file_bytes(KEYS, [record(9, depth=9), record(1, depth=9)])
    data, error, message = damaged(good)[case]
    path = tmp_path / "refused.bin"
    path.write_bytes(data)
    before = table_entries(tmp_path)
    with pytest.raises(error, match=message) as raised:
        flipwise.merge(str(path))
    assert "the table is unchanged" in str(raised.value)
    assert table_entries(tmp_path) == before


def test_a_missing_file_is_an_os_error(tmp_path, table):
    with pytest.raises(FileNotFoundError) as raised:
        flipwise.merge(str(tmp_path / "missing.bin"))
    assert raised.value.filename == str(tmp_path / "missing.bin")


def test_different_keys_is_a_value_error():
    assert issubclass(flipwise.DifferentKeysError, ValueError)


# Entries by depth, as (depth, count, moves per entry): bytes are 25 + 8 per move.
LEVELS = [(9, 2, 1), (6, 3, 0), (4, 4, 2), (-1, 5, 0)]


@pytest.fixture
def levels(tmp_path):
    entries, key = {}, 1
    for depth, count, moves in LEVELS:
        for _ in range(count):
            entries[key] = (float(key), depth, [(1, 2)] * moves)
            key += 1
    flipwise.init(str(write(tmp_path / "levels.bin", KEYS, entries)))


def depths_kept(tmp_path):
    return sorted({d for _, d, _ in table_entries(tmp_path)[1].values()}, reverse=True)


@pytest.mark.parametrize(
    "limit, kept",
    [
        (dict(max_bytes=10**6), [9, 6, 4, -1]),
        (dict(max_bytes=HEADER + 2 * 33 + 3 * 25 + 4 * 41 + 5 * 25), [9, 6, 4, -1]),  # exactly fits
        (dict(max_bytes=HEADER + 2 * 33 + 3 * 25 + 4 * 41 + 5 * 25 - 1), [9, 6, 4]),
        (dict(max_bytes=HEADER + 2 * 33 + 3 * 25 + 4 * 41 - 1), [9, 6]),  # whole depths only
        (dict(max_bytes=HEADER + 2 * 33 - 1), []),
        (dict(max_bytes=HEADER), []),
        (dict(min_depth=6), [9, 6]),
        (dict(min_depth=-1), [9, 6, 4, -1]),
        (dict(min_depth=10), []),
        (dict(min_depth=-(2**40)), [9, 6, 4, -1]),
        (dict(min_depth=2**40), []),
    ],
)
def test_prune_keeps_the_deepest_entries(tmp_path, levels, limit, kept):
    before = table_entries(tmp_path)[1]
    removed = flipwise.prune(**limit)
    assert depths_kept(tmp_path) == kept
    after = table_entries(tmp_path)[1]
    assert removed == len(before) - len(after) and len(after) == flipwise.table_size()
    assert all(before[k] == e for k, e in after.items())
    if "max_bytes" in limit:
        flipwise.save(str(tmp_path / "pruned.bin"))
        assert (tmp_path / "pruned.bin").stat().st_size <= limit["max_bytes"]


def test_prune_refuses_a_size_below_the_header(levels):
    with pytest.raises(ValueError, match="at least 1062"):
        flipwise.prune(max_bytes=HEADER - 1)
    assert flipwise.table_size() == sum(count for _, count, _ in LEVELS)


def test_a_pruned_table_keeps_searching_and_merging(tmp_path, levels):
    flipwise.prune(min_depth=6)
    board = flipwise.Board()
    flipwise.minimax_moves(board.to_list(), board.player, 3, float("-inf"), float("inf"))
    grown = flipwise.table_size()
    assert grown > 5
    assert flipwise.merge(str(tmp_path / "levels.bin")) == 9  # the pruned entries come back
    assert flipwise.table_size() == grown + 9


def test_the_changes_since_the_mark_merge_as_the_whole_table_does(tmp_path):
    """What a self-play worker sends back: the entries a merge would take."""
    board = flipwise.Board()
    start = tmp_path / "start.bin"
    flipwise.minimax_moves(board.to_list(), board.player, 4, float("-inf"), float("inf"))
    flipwise.save(str(start))
    _, start_entries, _ = parse(start.read_bytes())
    flipwise._flipwise.mark_table()
    later = board.play("d3").play("c3").play("c4").play("c5")
    for position, depth in [(later, 4), (board.play("d3"), 4)]:  # new positions; some old ones deeper
        flipwise.minimax_moves(position.to_list(), position.player, depth, float("-inf"), float("inf"))
    whole, changes = tmp_path / "whole.bin", tmp_path / "changes.bin"
    flipwise.save(str(whole))
    flipwise._flipwise.save_changes(str(changes))
    _, whole_entries, _ = parse(whole.read_bytes())
    _, changed, _ = parse(changes.read_bytes())
    assert changed.items() <= whole_entries.items() and len(changed) < len(whole_entries)
    assert any(k in start_entries and e[2] > start_entries[k][2] for k, e in changed.items())

    merged = []
    for part in (whole, changes):
        flipwise.init(str(tmp_path / "none.bin"))
        flipwise.init(str(start))
        flipwise.merge(str(part))
        flipwise.save(str(tmp_path / "merged.bin"))
        merged.append(parse((tmp_path / "merged.bin").read_bytes()))
    assert merged[0] == merged[1]
