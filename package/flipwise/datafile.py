"""One AI data file shared by several processes.

Each save takes an exclusive lock on the file (through a lock file beside it,
``PATH.lock``, which stays) and first merges what other processes saved since
this one loaded or last saved, so that the last save no longer wins: every
process's entries end up in the file. A process that finds no file creates it
at once, under the lock, so that processes started together share one set of
Zobrist keys (the first creates it, the others load its keys) before any of
them searches.

Only a regular file (or a link to one) is used as an AI data file: a save
replaces the file whole, which must never happen to a device, a FIFO or a
socket. A file set aside (refused, or damaged) keeps its bytes under a name
of its own, never overwritten.
"""

from __future__ import annotations

import os
import stat
import sys
import tempfile
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

from . import _flipwise
from .aidata import entry_count
from .saving import save

if sys.platform != "win32":
    import fcntl

LOCK_SUFFIX = ".lock"
REFUSED_SUFFIX = ".refused"
DAMAGED_SUFFIX = ".damaged"

# What identifies one version of the file: a save writes a new file and
# renames it over the old, so a new version has a new inode and time.
_Identity = tuple[int, int, int, int]


def lock_path(path: Path) -> Path:
    return path.with_name(path.name + LOCK_SUFFIX)


@contextmanager
def locked(path: Path) -> Iterator[None]:
    """Hold the exclusive lock of the AI data file at `path`, waiting for it."""
    fd = os.open(lock_path(path), os.O_RDWR | os.O_CREAT, 0o666)
    try:
        if sys.platform == "win32":
            import msvcrt

            while True:
                try:
                    msvcrt.locking(fd, msvcrt.LK_LOCK, 1)
                    break
                except OSError:
                    continue  # LK_LOCK gives up after ten seconds; wait on
            try:
                yield
            finally:
                os.lseek(fd, 0, os.SEEK_SET)
                msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
        else:
            fcntl.flock(fd, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(fd, fcntl.LOCK_UN)
    finally:
        os.close(fd)


def _identity(path: Path) -> _Identity | None:
    try:
        st = path.stat()
    except FileNotFoundError:
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def fresh_table() -> None:
    """Fresh keys and an empty table (what init does for a file that does not exist)."""
    with tempfile.TemporaryDirectory(prefix="flipwise-") as scratch:
        _flipwise.init(os.fsencode(Path(scratch) / "none"))


def load(path: Path) -> str | None:
    """Add the file's entries to the table, taking its keys: init, with the
    engine's warning returned rather than issued when it refuses the file
    (then the keys are fresh and the table empty)."""
    return load_measured(path)[0]


def load_measured(path: Path) -> tuple[str | None, int]:
    """load, and the bytes the file holds past its declared records: the
    engine does not read them, so a file whose entry count was damaged loads
    as a shorter one, and saving over it would lose the rest."""
    return _flipwise.load_checked(os.fsencode(path))


def trailing_words(path: Path, trailing: int, declared: int | None) -> str:
    entries = "its declared entries" if declared is None else f"the {declared:,} entries it declares"
    return f"{path} holds {trailing:,} bytes past {entries} (a damaged entry count?)"


def file_kind(path: Path) -> str | None:
    """What is at `path`, through links, when it is there and not a regular file."""
    try:
        mode = path.stat().st_mode
    except OSError:
        return None  # missing, or not to be looked at: what opens it says why
    if stat.S_ISREG(mode):
        return None
    if stat.S_ISDIR(mode):
        return "a directory"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "an unknown kind of file"


def check_regular(path: Path) -> None:
    """NotRegularFileError when something other than a regular file is at `path`."""
    kind = file_kind(path)
    if kind is not None:
        raise NotRegularFileError(f"{path} is {kind}, not a regular file; it is left as it is")


def refusal_reason(warning: str) -> str:
    """The reason in the engine's "AI data file ... was not loaded (why); ..."."""
    start, end = warning.find("(") + 1, warning.rfind(")")
    return warning[start:end] if 0 < start < end else warning


def load_strictly(path: Path) -> None:
    """The file's keys and entries in a fresh table; DataFileError when refused
    or when it holds more than its entry count declares."""
    check_regular(path)
    fresh_table()
    problem, trailing = load_measured(path)
    if problem is not None:
        raise DataFileError(f"{path} is not a usable AI data file ({refusal_reason(problem)})")
    if trailing:
        raise DataFileError(trailing_words(path, trailing, entry_count(path)))


def set_aside(path: Path, suffix: str = REFUSED_SUFFIX) -> Path:
    """Move a file out of the way, to the first of PATH.refused, PATH.refused.1,
    ... (or PATH.damaged ...) that is free: the name is taken by creating it,
    so no earlier file set aside is ever overwritten."""
    check_regular(path)
    n = 0
    while True:
        kept = path.with_name(path.name + suffix + (f".{n}" if n else ""))
        try:
            os.close(os.open(kept, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        except FileExistsError:
            n += 1
            continue
        try:
            path.replace(kept)
        except BaseException:
            kept.unlink()
            raise
        return kept


@dataclass
class Opened:
    created: bool = False  # there was no file: this process made it
    refused: str | None = None  # the engine's reason for refusing the file found
    refused_kept: Path | None = None  # where that file was moved
    trailing: int = 0  # bytes past the declared records of the file loaded
    damaged_kept: Path | None = None  # where that file was moved


@dataclass
class Saved:
    written: Path  # the file written: the data file, or the side file
    merged: int = 0  # entries taken from what other processes had saved
    diverted: bool = False  # the file had other keys: `written` is a side file
    refused_kept: Path | None = None  # a damaged file found at saving, moved here
    pruned: int = 0  # entries removed to fit max_bytes


class SharedDataFile:
    """The AI data file of one process, shared with others through the lock."""

    def __init__(self, path: Path, *, durable: bool = True) -> None:
        self.path = path
        self.durable = durable  # saves wait for the disk (see flipwise.save)
        self._seen: _Identity | None = None  # the version this table holds

    def open(self) -> Opened:
        """Load the file into the table, or create it (with fresh keys) when
        there is none or the engine refuses it; the refused file is kept aside.
        A file with bytes past its declared records is kept aside too, and
        what it declares written in its place."""
        result = Opened()
        check_regular(self.path)  # before the lock file is made beside it
        with locked(self.path):
            check_regular(self.path)
            seen = _identity(self.path)
            if seen is not None:
                result.refused, result.trailing = load_measured(self.path)
                if result.refused is None and not result.trailing:
                    self._seen = seen
                    return result
                if result.trailing:
                    # The original is kept whole; what was loaded is written now.
                    result.damaged_kept = set_aside(self.path, DAMAGED_SUFFIX)
                else:
                    result.refused_kept = set_aside(self.path)
                    result.created = True
            else:
                fresh_table()
                result.created = True
            # Written now, so that processes started with this one take its keys.
            try:
                save(os.fsencode(self.path), durable=self.durable)
            except BaseException:
                if result.damaged_kept is not None:  # back in its place, as found
                    result.damaged_kept.replace(self.path)
                raise
            self._seen = _identity(self.path)
        return result

    def save(self, max_bytes: int | None = None) -> Saved:
        """Write the table, with what others saved since merged in first; with
        `max_bytes`, pruned to the entries of the deepest searches that fit.

        A file whose keys are no longer this table's (replaced by a program that
        does not share the lock, say) is left alone: the table goes to a side
        file, PATH.PID.unmerged, so that neither side's work is lost."""
        with locked(self.path):
            check_regular(self.path)
            found = _identity(self.path)
            result = Saved(written=self.path)
            if found is not None and found != self._seen:
                try:
                    result.merged = _flipwise.merge(os.fsencode(self.path))
                except _flipwise.DifferentKeysError:
                    side = self.path.with_name(f"{self.path.name}.{os.getpid()}.unmerged")
                    save(os.fsencode(side), durable=self.durable)
                    return Saved(written=side, diverted=True)
                except FileNotFoundError:
                    pass  # removed since: written afresh below
                except ValueError:
                    result.refused_kept = set_aside(self.path)
            if max_bytes is not None:
                result.pruned = _flipwise.prune(max_bytes=max_bytes)
            save(os.fsencode(self.path), durable=self.durable)
            self._seen = _identity(self.path)
            return result


class DataFileError(Exception):
    """A file that merge or prune cannot use, with the reason."""


class NotRegularFileError(DataFileError):
    """Something other than a regular file where an AI data file is named."""


def merge_files(out: Path, inputs: Sequence[Path]) -> tuple[int, list[int]]:
    """Write the merge of the files `inputs` to `out` (replacing it whole, under
    its lock): the table of the first with each other's entries merged in
    turn. The entries written, and the number each input gave."""
    if not inputs:
        raise ValueError("merge needs at least one file")
    for path in (*inputs, out):
        check_regular(path)
    for path in inputs[1:]:
        if out.exists() and path.exists() and os.path.samefile(path, out):
            load_strictly(path)  # replaced by the merge: it must hold nothing unread
    load_strictly(inputs[0])
    taken = [_flipwise.table_size()]
    for path in inputs[1:]:
        try:
            taken.append(_flipwise.merge(os.fsencode(path)))
        except (ValueError, OSError) as e:
            raise DataFileError(str(e)) from None
    with locked(out):
        save(os.fsencode(out))
    return _flipwise.table_size(), taken


def prune_file(path: Path, *, min_depth: int | None = None, max_bytes: int | None = None) -> tuple[int, int]:
    """Keep the entries of the file at `path` from the deepest searches (see
    flipwise.prune), replacing it whole, under its lock. Entries before and after."""
    check_regular(path)  # before the lock file is made beside it
    with locked(path):
        load_strictly(path)
        before = _flipwise.table_size()
        _flipwise.prune(min_depth=min_depth, max_bytes=max_bytes)
        save(os.fsencode(path))
        return before, _flipwise.table_size()
