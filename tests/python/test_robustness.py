"""What the engine does to a caller's process and data when things go wrong:
memory running out, a save killed half-way, a full disk."""
import errno
import os
import signal
import struct
import subprocess
import sys
import textwrap
import time

import pytest

from aifile import HEADER, file_bytes, parse, record

SANITIZED = bool(os.environ.get("FLIPWISE_SANITIZED"))

# Run in a child process: a deep search from the start position fills the
# table; `budget` MiB of address space beyond what the process already uses.
CHILD_PRELUDE = """
import math, os, resource, sys, flipwise
INF = math.inf
board = [[0] * 8 for _ in range(8)]
board[3][3] = board[4][4] = 2
board[3][4] = board[4][3] = 1

def vm_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

def limit(extra_mib):
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (vm_bytes() + extra_mib * 2**20, hard))

def unlimit():
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))

def entries(path):
    flipwise.save(path)
    with open(path, "rb") as f:
        f.seek(1058)
        return int.from_bytes(f.read(4), "little")
"""


def run_child(body, *args, timeout=300):
    code = textwrap.dedent(CHILD_PRELUDE) + textwrap.dedent(body)
    proc = subprocess.run([sys.executable, "-c", code, *map(str, args)],
                          capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout.split()


def loads_cleanly(path):
    """Whether a fresh process takes the file (init warns when it does not)."""
    out = run_child("""
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            flipwise.init(sys.argv[1])
        print("ok")
        """, path)
    return out == ["ok"]


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve address space of their own")
def test_search_out_of_memory_raises_and_keeps_the_table(tmp_path):
    before, after = tmp_path / "before.bin", tmp_path / "after.bin"
    out = run_child("""
        flipwise.init(sys.argv[1] + ".missing")
        flipwise.minimax_moves(board, 1, 5, -INF, INF)
        n_before = entries(sys.argv[1])
        limit(24)
        try:
            for depth in range(6, 30):
                flipwise.minimax_moves(board, 1, depth, -INF, INF)
            print("no-error")
        except MemoryError:
            unlimit()
            print("memory-error")
        # The interpreter and the engine carry on.
        flipwise.minimax_moves(board, 2, 3, -INF, INF)
        print(n_before, entries(sys.argv[2]))
        """, before, after)
    assert out[0] == "memory-error"
    n_before, n_after = int(out[1]), int(out[2])
    assert n_after > n_before  # what finished nodes stored is still there
    assert loads_cleanly(after)


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve address space of their own")
def test_load_out_of_memory_raises_and_a_later_save_loads(tmp_path):
    big, after = tmp_path / "big.bin", tmp_path / "after.bin"
    run_child("""
        flipwise.init(sys.argv[1] + ".missing")
        for depth in range(1, 15):
            flipwise.minimax_moves(board, 1, depth, -INF, INF)
        flipwise.save(sys.argv[1])
        """, big)
    assert os.path.getsize(big) > 8 * 2**20
    out = run_child("""
        flipwise.init(sys.argv[1] + ".missing")
        limit(4)
        try:
            flipwise.init(sys.argv[1])
            print("no-error")
        except MemoryError:
            unlimit()
            print("memory-error")
        print(entries(sys.argv[2]))
        """, big, after)
    assert out[0] == "memory-error"
    assert loads_cleanly(after)


def test_a_save_killed_mid_write_leaves_the_old_file_or_the_new_one(tmp_path):
    target = tmp_path / "ai.bin"
    target.write_bytes(file_bytes([0] * 130, [record(1, 1.0)]))
    old = target.read_bytes()
    ready = tmp_path / "ready"
    # The child fills a large table, then saves over and over until killed.
    code = textwrap.dedent(CHILD_PRELUDE) + textwrap.dedent("""
        flipwise.init(sys.argv[1] + ".missing")
        for depth in range(1, 14):
            flipwise.minimax_moves(board, 1, depth, -INF, INF)
        open(sys.argv[2], "w").close()
        while True:
            flipwise.save(sys.argv[1])
        """)
    for delay in (0.0, 0.013, 0.029):
        child = subprocess.Popen([sys.executable, "-c", code, str(target), str(ready)])
        try:
            deadline = time.monotonic() + 120
            while not ready.exists():
                assert child.poll() is None and time.monotonic() < deadline
                time.sleep(0.01)
            time.sleep(delay)
            child.send_signal(signal.SIGKILL)
            child.wait()
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        ready.unlink()
        data = target.read_bytes()
        # Whole: the old file, or a new one that parses to its last byte.
        assert data == old or parse(data)[2] > 1
        old = data
    # The next save clears away what the killed ones left half-written.
    run_child("""
        flipwise.init(sys.argv[1] + ".missing")
        flipwise.save(sys.argv[1])
        """, target)
    assert os.listdir(tmp_path) == ["ai.bin"]


def test_a_full_disk_raises_and_keeps_the_old_file(tmp_path):
    disk = tmp_path / "disk"
    disk.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(disk)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a small file system here (needs root)")
    try:
        target = disk / "ai.bin"
        target.write_bytes(file_bytes([7] * 130, [record(1, 2.0)]))
        old = target.read_bytes()
        out = run_child("""
            flipwise.init(sys.argv[1] + ".missing")
            for depth in range(1, 11):
                flipwise.minimax_moves(board, 1, depth, -INF, INF)
            try:
                flipwise.save(sys.argv[1])
            except OSError as e:
                print(type(e).__name__, e.errno)
            """, target)
        assert out == ["OSError", str(errno.ENOSPC)]
        assert target.read_bytes() == old
        assert os.listdir(disk) == ["ai.bin"]
    finally:
        subprocess.run(["umount", str(disk)], check=False)
