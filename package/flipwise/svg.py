"""Pictures of positions as standalone SVG: discs, legal-move dots, the last
move, arrows, marked squares and the coordinates.

``flipwise.svg.board(board)`` returns the SVG text; notebooks show a
``Board`` with it.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from dataclasses import dataclass
from html import escape  # not xml.sax.saxutils: it imports urllib and costs 50 ms at import

from ._types import BLACK, WHITE, Move, Square
from .board import Board
from .notation import parse_square

_SQUARE = 40  # one square in the drawing's own units
_MARGIN = 20  # room for the coordinates
_COLORS = {
    "board": "#2e8b57",
    "line": "#1d5c39",
    "black": "#111111",
    "white": "#f4f4f4",
    "outline": "#222222",
    "dot": "#000000",
    "last": "#e03c31",
    "arrow": "#ffaa00",
    "mark": "#ffd700",
    "coordinate": "#333333",
}


@dataclass(frozen=True)
class Arrow:
    """An arrow from `tail` to `head`, both squares; `color` any SVG colour."""

    tail: Square
    head: Square
    color: str = _COLORS["arrow"]


def board(
    board: Board | None = None,
    *,
    size: int | None = 360,
    moves: Iterable[Square] | None = None,
    lastmove: Square | None = None,
    arrows: Iterable[Arrow | tuple[Square, Square]] = (),
    marks: Iterable[Square] | Mapping[Square, str] = (),
    coordinates: bool = True,
) -> str:
    """The position as an SVG image of `size` pixels (None: it scales to fit).

    `moves` are dotted: the legal moves of the side to move unless given
    (``()`` for none). `lastmove` gets a red dot. `marks` ring squares, or,
    as a mapping, write a short text on each (a score, say). `coordinates`
    names the files a-h above and the ranks 1-8 at the left, row 1 on top.
    """
    position = Board() if board is None else board
    edge = _MARGIN if coordinates else 0
    full = 8 * _SQUARE + 2 * edge
    dims = f' width="{size}" height="{size}"' if size is not None else ""
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" version="1.1" viewBox="0 0 {full} {full}"{dims}>',
        "<defs>",
        f'<marker id="head" viewBox="0 0 10 10" refX="5" refY="5" markerWidth="3" markerHeight="3" orient="auto">'
        f'<path d="M0,0 L10,5 L0,10 z" fill="{_COLORS["arrow"]}"/></marker>',
        "</defs>",
        f'<rect x="{edge}" y="{edge}" width="{8 * _SQUARE}" height="{8 * _SQUARE}" fill="{_COLORS["board"]}"/>',
    ]
    for i in range(9):
        at = edge + i * _SQUARE
        parts.append(f'<line x1="{at}" y1="{edge}" x2="{at}" y2="{edge + 8 * _SQUARE}" stroke="{_COLORS["line"]}" stroke-width="1.5"/>')
        parts.append(f'<line x1="{edge}" y1="{at}" x2="{edge + 8 * _SQUARE}" y2="{at}" stroke="{_COLORS["line"]}" stroke-width="1.5"/>')
    for col, row in ((2, 2), (6, 2), (2, 6), (6, 6)):
        parts.append(f'<circle cx="{edge + col * _SQUARE}" cy="{edge + row * _SQUARE}" r="3" fill="{_COLORS["line"]}"/>')
    if coordinates:
        for i in range(8):
            middle = edge + i * _SQUARE + _SQUARE // 2
            parts.append(_text("abcdefgh"[i], middle, edge // 2 + 5, 13, _COLORS["coordinate"]))
            parts.append(_text(str(i + 1), edge // 2, middle + 5, 13, _COLORS["coordinate"]))
    for row in range(8):
        for col in range(8):
            cell = position[col, row]
            if cell in (BLACK, WHITE):
                x, y = _centre((col, row), edge)
                fill = _COLORS["black"] if cell == BLACK else _COLORS["white"]
                parts.append(f'<circle cx="{x}" cy="{y}" r="{_SQUARE * 0.42:g}" fill="{fill}" '
                             f'stroke="{_COLORS["outline"]}" stroke-width="1"/>')  # fmt: skip
    dotted = position.legal_moves() if moves is None else [parse_square(m) if isinstance(m, str) else m for m in moves]
    for move in dotted:
        x, y = _centre(move, edge)
        parts.append(f'<circle cx="{x}" cy="{y}" r="{_SQUARE * 0.12:g}" fill="{_COLORS["dot"]}" fill-opacity="0.35"/>')
    if lastmove is not None:
        x, y = _centre(lastmove, edge)
        parts.append(f'<circle cx="{x}" cy="{y}" r="{_SQUARE * 0.1:g}" fill="{_COLORS["last"]}"/>')
    if isinstance(marks, Mapping):
        for square, label in marks.items():
            x, y = _centre(square, edge)
            on = position[_square(square)]
            color = _COLORS["white"] if on == BLACK else _COLORS["black"] if on == WHITE else _COLORS["mark"]
            parts.append(_text(str(label), x, y + 4, 12, color, bold=True))
    else:
        for square in marks:
            x, y = _centre(square, edge)
            parts.append(f'<circle cx="{x}" cy="{y}" r="{_SQUARE * 0.46:g}" fill="none" '
                         f'stroke="{_COLORS["mark"]}" stroke-width="3"/>')  # fmt: skip
    for arrow in arrows:
        tail, head, color = (arrow.tail, arrow.head, arrow.color) if isinstance(arrow, Arrow) else (*arrow, _COLORS["arrow"])
        (x1, y1), (x2, y2) = _centre(tail, edge), _centre(head, edge)
        parts.append(f'<line x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="{escape(color)}" stroke-width="6" '
                     'stroke-opacity="0.85" stroke-linecap="round" marker-end="url(#head)"/>')  # fmt: skip
    parts.append("</svg>")
    return "\n".join(parts)


def _square(square: Square) -> Move:
    return parse_square(square) if isinstance(square, str) else (int(square[0]), int(square[1]))


def _centre(square: Square, edge: int) -> tuple[int, int]:
    col, row = _square(square)
    if not (0 <= col < 8 and 0 <= row < 8):
        raise ValueError(f"({col}, {row}) is not a square; col and row must be 0..7")
    return edge + col * _SQUARE + _SQUARE // 2, edge + row * _SQUARE + _SQUARE // 2


def _text(text: str, x: int, y: int, size: int, color: str, *, bold: bool = False) -> str:
    weight = ' font-weight="bold"' if bold else ""
    return (f'<text x="{x}" y="{y}" font-family="sans-serif" font-size="{size}" text-anchor="middle" '
            f'fill="{color}"{weight}>{escape(text)}</text>')  # fmt: skip
