"""A save that survives a power cut: watched under strace, the new file's
data reaches the disk before the rename and the directory after it; and a
sync that fails (injected by strace) is an OSError that keeps the old file
wherever the rename has not happened yet."""
import errno
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

from aifile import file_bytes, parse, record

pytestmark = pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace (Debian package strace)")

TRACED = "openat,write,fsync,fdatasync,rename,renameat,renameat2,close"
SYNCS = ("fsync", "fdatasync")

# Fills a table of about three megabytes on the disk (a few writes of the
# save's buffer); the save is added after it.
FILL = """
import sys, flipwise
flipwise.init(sys.argv[1] + ".missing")
b = [[0] * 8 for _ in range(8)]
b[3][3] = b[4][4] = 2; b[3][4] = b[4][3] = 1
for depth in range(1, 13):
    flipwise.minimax_moves(b, 1, depth, float("-inf"), float("inf"))
"""
SAVES = {
    "flipwise.save": ("flipwise.save(sys.argv[1])", True),
    "_flipwise.save": ("flipwise._flipwise.save(sys.argv[1])", True),
    "durable=False": ("flipwise.save(sys.argv[1], durable=False)", False),
}


def strace(tmp_path, args, *options, cwd=None):
    """Run `args` under strace: the finished process and the trace, one call
    a line, with every descriptor shown as the path it names (-y)."""
    log = tmp_path / "strace.log"
    proc = subprocess.run(
        ["strace", "-f", "-qq", "-y", "-s", "0", "-o", str(log), "-e", f"trace={TRACED}", *options, *args],
        capture_output=True, text=True, timeout=300, cwd=cwd,
        env=dict(os.environ, XDG_DATA_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home")),
    )  # fmt: skip
    assert proc.returncode == 0, proc.stderr
    return proc, log.read_text().splitlines()


LINE = re.compile(r"^(\d+)\s+(.*)$")
CALL = re.compile(r"^(\w+)\((.*)$")
FD = re.compile(r"^\d+<([^>]*)>")


def calls(trace):
    """(name, path of the first argument's descriptor or None, the rest of
    the line) for each call in order; a call another thread interrupted is
    put back together."""
    out, pending = [], {}
    for line in trace:
        m = LINE.match(line)
        if not m:
            continue
        pid, text = m.groups()
        if text.endswith("<unfinished ...>"):
            pending[pid] = text[: -len("<unfinished ...>")]
            continue
        resumed = re.match(r"^<\.\.\. \w+ resumed>(.*)$", text)
        if resumed:
            text = pending.pop(pid, "") + resumed.group(1)
        c = CALL.match(text)
        if not c:
            continue
        name, rest = c.groups()
        fd = FD.match(rest)
        out.append((name, fd.group(1) if fd else None, rest))
    return out


def check_order(trace, target, synced):
    """The new file written whole, synced and closed, renamed over `target`,
    then the directory synced; or, unsynced, the same without any sync."""
    seen = calls(trace)
    directory, name = os.path.split(str(target))
    # (Python's own renames of its byte-code caches are left out.)
    renames = [(i, re.findall(r'"([^"]*)"', rest)) for i, (call, _, rest) in enumerate(seen)
               if call.startswith("rename") and rest.endswith("= 0")]  # fmt: skip
    renames = [(i, paths) for i, paths in renames if os.path.basename(paths[-1]) == name]
    assert len(renames) == 1, renames
    r, (old, _) = renames[0]
    temp = os.path.join(directory, os.path.basename(old))
    assert os.path.basename(temp).startswith(name + ".tmp-")

    on_temp = [(i, name, rest) for i, (name, path, rest) in enumerate(seen) if path == temp]
    writes = [i for i, name, _ in on_temp if name == "write"]
    written = sum(int(rest.rsplit("= ", 1)[1]) for _, name, rest in on_temp if name == "write")
    assert written == os.path.getsize(target)  # every byte went through these writes
    temp_syncs = [i for i, name, _ in on_temp if name in SYNCS]
    closes = [i for i, name, _ in on_temp if name == "close"]
    dir_syncs = [i for i, (name, path, _) in enumerate(seen) if name in SYNCS and path == directory]
    assert closes and max(writes) < closes[-1] < r
    if synced:
        assert temp_syncs and max(writes) < temp_syncs[-1] < closes[-1]
        assert dir_syncs and dir_syncs[-1] > r
    else:
        assert temp_syncs == [] and dir_syncs == []


@pytest.mark.parametrize("how", SAVES)
def test_the_data_is_synced_before_the_rename_and_the_directory_after(tmp_path, how):
    target = tmp_path / "ai.bin"
    target.write_bytes(file_bytes([3] * 130, [record(1, 1.0)]))
    code, synced = SAVES[how]
    _, trace = strace(tmp_path, [sys.executable, "-c", textwrap.dedent(FILL) + code, str(target)])
    check_order(trace, target, synced)
    assert parse(target.read_bytes())[2] > 1000


def test_a_save_through_a_link_syncs_the_directory_of_the_file(tmp_path):
    # The rename happens where the file is; syncing the link's directory
    # would leave it unsynced.
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "ai.bin"
    target.write_bytes(file_bytes([3] * 130, []))
    (tmp_path / "link.bin").symlink_to(target)
    _, trace = strace(
        tmp_path, [sys.executable, "-c", textwrap.dedent(FILL) + SAVES["flipwise.save"][0], "link.bin"],
        cwd=tmp_path,
    )  # fmt: skip
    check_order(trace, target, synced=True)


def test_a_relative_name_syncs_the_current_directory(tmp_path):
    _, trace = strace(
        tmp_path, [sys.executable, "-c", textwrap.dedent(FILL) + SAVES["flipwise.save"][0], "ai.bin"], cwd=tmp_path
    )
    check_order(trace, tmp_path / "ai.bin", synced=True)


@pytest.mark.parametrize("flags, synced", [((), True), (("--no-sync",), False)], ids=["default", "--no-sync"])
def test_the_command_line_saves_durably_unless_told_not_to(tmp_path, flags, synced):
    target = tmp_path / "ai.bin"
    # A run that finds no file creates it at once, so that runs started beside
    # it share its keys, and saves again at the end: here the one save alone.
    run = [sys.executable, "-m", "flipwise", "best", "start", "--data", str(target), *flags]
    subprocess.run([*run, "--depth", "1"], check=True, capture_output=True)
    proc, trace = strace(tmp_path, [*run, "--depth", "4"])
    check_order(trace, target, synced)
    assert ("not waited for on the disk" in proc.stderr) == (not synced)


# What strace makes fail, and whether the rename had happened by then.
FAILURES = {
    "the new file's sync": (["-e", "inject=fsync,fdatasync:error=EIO:when=1"], errno.EIO, False),
    "opening the directory": (["-P", "{dir}", "-e", "inject=openat:error=EACCES"], errno.EACCES, False),
    # The only rename, once Python writes no byte code.
    "the rename": (["-E", "PYTHONDONTWRITEBYTECODE=1", "-e", "inject=rename,renameat,renameat2:error=EXDEV"],
                   errno.EXDEV, False),  # fmt: skip
    "the directory's sync": (["-P", "{dir}", "-e", "inject=fsync,fdatasync:error=EIO"], errno.EIO, True),
}


@pytest.mark.parametrize("failing", FAILURES)
def test_a_failed_step_raises_and_keeps_the_old_file_until_the_rename(tmp_path, failing):
    disk = tmp_path / "disk"
    disk.mkdir()
    target = disk / "ai.bin"
    target.write_bytes(file_bytes([3] * 130, [record(1, 1.0)]))
    old = target.read_bytes()
    options, code, renamed = FAILURES[failing]
    options = [o.format(dir=disk, target=target) for o in options]
    script = textwrap.dedent(FILL) + textwrap.dedent("""
        try:
            flipwise.save(sys.argv[1])
        except OSError as e:
            print(e.errno, e.filename)
        """)
    proc, _ = strace(tmp_path, [sys.executable, "-c", script, str(target)], *options)
    assert proc.stdout.split() == [str(code), str(target)]
    if renamed:
        # Too late to keep the old file: the new one is in place, whole.
        assert parse(target.read_bytes())[2] > 1000
    else:
        assert target.read_bytes() == old
    assert os.listdir(disk) == ["ai.bin"]
