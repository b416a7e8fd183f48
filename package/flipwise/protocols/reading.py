"""What the protocol servers take from a board program: lines of a bounded
length, and numbers written plainly. Whatever arrives, what is kept of it
stays small, and nothing a board program sends can raise."""

from __future__ import annotations

import math
import re
from collections.abc import Iterator
from typing import TextIO

MAX_LINE = 64 * 1024
"""Characters in a line: a game record with comments is a few thousand."""

MAX_NUMBER = 24
"""Characters in a number: more than any count or time needs."""

_WHOLE = re.compile(r"[0-9]+")
# No "nan", "inf", underscores or other scripts' digits, as float() takes them.
_DECIMAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


class LongLine(str):
    """The start of a line longer than MAX_LINE: the rest was read and dropped."""


def bounded_lines(stream: TextIO) -> Iterator[str]:
    """The stream's lines as they arrive, each at most MAX_LINE characters;
    a longer one comes as a LongLine of its start."""
    while line := stream.readline(MAX_LINE):
        if len(line) < MAX_LINE or line.endswith("\n"):
            yield line
            continue
        rest = line
        while rest and not rest.endswith("\n"):
            rest = stream.readline(MAX_LINE)
        yield LongLine(line)


def whole_number(text: str) -> int | None:
    """`text` as a count: ASCII digits only, at most MAX_NUMBER of them; else None."""
    if len(text) > MAX_NUMBER or not _WHOLE.fullmatch(text):
        return None
    return int(text)


def decimal_number(text: str) -> float | None:
    """`text` as a finite number (`-1.5`, `30`, `1e3`); else None."""
    if len(text) > MAX_NUMBER or not _DECIMAL.fullmatch(text):
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def shown(text: str, most: int = 40) -> str:
    """`text` quoted for a message, cut short if long."""
    return repr(text) if len(text) <= most else repr(text[:most]) + "..."
