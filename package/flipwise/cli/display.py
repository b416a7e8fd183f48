"""The board as text for a terminal, and scores in words."""

from ..display import COLUMNS, draw  # the one text drawing of a board

__all__ = ["COLUMNS", "draw", "describe_score", "depth_words", "plural", "count_entries", "byte_size"]

_FINISHED = 100000.0  # the bonus a finished game adds to the disc margin


def describe_score(val: float) -> str:
    """A value as the engine gives it, read for a person."""
    text = f"{val:g} (the classic search's value, from black's side: above 0 favours black)"
    if abs(val) >= _FINISHED:
        margin = abs(val) - _FINISHED
        leader = "black" if val > 0 else "white"
        text += f"; a finished score: {leader} {margin:g} discs ahead where the line ends (at a side with no move)"
    return text


def depth_words(depth: int) -> str:
    return "to the end of the game" if depth < 0 else f"{depth} plies deep" if depth != 1 else "1 ply deep"


def plural(n: int, word: str) -> str:
    return f"1 {word}" if n == 1 else f"{n:,} {word}{'es' if word.endswith('s') else 's'}"


def count_entries(n: int) -> str:
    return "1 entry" if n == 1 else f"{n:,} entries"


def byte_size(n: int) -> str:
    """A file size for a person: bytes, then kB, MB, GB, TB (powers of 1000)."""
    if n < 1000:
        return plural(n, "byte")
    value = float(n)
    for unit in ("kB", "MB", "GB"):
        value /= 1000
        if value < 1000:
            return f"{value:.1f} {unit}"
    return f"{value / 1000:.1f} TB"
