"""What the protocol commands share: lenient input, and an output that may close."""

from __future__ import annotations

import contextlib
import io
import os
import sys
from collections.abc import Iterator

from ..protocols.reading import bounded_lines


def text_input() -> Iterator[str]:
    """Standard input line by line as soon as each arrives, each of a bounded
    length; bytes that are not UTF-8 become U+FFFD rather than an error."""
    stream = io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", errors="replace")
    return bounded_lines(stream)


@contextlib.contextmanager
def until_output_closes() -> Iterator[None]:
    """A board program that goes away closes our output: end quietly, and keep
    the interpreter's last flush from failing again."""
    try:
        yield
    except BrokenPipeError:
        drop_output()


def drop_output() -> None:
    """Send what standard output still holds nowhere: its reader is gone."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
