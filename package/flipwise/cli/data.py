"""`flipwise data [PATH]`: what an AI data file holds, and whether the engine
takes it; `data merge` and `data prune` write new ones."""

from __future__ import annotations

import argparse
from collections.abc import Iterator, Mapping, Sequence
from pathlib import Path
from typing import Any

from ..aidata import summarise
from ..datafile import DAMAGED_SUFFIX, DataFileError, file_kind, load, merge_files, prune_file, refusal_reason
from .args import depth_value_arg, size_arg
from .data_session import MAX_SIZE_VARIABLE, add_data_options, data_path, max_size
from .errors import CliError
from .display import byte_size, count_entries

FLAG_NAMES = {"E": "exact", "L": "lower bound", "U": "upper bound"}
BAR = 40


class _AnyName(Mapping[str, argparse.ArgumentParser]):
    """The actions by name, as choices that take any word (the others are a PATH)."""

    def __init__(self, actions: dict[str, argparse.ArgumentParser]) -> None:
        self._actions = actions

    def __contains__(self, word: object) -> bool:
        return True

    def __getitem__(self, name: str) -> argparse.ArgumentParser:
        return self._actions[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._actions)

    def __len__(self) -> int:
        return len(self._actions)


class PathOrAction(argparse._SubParsersAction):  # type: ignore[type-arg]
    """The actions, or in their place the file to summarise: `data PATH` as
    well as `data merge ...` (a file named like an action: ./merge)."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.choices = _AnyName(self._name_parser_map)  # type: ignore[assignment]

    def __call__(
        self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
        values: str | Sequence[Any] | None, option_string: str | None = None,
    ) -> None:  # fmt: skip
        assert isinstance(values, list) and values
        if values[0] in self._name_parser_map:
            super().__call__(parser, namespace, values, option_string)
            return
        if getattr(namespace, "path", None) is not None:  # a second PATH
            parser.error(f"unrecognized arguments: {' '.join(values)}")
        namespace.path = Path(values[0])
        if len(values) > 1:
            parser.parse_args(values[1:], namespace)  # the options given after PATH


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "data",
        help="summarise an AI data file; merge or prune AI data files",
        description="Count the entries of an AI data file (PATH, else --data or the default "
        "one) by depth and flag, and check that the engine loads it; the file is only read. "
        "'data merge' and 'data prune' write new files.",
    )
    add_data_options(parser, saves=False)
    parser.set_defaults(run=run, path=None)
    actions = parser.add_subparsers(title="actions", metavar="PATH | ACTION", action=PathOrAction)

    merge = actions.add_parser(
        "merge",
        help="write the merge of several AI data files",
        description="Write to OUT the merge of the files IN: the entries of all of them, "
        "and where several hold one position, the one from the deepest search (the "
        "earlier file's on a tie). The files must share their Zobrist keys (as files "
        "saved from one AI data file do). OUT is replaced whole, as a save does; it may "
        "be one of the IN files.",
    )
    merge.add_argument("out", type=Path, metavar="OUT", help="the file to write")
    merge.add_argument("inputs", type=Path, nargs="+", metavar="IN", help="the files to merge")
    merge.set_defaults(run=run_merge)

    prune = actions.add_parser(
        "prune",
        help="keep the entries of an AI data file from the deepest searches",
        description="Keep the entries from the deepest searches and drop the rest, "
        "replacing the file whole. Depths rank as the engine uses them: an entry answers "
        "searches of its depth and shallower, so entries searched to the end (-1 and "
        "below) rank lowest.",
    )
    prune.add_argument("path", type=Path, metavar="PATH", help="the AI data file")
    limit = prune.add_mutually_exclusive_group(required=True)
    limit.add_argument(
        "--max-size", type=size_arg, metavar="SIZE",
        help="keep the deepest depths whose entries fit in SIZE bytes (K, M, G: powers "
        "of 1000; KiB, MiB, GiB: of 1024)",
    )  # fmt: skip
    limit.add_argument("--min-depth", type=depth_value_arg, metavar="D", help="keep the entries searched D deep or deeper")
    prune.set_defaults(run=run_prune)


def check_file(path: Path) -> None:
    """CliError unless a regular file (or a link to one) is at `path`."""
    kind = file_kind(path)
    if kind is not None:
        raise CliError(f"{path} is {kind}, not an AI data file; it is left as it is")
    if not path.exists():
        raise CliError(f"no AI data file at {path}")


def run_merge(args: argparse.Namespace) -> int:
    for path in args.inputs:
        check_file(path)
    try:
        entries, taken = merge_files(args.out, args.inputs)
    except DataFileError as e:
        raise CliError(f"nothing written: {e}") from None
    except MemoryError:
        raise CliError("nothing written: not enough memory for the merge") from None
    except OSError as e:
        raise CliError(f"cannot write {args.out}: {e.strerror or e}") from None
    for path, n in zip(args.inputs, taken):
        print(f"{path}: {count_entries(n)} taken")
    print(f"{args.out}: {count_entries(entries)}, {byte_size(args.out.stat().st_size)}")
    return 0


def run_prune(args: argparse.Namespace) -> int:
    path: Path = args.path
    check_file(path)
    size = path.stat().st_size
    try:
        before, after = prune_file(path, min_depth=args.min_depth, max_bytes=args.max_size)
    except DataFileError as e:
        raise CliError(f"nothing written: {e}") from None
    except MemoryError:
        raise CliError(f"nothing written: not enough memory to load {path} ({byte_size(size)})") from None
    except OSError as e:
        raise CliError(f"cannot write {path}: {e.strerror or e}") from None
    print(f"{path}: {count_entries(before)} ({byte_size(size)}) -> {count_entries(after)} ({byte_size(path.stat().st_size)})")
    return 0


def run(args: argparse.Namespace) -> int:
    if args.path is not None and (args.data is not None or args.no_data):
        raise CliError("name the AI data file once: PATH or --data (or --no-data), not both")
    path = args.path if args.path is not None else data_path(args)
    if path is None:
        raise CliError("data summarises an AI data file; --no-data leaves none")
    kind = file_kind(path)
    if kind is not None:
        raise CliError(f"{path} is {kind}, not an AI data file; it is left as it is")
    if not path.exists():
        raise CliError(f"no AI data file at {path} (best, play and selfplay write it)")
    try:
        summary = summarise(path)
        refusal = load_problem(path)
    except OSError as e:
        raise CliError(f"cannot read the AI data file {path}: {e.strerror or e}") from None
    except MemoryError:
        raise CliError(f"not enough memory to read the AI data file {path} ({byte_size(path.stat().st_size)})") from None

    print(f"AI data file: {path}")
    print(f"  bytes: {summary.size:,}")
    limit = max_size(args)
    print(f"  size limit: {'none' if limit is None else byte_size(limit)} (--max-size of the commands that save, or ${MAX_SIZE_VARIABLE})")
    if summary.version is not None:
        print(f"  format version: {'.'.join(map(str, summary.version))}")
    if summary.version is not None:
        whole = f" declared, {summary.records:,} whole" if summary.problem else ""
        print(f"  entries: {summary.entries:,}{whole}")
    if summary.problem:
        print(f"  damage: {summary.problem}")
    elif summary.trailing:
        print(f"  damage: {summary.trailing:,} bytes past the declared entries, which the engine does not "
              f"read (a damaged entry count?); a run that loads it keeps it aside, as {path}{DAMAGED_SUFFIX} or the next free name")
    print("  loads: yes" if refusal is None else f"  loads: no ({refusal})")
    if summary.depths:
        print("Entries by depth (-1 and below: searched to the end)")
        histogram([(f"{d:>5}", n) for d, n in sorted(summary.depths.items())])
        print("Entries by flag")
        histogram([(f"{f!r} {FLAG_NAMES.get(f, 'unknown')}", n) for f, n in sorted(summary.flags.items())])
    return 0 if refusal is None else 1


def load_problem(path: Path) -> str | None:
    """Why the engine refuses the file, or None when it loads it."""
    problem = load(path)
    return None if problem is None else refusal_reason(problem)


def histogram(rows: list[tuple[str, int]]) -> None:
    most = max(n for _, n in rows)
    width = max(len(label) for label, _ in rows)
    for label, n in rows:
        bar = "#" * max(1, round(BAR * n / most))
        print(f"  {label:<{width}}  {n:>10,}  {bar}")
