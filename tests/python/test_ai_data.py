"""init and save: the AI data file, byte for byte, and what happens when a
file is refused or a save fails."""
import errno
import math
import os
import stat
import struct
import subprocess
import sys
import textwrap
import warnings

import pytest

import flipwise
from aifile import HEADER, file_bytes, parse, record, record_raw_value
from boards import INF, start_board

KEYS = [(i * 0x9E3779B97F4A7C15 + 1) % 2**64 for i in range(130)]


def saved(tmp_path, name="saved.bin"):
    path = tmp_path / name
    flipwise.save(str(path))
    return parse(path.read_bytes())


def init_quietly(path):
    """init, returning the RuntimeWarnings it issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        flipwise.init(path)
    return [w for w in caught if issubclass(w.category, RuntimeWarning)]


def test_file_sizes(tmp_path):
    data = (tmp_path / "empty.bin")
    flipwise.save(str(data))
    assert len(data.read_bytes()) == HEADER and data.read_bytes()[-4:] == b"\0\0\0\0"
    for moves, size in [((), 1087), (((1, 2), (3, 4), (5, 6)), 1111)]:
        flipwise.init(str(tmp_path / "missing"))
        src = tmp_path / "one.bin"
        src.write_bytes(file_bytes(KEYS, [record(42, 1.0, moves=moves)]))
        flipwise.init(str(src))
        flipwise.save(str(data))
        assert len(data.read_bytes()) == size


def test_round_trip_is_bit_for_bit(tmp_path):
    keys = [0, 2**64 - 1] + KEYS[2:]
    wide = [(-(2**31), 2**31 - 1), (0, 0), (7, 7), (100, -100)]
    sixty_four = [(i % 8, i // 8) for i in range(64)]
    recs = [
        record_raw_value(1, 0x8000000000000000, b"E", 0),  # -0.0
        record_raw_value(2, 0x7FF0000000000000, b"L", 2**31 - 1, wide),  # +inf
        record_raw_value(3, 0xFFF0000000000000, b"U", -(2**31)),  # -inf
        record_raw_value(4, 0x7FF8000000000123, b"\0", -1, sixty_four),  # NaN with payload
        record_raw_value(5, 0x7FF0000000000001, b"\xff", 9, [(3, 4)]),  # signalling NaN
        record_raw_value(2**64 - 1, struct.unpack("<Q", struct.pack("<d", 100016.0))[0], b"E", 60),
    ]
    src = tmp_path / "src.bin"
    src.write_bytes(file_bytes(keys, recs))
    assert init_quietly(str(src)) == []
    got_keys, entries, count = saved(tmp_path)
    assert got_keys == keys
    assert count == len(recs)
    expected = parse(src.read_bytes())[1]
    assert entries == expected


def test_a_large_file_comes_back_byte_for_byte(tmp_path):
    # Large enough to be read on two threads (where two processors are), with
    # move lists inline, spilled and off the board, and keys repeated.
    recs = []
    for i in range(30000):
        n = 1 + i % 2 if i % 7 else 3 + i % 4
        moves = [((i + m) % (20 if i % 11 == 0 else 8), m % 8) for m in range(n)]
        recs.append(record((i * 0x9E3779B97F4A7C15 + 7) % 2**64, float(i % 97), b"ELU"[i % 3 : i % 3 + 1], i % 9, moves))
    src, out = tmp_path / "large.bin", tmp_path / "out.bin"
    src.write_bytes(file_bytes(KEYS, recs))
    flipwise.init(str(tmp_path / "missing.bin"))  # an empty table
    assert init_quietly(str(src)) == []
    flipwise.save(str(out))
    assert out.read_bytes() == src.read_bytes()

    # A repeated key keeps the place of its first record and the contents of its last.
    again = recs[:20000] + [recs[5], recs[19999], recs[3]] + recs[20000:]
    again[20000] = record(struct.unpack_from("<Q", recs[5])[0], -1.0, b"U", 4, [(9, 9)] * 3)
    src.write_bytes(file_bytes(KEYS, again))
    flipwise.init(str(tmp_path / "missing.bin"))
    assert init_quietly(str(src)) == []
    flipwise.save(str(out))
    expected = recs[:]
    expected[5] = again[20000]
    assert out.read_bytes() == file_bytes(KEYS, expected)


def loads(tmp_path, data):
    """Whether init took the file: its keys are installed only then."""
    path = tmp_path / "candidate.bin"
    path.write_bytes(data)
    problems = init_quietly(str(path))
    keys, entries, _ = saved(tmp_path)
    assert (keys == KEYS) == (not problems)
    return keys == KEYS, entries, problems


def poke(data, offset, value):
    return data[:offset] + bytes([value]) + data[offset + 1 :]


TWO = [record(10, 1.0), record(11, 2.0, moves=[(1, 1)])]
GOOD = file_bytes(KEYS, TWO)
RECORD1 = HEADER + 25  # offset of the second record


@pytest.mark.parametrize(
    "data, loaded, kept, reason",
    [
        (poke(GOOD, 5, 0x7A), True, {10, 11}, None),
        (GOOD + b"trailing bytes", True, {10, 11}, None),
        (file_bytes(KEYS, TWO, count=1), True, {10}, None),
        (file_bytes(KEYS, [record(10, moves=[(0, 0)] * 64)]), True, {10}, None),
        (file_bytes(KEYS, []), True, set(), None),
        (poke(GOOD, 0, ord("f")), False, set(), "bad magic: not an AI data file"),
        (GOOD[:HEADER - 1], False, set(), "cut short in the header"),
        (GOOD[:3], False, set(), "cut short in the header"),
        (b"", False, set(), "cut short in the header"),
        (file_bytes(KEYS, TWO, count=3), False, set(), "cut short at record 2"),
        (file_bytes(KEYS, TWO, count=0x80000002), False, set(), "cut short at record 2"),
        (GOOD[:-3], False, set(), "cut short at record 1"),
        (file_bytes(KEYS, [record(10), record(11, moves=[(0, 0)] * 65)]), False, set(),
         "record 1 has 65 moves, more than 64"),
        (file_bytes(KEYS, [record(10, count=0x80000001)]), False, set(),
         "record 0 has 2147483649 moves, more than 64"),
    ],
    ids=["sixth byte ignored", "trailing bytes", "count below records", "64 moves", "no records",
         "bad magic", "header cut", "magic cut", "empty file", "count above records",
         "count with top bit", "last record cut", "65 moves", "count top bit"],
)
def test_loader_edge_cases(tmp_path, data, loaded, kept, reason):
    took, entries, problems = loads(tmp_path, data)
    assert took == loaded
    assert set(entries) == kept  # a refused file leaves an empty table
    if reason:
        [w] = problems
        path = str(tmp_path / "candidate.bin")
        assert str(w.message) == (
            "AI data file %r was not loaded (%s); starting with fresh keys and an empty table"
            % (path, reason)
        )


LARGE = [record((i * 0x9E3779B97F4A7C15 + 7) % 2**64, moves=[(i % 8, 0)] * (1 + i % 4)) for i in range(20000)]


@pytest.mark.parametrize(
    "data, loaded, trailing",
    [
        (GOOD, True, 0),
        (GOOD + b"trailing bytes", True, 14),
        (file_bytes(KEYS, TWO, count=1), True, len(TWO[1])),
        (file_bytes(KEYS, TWO, count=0), True, len(TWO[0]) + len(TWO[1])),
        (file_bytes(KEYS, LARGE, count=15000), True, sum(map(len, LARGE[15000:]))),  # on two threads
        (file_bytes(KEYS, TWO, count=3), False, 0),  # refused: nothing to count past
    ],
    ids=["whole", "trailing bytes", "count one short", "count zero", "large", "refused"],
)
def test_the_bytes_past_the_declared_records_are_counted_not_read(tmp_path, data, loaded, trailing):
    path = tmp_path / "candidate.bin"
    path.write_bytes(data)
    flipwise.init(str(tmp_path / "missing.bin"))
    problem, past = flipwise._flipwise.load_checked(str(path))
    assert past == trailing
    assert (problem is None) == loaded
    if loaded:
        assert init_quietly(str(path)) == []  # init itself takes such a file without a word


@pytest.mark.parametrize("offset", range(6, 18))
def test_any_other_version_is_refused(tmp_path, offset):
    took, entries, [w] = loads(tmp_path, poke(GOOD, offset, GOOD[offset] ^ 0x01))
    assert not took and entries == {}
    assert "other version" in str(w.message)


def test_missing_file_is_a_quiet_first_run(tmp_path):
    assert init_quietly(str(tmp_path / "missing.bin")) == []
    assert saved(tmp_path)[1] == {}


def test_directory_as_file_is_refused_with_a_warning(tmp_path):
    [w] = init_quietly(str(tmp_path))
    assert "cannot be read" in str(w.message)


def test_init_adds_to_the_table_and_later_records_win(tmp_path):
    flipwise.minimax_moves(start_board(), 1, 3, -INF, INF)
    keys, before, _ = saved(tmp_path, "before.bin")
    assert len(before) > 2
    existing = next(iter(before))
    src = tmp_path / "more.bin"
    src.write_bytes(
        file_bytes(
            keys,
            [record(existing, 5.0, b"L", 7, [(1, 1)]), record(77, 1.0), record(77, 2.0, b"U", 3, [(2, 2)])],
        )
    )
    flipwise.init(str(src))
    _, after, _ = saved(tmp_path, "after.bin")
    expected = dict(before)
    expected[existing] = (struct.unpack("<Q", struct.pack("<d", 5.0))[0], b"L", 7, [(1, 1)])
    expected[77] = (struct.unpack("<Q", struct.pack("<d", 2.0))[0], b"U", 3, [(2, 2)])
    assert after == expected


def test_searches_after_a_reload_give_the_same_answers(tmp_path):
    for depth in (1, 2, 3):
        flipwise.minimax_moves(start_board(), 1, depth, -INF, INF)
    path = str(tmp_path / "game.bin")
    flipwise.save(path)
    later = [(start_board(), 1, 4), (start_board(), 1, 2), (start_board(), 2, 3)]
    answers = [flipwise.minimax_moves(b, p, d, -INF, INF) for b, p, d in later]
    flipwise.init(str(tmp_path / "missing.bin"))  # empties the table
    flipwise.init(path)
    assert [flipwise.minimax_moves(b, p, d, -INF, INF) for b, p, d in later] == answers


def test_each_fresh_start_draws_new_keys(tmp_path):
    first = saved(tmp_path, "a.bin")[0]
    flipwise.init(str(tmp_path / "missing.bin"))
    second = saved(tmp_path, "b.bin")[0]
    assert first != second


@pytest.mark.parametrize("kind", [str, bytes, bytearray])
def test_path_types(tmp_path, kind):
    name = str(tmp_path / "données-é.bin")
    flipwise.minimax_moves(start_board(), 1, 2, -INF, INF)
    keys, entries, _ = saved(tmp_path, "reference.bin")
    path = name if kind is str else kind(name.encode())
    flipwise.save(path)
    assert os.path.exists(name)
    flipwise.init(str(tmp_path / "missing.bin"))
    assert init_quietly(path) == []
    assert saved(tmp_path, "again.bin")[:2] == (keys, entries)


@pytest.mark.parametrize(
    "call",
    [
        lambda p: flipwise.init(p),
        lambda p: flipwise.save(p),
    ],
    ids=["init", "save"],
)
@pytest.mark.parametrize(
    "arg", [lambda t: t / "x.bin", lambda t: None, lambda t: 5, lambda t: "lone-\udcff.bin"],
    ids=["path object", "None", "int", "lone surrogate"],
)
def test_other_path_arguments_raise_type_error(tmp_path, call, arg):
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(arg(tmp_path))
    assert sorted(os.listdir(tmp_path)) == before


def test_keyword_and_argument_count_refused(tmp_path):
    for f in (flipwise.init, flipwise.save):
        with pytest.raises(TypeError):
            f(path=str(tmp_path / "x.bin"))
        with pytest.raises(TypeError):
            f()
        with pytest.raises(TypeError):
            f("a", "b")


@pytest.mark.parametrize(
    "target, error, code",
    [
        (lambda t: t / "no-such-dir" / "ai.bin", FileNotFoundError, errno.ENOENT),
        (lambda t: t / "a-directory", IsADirectoryError, errno.EISDIR),
    ],
    ids=["missing directory", "directory as target"],
)
def test_save_failures_raise_and_leave_nothing(tmp_path, target, error, code):
    (tmp_path / "a-directory").mkdir()
    flipwise.minimax_moves(start_board(), 1, 2, -INF, INF)
    path = str(target(tmp_path))
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(error) as info:
        flipwise.save(path)
    assert info.value.errno == code and info.value.filename == path
    assert sorted(os.listdir(tmp_path)) == before
    assert os.listdir(tmp_path / "a-directory") == []


@pytest.mark.parametrize("kind", ["fifo", "device", "link to fifo"])
def test_save_never_replaces_anything_but_a_regular_file(tmp_path, kind):
    node = tmp_path / "target"
    if kind == "device":
        try:
            os.mknod(node, 0o666 | stat.S_IFCHR, os.stat(os.devnull).st_rdev)
        except PermissionError:
            pytest.skip("making a device node needs root")
    elif kind == "fifo":
        os.mkfifo(node)
    else:
        os.mkfifo(tmp_path / "fifo")
        node.symlink_to("fifo")
    before = {name: os.lstat(tmp_path / name) for name in os.listdir(tmp_path)}
    with pytest.raises(OSError) as info:
        flipwise.save(str(node))
    assert info.value.errno == errno.EINVAL and info.value.filename == str(node)
    assert "not a regular file" in str(info.value)
    after = {name: os.lstat(tmp_path / name) for name in os.listdir(tmp_path)}
    assert {n: (s.st_ino, s.st_mode, s.st_rdev) for n, s in after.items()} == \
        {n: (s.st_ino, s.st_mode, s.st_rdev) for n, s in before.items()}


def test_save_replaces_the_file_whole_and_keeps_its_mode(tmp_path):
    path = tmp_path / "ai.bin"
    path.write_bytes(b"\xaa" * 100000)
    os.chmod(path, 0o640)
    flipwise.save(str(path))
    assert len(path.read_bytes()) == HEADER
    assert os.stat(path).st_mode & 0o777 == 0o640
    assert os.listdir(tmp_path) == ["ai.bin"]


def run_python(code, *args):
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def test_a_save_that_fails_part_way_keeps_the_old_file(tmp_path):
    old = tmp_path / "ai.bin"
    old.write_bytes(file_bytes(KEYS, TWO))
    before = old.read_bytes()
    out = run_python(
        """
        import resource, sys, flipwise
        flipwise.init(sys.argv[1] + ".missing")
        b = [[0] * 8 for _ in range(8)]
        b[3][3] = b[4][4] = 2; b[3][4] = b[4][3] = 1
        flipwise.minimax_moves(b, 1, 5, float("-inf"), float("inf"))
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            flipwise.save(sys.argv[1])
        except OSError as e:
            print(type(e).__name__, e.errno, e.filename)
        """,
        old,
    )
    assert out.split() == ["OSError", str(errno.EFBIG), str(old)]
    assert old.read_bytes() == before
    assert os.listdir(tmp_path) == ["ai.bin"]


LOAD_UNDER_LIMIT = """
import resource, sys
import flipwise

def mapped():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

limit = mapped() + int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    flipwise.init(sys.argv[1])
    print("loaded")
except MemoryError:
    print("MemoryError")
"""


@pytest.fixture(scope="module")
def spilling_file(tmp_path_factory):
    """A file large enough to load on two threads, every entry with three
    moves: storing each allocates, so memory can run out on either thread."""
    moves = struct.pack("<6i", 2, 3, 4, 5, 6, 7)
    recs = [struct.pack("<QdciI", (i * 0x9E3779B97F4A7C15 + 7) % 2**64, 0.0, b"E", 3, 3) + moves
            for i in range(300000)]
    path = tmp_path_factory.mktemp("memory") / "spilling.bin"
    path.write_bytes(file_bytes(KEYS, recs))
    return path


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.skipif(bool(os.environ.get("FLIPWISE_SANITIZED")), reason="the sanitizers reserve address space of their own")
@pytest.mark.parametrize("headroom", [0.5, 1, 1.5, 2, 2.5, 3, 3.5])
def test_running_out_of_memory_while_loading_is_a_memory_error(spilling_file, headroom):
    # `headroom`: the memory left for the load, in file sizes. Whichever
    # thread runs out, the caller gets MemoryError, never an aborted process.
    extra = int(headroom * spilling_file.stat().st_size)
    proc = subprocess.run([sys.executable, "-c", LOAD_UNDER_LIMIT, str(spilling_file), str(extra)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() in ("loaded", "MemoryError")


def test_before_any_init_every_key_is_zero(tmp_path):
    out = tmp_path / "zero.bin"
    run_python(
        """
        import sys, flipwise
        b = [[0] * 8 for _ in range(8)]
        b[3][3] = b[4][4] = 2; b[3][4] = b[4][3] = 1
        flipwise.minimax_moves(b, 1, 1, float("-inf"), float("inf"))
        flipwise.minimax_moves(b, 2, 1, float("-inf"), float("inf"))
        flipwise.save(sys.argv[1])
        """,
        out,
    )
    keys, entries, _ = parse(out.read_bytes())
    assert keys == [0] * 130
    assert list(entries) == [0]  # every position shared the one key


def test_functions_return_none(tmp_path):
    assert flipwise.save(str(tmp_path / "a.bin")) is None
    assert flipwise.init(str(tmp_path / "a.bin")) is None
    assert flipwise.init(str(tmp_path / "missing.bin")) is None
