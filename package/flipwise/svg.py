"""Pictures of positions as standalone SVG: discs, legal-move dots, the last
move, arrows, marked squares, each move's score and the coordinates; and
the graph of a game review's score.

``flipwise.svg.board(board)`` returns the SVG text; notebooks show a
``Board`` with it. ``score_graph(review)`` draws a ``Review``.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Protocol
from html import escape  # not xml.sax.saxutils: it imports urllib and costs 50 ms at import

from ._types import BLACK, WHITE, Move, Square
from .board import Board
from .notation import parse_square, player_name, square_name


class ReviewedMove(Protocol):
    """A move of a review, as the graph reads it (``flipwise.review.ReviewedMove``)."""

    @property
    def ply(self) -> int: ...
    @property
    def player(self) -> int: ...
    @property
    def move(self) -> Move: ...
    @property
    def best_moves(self) -> tuple[Move, ...]: ...
    @property
    def best_score(self) -> float: ...
    @property
    def loss(self) -> float: ...
    @property
    def kind(self) -> str | None: ...
    @property
    def black_score(self) -> float: ...
    @property
    def black_played(self) -> float: ...


class Review(Protocol):
    """A game review, as the graph reads it (``flipwise.review.Review``,
    which draws itself with this module)."""

    @property
    def moves(self) -> Sequence[ReviewedMove]: ...
    @property
    def result(self) -> int | None: ...
    @property
    def exact_from(self) -> int | None: ...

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
    "score": "#f4f4f4",
    "best": "#ffd700",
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
    scores: Mapping[Square, float] | None = None,
) -> str:
    """The position as an SVG image of `size` pixels (None: it scales to fit).

    `moves` are dotted: the legal moves of the side to move unless given
    (``()`` for none). `lastmove` gets a red dot. `marks` ring squares, or,
    as a mapping, write a short text on each (a score, say). `coordinates`
    names the files a-h above and the ranks 1-8 at the left, row 1 on top.
    `scores` write each move's score on its square in place of its dot, the
    best in gold (as ``rank_moves`` gives them: ``{r.move: r.score for r in
    ranking.moves}``), to a tenth (``score_label``).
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
    scored = {} if scores is None else {_square(square): float(score) for square, score in scores.items()}
    dotted = position.legal_moves() if moves is None else [_square(m) for m in moves]
    for move in dotted:
        if move in scored:
            continue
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
    top = max(scored.values(), default=0.0)
    for square, score in scored.items():
        x, y = _centre(square, edge)
        color = _COLORS["best"] if score == top else _COLORS["score"]
        parts.append(_text(score_label(score), x, y + 5, 14, color, bold=True))
    for arrow in arrows:
        tail, head, color = (arrow.tail, arrow.head, arrow.color) if isinstance(arrow, Arrow) else (*arrow, _COLORS["arrow"])
        (x1, y1), (x2, y2) = _centre(tail, edge), _centre(head, edge)
        parts.append(f'<line x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="{escape(color)}" stroke-width="6" '
                     'stroke-opacity="0.85" stroke-linecap="round" marker-end="url(#head)"/>')  # fmt: skip
    parts.append("</svg>")
    return "\n".join(parts)


def score_label(score: float) -> str:
    """A score as a square or a graph shows it, to a tenth: "+4", "-1.5", "0"."""
    tenth = round(score, 1)
    if tenth == round(tenth):
        return f"{round(tenth):+d}" if tenth else "0"
    return f"{tenth:+.1f}"


_GRAPH = {
    "background": "#fcfcfa",
    "exact": "#dff0e3",
    "grid": "#d0d0d0",
    "zero": "#888888",
    "line": "#2e8b57",
    "text": "#333333",
    "inaccuracy": "#f0c000",
    "mistake": "#ff8c00",
    "blunder": "#e03c31",
    "white": "#9a9a9a",  # white's rings, seen on the light ground
}


def score_graph(review: Review, *, size: tuple[int, int] | None = (640, 240)) -> str:
    """The score along a reviewed game as an SVG graph, black's view (above
    the middle line black is ahead): the value of each position with the best
    move, then the final result. The part the solver proved is shaded and
    labelled "exact"; each inaccuracy, mistake and blunder is a dot on the
    position it led to, coloured by size and ringed in the mover's colour (grey for white),
    with ``data-ply`` the move's ply and a tooltip. `size` is (width,
    height) in pixels; None scales to fit."""
    width, height = 640, 240
    left, right, top, bottom = 40, 12, 12, 26
    inner_w, inner_h = width - left - right, height - top - bottom
    moves = review.moves
    values = [m.black_score for m in moves]
    if moves:
        last = moves[-1]
        values.append(float(review.result) if review.result is not None else last.black_played)
    limit = next((v for v in (8, 16, 32) if all(abs(x) <= v for x in values)), 64)
    span = max(1, len(values) - 1)

    def x_at(ply: float) -> float:
        return round(left + inner_w * ply / span, 2)

    def y_at(value: float) -> float:
        return round(top + inner_h * (limit - max(-64.0, min(64.0, value))) / (2 * limit), 2)

    dims = f' width="{size[0]}" height="{size[1]}"' if size is not None else ""
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" version="1.1" viewBox="0 0 {width} {height}"{dims} class="score-graph">',
        f'<rect x="0" y="0" width="{width}" height="{height}" fill="{_GRAPH["background"]}"/>',
    ]
    exact = review.exact_from
    if exact is not None:
        x = x_at(exact)
        parts.append(f'<rect class="exact" x="{x}" y="{top}" width="{round(left + inner_w - x, 2)}" '
                     f'height="{inner_h}" fill="{_GRAPH["exact"]}"><title>exact from move {exact + 1}</title></rect>')  # fmt: skip
        parts.append(_text("exact", int(x) + 4, top + 12, 11, _GRAPH["text"], anchor="start"))
    for value in (limit, limit // 2, -limit // 2, -limit):
        y = y_at(value)
        parts.append(f'<line x1="{left}" y1="{y}" x2="{left + inner_w}" y2="{y}" stroke="{_GRAPH["grid"]}" stroke-width="1"/>')
        parts.append(_text(f"{value:+d}", left - 18, int(y) + 4, 11, _GRAPH["text"]))
    zero = y_at(0)
    parts.append(f'<line x1="{left}" y1="{zero}" x2="{left + inner_w}" y2="{zero}" stroke="{_GRAPH["zero"]}" stroke-width="1.5"/>')
    parts.append(_text("0", left - 18, int(zero) + 4, 11, _GRAPH["text"]))
    parts.append(_text("black ahead", left + 4, top + 12, 11, _GRAPH["text"], anchor="start"))
    parts.append(_text("white ahead", left + 4, top + inner_h - 4, 11, _GRAPH["text"], anchor="start"))
    for ply in range(0, len(values), 10):
        parts.append(_text(str(ply), int(x_at(ply)), height - 8, 11, _GRAPH["text"]))
    if values:
        points = " ".join(f"{x_at(i)},{y_at(v)}" for i, v in enumerate(values))
        parts.append(f'<polyline class="score" points="{points}" fill="none" stroke="{_GRAPH["line"]}" '
                     'stroke-width="2" stroke-linejoin="round"/>')  # fmt: skip
    for m in moves:
        kind = m.kind
        if kind is None:
            continue
        ring = _COLORS["black"] if m.player == BLACK else _GRAPH["white"]
        tip = (f"{m.ply + 1}. {player_name(m.player)} {square_name(m.move)}: {kind}, loses {m.loss:.1f} "
               f"(best {' '.join(square_name(b) for b in m.best_moves)} {score_label(m.best_score)})")  # fmt: skip
        radius = {"inaccuracy": 3.5, "mistake": 4.5, "blunder": 5.5}[kind]
        parts.append(f'<circle class="{kind}" data-ply="{m.ply}" cx="{x_at(m.ply + 1)}" cy="{y_at(values[m.ply + 1])}" '
                     f'r="{radius}" fill="{_GRAPH[kind]}" stroke="{ring}" stroke-width="1.5">'
                     f"<title>{escape(tip)}</title></circle>")  # fmt: skip
    parts.append("</svg>")
    return "\n".join(parts)


def _square(square: Square) -> Move:
    return parse_square(square) if isinstance(square, str) else (int(square[0]), int(square[1]))


def _centre(square: Square, edge: int) -> tuple[int, int]:
    col, row = _square(square)
    if not (0 <= col < 8 and 0 <= row < 8):
        raise ValueError(f"({col}, {row}) is not a square; col and row must be 0..7")
    return edge + col * _SQUARE + _SQUARE // 2, edge + row * _SQUARE + _SQUARE // 2


def _text(text: str, x: int, y: int, size: int, color: str, *, bold: bool = False, anchor: str = "middle") -> str:
    weight = ' font-weight="bold"' if bold else ""
    return (f'<text x="{x}" y="{y}" font-family="sans-serif" font-size="{size}" text-anchor="{anchor}" '
            f'fill="{color}"{weight}>{escape(text)}</text>')  # fmt: skip
