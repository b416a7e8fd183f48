"""Positions and results for people: the board as text, and the results of
the searches as text and as HTML for notebooks.

``draw(board)`` is the grid the command line prints, and ``str(board)`` with
the side to move; in a notebook a ``Board`` shows as its picture
(``flipwise.svg``). The results are read by what they hold (the protocols
below), so that ``MoveChoice``, ``Analysis`` and ``Solution`` can use these
drawings without this module importing them.
"""

from __future__ import annotations

import html
from collections.abc import Collection, Sequence
from typing import Any, Protocol

from . import svg
from ._types import BLACK, WHITE, Move
from .board import Board
from .notation import square_name


class MoveChoice(Protocol):
    """What the player's choice of a move shows (``flipwise.player.MoveChoice``)."""

    @property
    def move(self) -> Move | None: ...
    @property
    def moves(self) -> Sequence[Move]: ...
    @property
    def score(self) -> float: ...
    @property
    def solved(self) -> bool: ...
    @property
    def depth(self) -> int: ...
    @property
    def nodes(self) -> int: ...
    @property
    def seconds(self) -> float: ...
    @property
    def book(self) -> BookMove | None: ...


class BookMove(Protocol):
    """A move the opening book knows (``flipwise.book.BookMove``)."""

    @property
    def score(self) -> float: ...
    @property
    def depth(self) -> int: ...
    @property
    def count(self) -> int: ...


class DepthResult(Protocol):
    """One depth of an analysis (``flipwise.classic.DepthResult``)."""

    @property
    def depth(self) -> int: ...
    @property
    def moves(self) -> Sequence[Move]: ...
    @property
    def value(self) -> float: ...
    @property
    def nodes(self) -> int: ...
    @property
    def seconds(self) -> float: ...


class Analysis(DepthResult, Protocol):
    """What the classic search's deepening shows (``flipwise.classic.Analysis``):
    the deepest depth's result, why it stopped, and each depth's."""

    @property
    def stopped(self) -> str: ...
    @property
    def depths(self) -> Sequence[DepthResult]: ...


class Solution(Protocol):
    """What the exact solver's answer shows (``flipwise.endgame.Solution``)."""

    @property
    def score(self) -> int: ...
    @property
    def moves(self) -> Sequence[Move]: ...
    @property
    def nodes(self) -> int: ...
    @property
    def seconds(self) -> float: ...

_DISC = {0: ".", BLACK: "X", WHITE: "O"}
COLUMNS = "    a b c d e f g h"


def draw(board: Board, hints: Collection[Move] = (), last: Move | None = None, *, turn: bool = False) -> str:
    """The board with its coordinates and the disc count; `hints` marked "+",
    the `last` move named under it; with `turn`, whose move it is (or that the game is over)."""
    lines = [COLUMNS]
    for row in range(8):
        cells = ["+" if (col, row) in hints else _DISC[board[col, row]] for col in range(8)]
        lines.append(f" {row + 1}  {' '.join(cells)}  {row + 1}")
    lines.append(COLUMNS)
    counts = f"    X black {board.count(BLACK)}   O white {board.count(WHITE)}"
    if last is not None:
        counts += f"   last move {square_name(last)}"
    if turn:
        counts += "   game over" if board.game_over else f"   {_side(board.player)} to move"
        if board.must_pass:
            counts += " (must pass)"
    lines.append(counts + ("   + legal move" if hints else ""))
    return "\n".join(lines)


def _side(player: int) -> str:
    return "black" if player == BLACK else "white"


def _moves(moves: Sequence[Move]) -> str:
    return " ".join(square_name(m) for m in moves) or "-"


def _discs(score: float) -> str:
    return f"{score:+.2f} discs"


def move_choice_text(choice: MoveChoice) -> str:
    """One line: the move, the score and how it was found."""
    move = "pass" if choice.move is None else square_name(choice.move)
    others = [m for m in choice.moves if m != choice.move]
    also = f" (as good: {_moves(others)})" if others else ""
    how = "solved exactly" if choice.solved else f"depth {choice.depth}"
    if choice.book is not None:
        how = f"from the book ({book_words(choice.book)})"
    return (f"{move}{also}: {_discs(choice.score)} for the side to move, {how}, "
            f"{choice.nodes:,} nodes in {choice.seconds:.2f} s")  # fmt: skip


def book_words(move: BookMove) -> str:
    """Where a book move's value comes from, and how often it was played."""
    value = "exact" if move.depth >= 60 else f"a depth-{move.depth} value"
    played = "never played" if move.count == 0 else "played once" if move.count == 1 else f"played {move.count:,} times"
    return f"{value}, {played}"


def analysis_text(analysis: Analysis) -> str:
    """The deepest result, then a line per depth."""
    lines = [f"best {_moves(analysis.moves)}: value {analysis.value:g} (engine units, black's view), "
             f"depth {analysis.depth}, {analysis.nodes:,} nodes in {analysis.seconds:.2f} s, stopped: {analysis.stopped}"]  # fmt: skip
    for step in analysis.depths:
        lines.append(f"  depth {step.depth:2d}: {_moves(step.moves)}  {step.value:g}  {step.nodes:,} nodes  {step.seconds:.3f} s")
    return "\n".join(lines)


def solution_text(solution: Solution) -> str:
    if not solution.moves:
        verdict = "no move to make"
    else:
        verdict = f"{_moves(solution.moves)}"
    result = "a win" if solution.score > 0 else "a loss" if solution.score < 0 else "a draw"
    return (f"{verdict}: {result} by {abs(solution.score)} discs for the side to move under perfect play, "
            f"{solution.nodes:,} nodes in {solution.seconds:.2f} s")  # fmt: skip


def _table(rows: Sequence[tuple[str, Any]]) -> str:
    cells = "".join(f"<tr><th style='text-align:left'>{html.escape(k)}</th><td>{html.escape(str(v))}</td></tr>"
                    for k, v in rows)  # fmt: skip
    return f"<table>{cells}</table>"


def move_choice_html(choice: MoveChoice) -> str:
    return _table([
        ("move", "pass" if choice.move is None else square_name(choice.move)),
        ("as good", _moves(choice.moves)),
        ("score", f"{_discs(choice.score)} for the side to move" + (" (exact)" if choice.solved else "")),
        ("depth", "book" if choice.book is not None else "solved" if choice.solved and choice.depth == 0
         else choice.depth),
        ("nodes", f"{choice.nodes:,}"),
        ("time", f"{choice.seconds:.2f} s"),
    ])  # fmt: skip


def analysis_html(analysis: Analysis) -> str:
    head = "<tr><th>depth</th><th>moves</th><th>value</th><th>nodes</th><th>seconds</th></tr>"
    rows = "".join(f"<tr><td>{s.depth}</td><td>{_moves(s.moves)}</td><td>{s.value:g}</td>"
                   f"<td>{s.nodes:,}</td><td>{s.seconds:.3f}</td></tr>" for s in analysis.depths)  # fmt: skip
    summary = html.escape(analysis_text(analysis).splitlines()[0])
    return f"<p>{summary}</p><table>{head}{rows}</table>"


def solution_html(solution: Solution) -> str:
    return _table([
        ("moves", _moves(solution.moves)),
        ("score", f"{solution.score:+d} discs for the side to move (exact)"),
        ("nodes", f"{solution.nodes:,}"),
        ("time", f"{solution.seconds:.2f} s"),
    ])  # fmt: skip


def board_text(board: Board) -> str:
    """The grid with the side to move: the form meant for ``str(board)``."""
    return draw(board, turn=True)


def board_svg(board: Board) -> str:
    return svg.board(board)
