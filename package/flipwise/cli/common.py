"""What the commands share: errors, argument types, the AI data file of a run
and the search call."""

from __future__ import annotations

import argparse
import math
import os
import tempfile
import warnings
from pathlib import Path
from types import TracebackType
from typing import NoReturn, TextIO

from .. import _flipwise
from .._types import SearchResult
from ..aidata import entry_count
from ..board import Board
from ..notation import parse_player, parse_position
from ..paths import default_data_path
from ..saving import save
from .display import count_entries

MAX_DEPTH = 60  # a game has at most 60 moves: deeper searches the same


class CliError(Exception):
    """A failure the user can act on: shown as one line, exit status 1."""


class Parser(argparse.ArgumentParser):
    """Usage errors as one line (and status 2), like every other error here."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def depth_arg(text: str) -> int:
    try:
        depth = int(text)
    except ValueError:
        depth = MAX_DEPTH + 1
    if not -1 <= depth <= MAX_DEPTH:
        raise argparse.ArgumentTypeError(
            f"depth must be a whole number from -1 (search to the end) to {MAX_DEPTH}, got {text!r}"
        )
    return depth


def seconds_arg(text: str) -> float:
    try:
        seconds = float(text)
    except ValueError:
        seconds = math.nan
    if not (0 < seconds < 1e6):
        raise argparse.ArgumentTypeError(f"time must be a number of seconds above 0, got {text!r}")
    return seconds


def move_depth_arg(text: str) -> int:
    """A depth at which the engine chooses a move: depth 0 only scores."""
    depth = depth_arg(text)
    if depth == 0:
        raise argparse.ArgumentTypeError("depth 0 only scores a position; the engine needs 1 or more (or -1)")
    return depth


def position_arg(text: str) -> str:
    if text.strip().lower() == "start":
        return Board().to_text()
    try:
        parse_position(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


def side_arg(text: str) -> int:
    try:
        return parse_player(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def add_data_options(parser: argparse.ArgumentParser, *, saves: bool = True) -> None:
    """--data and --no-data; for a command that saves the file, also --no-sync."""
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


def data_path(args: argparse.Namespace) -> Path | None:
    """The AI data file the options name, None for --no-data."""
    if args.no_data:
        return None
    path: Path = args.data if args.data is not None else default_data_path()
    return path


def search(board: Board, depth: int) -> SearchResult:
    """The engine's best moves for the side to move, over the full window."""
    return _flipwise.minimax_moves(board.to_list(), board.player, depth, -math.inf, math.inf)


class EngineData:
    """The AI data file of one run: loaded into the engine on entry, saved on
    exit (also after an interruption, so no search is lost). With no file
    (--no-data), save() still measures the table, in a scratch folder."""

    def __init__(self, path: Path | None, log: TextIO, *, durable: bool = True) -> None:
        self.path = path
        self._log = log
        self._durable = durable
        self._scratch: tempfile.TemporaryDirectory[str] | None = None
        self._refused = False
        self._saved_entries: int | None = None
        self.saved_bytes = 0

    def __enter__(self) -> EngineData:
        if self.path is None:
            # Fresh keys come from init of a file that does not exist.
            self._scratch = tempfile.TemporaryDirectory(prefix="flipwise-")
            _flipwise.init(os.fsencode(Path(self._scratch.name) / "none"))
            self._note("AI data: none (--no-data); the table is dropped at the end")
            return self
        self._check_writable(self.path)
        entries = entry_count(self.path) if self.path.exists() else None
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            _flipwise.init(os.fsencode(self.path))
        refusals = [w for w in caught if issubclass(w.category, RuntimeWarning)]
        for w in refusals:
            self._note(f"flipwise: warning: {w.message}")
        self._refused = bool(refusals)
        if entries is None or self._refused:
            self._note(f"AI data: {self.path} (new file)")
        else:
            self._note(f"AI data: {self.path} ({count_entries(entries)} loaded)")
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        if isinstance(error, KeyboardInterrupt):
            self._log.write("\n")  # off the line the ^C was echoed on
        try:
            # Without a data file there is nothing to keep.
            if self.path is not None and self._saved_entries is None and not isinstance(error, CliError):
                self.save()
        finally:
            if self._scratch is not None:
                self._scratch.cleanup()

    def save(self) -> int:
        """Write the table out; the number of entries it holds."""
        durable = self._durable
        if self.path is None:
            assert self._scratch is not None
            target = Path(self._scratch.name) / "table.bin"
            durable = False  # removed at the end of the run: nothing to keep
        else:
            target = self.path
            if self._refused and target.exists():
                # Never write over a file that was not ours to read (another version, say).
                kept = target.with_name(target.name + ".refused")
                try:
                    target.replace(kept)
                except OSError as e:
                    raise CliError(f"cannot move the refused AI data file aside: {e}") from None
                self._note(f"the refused AI data file was kept as {kept}")
                self._refused = False
        try:
            save(os.fsencode(target), durable=durable)
        except OSError as e:
            raise CliError(f"cannot save the AI data file {target}: {e.strerror or e}") from None
        self._saved_entries = entry_count(target) or 0
        self.saved_bytes = target.stat().st_size
        if self.path is not None:
            unsynced = "" if durable else "; --no-sync: not waited for on the disk"
            self._note(f"AI data saved: {self.path} ({count_entries(self._saved_entries)}{unsynced})")
        return self._saved_entries

    @staticmethod
    def _check_writable(path: Path) -> None:
        # Found out before a long search rather than after it.
        if path.is_dir():
            raise CliError(f"the AI data file {path} is a directory")
        try:
            path.parent.mkdir(parents=True, exist_ok=True)
        except OSError as e:
            raise CliError(f"cannot create the folder of the AI data file {path}: {e.strerror or e}") from None
        if not os.access(path.parent, os.W_OK) or (path.exists() and not os.access(path, os.W_OK)):
            raise CliError(f"cannot write the AI data file {path}: permission denied")

    def _note(self, line: str) -> None:
        print(line, file=self._log, flush=True)
