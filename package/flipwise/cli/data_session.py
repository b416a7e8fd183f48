"""The AI data file of one run: the ``--data`` options and the session that
loads the table at the start and saves it at the end."""

from __future__ import annotations

import argparse
import os
import tempfile
from pathlib import Path
from types import TracebackType
from typing import TextIO

from .. import _flipwise
from ..aidata import entry_count
from ..datafile import NotRegularFileError, SharedDataFile, file_kind, trailing_words
from ..paths import default_data_path
from ..saving import save
from .args import size_arg, size_limit_arg
from .display import byte_size, count_entries
from .errors import CliError

WARN_BYTES = 10**9  # an AI data file this large is worth pruning: say so
# Every run loads and saves the file whole, so by default it stays within this.
DEFAULT_MAX_SIZE = 10**9
MAX_SIZE_VARIABLE = "FLIPWISE_MAX_DATA_SIZE"


def add_data_options(parser: argparse.ArgumentParser, *, saves: bool = True) -> None:
    """--data and --no-data; for a command that saves the file, also --no-sync
    and --max-size."""
    group = parser.add_mutually_exclusive_group()
    group.add_argument(
        "--data", metavar="PATH", type=Path, default=None,
        help=f"the AI data file (default: {default_data_path()})",
    )  # fmt: skip
    group.add_argument(
        "--no-data", action="store_true",
        help="neither read nor write an AI data file: the table lasts for this run only",
    )  # fmt: skip
    if saves:
        parser.add_argument(
            "--no-sync", action="store_true",
            help="save the AI data file without waiting for the disk: quicker for a large file, "
            "but a power cut soon after may leave it empty or cut short",
        )  # fmt: skip
        parser.add_argument(
            "--max-size", type=size_limit_arg, metavar="SIZE", default=None,
            help="keep the AI data file within SIZE bytes (500M, 2G, 800MiB; 'none' for no "
            "limit): when it would grow past, only the entries from the deepest searches that "
            f"fit are kept (default: ${MAX_SIZE_VARIABLE}, else {byte_size(DEFAULT_MAX_SIZE)})",
        )  # fmt: skip


def data_path(args: argparse.Namespace) -> Path | None:
    """The AI data file the options name, None for --no-data."""
    if args.no_data:
        return None
    path: Path = args.data if args.data is not None else default_data_path()
    return path


def max_size(args: argparse.Namespace) -> int | None:
    """The AI data file's size limit: --max-size, else $FLIPWISE_MAX_DATA_SIZE,
    else the default; None for no limit."""
    given: int | None = getattr(args, "max_size", None)
    if given is None:
        text = os.environ.get(MAX_SIZE_VARIABLE, "").strip()
        if not text:
            return DEFAULT_MAX_SIZE
        try:
            given = size_limit_arg(text)
        except argparse.ArgumentTypeError as e:
            raise CliError(f"{MAX_SIZE_VARIABLE}: {e}") from None
    return given or None  # 0: no limit


def limit_words(limit: int | None) -> str:
    return "no size limit" if limit is None else f"kept within {byte_size(limit)}"


class EngineData:
    """The AI data file of one run: loaded into the engine on entry (created at
    once when there is none, so that runs started together share its keys),
    saved on exit (also after an interruption, so no search is lost). Each save
    holds the file's lock and merges what other runs saved meanwhile; a run
    that added nothing to the table leaves the file alone. With no file
    (--no-data), save() still measures the table, in a scratch folder."""

    def __init__(self, path: Path | None, log: TextIO, max_size: int | None = None, *, durable: bool = True) -> None:
        self.path = path
        self.max_size = max_size
        self._log = log
        self._durable = durable
        self._scratch: tempfile.TemporaryDirectory[str] | None = None
        self._file: SharedDataFile | None = None
        self._synced_entries = 0  # the table's size when it last matched the file
        self._saved_entries: int | None = None
        self._warned_size = False
        self._wrote = False  # this run has saved its table
        self.saved_bytes = 0

    def __enter__(self) -> EngineData:
        if self.path is None:
            # Fresh keys come from init of a file that does not exist.
            self._scratch = tempfile.TemporaryDirectory(prefix="flipwise-")
            _flipwise.init(os.fsencode(Path(self._scratch.name) / "none"))
            self._note("AI data: none (--no-data); the table is dropped at the end")
            return self
        self._check_writable(self.path)
        self._file = SharedDataFile(self.path, durable=self._durable)
        try:
            opened = self._file.open()
        except NotRegularFileError as e:
            raise CliError(f"the AI data file {e}") from None
        except MemoryError:
            raise CliError(f"not enough memory to load the AI data file {self.path} ({byte_size(self.path.stat().st_size)})") from None
        except OSError as e:
            raise CliError(f"cannot create the AI data file {self.path}: {e.strerror or e}") from None
        if opened.refused is not None:
            self._note(f"flipwise: warning: {opened.refused}")
        if opened.refused_kept is not None:
            self._note(f"the refused AI data file was kept as {opened.refused_kept}")
        if opened.damaged_kept is not None:
            self._note(
                f"flipwise: warning: the AI data file "
                f"{trailing_words(self.path, opened.trailing, entry_count(opened.damaged_kept))}: "
                f"only those were loaded, and the file as it was is kept as {opened.damaged_kept}"
            )
        self._synced_entries = _flipwise.table_size()
        if opened.created:
            self._note(
                f"AI data: {self.path} (new file); it grows as searches add to it, {limit_words(self.max_size)} "
                f"(--max-size or ${MAX_SIZE_VARIABLE} to change)"
            )
        else:
            self._note(
                f"AI data: {self.path} ({count_entries(self._synced_entries)} loaded), "
                f"{byte_size(self.path.stat().st_size)}, {limit_words(self.max_size)}"
            )
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        if isinstance(error, KeyboardInterrupt) and self._log.isatty():
            self._log.write("\n")  # off the line the terminal echoed ^C on
        try:
            # Without a data file there is nothing to keep.
            if self.path is not None and not isinstance(error, CliError):
                self.save()
        finally:
            if self._scratch is not None:
                self._scratch.cleanup()

    def save(self) -> int:
        """Write the table out (unless nothing was added since it was loaded
        or saved); the number of entries the file holds."""
        if self._file is None:
            assert self._scratch is not None
            target = Path(self._scratch.name) / "table.bin"
            try:
                save(os.fsencode(target), durable=False)  # removed at the end of the run
            except OSError as e:
                raise CliError(f"cannot save the AI data file {target}: {e.strerror or e}") from None
            self._saved_entries = entry_count(target) or 0
            self.saved_bytes = target.stat().st_size
            return self._saved_entries
        path = self._file.path
        within = self.max_size is None or not path.exists() or path.stat().st_size <= self.max_size
        if _flipwise.table_size() == self._synced_entries and within:
            if not self._wrote and self._saved_entries is None:  # said once, and not after a save
                self._note(f"AI data: nothing new to save; {path} left as it was")
            self._saved_entries = entry_count(path) or 0
            self.saved_bytes = path.stat().st_size if path.exists() else 0
            return self._saved_entries
        try:
            saved = self._file.save(self.max_size)
        except NotRegularFileError as e:
            raise CliError(f"the AI data file {e}") from None
        except MemoryError:
            raise CliError(f"not enough memory to save the AI data file {path}") from None
        except OSError as e:
            raise CliError(f"cannot save the AI data file {e.filename or path}: {e.strerror or e}") from None
        self._synced_entries = _flipwise.table_size()
        self._wrote = True
        self._saved_entries = entry_count(saved.written) or 0
        self.saved_bytes = saved.written.stat().st_size
        if saved.refused_kept is not None:
            self._note(f"the damaged AI data file found at saving was kept as {saved.refused_kept}")
        if saved.diverted:
            self._note(
                f"flipwise: warning: {path} now holds other Zobrist keys (it was replaced by another "
                f"program), so this run's table cannot be merged into it: saved to {saved.written} "
                f"instead, and {path} left as it was"
            )
            return self._saved_entries
        merged = f"; {count_entries(saved.merged)} merged from other runs' saves" if saved.merged else ""
        pruned = f"; {count_entries(saved.pruned)} from shallow searches dropped to fit --max-size" if saved.pruned else ""
        unsynced = "" if self._durable else "; --no-sync: not waited for on the disk"
        self._note(
            f"AI data saved: {path} ({count_entries(self._saved_entries)}{merged}{pruned}{unsynced}), "
            f"{byte_size(self.saved_bytes)}, {limit_words(self.max_size)}"
        )
        if self.max_size is None and self.saved_bytes > WARN_BYTES and not self._warned_size:
            self._warned_size = True
            self._note(
                f"flipwise: warning: the AI data file {path} has grown to {byte_size(self.saved_bytes)}, "
                f"and every run loads and saves it whole; to keep the entries from the deepest "
                f"searches that fit, run 'flipwise data prune {path} --max-size 1G' or pass --max-size"
            )
        return self._saved_entries

    @staticmethod
    def _check_writable(path: Path) -> None:
        # Found out before a long search rather than after it; only a regular
        # file is ever replaced (never /dev/null, say).
        kind = file_kind(path)
        if kind is not None:
            raise CliError(f"the AI data file {path} is {kind}, not a regular file; it is left as it is")
        try:
            path.parent.mkdir(parents=True, exist_ok=True)
        except OSError as e:
            raise CliError(f"cannot create the folder of the AI data file {path}: {e.strerror or e}") from None
        if not os.access(path.parent, os.W_OK) or (path.exists() and not os.access(path, os.W_OK)):
            raise CliError(f"cannot write the AI data file {path}: permission denied")

    def _note(self, line: str) -> None:
        print(line, file=self._log, flush=True)
