"""Square names (a1..h8) and the 64-character text form of a position."""

from collections.abc import Iterable, Sequence

from ._types import BLACK, EMPTY, WHITE, Move

_CELL_OF_CHAR = {"-": EMPTY, ".": EMPTY, "X": BLACK, "x": BLACK, "*": BLACK, "O": WHITE, "o": WHITE}
_CHAR_OF_CELL = {EMPTY: "-", BLACK: "X", WHITE: "O"}

_PLAYER_NAMES = {
    "black": BLACK, "b": BLACK, "x": BLACK, "*": BLACK, "1": BLACK,
    "white": WHITE, "w": WHITE, "o": WHITE, "2": WHITE,
}  # fmt: skip


def square_name(move: Move) -> str:
    """(col, row) as its name: (0, 0) is "a1", (7, 7) is "h8"."""
    col, row = move
    if not (0 <= col < 8 and 0 <= row < 8):
        raise ValueError(f"({col}, {row}) is not a square; col and row must be 0..7")
    return "abcdefgh"[col] + str(row + 1)


def parse_square(name: str) -> Move:
    """A square name, a1..h8 (either case, surrounding blanks ignored), as (col, row)."""
    text = name.strip().lower()
    if len(text) != 2 or text[0] not in "abcdefgh" or text[1] not in "12345678":
        raise ValueError(f"{name.strip()!r} is not a square; squares are named a1 to h8")
    return ord(text[0]) - ord("a"), int(text[1]) - 1


def format_moves(moves: Iterable[Move]) -> str:
    """Moves by name, space-separated: "d3 c4"."""
    return " ".join(square_name(m) for m in moves)


def format_line(moves: Iterable[Move | None]) -> str:
    """A line of play by name, passes as "pa": "d3 c5 pa f6"."""
    return " ".join("pa" if m is None else square_name(m) for m in moves)


def parse_position(text: str) -> tuple[int, ...]:
    """The 64 cells, row-major from a1, of a position in text form.

    "-" or "." is empty, "X" or "*" black, "O" white; blanks and line breaks
    are ignored, so the board may be written as 8 lines.
    """
    chars = "".join(text.split())
    if len(chars) != 64:
        raise ValueError(f"a position has 64 squares, got {len(chars)}")
    cells = []
    for i, char in enumerate(chars):
        cell = _CELL_OF_CHAR.get(char)
        if cell is None:
            raise ValueError(
                f"{char!r} at {square_name((i % 8, i // 8))} is not a square of a position;"
                " use - or . for empty, X or * for black, O for white"
            )
        cells.append(cell)
    return tuple(cells)


def format_position(cells: Sequence[int]) -> str:
    """The text form of 64 cells, row-major from a1: "-", "X" and "O"."""
    return "".join(_CHAR_OF_CELL[c] for c in cells)


def parse_player(name: str) -> int:
    """A side to move by name: black/b/x/*/1 or white/w/o/2, either case."""
    player = _PLAYER_NAMES.get(name.strip().lower())
    if player is None:
        raise ValueError(f"{name.strip()!r} is not a side; use black (X) or white (O)")
    return player


def player_name(player: int) -> str:
    return {BLACK: "black", WHITE: "white"}[player]
