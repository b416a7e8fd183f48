"""What the command line does with an AI data file that is not what it
should be: something other than a regular file, a file whose entry count was
damaged, files refused again and again, and a file too large for the memory
left. Each command runs in a subprocess, as a user runs it."""
import os
import resource
import socket
import stat
import struct
import subprocess
import sys

import pytest

import flipwise
from aifile import HEADER, file_bytes, parse, record
from flipwise.datafile import SharedDataFile
from test_cli import loadable, ok, run

KEYS = list(range(1, 131))


def make_special(path, kind):
    """A device node (the one /dev/null is), a FIFO or a socket at `path`;
    "link" kinds put a symbolic link to it there instead."""
    target = path.with_name(path.name + ".target") if kind.startswith("link") else path
    if kind.endswith("device"):
        try:
            os.mknod(target, 0o666 | stat.S_IFCHR, os.stat(os.devnull).st_rdev)
        except PermissionError:
            pytest.skip("making a device node needs root")
    elif kind.endswith("fifo"):
        os.mkfifo(target)
    else:
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(str(target))
    if target != path:
        path.symlink_to(target.name)


def snapshot(directory):
    """Every name in the folder, with what it is (links not followed)."""
    found = {}
    for name in os.listdir(directory):
        st = os.lstat(directory / name)
        found[name] = (st.st_ino, stat.S_IFMT(st.st_mode), st.st_rdev, st.st_size)
    return found


COMMANDS = {
    "best": ["best", "start", "--depth", "2", "--data", "{node}"],
    "summary": ["data", "--data", "{node}"],
    "prune": ["data", "prune", "{node}", "--min-depth", "1"],
    "merge into": ["data", "merge", "{node}", "{good}"],
}


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("kind", ["device", "fifo", "socket", "link to device"])
def test_anything_but_a_regular_file_is_refused_and_left_as_it_is(tmp_path, kind, command):
    work = tmp_path / "w"  # a short path: a socket's name is limited
    work.mkdir()
    node, good = work / "n", work / "good.bin"
    make_special(node, kind)
    good.write_bytes(file_bytes(KEYS, [record(1)]))
    before = snapshot(work)
    args = [a.format(node=node, good=good) for a in COMMANDS[command]]
    proc = run(tmp_path, *args, timeout=60)  # a FIFO once made the load wait for a writer
    assert proc.returncode == 1 and proc.stderr.count("\n") == 1, proc.stderr
    what = {"device": "a device", "fifo": "a FIFO", "socket": "a socket", "link to device": "a device"}[kind]
    assert f"{node} is {what}, not " in proc.stderr and "it is left as it is" in proc.stderr
    assert snapshot(work) == before  # not renamed, replaced, or given a lock file beside it


def test_a_link_to_a_regular_file_is_followed(tmp_path):
    real = tmp_path / "real.bin"
    real.write_bytes(file_bytes(KEYS, [record(1)]))
    link = tmp_path / "ai.bin"
    link.symlink_to(real.name)
    ok(run(tmp_path, "best", "start", "--depth", 2, "--data", link))
    assert link.is_symlink() and parse(real.read_bytes())[0] == KEYS and loadable(real) > 1


def with_count(data, count):
    return data[:HEADER - 4] + struct.pack("<I", count) + data[HEADER:]


def test_a_damaged_entry_count_keeps_the_file_aside_before_saving_over_it(tmp_path):
    data = tmp_path / "ai.bin"
    ok(run(tmp_path, "best", "start", "--depth", 4, "--data", data))
    whole = data.read_bytes()
    count = parse(whole)[2]
    summary = ok(run(tmp_path, "data", "--data", data)).stdout
    assert "  damage:" not in summary
    for n, kept in enumerate([tmp_path / "ai.bin.damaged", tmp_path / "ai.bin.damaged.1"]):
        damaged = with_count(whole, count // 2 + n)  # its first records, then bytes it does not declare
        data.write_bytes(damaged)
        summary = ok(run(tmp_path, "data", "--data", data)).stdout
        assert " bytes past the declared entries, which the engine does not read" in summary
        proc = ok(run(tmp_path, "best", "start", "--depth", 2, "--data", data))
        assert (f"flipwise: warning: the AI data file {data} holds {len(whole) - len(parse_prefix(damaged)):,} "
                f"bytes past the {count // 2 + n:,} entries it declares") in proc.stderr
        assert f"the file as it was is kept as {kept}\n" in proc.stderr
        assert kept.read_bytes() == damaged  # kept whole, and not overwritten by the next one
        assert loadable(data) >= count // 2 + n  # the entries it declares, and the new search's
    assert data.with_name("ai.bin.damaged").read_bytes() == with_count(whole, count // 2)


def test_a_damaged_file_goes_back_in_place_when_writing_what_it_declares_fails(tmp_path):
    data = tmp_path / "ai.bin"
    damaged = file_bytes(KEYS, [record(k, moves=[(1, 2)] * 3) for k in range(1, 40)], count=30)
    data.write_bytes(damaged)
    proc = run(tmp_path, "best", "start", "--depth", 1, "--data", data, limit_file_size=HEADER + 100)
    assert proc.returncode == 1 and proc.stderr.count("\n") == 1, proc.stderr
    assert "File too large" in proc.stderr
    assert data.read_bytes() == damaged and sorted(os.listdir(tmp_path)) == ["ai.bin", "ai.bin.lock"]


def parse_prefix(data):
    """The bytes of the header and the records that the entry count declares."""
    (count,) = struct.unpack_from("<I", data, HEADER - 4)
    pos = HEADER
    for _ in range(count):
        (n,) = struct.unpack_from("<I", data, pos + 21)
        pos += 25 + 8 * n
    return data[:pos]


@pytest.mark.parametrize("command", [["data", "prune", "{path}", "--min-depth", "0"],
                                     ["data", "merge", "{path}", "{other}", "{path}"]],
                         ids=["prune", "merge into an input"])  # fmt: skip
def test_prune_and_merge_do_not_write_over_a_damaged_entry_count(tmp_path, command):
    path, other = tmp_path / "ai.bin", tmp_path / "other.bin"
    damaged = file_bytes(KEYS, [record(1), record(2, moves=[(3, 4)])], count=1)
    path.write_bytes(damaged)
    other.write_bytes(file_bytes(KEYS, [record(3)]))
    proc = run(tmp_path, *[a.format(path=path, other=other) for a in command])
    assert proc.returncode == 1 and proc.stderr.count("\n") == 1
    assert f"nothing written: {path} holds 33 bytes past the 1 entries it declares" in proc.stderr
    assert path.read_bytes() == damaged


def test_each_refused_file_is_kept_under_a_name_of_its_own(tmp_path):
    path = tmp_path / "ai.bin"
    (tmp_path / "ai.bin.refused.1").write_bytes(b"a user's file")  # taken: skipped, not overwritten
    kept = []
    for n in range(3):
        path.write_bytes(b"not AI data %d" % n)
        opened = SharedDataFile(path).open()
        assert opened.refused is not None and opened.created
        kept.append(opened.refused_kept)
    assert [k.name for k in kept] == ["ai.bin.refused", "ai.bin.refused.2", "ai.bin.refused.3"]
    assert [k.read_bytes() for k in kept] == [b"not AI data %d" % n for n in range(3)]
    assert (tmp_path / "ai.bin.refused.1").read_bytes() == b"a user's file"


RUN_UNDER_LIMIT = """
import resource, runpy, sys

def mapped():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

import flipwise.cli  # what the command needs before it loads the file
limit = mapped() + int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
sys.argv = ["flipwise", *sys.argv[2:]]
runpy.run_module("flipwise", run_name="__main__")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.skipif(bool(os.environ.get("FLIPWISE_SANITIZED")), reason="the sanitizers reserve address space of their own")
@pytest.mark.parametrize("command", [["best", "start", "--depth", "1", "--data"], ["data", "--data"],
                                     ["data", "prune", "--min-depth", "1"]])  # fmt: skip
def test_a_file_too_large_for_the_memory_left_is_one_line(tmp_path, command):
    moves = struct.pack("<6i", 2, 3, 4, 5, 6, 7)
    recs = [struct.pack("<QdciI", (i * 0x9E3779B97F4A7C15 + 7) % 2**64, 0.0, b"E", 3, 3) + moves
            for i in range(200000)]
    path = tmp_path / "large.bin"
    path.write_bytes(file_bytes(KEYS, recs))
    before = path.read_bytes()
    proc = subprocess.run([sys.executable, "-c", RUN_UNDER_LIMIT, str(path.stat().st_size // 2), *command, path],
                          capture_output=True, text=True, timeout=120)  # fmt: skip
    assert proc.returncode == 1 and "Traceback" not in proc.stderr, proc.stderr
    assert proc.stderr.startswith("flipwise: error: ") and proc.stderr.count("\n") == 1, proc.stderr
    assert "not enough memory" in proc.stderr and str(path) in proc.stderr
    assert path.read_bytes() == before
