"""The command line page's usage blocks, written from the `flipwise` parser.

A line `<!-- usage: best -->` (or `<!-- usage: data merge -->`) in a page is
replaced by that command's `--help`, so the page says what the installed
command accepts. A command of the parser that no page shows is an error in a
strict build, and so is a marker for a command the parser does not have.
"""

from __future__ import annotations

import argparse
import logging
import os
import pathlib
import re
from collections.abc import Iterator
from unittest import mock

from flipwise.cli import build_parser, data_session
from flipwise.paths import DATA_FILE_NAME

log = logging.getLogger("mkdocs.hooks.cli_usage")
MARKER = re.compile(r"^<!-- usage: ([a-z ]+?) -->$", re.M)
helps: dict[str, str] = {}  # this build's, by command
shown: set[str] = set()


def subcommands(parser: argparse.ArgumentParser, prefix: str = "") -> Iterator[tuple[str, argparse.ArgumentParser]]:
    """Every command and subcommand under `parser`, by its words after `flipwise`."""
    # argparse keeps its subcommands only in private attributes.
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for name, sub in action.choices.items():
                yield prefix + name, sub
                yield from subcommands(sub, prefix + name + " ")


def usages() -> dict[str, str]:
    """Each command's help as a user's terminal shows it: 80 columns, and the
    default AI data file under ~ rather than this machine's home."""
    home = pathlib.PurePosixPath("~/.local/share/flipwise", DATA_FILE_NAME)
    with mock.patch.dict(os.environ, {"COLUMNS": "80"}), mock.patch.object(data_session, "default_data_path", lambda: home):
        return {name: sub.format_help().rstrip() for name, sub in subcommands(build_parser())}


def render(markdown: str, usage: dict[str, str]) -> tuple[str, set[str]]:
    """`markdown` with every marker replaced; the commands it showed."""
    found: set[str] = set()

    def block(match: re.Match[str]) -> str:
        name = match.group(1)
        if name not in usage:
            raise KeyError(f"no command 'flipwise {name}' for the marker {match.group(0)}")
        found.add(name)
        return f"```text\n$ flipwise {name} --help\n{usage[name]}\n```"

    return MARKER.sub(block, markdown), found


def on_pre_build(**kwargs: object) -> None:
    helps.clear()
    helps.update(usages())
    shown.clear()


def on_page_markdown(markdown: str, **kwargs: object) -> str:
    text, found = render(markdown, helps)
    shown.update(found)
    return text


def on_post_build(**kwargs: object) -> None:
    missing = sorted(set(helps) - shown)
    if missing:
        log.warning("commands with no usage block in the docs: %s", ", ".join(missing))
