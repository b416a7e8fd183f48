"""`flipwise data`: what an AI data file holds, and whether the engine takes it."""

from __future__ import annotations

import argparse
import os
import sys
import warnings
from pathlib import Path

from .. import _flipwise
from ..aidata import summarise
from .common import CliError, add_data_options, data_path

FLAG_NAMES = {"E": "exact", "L": "lower bound", "U": "upper bound"}
BAR = 40


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "data",
        help="summarise an AI data file",
        description="Count the entries of an AI data file by depth and flag, and check "
        "that the engine loads it. The file is only read.",
    )
    add_data_options(parser, saves=False)
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    path = data_path(args)
    if path is None:
        raise CliError("data summarises an AI data file; --no-data leaves none")
    if not path.exists():
        raise CliError(f"no AI data file at {path} (best, play and selfplay write it)")
    try:
        summary = summarise(path)
    except OSError as e:
        raise CliError(f"cannot read the AI data file {path}: {e.strerror or e}") from None
    refusal = load_problem(path)

    print(f"AI data file: {path}")
    print(f"  bytes: {summary.size:,}")
    if summary.version is not None:
        print(f"  format version: {'.'.join(map(str, summary.version))}")
    if summary.version is not None:
        whole = f" declared, {summary.records:,} whole" if summary.problem else ""
        print(f"  entries: {summary.entries:,}{whole}")
    if summary.problem:
        print(f"  damage: {summary.problem}")
    print("  loads: yes" if refusal is None else f"  loads: no ({refusal})")
    if summary.depths:
        print("Entries by depth (-1 and below: searched to the end)")
        histogram([(f"{d:>5}", n) for d, n in sorted(summary.depths.items())])
        print("Entries by flag")
        histogram([(f"{f!r} {FLAG_NAMES.get(f, 'unknown')}", n) for f, n in sorted(summary.flags.items())])
    return 0 if refusal is None else 1


def load_problem(path: Path) -> str | None:
    """Why the engine refuses the file, or None when it loads it."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _flipwise.init(os.fsencode(path))
    for w in caught:
        if issubclass(w.category, RuntimeWarning):
            text = str(w.message)
            # The engine says "AI data file ... was not loaded (why); ...": keep the why.
            start, end = text.find("(") + 1, text.rfind(")")
            return text[start:end] if 0 < start < end else text
    return None


def histogram(rows: list[tuple[str, int]]) -> None:
    most = max(n for _, n in rows)
    width = max(len(label) for label, _ in rows)
    for label, n in rows:
        bar = "#" * max(1, round(BAR * n / most))
        print(f"  {label:<{width}}  {n:>10,}  {bar}")
